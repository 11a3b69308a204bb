#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while
# (FUZZ_SECONDS, default 60) on a copy of the corpus kept in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kelo_install "${kelo_run_packages[@]}" "${kelo_test_packages[@]}"
seconds=${FUZZ_SECONDS:-60}
kelo_configure fuzz build-fuzz -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j"$(nproc)"
for target in decoder hostfile; do
    work=$(mktemp -d)
    echo "fuzz_$target for ${seconds}s"
    # New inputs go to the scratch folder; the kept corpus is only read.
    status=0
    ./build-fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
        "$work" "fuzz/corpus/$target" > "$work.log" 2>&1 || status=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$work.log" || true
    if [ $status -ne 0 ]; then
        tail -n 60 "$work.log"
        echo "fuzz_$target failed; the crashing input is in $work"
        exit 1
    fi
    rm -rf "$work" "$work.log"
done
