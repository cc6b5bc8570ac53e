#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a while: FUZZ_SECONDS each, 10 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
seconds="${FUZZ_SECONDS:-10}"
mapfile -t fuzzers < <(find build/fuzz/fuzz -type f -executable -not -path '*/CMakeFiles/*' | sort)
for f in "${fuzzers[@]}"; do
  echo "fuzz: $(basename "$f") for ${seconds} s"
  "$f" -max_total_time="$seconds" -print_final_stats=0 2>&1 | tail -n 2
done
echo "fuzz: ${#fuzzers[@]} targets ran without a fault"
