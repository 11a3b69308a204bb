#!/usr/bin/env bash
# Builds everything and runs every test headless: a plain build, then the
# Debian package and its check (scripts/package-test.sh), then the
# whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# whole suite again under ThreadSanitizer, then a short fuzzing run. Any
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

echo "== ThreadSanitizer"
# The whole suite: the reader thread runs live in the window and end-to-end tests too.
kelo_build build-tsan -DKELO_SANITIZE=thread -DKELO_TESTS=ON -DKELO_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j"$jobs"

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    scripts/fuzz.sh
fi
echo "All tests passed."
