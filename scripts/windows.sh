#!/usr/bin/env bash
# Builds what a Windows user downloads, with Debian's MinGW-w64 cross compiler,
# into BUILD_DIR:
#   kelo-<version>-win64.zip        the panel (kelo.exe), kelo-flash.exe and
#                                   kelo-sim.exe with the DLLs they need:
#                                   unzipped anywhere and started;
#   kelo-<version>-win64-setup.exe  the same as an installer (NSIS);
#   kelo-tools-<version>-win64.zip  kelo-flash.exe and kelo-sim.exe alone,
#                                   linked statically: no DLL beside them.
# Qt for Windows comes from scripts/qt-windows.sh: built from Debian's source
# on the first run (about 3 min on 13 cores, 12 min on 2), then cached. The
# panel targets Windows 10 and later, the tools Windows 7; all are tried
# under Wine only.
#   scripts/windows.sh [BUILD_DIR]    (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kelo_install "${kelo_run_packages[@]}" "${kelo_test_packages[@]}"
start=$(date +%s)

dir=${1:-build-win}
version=$(kelo_version)
qt=$(scripts/qt-windows.sh)
toolchain=$qt/lib/cmake/Qt6/qt.toolchain.cmake
# CMake keeps a tree's first toolchain: a tree made with another one (the
# tools-only toolchain, or an older Qt) is configured afresh (its cache only).
if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_TOOLCHAIN_FILE:[A-Z]*=$toolchain" "$dir/CMakeCache.txt"; then
    echo "$dir was made with another toolchain: configuring it afresh"
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
kelo_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DKELO_TOOLS_ONLY=OFF -DKELO_BENCH=OFF
rm -f "$dir"/kelo-"$version"-win64*.zip "$dir"/kelo-"$version"-win64*-setup.exe
(cd "$dir" && cpack -G "ZIP;NSIS" >/dev/null)

name=kelo-tools-$version-win64
stage=$dir/$name
rm -rf "$stage" "$dir/$name.zip"
mkdir -p "$stage"
for program in kelo-flash kelo-sim; do
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$dir/$program.exe"
done
cp "$dir/windows/tools/README-windows.txt" "$stage/"

(cd "$dir" && zip -q -X -r "$name.zip" "$name")
for f in "$dir/kelo-$version-win64.zip" "$dir/kelo-$version-win64-setup.exe" "$dir/$name.zip"; do
    echo "$f: $(du -h "$f" | cut -f1)"
done
s=$(($(date +%s) - start))
printf 'windows.sh: done in %d min %02d s\n' $((s / 60)) $((s % 60))
