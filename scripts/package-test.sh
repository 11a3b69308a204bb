#!/usr/bin/env bash
# Builds the two Debian packages, kelo (the panel) and kelo-tools (kelo-flash
# and kelo-sim), and checks them without installing them on this system: what
# each holds, its dependencies (none on Qt for kelo-tools), lintian's verdict,
# the desktop entry (also started as a launcher starts it), the man pages,
# each program's --help run from its own unpacked package, and the upgrade
# from the old single kelo package in a dpkg root of the test's own. The
# packages are built in the tree named by the first argument (default:
# build), configured if need be.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/helpers.sh
kelo_install "${kelo_run_packages[@]}" "${kelo_test_packages[@]}"

dir=${1:-build}
tmp=$(mktemp -d)
trap cleanup EXIT

if [ ! -f "$dir/CMakeCache.txt" ]; then
    kelo_configure . "$dir"
fi
rm -f "$dir"/kelo*_*.deb # a package the build no longer makes must not pass for a new one
if ! cmake --build "$dir" -j"$(nproc)" --target package >"$tmp/build.log" 2>&1; then
    tail -n 40 "$tmp/build.log"
    fail "building the packages failed"
fi
version=$(kelo_version)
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
# kelo-flash hashes the image with libcrypto, which libssl3 holds.
depends=$(dpkg-deb -f "$tools_deb" Depends)
for d in libc6 libssl3; do
    grep -qE "(^|, )$d( |,|\$)" <<<"$depends" || fail "kelo-tools: Depends lacks $d: $depends"
done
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
dpkg-deb -x "$tools_deb" "$tmp/tools"
for p in $tools_programs; do
    needed=$(readelf -d "$tmp/tools/usr/bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    ! grep -qi 'qt' <<<"$needed" || fail "kelo-tools: $p links Qt: $(tr '\n' ' ' <<<"$needed")"
done
dpkg-deb -x "$panel_deb" "$tmp/root"
root="$tmp/root"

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
mkdir "$tmp/home"
helpers=$(realpath scripts/helpers.sh)
classes=$(cd / && env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY HOME="$tmp/home" PATH="$root/usr/bin:$PATH" \
    KELO_HELPERS="$helpers" \
    timeout 120 xvfb-run -a bash -c '
        source "$KELO_HELPERS"
        "$@" >/dev/null 2>&1 &
        panel=$!
        track $panel
        trap cleanup EXIT
        window_class() {
            local id
            for id in $(xwininfo -root -children | sed -n "s/^ *\(0x[0-9a-f]*\) .*/\1/p"); do
                class=$(xprop -id "$id" WM_CLASS 2>/dev/null | sed -n "s/^WM_CLASS(STRING) = //p")
                [ -z "$class" ] || return 0
            done
            ended $panel && exit 1
            return 1
        }
        wait_for 30 window_class || exit 1
        echo "$class"' bash "${launch[@]}") || fail "the desktop entry's '${launch[*]}' showed no window"
grep -qF "\"$wmclass\"" <<<"$classes" || fail "StartupWMClass=$wmclass, but the window's WM_CLASS is $classes"
[ -d "$tmp/home/KELO" ] || fail "started from the desktop entry, the panel made no ~/KELO"

icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon named '$icon'"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is no SVG"

# The unpacked package that holds a program.
root_of() {
    if [[ " $panel_programs " == *" $1 "* ]]; then echo "$root"; else echo "$tmp/tools"; fi
}

for p in $panel_programs $tools_programs; do
    page="$(root_of "$p")/usr/share/man/man1/$p.1.gz"
    first=$(zcat "$page" | sed -n 1p)
    [ "${first#.TH }" != "$first" ] || fail "the man page of $p does not start with .TH"
    problems=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff cannot read the man page of $p"
    [ -z "$problems" ] || fail "the man page of $p: $problems"
done

# Each program from its unpacked package, in an empty folder; the libraries
# come from the system.
mkdir "$tmp/run"
run() { # run PROGRAM ARGS...: sets status, out, err
    status=0
    (cd "$tmp/run" && QT_QPA_PLATFORM=offscreen timeout 60 "$(root_of "$1")/usr/bin/$1" "${@:2}") \
        >"$tmp/out" 2>"$tmp/err" || status=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}
for p in $panel_programs $tools_programs; do
    run "$p" --help
    [ $status -eq 0 ] || fail "$p --help ended with exit code $status: $err"
    grep -q "^Usage: $p " <<<"$out" || fail "$p --help printed no usage line on standard output: $out"
    [ -z "$err" ] || fail "$p --help wrote to standard error: $err"

    run "$p" --no-such-option
    [ $status -eq 2 ] || fail "$p with a bad option ended with exit code $status, not 2"
    [ -z "$out" ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] ||
        fail "$p with a bad option should print one line on standard error, printed: $out / $err"
done
for p in $panel_programs $tools_programs; do
    run "$p" --version
    [ $status -eq 0 ] && [ "$out" = "$p $version" ] || fail "$p --version printed '$out' (exit code $status)"
done

# An upgrade from kelo 0.1.0, which was one package with all three programs,
# into a dpkg root of the test's own (the system's packages are not touched;
# their dependencies are not there, so dpkg only warns about those). kelo-tools
# takes kelo-flash and kelo-sim over (Replaces) and may not leave an old kelo
# configured beside it (Breaks); apt lets dpkg deconfigure it while both go up.
old_deb="$tmp/kelo_0.1.0_${arch}.deb"
mkdir -p "$tmp/old/DEBIAN"
dpkg-deb -x "$panel_deb" "$tmp/old"
dpkg-deb -x "$tools_deb" "$tmp/old"
cat >"$tmp/old/DEBIAN/control" <<EOF
Package: kelo
Version: 0.1.0
Architecture: $arch
Maintainer: $(dpkg-deb -f "$panel_deb" Maintainer)
Depends: $(dpkg-deb -f "$panel_deb" Depends)
Description: control panel for a KELO device, with its uploader and simulator
 The single package of kelo 0.1.0: the panel, kelo-flash and kelo-sim.
EOF
dpkg-deb --root-owner-group --build "$tmp/old" "$old_deb" >/dev/null
system="$tmp/system"
mkdir -p "$system/var/lib/dpkg/info" "$system/var/lib/dpkg/updates" "$system/var/lib/dpkg/triggers"
touch "$system/var/lib/dpkg/status" "$system/var/lib/dpkg/available"
sandbox_dpkg() { # dpkg on the test's own root; its output in $tmp/dpkg.log
    local as_user=()
    [ "$(id -u)" -eq 0 ] || as_user=(--force-not-root)
    dpkg --root="$system" --log=/dev/null --force-depends "${as_user[@]}" "$@" >"$tmp/dpkg.log" 2>&1
}
dpkg_said() { grep -v 'depends on\|is not installed\|dependency problems' "$tmp/dpkg.log"; }
owner() { dpkg-query --admindir="$system/var/lib/dpkg" -S "$1" 2>/dev/null | sed 's/:.*//'; }
installed() { # the version of PACKAGE when it is installed and configured
    dpkg-query --admindir="$system/var/lib/dpkg" -W -f='${Status} ${Version}\n' "$1" 2>/dev/null |
        sed -n 's/^install ok installed //p'
}
sandbox_dpkg -i "$old_deb" || fail "the old kelo 0.1.0 does not install: $(dpkg_said)"
[ "$(owner /usr/bin/kelo-flash)" = kelo ] || fail "the old kelo does not hold /usr/bin/kelo-flash"
if sandbox_dpkg -i "$tools_deb"; then
    fail "kelo-tools installs beside kelo 0.1.0 and leaves it configured: Breaks is missing"
fi
sandbox_dpkg --auto-deconfigure -i "$tools_deb" "$panel_deb" ||
    fail "kelo-tools and kelo $version do not install over kelo 0.1.0: $(dpkg_said)"
for p in kelo kelo-tools; do
    [ "$(installed $p)" = "$version" ] || fail "after the upgrade $p is not installed at $version: $(dpkg_said)"
done
for p in $panel_programs $tools_programs; do
    owned=kelo-tools
    [[ " $panel_programs " != *" $p "* ]] || owned=kelo
    [ -x "$system/usr/bin/$p" ] || fail "after the upgrade /usr/bin/$p is missing"
    [ "$(owner "/usr/bin/$p")" = "$owned" ] || fail "after the upgrade /usr/bin/$p belongs to '$(owner "/usr/bin/$p")', not $owned"
done
sandbox_dpkg -r kelo || fail "kelo $version cannot be removed: $(dpkg_said)"
for p in $tools_programs; do
    [ -x "$system/usr/bin/$p" ] || fail "removing kelo took /usr/bin/$p, which kelo-tools holds"
done
echo "Upgrade from the single kelo 0.1.0: kelo-tools took over $tools_programs"

echo "Package test passed: $(basename "$panel_deb"), $(basename "$tools_deb")"
