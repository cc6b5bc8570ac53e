#!/usr/bin/env bash
# The recorder left running on 60 simulated lines for SOAK_HOURS of test clock (24 by default), in the
# default build: every file checked as its recording ends, memory and dropped audio reported every hour.
# QUORVEL_THREADS=7 in the environment runs the ports' audio on seven more threads: the same journal, about twice
# as fast on a machine with the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target recorder_soak
exec build/default/tests/soak/recorder_soak --hours "${SOAK_HOURS:-24}" --ports "${SOAK_PORTS:-60}"
