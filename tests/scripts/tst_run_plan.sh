#!/usr/bin/env bash
# run.sh's simulator must keep the images it receives out of the folder the
# panel works in: the update dialog offers the first *.BIN there, and a saved
# upload would then be sent back to the device as the next image.
set -euo pipefail
cd "$1"
plan=$(./run.sh --plan)
panel=$(sed -n 's/^panel folder: //p' <<<"$plan")
sim=$(sed -n 's/^simulator: //p' <<<"$plan")
[ -n "$panel" ] && [ -n "$sim" ] || { echo "run.sh --plan printed: $plan" >&2; exit 1; }
read -ra args <<<"$sim"
saved=""
for ((i = 1; i < ${#args[@]}; i++)); do
    [ "${args[i - 1]}" = "--save" ] && saved=${args[i]}
done
[ -n "$saved" ] || { echo "the simulator is started without --save: $sim" >&2; exit 1; }
if [ "$(realpath -m "$(dirname "$saved")")" = "$(realpath -m "$panel")" ]; then
    echo "the simulator saves uploads to $saved, in the panel's folder $panel" >&2
    exit 1
fi
echo "uploads go to $saved, outside the panel's folder $panel"
