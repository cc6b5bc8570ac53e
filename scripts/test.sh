#!/usr/bin/env bash
# Installs what is missing, checks the C++ sources' format, builds everything with warnings as errors, and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Every tracked C++ file is laid out as .clang-format says (tables whose layout is the table are fenced
# with "// clang-format off" and "// clang-format on").
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.h')
else
  mapfile -d '' sources < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
# clang-format names each file that it would change ("file:line:col: error: code should be clang-formatted").
report=$(clang-format --dry-run -Werror "${sources[@]}" 2>&1) && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
  if [ ${#unformatted[@]} -eq 0 ]; then
    echo "format check: FAILED: clang-format did not run:" >&2
    echo "$report" >&2
    exit 1
  fi
  echo "format check: FAILED: ${#unformatted[@]} C++ file(s) are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "Format them with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format check: ${#sources[@]} C++ files formatted"

cmake --preset ci
cmake --build --preset ci
ctest --preset ci
