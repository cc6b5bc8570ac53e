#!/usr/bin/env bash
# NoQtOutsideBackend.sh <top of the tree>: fails when a source of the framework outside its Qt backend
# (platform/vcl/qt/) includes a Qt header, or when a header of the framework does.
set -euo pipefail
cd "$1"
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' platform/vcl --include='*.h' --include='*.cpp' |
        grep -v '^platform/vcl/qt/' || true)
headers=$(grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' platform/vcl --include='*.h' |
          grep -v '^platform/vcl/qt/\(Convert\|LogView\)\.h$' || true)
if [ -n "$found" ] || [ -n "$headers" ]; then
  echo "Qt outside the framework's backend:" >&2
  [ -n "$found" ] && echo "$found" >&2
  [ -n "$headers" ] && echo "$headers" >&2
  exit 1
fi
echo "no Qt header in platform/vcl outside platform/vcl/qt"
