#!/usr/bin/env bash
# Replays the simulator's demo traffic on 60 ports (and the SIP capture on 60 SIP ports) through the
# board and the window with two builds, and compares what they leave: the window's log line for line and
# every recording's SHA-256. Both builds' bench_replay must keep their output with REPLAY_KEEP.
#
#   scripts/compare-replay.sh BASE_BUILD_DIR NEW_BUILD_DIR [MINUTES]    # default 15 minutes of line time
#   REPLAY_BOARD=board.conf scripts/compare-replay.sh ...   # the lines of that board file instead of the demo
#
# Exits 0 when both runs left the same files with the same contents.
set -euo pipefail
base=$1
new=$2
minutes=${3:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # build, benchmark, output folder
  REPLAY_KEEP="$3" REPLAY_MINUTES=$minutes "$1/bench/replay/bench_replay" --benchmark_filter="$2" >"$3.out" 2>&1 ||
    { cat "$3.out"; exit 2; }
  (cd "$3" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$3.sums"
}

status=0
benches=('BM_Replay/' 'BM_ReplaySip/')
[ -n "${REPLAY_BOARD:-}" ] && benches=('BM_Replay/')
for bench in "${benches[@]}"; do
  name=${bench%/}
  run "$base" "$bench" "$work/base-$name"
  run "$new" "$bench" "$work/new-$name"
  files=$(wc -l <"$work/base-$name.sums")
  lines=$(wc -l <"$work/base-$name/log.txt")
  if cmp -s "$work/base-$name.sums" "$work/new-$name.sums"; then
    echo "$name: $minutes minutes, $files files ($lines log lines): the same"
  else
    echo "$name: $minutes minutes: the runs differ"
    diff "$work/base-$name.sums" "$work/new-$name.sums" | head -20 || true
    diff "$work/base-$name/log.txt" "$work/new-$name/log.txt" | head -20 || true
    status=1
  fi
done
exit $status
