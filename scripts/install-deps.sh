#!/usr/bin/env bash
# Installs every Debian package the project needs; skips what is already present.
# Safe to run any number of times.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  librttr-dev libtag1-dev libimgui-dev libstb-dev
  libsdl2-dev libsdl2-image-dev libglm-dev
  libreaderwriterqueue-dev rapidjson-dev
  libsndfile1-dev libmpg123-dev libsamplerate0-dev libasound2-dev zlib1g-dev
  xvfb xauth x11-xserver-utils x11-apps xdotool imagemagick fonts-dejavu-core
  tar bzip2 coreutils alsa-utils
  sox libsox-fmt-mp3
  fuse3 libfuse3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
