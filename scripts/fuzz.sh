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
# The targets run at once, each on a core of its own on a machine with two,
# and each for the whole time.
targets=(decoder hostfile)
declare -A scratch fuzzer
for target in "${targets[@]}"; do
    scratch[$target]=$(mktemp -d)
    echo "fuzz_$target for ${seconds}s"
    # New inputs go to the scratch folder; the kept corpus is only read.
    ./build-fuzz/fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="${scratch[$target]}/" "${scratch[$target]}" "fuzz/corpus/$target" \
        >"${scratch[$target]}.log" 2>&1 &
    fuzzer[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
    status=0
    wait "${fuzzer[$target]}" || status=$?
    work=${scratch[$target]}
    echo "fuzz_$target:"
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$work.log" || true
    if [ $status -ne 0 ]; then
        tail -n 60 "$work.log"
        echo "fuzz_$target failed; the crashing input is in $work"
        failed=1
    else
        rm -rf "$work" "$work.log"
    fi
done
exit $failed
