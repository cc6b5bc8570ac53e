#!/usr/bin/env bash
# Runs the recorder live under a virtual X display on a board of 60 line captures, presses "StartQuorvel",
# and prints what the process cost over the measured span, from /proc: the CPU share of one core of the
# whole process and of the window's thread, the context switches a second (the wake-ups of all its
# threads), and the resident memory at the end.
#
# The captures are the simulator's demo traffic pre-rendered by quorvel_simulate (port n: seed n, 240 s),
# looping, so that the figure is the recorder's own and not the simulator's; LINES=simulator runs the
# simulated lines themselves instead.
#
#   bash scripts/measure-live.sh            # 60 lines, 15 s to settle, 120 s measured
#   PORTS=30 SECONDS_MEASURED=60 bash scripts/measure-live.sh
#   CAPTURES=/tmp/lines bash scripts/measure-live.sh   # keeps the rendered captures there (line1.wav ...)
#   CPUS=5-8 bash scripts/measure-live.sh              # pins the recorder to those cores
#   PERF=out.data bash scripts/measure-live.sh   # also records a profile of the span (perf, with
#                                                # PERF_ARGS, default -g)
#
# BUILD names the build folder (default build/default, built with the default preset when it has no
# recorder or no quorvel_simulate yet).
set -euo pipefail
cd "$(dirname "$0")/.."

ports=${PORTS:-60}
warmup=${WARMUP:-15}
span=${SECONDS_MEASURED:-120}
build=${BUILD:-build/default}
feed=${LINES:-captures}
exe=$build/recorder/GravacaoAudio
simulate=$build/platform/quorvel/sim/quorvel_simulate
case "$feed" in
  captures | simulator) ;;
  *) echo "measure-live: LINES is captures or simulator, not '$feed'" >&2; exit 2 ;;
esac

bash scripts/setup.sh
if [ ! -x "$exe" ] || [ ! -x "$simulate" ]; then
  [ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
  cmake --build "$build" --target GravacaoAudio quorvel_simulate -j3 >/dev/null
fi

work=$(mktemp -d)
app=$(mktemp -d)  # a copy of the executable's folder, so that the recordings land outside the tree
xvfb=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work" "$app"
}
trap cleanup EXIT

cp "$exe" "$app/"
printf '[board]\nports = %d\n' "$ports" >"$work/board.conf"
if [ "$feed" = captures ]; then
  captures=${CAPTURES:-$work/captures}
  mkdir -p "$captures"
  for n in $(seq 1 "$ports"); do
    # Rendered once: a capture of the seed and length asked for is kept and used again.
    [ -s "$captures/line$n.wav" ] || "$simulate" --seed "$n" --seconds 240 demo "$captures/line$n.wav" >/dev/null
    printf '\n[port %d]\nsource = wav\nfile = %s\nloop = yes\n' "$n" "$(realpath "$captures/line$n.wav")" \
      >>"$work/board.conf"
  done
fi

# A display number that is free: Xvfb chooses it and writes it to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
export DISPLAY=:$(cat "$work/display")

pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")
(cd "$app" && QUORVEL_CONFIG="$work/board.conf" exec "${pin[@]}" ./GravacaoAudio) >"$work/app.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name 'Exemplo de Grava' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "measure-live: the window did not open" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 1
xdotool mousemove --window "$window" 63 21 click 1  # StartQuorvel
sleep "$warmup"

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "$1"; }  # user + system time, in ticks
# The context switches of every thread, voluntary (it slept: a wake-up follows) and not.
switches() { cat /proc/$pid/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s}'; }
c0=$(switches)
p0=$(cpu /proc/$pid/stat)
w0=$(cpu /proc/$pid/task/$pid/stat)
s0=$(date +%s.%N)
if [ -n "${PERF:-}" ]; then
  perf record ${PERF_ARGS:--g} -p "$pid" -o "$PERF" -- sleep "$span" >/dev/null 2>&1
else
  sleep "$span"
fi
p1=$(cpu /proc/$pid/stat)
w1=$(cpu /proc/$pid/task/$pid/stat)
s1=$(date +%s.%N)
c1=$(switches)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
threads=$(ls /proc/$pid/task | wc -l)
lines=$(grep -c . "$work/app.log" || true)

xdotool mousemove --window "$window" 63 45 click 1  # ShutdownQuorvel
sleep 1

awk -v p="$((p1 - p0))" -v w="$((w1 - w0))" -v t="$ticks" -v s0="$s0" -v s1="$s1" -v rss="$rss" \
  -v ports="$ports" -v threads="$threads" -v c="$((c1 - c0))" -v feed="$feed" 'BEGIN {
    secs = s1 - s0
    printf "%d live lines (%s), %.0f s: process %.2f %% of one core, window thread %.2f %%, %.1f context switches/s, RSS %.1f MB, %d threads\n",
      ports, feed, secs, 100 * p / t / secs, 100 * w / t / secs, c / secs, rss / 1024, threads
  }'
[ "$lines" -eq 0 ] || { echo "measure-live: the program wrote to its output:" >&2; head -n 5 "$work/app.log" >&2; }
