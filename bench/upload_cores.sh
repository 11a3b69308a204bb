#!/usr/bin/env bash
# Runs bench_upload pinned with taskset to the first 2, 4 and 8 cores and to
# all of them, RUNS times in a row for each, and prints one table row per
# run: the ratios against the minimal client that bench_upload prints, and
# the load average (first figure) before the run. Core counts the machine
# lacks are left out.
#   bench/upload_cores.sh BENCH_UPLOAD [RUNS] [-- BENCH_UPLOAD_ARGS...]
# e.g. bench/upload_cores.sh build/bench/bench_upload 3 -- 5
#      bench/upload_cores.sh build/bench/bench_upload 3 -- 5 --reply-delay 1000
set -euo pipefail

bench=${1:?usage: upload_cores.sh BENCH_UPLOAD [RUNS] [-- BENCH_UPLOAD_ARGS...]}
shift
runs=3
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    runs=$1
    shift
fi
[ "${1:-}" = "--" ] && shift
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(5)

all=$(nproc --all)
counts=()
for n in 2 4 8; do
    [ "$n" -lt "$all" ] && counts+=("$n")
done
counts+=("$all")

# The ratio after "$1" on the line that holds it: "... ratio dialog/minimal: 0.94 ..." -> 0.94.
figure() {
    sed -n "s|.*$1 \([0-9.]*\).*|\1|p" <<<"$2" | head -1
}

echo "bench_upload ${args[*]}, pinned with taskset, $runs runs in a row per core count"
echo
echo "| cores | run | load | dialog / client throughput | dialog / client CPU per MB | kelo-flash / client |"
echo "|---|---|---|---|---|---|"
for n in "${counts[@]}"; do
    for run in $(seq 1 "$runs"); do
        load=$(cut -d' ' -f1 /proc/loadavg)
        out=$(taskset -c "0-$((n - 1))" "$bench" "${args[@]}" 2>/dev/null) || {
            echo "| $n | $run | $load | failed | | |"
            continue
        }
        echo "| $n | $run | $load | $(figure 'throughput ratio dialog/minimal:' "$out") |" \
            "$(figure 'ratio dialog/minimal: .*CPU per MB ratio:' "$out") |" \
            "$(figure 'throughput ratio kelo-flash/minimal:' "$out") |"
    done
done
