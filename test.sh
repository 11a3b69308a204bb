#!/usr/bin/env bash
# Builds everything and runs every test headless, in stages:
#   plain    a plain build (the benchmarks too), every test
#   package  the Debian packages, made from the plain tree, and their check
#            (scripts/package-test.sh)
#   windows  Qt for Windows if not cached, the Windows programs, both zips
#            and the installer (scripts/windows.sh), then each row with the
#            .exe programs under Wine against the plain tree's Linux ones and
#            each other, and the panel's Qt tests under Wine
#            (tests/scripts/wine_rows.py), kelo.exe under Wine on an X server
#            of its own, driven by X input (tests/scripts/wine_panel.py), the
#            zips' imports (tests/scripts/win_imports.py) and the installer
#            under Wine (tests/scripts/win_installer.py)
#   asan     every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     every test under ThreadSanitizer
#   fuzz     a short fuzzing run (scripts/fuzz.sh)
# ./test.sh STAGE... runs the stages named; with none it runs all, as CI does.
# A stage builds what it needs of the plain tree itself. Any failure,
# sanitizer report or fuzzer finding fails the run.
set -euo pipefail
cd "$(dirname "$0")"
all_stages=(plain package windows asan tsan fuzz)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
    if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
        echo "usage: ./test.sh [STAGE...]   stages: ${all_stages[*]} (none: all)" >&2
        exit 2
    fi
done

source scripts/deps.sh
kelo_install "${kelo_run_packages[@]}" "${kelo_test_packages[@]}"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# The tests wait on sockets, processes and timers far more than they compute
# (some 10 s of CPU in 90 s a tree): twice as many at once as there are cores.
test_jobs=$((jobs * 2))

plain_options=(-DKELO_TESTS=ON -DKELO_BENCH=ON -DKELO_SANITIZE=)
# The sanitizers find what they find at -O1 as well, and line tables (-g1) are
# all their reports use: both trees build in much less time than at -O2 -g.
sanitizer_options=(-DKELO_TESTS=ON -DKELO_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

stage_plain() {
    kelo_build build "${plain_options[@]}"
    ctest --test-dir build --output-on-failure -j"$test_jobs"
}

stage_package() {
    kelo_configure . build "${plain_options[@]}"
    scripts/package-test.sh build
}

stage_windows() {
    kelo_configure . build "${plain_options[@]}"
    cmake --build build -j"$jobs" --target kelo-flash kelo-sim kelo
    scripts/windows.sh build-win
    tests/scripts/wine_rows.py build build-win
    tests/scripts/wine_panel.py build build-win
    local version
    version=$(kelo_version)
    tests/scripts/win_imports.py build-win/kelo-"$version"-win64.zip build-win/kelo-tools-"$version"-win64.zip
    tests/scripts/win_installer.py build-win/kelo-"$version"-win64-setup.exe build
}

stage_asan() {
    kelo_build build-asan -DKELO_SANITIZE=address,undefined "${sanitizer_options[@]}"
    ctest --test-dir build-asan --output-on-failure -j"$test_jobs"
}

stage_tsan() {
    # The whole suite: the reader thread runs live in the window and end-to-end tests too.
    kelo_build build-tsan -DKELO_SANITIZE=thread "${sanitizer_options[@]}"
    ctest --test-dir build-tsan --output-on-failure -j"$test_jobs"
}

stage_fuzz() {
    scripts/fuzz.sh
}

# Each stage's time: wall, and the CPU (user + system) of everything it ran,
# which whatever else the machine does sways less.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() { # sets cpu; `times` runs in this shell, not in a subshell, to count its children
    times >"$times_file"
    cpu=$(awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } } END { printf "%.0f", s }' "$times_file")
}
timings=()
for stage in "${stages[@]}"; do
    echo "== $stage"
    started=$SECONDS
    cpu_seconds
    cpu_before=$cpu
    "stage_$stage"
    cpu_seconds
    timings+=("$(printf '%-8s %5d s wall %5d s CPU' "$stage" $((SECONDS - started)) $((cpu - cpu_before)))")
    echo "${timings[-1]}"
done
echo "== times (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${timings[@]}"
echo "All tests passed: ${stages[*]}."
