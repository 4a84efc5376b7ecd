#!/usr/bin/env bash
# Builds everything and runs every test (headless, on Qt's offscreen platform). The tests get
# an empty temporary folder of their own; a test program that leaves a folder behind in it
# fails the run, so that leftovers never pile up in the system's temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
tmp=$(mktemp -d)
# Open to all, as the system's temporary folder is: tests that act as another user reach
# their folders through it.
chmod 1777 "$tmp"
# A leftover may be read-only: made writable first, links not followed.
trap 'chmod -R u+rwx "$tmp" 2>/dev/null || true; rm -rf "$tmp"' EXIT
status=0
TMPDIR="$tmp" QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure || status=$?
left=$(find "$tmp" -mindepth 1 -maxdepth 1 -name 'tst_*' -printf '%f\n' | sort)
if [ -n "$left" ]; then
  echo "Test programs left these folders in the temporary folder:"
  echo "$left"
  status=1
fi
exit "$status"
