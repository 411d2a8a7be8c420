#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the
# desktop host needs. Safe to run again; it only adds what is missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  libcurl4-openssl-dev libssl-dev libzip-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils imagemagick minisign openssl python3 dbus-x11
  xdotool clang-format ccache
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
