#!/usr/bin/env bash
# Installs the Debian packages the launcher, its tests and its benchmarks need.
# Idempotent: when everything is present, apt is not touched at all.
# With --list, only prints the packages, one a line.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libssl-dev openssl libsdl2-dev zlib1g-dev libpng-dev
  xvfb xauth x11-apps x11-utils xdotool libx11-dev imagemagick fonts-dejavu-core
  xorriso genisoimage bchunk libcdio-utils
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  zip unzip pngcheck python3 util-linux locales desktop-file-utils xdg-utils
  clang libclang-rt-dev
  rapidjson-dev libsimdjson-dev libdeflate-dev
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installation des paquets manquants : ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
