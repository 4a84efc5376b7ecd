#!/usr/bin/env bash
# Makes the Debian package from a build folder (default: build), unpacks it into a scratch
# root and fails when a file the package must hold is missing, a program is not
# executable, or a run-time dependency is not declared.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! log=$(cd "$build" && cpack -G DEB 2>&1); then
  echo "$log"
  exit 1
fi
deb=$(ls -t "$build"/fileframes_*.deb | head -n 1)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

status=0
expected=(
  usr/bin/pickmate
  usr/bin/listmate
  usr/share/applications/pickmate.desktop
  usr/share/applications/listmate.desktop
  usr/share/icons/hicolor/scalable/apps/fileframes.svg
  usr/lib/libfileframes.a
  usr/lib/cmake/FileFrames/FileFramesConfig.cmake
  usr/lib/cmake/FileFrames/FileFramesConfigVersion.cmake
  usr/lib/cmake/FileFrames/FileFramesTargets.cmake
  usr/include/fileframes/platform/Application.h
  usr/include/fileframes/frames/FRDlgFileSelect.h
  usr/include/fileframes/frames/FRAMEFileBox.h
  usr/include/fileframes/tools/nv_FrameTools.h
)
for f in "${expected[@]}"; do
  if [ ! -e "$root/$f" ]; then
    echo "missing from $deb: /$f"
    status=1
  fi
done
for program in pickmate listmate; do
  if [ -e "$root/usr/bin/$program" ] && [ ! -x "$root/usr/bin/$program" ]; then
    echo "not executable: /usr/bin/$program"
    status=1
  fi
  # The menu starts what the entry names, with the icon the package brings.
  desktop="$root/usr/share/applications/$program.desktop"
  if [ -e "$desktop" ]; then
    grep -qx "Exec=$program" "$desktop" || { echo "$program.desktop does not start $program"; status=1; }
    grep -qx "Icon=fileframes" "$desktop" || { echo "$program.desktop names another icon"; status=1; }
  fi
done
# Nothing of the build or the tests belongs in the package.
stray=$(cd "$root" && find . -type f \( -name 'tst_*' -o -name 'bench_*' -o -name 'probe_*' \))
if [ -n "$stray" ]; then
  echo "does not belong in the package:"
  echo "$stray"
  status=1
fi
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6svg6 qt6-image-formats-plugins qt6-translations-l10n \
               libturbojpeg0 libjpeg62-turbo libheif1 libpng16-16 libwebp7 'libicu[0-9]+' libglib2.0-0 fonts-liberation \
               adwaita-icon-theme; do
  if ! grep -qE "(^|, )$package( |,|$)" <<<"$depends"; then
    echo "Depends lacks $package: $depends"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "$deb: $(cd "$root" && find . -type f | wc -l) files, all expected ones present"
fi
exit "$status"
