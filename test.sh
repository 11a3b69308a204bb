#!/usr/bin/env bash
# Builds everything and runs every test headless: a plain build, then the
# Debian package and its check (scripts/package-test.sh), then the
# whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# link and fault tests under ThreadSanitizer, then a short fuzzing run. Any
# failure, sanitizer report or fuzzer finding fails the run.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kelo_install_deps

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== build and test"
kelo_build build -DKELO_TESTS=ON -DKELO_BENCH=ON -DKELO_SANITIZE=
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package"
scripts/package-test.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
kelo_build build-asan -DKELO_SANITIZE=address,undefined -DKELO_TESTS=ON -DKELO_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer (link, fault and panel-link tests)"
tsan_tests=$(for f in tests/link/tst_*.cpp tests/faults/tst_*.cpp tests/app/tst_panel_link.cpp; do basename "$f" .cpp; done)
if [ ! -f build-tsan/CMakeCache.txt ]; then
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_SANITIZE=thread -DKELO_BENCH=OFF >/dev/null
fi
# shellcheck disable=SC2086
cmake --build build-tsan -j"$jobs" --target $tsan_tests
ctest --test-dir build-tsan --output-on-failure -R "^($(echo $tsan_tests | tr ' ' '|'))\$" -j"$jobs"

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    scripts/fuzz.sh
fi
echo "All tests passed."
