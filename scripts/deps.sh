# Installing what the build needs, configuring and building a tree, reading
# the version. Sourced by run.sh, test.sh and the scripts below; installing is
# quiet when everything is there.

# The Debian packages that build the panel and the simulator and start them
# (xvfb-run where there is no display): what run.sh needs. kelo-flash hashes
# with OpenSSL's libcrypto.
kelo_run_packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev xvfb xauth fonts-dejavu-core)

# Everything else the tests use, for test.sh:
# - clang with its run-time libraries (libclang-rt-dev names the current
#   version's): the fuzzers;
# - procps: the tests' process checks;
# - dpkg-dev (dpkg-shlibdeps), file, desktop-file-utils, lintian, groff-base,
#   x11-utils (xprop: the window's WM class): making and checking the packages;
# - openbox and xdotool: the main window under a real window manager;
# - nftables and iproute2: the pulled cable of the fault tests and the count of the
#   terminated panel's connect attempts, in a network namespace;
# - tshark (with dumpcap): the Wireshark dissector's test;
# - the MinGW-w64 cross compiler, zip, NSIS (the installer), librsvg2-bin
#   (kelo.exe's icon), Wine (which brings the 64-bit loader on every release)
#   and python3: the Windows programs, their zips and installer, and their
#   rows under Wine; dpkg-dev and xz-utils also fetch and unpack Qt's source
#   for the Windows build of Qt.
kelo_test_packages=(clang libclang-rt-dev procps dpkg-dev file desktop-file-utils lintian groff-base x11-utils
    openbox xdotool nftables iproute2 tshark g++-mingw-w64-x86-64-posix zip nsis librsvg2-bin wine python3 xz-utils)

# Installs the packages named that are missing: kelo_install PACKAGE...
kelo_install() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures a build tree with Ninja: kelo_configure SOURCE DIR [cmake options...]
# The options are applied on every run, so one tree serves run.sh and test.sh.
# A tree made by another generator is started afresh (its cache only).
kelo_configure() {
    local source=$1 dir=$2
    shift 2
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
        echo "$dir was made by another generator: configuring it afresh for Ninja"
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Configures and builds a tree of the top folder: kelo_build DIR [cmake options...]
kelo_build() {
    local dir=$1
    shift
    kelo_configure . "$dir" "$@"
    cmake --build "$dir" -j"$(nproc)"
}

# The version, as project() in CMakeLists.txt gives it.
kelo_version() {
    local version
    version=$(sed -n 's/^project(kelo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    [ -n "$version" ] || {
        echo "no version in CMakeLists.txt's project()" >&2
        return 1
    }
    echo "$version"
}
