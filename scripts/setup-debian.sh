#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds, tests and runs with.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 qt6-image-formats-plugins
  libturbojpeg0-dev libjpeg62-turbo-dev
  libheif-dev libpng-dev libwebp-dev
  libsimpleini-dev libicu-dev
  libglib2.0-dev
  libgtest-dev
  qt6-translations-l10n
  fonts-liberation adwaita-icon-theme
  xvfb xauth
  clang libclang-rt-14-dev llvm-14
  webp libheif-examples  # cwebp and heif-enc make the thumbnail benchmark's WebP and HEIC files
  file
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
