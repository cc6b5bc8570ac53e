#!/usr/bin/env bash
# Installs what is missing, builds gravacoes-web and starts it on the recordings folder of the default build
# (build/default/recorder/Gravacoes); it prints its address on its first line. Arguments go to gravacoes-web.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target gravacoes-web >/dev/null
mkdir -p build/default/recorder/Gravacoes
exec build/default/recorder/gravacoes-web "$@"
