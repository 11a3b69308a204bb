#!/usr/bin/env bash
# Renders the windows to PNG files under docs/ (headless), for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kelo_install "${kelo_run_packages[@]}"
kelo_build build -DKELO_TESTS=ON
mkdir -p docs
for t in build/tests/tst_shots_*; do
    [ -x "$t" ] && QT_QPA_PLATFORM=offscreen KELO_SHOTS_DIR="$PWD/docs" "$t" >/dev/null
done
ls docs/*.png
