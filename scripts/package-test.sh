#!/usr/bin/env bash
# Builds the Debian package and checks it without installing it: its files,
# its dependencies, lintian's verdict, the desktop entry (also started as a
# launcher starts it), the man pages, and each program's --help run from the
# unpacked package. The package is built in the tree
# named by the first argument (default: build), configured if need be.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kelo_install_deps

dir=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package test: $*" >&2
    exit 1
}

if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$dir" -j"$(nproc)" --target package >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    fail "building the package failed"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
deb="$dir/kelo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "$deb was not made"
echo "$deb"

# Contents: the programs (the uploader once the build makes it), each with a
# man page, the desktop entry and its icon.
contents=$(dpkg-deb -c "$deb")
programs="kelo kelo-sim"
[ -x "$dir/kelo-flash" ] && programs="$programs kelo-flash"
for p in $programs; do
    grep -qE "^-rwxr-xr-x root/root .* \./usr/bin/$p\$" <<<"$contents" || fail "no executable /usr/bin/$p"
done
for p in $(sed -n 's|.* \./usr/bin/\(.*\)$|\1|p' <<<"$contents"); do
    grep -qE "^-rw-r--r-- root/root .* \./usr/share/man/man1/$p\.1\.gz\$" <<<"$contents" || fail "no man page for $p"
done
for f in usr/share/applications/kelo.desktop usr/share/icons/hicolor/scalable/apps/kelo.svg \
    usr/share/doc/kelo/copyright usr/share/doc/kelo/changelog.gz; do
    grep -qE "^-rw-r--r-- root/root .* \./$f\$" <<<"$contents" || fail "no /$f"
done

# Dependencies: the Qt libraries found by dpkg-shlibdeps, and the platform
# plugins the panel loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    grep -qE "(^|, )$d( |,|\$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# lintian: no error and no warning. The info tags it may leave, as
# "tag|the reason it stays"; any other tag fails. None is needed today.
accepted_info=()
lintian_tags() { # the tags lintian reports for a package, one "X: tag details" a line
    lintian --info --tag-display-limit 0 "$1" 2>/dev/null | sed -n 's/^\([EWI]\): [^ ]*: /\1: /p'
}
while read -r kind tag details; do
    [ -n "$kind" ] || continue
    reason=""
    if [ "$kind" = "I:" ]; then
        for entry in "${accepted_info[@]}"; do
            [ "${entry%%|*}" = "$tag" ] && reason=${entry#*|}
        done
    fi
    [ -n "$reason" ] || fail "lintian: $kind $tag $details"
    echo "lintian info left: $tag $details ($reason)"
done <<<"$(lintian_tags "$deb")"
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$version" ] || fail "packaging/changelog ends at $changelog_version, the package is $version"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"

entry="$root/usr/share/applications/kelo.desktop"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'Name=KELO Control' "$entry" || fail "the desktop entry is not named KELO Control"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', which the package lacks"
# Started as a launcher starts it (its Exec line, from /, on a display, with
# a fresh home folder), the panel works in ~/KELO and its window carries the
# WM class the entry names, so the launcher can match it.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wmclass" ] || fail "the desktop entry names no StartupWMClass"
read -ra launch <<<"$(sed -n 's/^Exec=//p' "$entry")"
mkdir "$work/home"
classes=$(cd / && env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY HOME="$work/home" PATH="$root/usr/bin:$PATH" \
    timeout 120 xvfb-run -a bash -c '
        "$@" >/dev/null 2>&1 &
        panel=$!
        for _ in $(seq 300); do
            for id in $(xwininfo -root -children | sed -n "s/^ *\(0x[0-9a-f]*\) .*/\1/p"); do
                class=$(xprop -id "$id" WM_CLASS 2>/dev/null | sed -n "s/^WM_CLASS(STRING) = //p")
                if [ -n "$class" ]; then
                    echo "$class"
                    kill "$panel"
                    exit 0
                fi
            done
            kill -0 "$panel" 2>/dev/null || exit 1
            sleep 0.1
        done
        kill "$panel"
        exit 1' bash "${launch[@]}") || fail "the desktop entry's '${launch[*]}' showed no window"
grep -qF "\"$wmclass\"" <<<"$classes" || fail "StartupWMClass=$wmclass, but the window's WM_CLASS is $classes"
[ -d "$work/home/KELO" ] || fail "started from the desktop entry, the panel made no ~/KELO"

icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon named '$icon'"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is no SVG"

for p in $programs; do
    page="$root/usr/share/man/man1/$p.1.gz"
    first=$(zcat "$page" | sed -n 1p)
    [ "${first#.TH }" != "$first" ] || fail "the man page of $p does not start with .TH"
    if command -v groff >/dev/null; then
        problems=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff cannot read the man page of $p"
        [ -z "$problems" ] || fail "the man page of $p: $problems"
    fi
done

# Each program from the unpacked tree, in an empty folder; the Qt libraries
# come from the system.
mkdir "$work/run"
run() { # run PROGRAM ARGS...: sets status, out, err
    status=0
    (cd "$work/run" && QT_QPA_PLATFORM=offscreen timeout 60 "$root/usr/bin/$1" "${@:2}") \
        >"$work/out" 2>"$work/err" || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
for p in $programs; do
    run "$p" --help
    [ $status -eq 0 ] || fail "$p --help ended with exit code $status: $err"
    grep -q "^Usage: $p " <<<"$out" || fail "$p --help printed no usage line on standard output: $out"
    [ -z "$err" ] || fail "$p --help wrote to standard error: $err"

    run "$p" --no-such-option
    [ $status -eq 2 ] || fail "$p with a bad option ended with exit code $status, not 2"
    [ -z "$out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] ||
        fail "$p with a bad option should print one line on standard error, printed: $out / $err"
done
run kelo --version
[ $status -eq 0 ] && [ "$out" = "kelo $version" ] || fail "kelo --version printed '$out' (exit code $status)"

echo "Package test passed: $(basename "$deb")"
