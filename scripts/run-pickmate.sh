#!/usr/bin/env bash
# Builds and starts pickmate; without a display it runs on a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target pickmate
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running pickmate on a virtual display (Xvfb), which shows nothing"
  echo "on this screen. Close it with Ctrl+C."
  exec xvfb-run -a ./build/bin/pickmate
fi
exec ./build/bin/pickmate
