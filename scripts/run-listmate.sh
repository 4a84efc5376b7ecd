#!/usr/bin/env bash
# Builds and starts listmate; without a display it runs on a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target listmate
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running listmate on a virtual display (Xvfb). Close it with Ctrl+C."
  exec xvfb-run -a ./build/bin/listmate
fi
exec ./build/bin/listmate
