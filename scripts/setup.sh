#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and is not installed yet.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6widgets6 qt6-qpa-plugins libgl-dev
  libspandsp-dev libpcap-dev sip-tester libsndfile1-dev libsamplerate0-dev libasound2-dev libasound2-plugins alsa-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  espeak-ng sox xvfb xdotool xdg-utils fonts-dejavu-core
  libopus-dev libogg-dev libopusfile-dev libsqlite3-dev sqlite3 libpq-dev postgresql-15 libssl-dev
  libboost-dev libcpp-httplib-dev libsodium-dev nlohmann-json3-dev chromium curl
  dpkg-dev file lintian desktop-file-utils appstream systemd
)
# The browser tests' driver is an npm module; node and npm come from Debian where none is installed.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' driver (playwright-core, from the committed lockfile; no browser is downloaded), where
# the build finds it. Nothing is done when that lockfile's modules are there already.
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tests/web/browser/install-modules.sh" "$here/build/browser-modules"
