#!/usr/bin/env bash
# Installs what is missing, builds the recorder and starts it on the board's built-in default
# (a simulated board of four lines with demo traffic).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target GravacaoAudio
exe=build/default/recorder/GravacaoAudio
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the recorder on a virtual X display (xvfb-run)" >&2
  exec xvfb-run -a "$exe" "$@"
fi
exec "$exe" "$@"
