#!/usr/bin/env bash
# Builds the panel and the device simulator, starts the simulator on
# 127.0.0.1:55556 and the panel against it. Stopping the panel stops the simulator.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kelo_install_deps
kelo_build build -DKELO_TESTS=OFF -DKELO_BENCH=OFF

work=.run
mkdir -p "$work"
printf '127.0.0.1\r\n' > "$work/TOSK.CFG"
# A small sample image for the firmware update: 20 kB of a repeating pattern.
[ -f "$work/SAMPLE.BIN" ] || python3 -c "import sys; sys.stdout.buffer.write(bytes(i*7%251 for i in range(20000)))" > "$work/SAMPLE.BIN" 2>/dev/null \
    || head -c 20000 /dev/urandom > "$work/SAMPLE.BIN"

./build/kelo-sim --save "$work/RECEIVED.BIN" --clearing-ms 1500 --quiet-status > "$work/kelo-sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
echo "Device simulator running (log: $work/kelo-sim.log); uploads are saved to $work/RECEIVED.BIN"

cd "$work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: running the panel in a virtual X server (xvfb-run)."
    xvfb-run -a ../build/kelo
else
    ../build/kelo
fi
