#!/usr/bin/env bash
# Builds Qt for 64-bit Windows from Debian's own source package of the host's
# qt6-base (so the cross Qt and the host's moc, uic and rcc are one version),
# with Debian's security patches, once, and keeps it in a cache:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/kelo/qt6-base-VERSION-win64-HASH
# HASH is of this script and the toolchain file, so a changed recipe builds
# afresh. Prints the Qt prefix on standard output, progress on standard error.
#   scripts/qt-windows.sh            (KELO_JOBS sets the build's jobs; default: nproc)
# A build goes to a temporary folder renamed at the end, under a lock, so a
# build that stopped half-way is never taken for a cache, and two runs never
# build at once. The system's apt sources are left as they are: apt gets a
# source list of its own, made from the system's deb entries.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "qt-windows: $*" >&2; }
elapsed() { local s=$(($(date +%s) - $1)); printf '%d min %02d s' $((s / 60)) $((s % 60)); }

toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
read -r package version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' qt6-base-dev)
hash=$(cat "$0" "$toolchain" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelo
name=$package-$version-win64-$hash
prefix=$cache/$name
mkdir -p "$cache"

exec 9>"$cache/qt-windows.lock"
if ! flock -n 9; then
    say "waiting for another run building Qt ($cache/qt-windows.lock)"
    flock 9
fi
if [ -d "$prefix" ]; then
    say "cached: $prefix"
    echo "$prefix"
    exit 0
fi

# Holding the lock, any temporary folder left is from a run that stopped.
rm -rf "$cache"/*.tmp.*
work=$(mktemp -d "$cache/$name.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
say "building Qt $version for Windows: about 3 min on 13 cores, 12 min on 2; the log is in $work/build.log"

# The source, once per version: apt checks the archive's signatures and the files' hashes.
downloads=$cache/downloads/$package-$version
if [ ! -d "$downloads" ]; then
    say "fetching Debian's source package $package $version"
    apt=$work/apt
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/fetch"
    eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
    # One-line entries: deb [options] URI SUITE COMPONENT... becomes deb-src.
    for f in "$sourcelist" "$sourceparts"/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done >"$apt/sources.list.d/system.list"
    # deb822 stanzas whose Types name deb: the same stanza with Types: deb-src.
    for f in "$sourceparts"/*.sources; do
        [ -f "$f" ] && awk '
            function flush() { if (keep) printf "%s\n", stanza; stanza = ""; keep = 0 }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ { keep = ($0 ~ /[[:space:]]deb([[:space:]]|$)/); stanza = stanza "Types: deb-src\n"; next }
            { stanza = stanza $0 "\n" }
            END { flush() }' "$f"
    done >"$apt/sources.list.d/system.sources"
    aptopts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)")
    apt-get "${aptopts[@]}" -qq update >"$work/apt.log" 2>&1 || say "apt-get update reported errors (see below if the fetch fails)"
    if ! (cd "$work/fetch" && apt-get "${aptopts[@]}" -qq source --download-only "$package=$version") >>"$work/apt.log" 2>&1; then
        cat "$work/apt.log" >&2
        say "could not fetch $package $version's source"
        exit 1
    fi
    mkdir -p "$cache/downloads"
    mv "$work/fetch" "$downloads"
    say "fetched in $(elapsed "$start")"
fi

step=$(date +%s)
src=$work/src
mkdir -p "$src"
tar -xf "$downloads"/*.orig.tar.* -C "$src" --strip-components=1
tar -xf "$downloads"/*.debian.tar.* -C "$src"
# Debian's security fixes; its other patches are packaging matters.
grep -E '^cve-' "$src/debian/patches/series" | while read -r patch; do
    patch -d "$src" -p1 -s <"$src/debian/patches/$patch"
done
say "unpacked and patched ($(grep -cE '^cve-' "$src/debian/patches/series") security patches) in $(elapsed "$step")"

# The installed Qt chain-loads its toolchain file by this path: a copy beside
# the prefix, named after the same hash, so it stays where Qt looks for it.
cp "$toolchain" "$cache/$name.toolchain.cmake"

step=$(date +%s)
# Shared, so the DLLs go beside the program as Qt is deployed under the LGPL.
# The panel uses Core, Gui, Widgets and Test; the windows platform plugin, and
# offscreen for the tests. The rest is off, with Qt's own copies of the image
# and text libraries. The tarball has no tablet headers; Direct2D stays on as
# the windows plugin needs it.
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$cache/$name.toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
    -DFEATURE_glib=OFF -DFEATURE_pkg_config=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    >"$work/build.log" 2>&1 || {
    tail -40 "$work/build.log" >&2
    say "configure failed"
    exit 1
}
say "configured in $(elapsed "$step")"

step=$(date +%s)
# Ninja's [done/total] lines, shown at every tenth.
progress() {
    local line done total shown=0
    while IFS= read -r line; do
        printf '%s\n' "$line"
        [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
        done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
        if [ $((10 * done / total)) -gt "$shown" ]; then
            shown=$((10 * done / total))
            say "$((10 * shown))% built ($(elapsed "$step"))"
        fi
    done
}
if ! NINJA_STATUS='[%f/%t] ' cmake --build "$work/build" -j"${KELO_JOBS:-$(nproc)}" 2>&1 | progress >>"$work/build.log"; then
    grep -A20 -m1 'FAILED:' "$work/build.log" >&2 || tail -40 "$work/build.log" >&2
    say "build failed"
    exit 1
fi
say "built in $(elapsed "$step")"

DESTDIR=$work/dest cmake --install "$work/build" --strip >>"$work/build.log" 2>&1
# What a program that ships these DLLs must pass on: Qt's licences, Debian's
# copyright file (which also names the bundled libraries' terms) and where the
# source came from.
licences=$work/dest$prefix/licences
mkdir -p "$licences"
cp "$src"/LICENSES/*.txt "$licences/"
cp "$src/debian/copyright" "$licences/debian-copyright.txt"
{
    echo "Qt $version for 64-bit Windows (Core, Gui, Widgets, Test), built with MinGW-w64"
    echo "from Debian's source package $package, version $version:"
    (cd "$downloads" && sha256sum -- *)
    echo "with Debian's security patches:"
    grep -E '^cve-' "$src/debian/patches/series" | sed 's/^/    /'
    echo "by the KELO project's script scripts/qt-windows.sh (recipe $hash)."
} >"$licences/SOURCE.txt"
mv "$work/dest$prefix" "$prefix"
say "Qt for Windows ready in $(elapsed "$start"), $(du -sh "$prefix" | cut -f1): $prefix"
echo "$prefix"
