#!/usr/bin/env bash
# Re-makes the README's pictures of the file-select dialog, on a virtual display (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tst_FRDlgFileSelect
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
FILEFRAMES_SCREENSHOTS="$shots" QT_QPA_PLATFORM=xcb LC_ALL=de_DE.UTF-8 TZ=Europe/Berlin \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  ./build/bin/tst_FRDlgFileSelect --gtest_filter='*Looks*'
mkdir -p docs
cp "$shots/dialog-details.png" "$shots/dialog-imagelist.png" docs/
echo "docs/dialog-details.png and docs/dialog-imagelist.png made anew."
