#!/usr/bin/env bash
# IncludeGraph.sh <top of the tree> <folder>: fails when the include lines of the folder's sources form a
# cycle, between its subfolders (a library including one that includes it back) or between its files.
set -euo pipefail
top="$1"
folder="$2"
cd "$top"
folders=$(mktemp)
files=$(mktemp)
trap 'rm -f "$folders" "$files"' EXIT
while IFS= read -r source; do
  from_dir=$(dirname "$source")
  while IFS= read -r included; do
    case "$included" in
      "$folder"/*)
        to_dir=$(dirname "$included")
        echo "$source $included" >>"$files"
        [ "$from_dir" != "$to_dir" ] && echo "$from_dir $to_dir" >>"$folders"
        ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source")
done < <(find "$folder" -name '*.h' -o -name '*.cpp' -o -name '*.in' | sort)
status=0
for graph in "$folders" "$files"; do
  if ! tsort "$graph" >/dev/null 2>"$graph.err"; then
    echo "include cycle in $folder:" >&2
    cat "$graph.err" >&2
    status=1
  fi
  rm -f "$graph.err"
done
[ "$status" -eq 0 ] && echo "no include cycle in $folder ($(sort -u "$folders" | wc -l) folder edges, $(wc -l <"$files") file edges)"
exit "$status"
