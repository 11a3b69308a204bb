#!/usr/bin/env bash
# Builds the two Debian packages, kelo (the panel) and kelo-tools (kelo-flash
# and kelo-sim), and checks them without installing them: what each holds,
# its dependencies (none on Qt for kelo-tools), lintian's verdict, the
# desktop entry (also started as a launcher starts it), the man pages, and
# each program's --help run from its own unpacked package. The packages are
# built in the tree named by the first argument (default: build), configured
# if need be.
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
rm -f "$dir"/kelo*_*.deb # a package the build no longer makes must not pass for a new one
if ! cmake --build "$dir" -j"$(nproc)" --target package >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    fail "building the packages failed"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
panel_deb="$dir/kelo_${version}_${arch}.deb"
tools_deb="$dir/kelo-tools_${version}_${arch}.deb"
for deb in "$panel_deb" "$tools_deb"; do
    [ -f "$deb" ] || fail "$deb was not made"
    echo "$deb"
done
made=$(find "$dir" -maxdepth 1 -name '*.deb' | wc -l)
[ "$made" -eq 2 ] || fail "the build made $made packages, not 2: $(ls "$dir"/*.deb)"

panel_programs="kelo"
tools_programs="kelo-flash kelo-sim"

# Contents: each package's programs and nothing else in /usr/bin, each program
# with its man page in the same package, the copyright file and the changelog
# in the package's own folder; the desktop entry and its icon with the panel.
check_contents() { # check_contents DEB PACKAGE PROGRAMS FILES...
    local deb=$1 package=$2 programs=$3
    shift 3
    local contents p
    contents=$(dpkg-deb -c "$deb")
    for p in $programs; do
        grep -qE "^-rwxr-xr-x root/root .* \./usr/bin/$p\$" <<<"$contents" || fail "$package: no executable /usr/bin/$p"
    done
    for p in $(sed -n 's|.* \./usr/bin/\(.*\)$|\1|p' <<<"$contents"); do
        [[ " $programs " == *" $p "* ]] || fail "$package holds /usr/bin/$p, which belongs to another package"
        grep -qE "^-rw-r--r-- root/root .* \./usr/share/man/man1/$p\.1\.gz\$" <<<"$contents" || fail "$package: no man page for $p"
    done
    for f in "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz" "$@"; do
        grep -qE "^-rw-r--r-- root/root .* \./$f\$" <<<"$contents" || fail "$package: no /$f"
    done
    if [ "$package" != kelo ]; then
        ! grep -qE '\./usr/share/(applications|icons)/' <<<"$contents" || fail "$package holds the panel's desktop entry or icon"
    fi
}
check_contents "$panel_deb" kelo "$panel_programs" \
    usr/share/applications/kelo.desktop usr/share/icons/hicolor/scalable/apps/kelo.svg
check_contents "$tools_deb" kelo-tools "$tools_programs" \
    "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/plugins/kelo.lua"

# Dependencies: the panel's Qt libraries found by dpkg-shlibdeps, the platform
# plugins it loads at run time, and the tools recommended. The tools depend on
# nothing of Qt, so a headless machine installs them without a desktop stack.
depends=$(dpkg-deb -f "$panel_deb" Depends)
for d in libc6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    grep -qE "(^|, )$d( |,|\$)" <<<"$depends" || fail "kelo: Depends lacks $d: $depends"
done
recommends=$(dpkg-deb -f "$panel_deb" Recommends)
grep -qE "(^|, )kelo-tools( |,|\$)" <<<"$recommends" || fail "kelo: Recommends lacks kelo-tools: $recommends"
depends=$(dpkg-deb -f "$tools_deb" Depends)
grep -qE "(^|, )libc6( |,|\$)" <<<"$depends" || fail "kelo-tools: Depends lacks libc6: $depends"
relations=$(dpkg-deb -f "$tools_deb" Pre-Depends Depends Recommends Suggests)
! grep -qi 'qt' <<<"$relations" || fail "kelo-tools depends on Qt: $relations"

# lintian: no error and no warning, for each package. The info tags it may
# leave, as "tag|the reason it stays"; any other tag fails. None is needed today.
accepted_info=()
lintian_tags() { # the tags lintian reports for a package, one "X: tag details" a line
    lintian --info --tag-display-limit 0 "$1" 2>/dev/null | sed -n 's/^\([EWI]\): [^ ]*: /\1: /p'
}
for deb in "$panel_deb" "$tools_deb"; do
    while read -r kind tag details; do
        [ -n "$kind" ] || continue
        reason=""
        if [ "$kind" = "I:" ]; then
            for entry in "${accepted_info[@]}"; do
                [ "${entry%%|*}" = "$tag" ] && reason=${entry#*|}
            done
        fi
        [ -n "$reason" ] || fail "lintian, $(basename "$deb"): $kind $tag $details"
        echo "lintian info left in $(basename "$deb"): $tag $details ($reason)"
    done <<<"$(lintian_tags "$deb")"
done
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$version" ] || fail "packaging/changelog ends at $changelog_version, the packages are $version"

# Each package unpacked into a root of its own, as if installed alone.
dpkg-deb -x "$tools_deb" "$work/tools"
for p in $tools_programs; do
    needed=$(readelf -d "$work/tools/usr/bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    ! grep -qi 'qt' <<<"$needed" || fail "kelo-tools: $p links Qt: $(tr '\n' ' ' <<<"$needed")"
done
dpkg-deb -x "$panel_deb" "$work/root"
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

# The unpacked package that holds a program.
root_of() {
    if [[ " $panel_programs " == *" $1 "* ]]; then echo "$root"; else echo "$work/tools"; fi
}

for p in $panel_programs $tools_programs; do
    page="$(root_of "$p")/usr/share/man/man1/$p.1.gz"
    first=$(zcat "$page" | sed -n 1p)
    [ "${first#.TH }" != "$first" ] || fail "the man page of $p does not start with .TH"
    if command -v groff >/dev/null; then
        problems=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff cannot read the man page of $p"
        [ -z "$problems" ] || fail "the man page of $p: $problems"
    fi
done

# Each program from its unpacked package, in an empty folder; the libraries
# come from the system.
mkdir "$work/run"
run() { # run PROGRAM ARGS...: sets status, out, err
    status=0
    (cd "$work/run" && QT_QPA_PLATFORM=offscreen timeout 60 "$(root_of "$1")/usr/bin/$1" "${@:2}") \
        >"$work/out" 2>"$work/err" || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
for p in $panel_programs $tools_programs; do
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

echo "Package test passed: $(basename "$panel_deb"), $(basename "$tools_deb")"
