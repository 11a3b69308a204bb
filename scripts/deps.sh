# Installs the Debian packages the build, the tests and the panel need.
# Sourced by run.sh and test.sh; quiet when everything is there.
kelo_install_deps() {
    # dpkg-dev (dpkg-shlibdeps), file, desktop-file-utils, lintian and x11-utils
    # (xprop: the window's WM class): making and checking the package.
    # openbox and xdotool: the main window under a real window manager.
    # tshark (with dumpcap): the Wireshark dissector's test.
    # nftables: the pulled cable of the fault tests, in a network namespace.
    # The MinGW-w64 cross compiler, zip, Wine and python3: the Windows
    # programs, their zip, and their rows under Wine (scripts/windows.sh).
    local wanted=(cmake make g++ qt6-base-dev qt6-base-dev-tools libgl-dev clang libclang-rt-14-dev xvfb xauth procps fonts-dejavu-core
        dpkg-dev file desktop-file-utils lintian x11-utils openbox xdotool tshark
        g++-mingw-w64-x86-64-posix zip wine wine64 python3 nftables "$@")
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one build tree: kelo_build DIR [cmake options...]
# The options are applied on every run, so one tree serves run.sh and test.sh.
kelo_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}
