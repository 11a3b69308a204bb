#!/usr/bin/env bash
# Builds the panel and the device simulator, starts the simulator on
# 127.0.0.1:55556 and the panel against it. Stopping the panel stops the simulator.
# ./run.sh --plan prints the folders and the simulator's command line, and
# neither builds nor starts anything.
set -euo pipefail
cd "$(dirname "$0")"

# The panel works in .run and offers the first *.BIN there for an update; the
# simulator keeps what it receives in a folder of its own below, or its first
# saved upload would be the image the panel offers next.
work=.run
device=$work/device
port=55556
sim_args=(--port "$port" --save "$device/RECEIVED.BIN" --clearing-ms 1500 --quiet-status)
if [ "${1:-}" = "--plan" ]; then
    echo "panel folder: $work"
    echo "simulator: build/kelo-sim ${sim_args[*]}"
    exit 0
fi

source scripts/deps.sh
source scripts/helpers.sh
kelo_install "${kelo_run_packages[@]}"
kelo_build build -DKELO_TESTS=OFF -DKELO_BENCH=OFF

mkdir -p "$work" "$device"
printf '127.0.0.1\r\n' > "$work/TOSK.CFG"
# A small sample image for the firmware update: 20 kB of a repeating pattern.
[ -f "$work/SAMPLE.BIN" ] || python3 -c "import sys; sys.stdout.buffer.write(bytes(i*7%251 for i in range(20000)))" > "$work/SAMPLE.BIN" 2>/dev/null \
    || head -c 20000 /dev/urandom > "$work/SAMPLE.BIN"

: > "$work/kelo-sim.log" # no line of an earlier run may pass for this one
./build/kelo-sim "${sim_args[@]}" > "$work/kelo-sim.log" 2>&1 &
sim=$!
track $sim
trap cleanup EXIT
# The panel must meet this simulator, not whatever else holds the port: wait
# (10 s at most) for the simulator's own line saying it listens.
listening() { grep -q "listening on 127.0.0.1:$port" "$work/kelo-sim.log"; }
settled() { listening || ended "$sim"; }
wait_for 10 settled || true
if ! listening || ended "$sim"; then
    echo "run.sh: the device simulator could not listen on 127.0.0.1:$port; is another program using port $port?" >&2
    sed 's/^/  /' "$work/kelo-sim.log" >&2
    exit 1
fi
echo "Device simulator running on 127.0.0.1:$port (log: $work/kelo-sim.log); uploads are saved to $device/RECEIVED.BIN"
echo "The panel works in $work: put firmware images (*.BIN) there to upload them."

cd "$work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: running the panel in a virtual X server (xvfb-run)."
    xvfb-run -a ../build/kelo
else
    ../build/kelo
fi
