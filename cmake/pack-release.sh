#!/usr/bin/env bash
# pack-release.sh WIN64_BUILD WIN32_BUILD OUTDIR: packs the release zip from two built Windows trees (CPack installs
# both into one tree) and prints the zip's path.
set -euo pipefail
win64=$(realpath "$1") win32=$(realpath "$2") out=$3
for tree in "$win64" "$win32"; do
  [ -f "$tree/CPackConfig.cmake" ] || { echo "pack-release: $tree is no configured Windows build tree" >&2; exit 1; }
done
mkdir -p "$out"
cpack --config "$win64/CPackConfig.cmake" -B "$out" \
  -D "CPACK_INSTALL_CMAKE_PROJECTS=$win64;vanto;ALL;/;$win32;vanto;ALL;/" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
zip=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$out/cpack.log")
[ -f "$zip" ] || { cat "$out/cpack.log" >&2; exit 1; }
echo "$zip"
