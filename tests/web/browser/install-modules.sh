#!/usr/bin/env bash
# Installs the browser tests' npm modules (the committed package.json and lockfile) into a folder:
# install-modules.sh FOLDER. Does nothing when that folder already holds this lockfile's modules. Several
# builds of one tree share the folder, so one install runs at a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
into=$1
mkdir -p "$into"
stamp="$into/node_modules/.lock-$(sha256sum "$here/package-lock.json" | cut -c1-16)"
[ -f "$stamp" ] && exit 0
exec 9>"$into/.installing"
flock 9
[ -f "$stamp" ] && exit 0
command -v npm >/dev/null || { echo "install-modules: npm is missing (scripts/setup.sh installs it)"; exit 1; }
cp "$here/package.json" "$here/package-lock.json" "$into/"
# The modules' own install scripts are not run: playwright-core needs none, and no browser is downloaded.
(cd "$into" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
touch "$stamp"
