#!/usr/bin/env bash
# ForeignHeaders.sh <top of the tree>: fails when a source of the program, in any folder (tests, benchmarks
# and fuzzers aside), includes the header of an outside library that its folder does not own: Qt belongs
# to the framework's backend (platform/vcl/qt/); spandsp to the board's signal work; libsndfile to the
# board's files, the catalogue and the web service; SQLite and libpq to the catalogue; cpp-httplib to the
# web service. No header outside the backend includes Qt, and there only Convert.h and LogView.h do.
#
# One source besides the backend includes Qt: the process clock's (platform/timing/Clock.cpp). Its timers
# and the work posted through it run on Qt's event loop, the loop the backend runs; but the clock sits
# below the framework (the framework, the board and the control each use it, and the board and the
# control know nothing of the framework), so it cannot be reached through it. Everything else that waits
# for the loop (the control's events) goes through the clock.
set -euo pipefail
cd "$1"

# <header pattern> <places that may include it, as path prefixes>
rules=(
  'Q|platform/vcl/qt/ platform/timing/Clock.cpp'
  'spandsp|platform/quorvel/dsp/ platform/quorvel/sim/ platform/quorvel/sources/'
  'sndfile\.h|platform/quorvel/recording/ platform/quorvel/sources/ platform/quorvel/sim/ catalogue/ web/'
  'sqlite3\.h|catalogue/'
  'libpq-fe\.h|catalogue/'
  'httplib\.h|web/'
)
qt_headers='platform/vcl/qt/Convert.h platform/vcl/qt/LogView.h'

sources=$(find . \( -path ./build -o -path ./tests -o -path ./bench -o -path ./fuzz -o -path ./.git \
                   -o -name node_modules \) -prune -o \
               \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -type f -print | sed 's|^\./||' | sort)
[ -n "$sources" ] || { echo "no source found under $1" >&2; exit 1; }

allowed() {  # allowed <path> <prefixes...>
  local path="$1" prefix
  shift
  for prefix in "$@"; do
    case "$path" in "$prefix"*) return 0 ;; esac
  done
  return 1
}

status=0
checked=0
for source in $sources; do
  checked=$((checked + 1))
  for rule in "${rules[@]}"; do
    pattern=${rule%%|*}
    # shellcheck disable=SC2086
    places=(${rule#*|})
    if grep -qE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($pattern)" "$source"; then
      if ! allowed "$source" "${places[@]}"; then
        echo "$source includes <${pattern//\\/}...>, which belongs to: ${places[*]}" >&2
        status=1
      fi
      if [ "$pattern" = Q ] && [[ "$source" == *.h ]] && [[ " $qt_headers " != *" $source "* ]]; then
        echo "$source is a header that includes Qt" >&2
        status=1
      fi
    fi
  done
done
[ "$status" -eq 0 ] && echo "every outside library's header stays in its folders ($checked sources)"
exit "$status"
