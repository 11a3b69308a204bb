#!/usr/bin/env bash
# The Wireshark dissector packaging/kelo.lua, read against traffic captured
# here on loopback: kelo-sim (clearing, one refused block, status frames, two
# bytes of garbage before everything it writes, replies in 600-byte pieces)
# serves two uploads by kelo-flash, the first refused at block 3, then a small
# client sends commands split over segments and several in one segment. What
# tshark makes of the capture, frame by frame and in order in each direction,
# must be what the simulator logged; the reply texts what kelo-flash logged;
# the upload results what kelo-flash printed; the image bytes the image.
#
# Usage: tst_dissector.sh SOURCE-DIR KELO-SIM KELO-FLASH
# Capturing needs root (or capture rights); without them, or without tshark
# and dumpcap, the test is skipped with exit code 77 (in CI it fails).
set -u
src=$(realpath "$1")
sim=$(realpath "$2")
flash=$(realpath "$3")
lua="$src/packaging/kelo.lua"

source "$src/scripts/helpers.sh"
for tool in dumpcap tshark; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs tshark)"
done
dumpcap -i lo -L >/dev/null 2>&1 || skip "cannot capture on the loopback interface: capturing needs root"
# An installed package's copy loads into every tshark, and a second copy cannot.
installed=$(tshark -G plugins 2>/dev/null | awk -F'\t' '$1 == "kelo.lua" { print $NF }')
if [ -z "$installed" ]; then
    load=(-X "lua_script:$lua")
elif cmp -s "$installed" "$lua"; then
    load=()
else
    skip "tshark loads the installed $installed, which differs from $lua"
fi

tmp=$(mktemp -d)
stop_signal=INT # dumpcap writes out what it holds, kelo-sim closes its links
trap cleanup EXIT
cd "$tmp" || exit 1

# At least $2 lines of the simulator's log match $1.
sim_logged() { [ "$(grep -c -- "$1" sim.log)" -ge "$2" ]; }

: >sim.log # polled before the background job may have opened it
: >dumpcap.log
"$sim" --port 0 --status-ms 100 --clearing-ms 300 --reply 3:4 --fault-times 1 \
    --split-reply 600 --garbage 2 >sim.log 2>&1 &
track $!
wait_for 10 sim_logged 'listening on' 1 || fail "kelo-sim did not start: $(cat sim.log)"
port=$(sed -n 's/.* listening on [0-9.]*:\([0-9]*\)$/\1/p' sim.log)

# To a pipe, dumpcap writes every packet out as it comes.
dumpcap -i lo -f "tcp port $port" -w - >cap.pcapng 2>dumpcap.log &
dumpcap_pid=$!
track $dumpcap_pid
wait_for 10 grep -q 'Capturing on' dumpcap.log || fail "dumpcap did not start: $(cat dumpcap.log)"

# Five blocks, the last one short.
head -c 6000 /dev/urandom >IMAGE.BIN
"$flash" --host 127.0.0.1 --port "$port" --quiet --log flash.log IMAGE.BIN >results.txt 2>>flash.err
[ $? -eq 1 ] || fail "the first upload should be refused: $(cat results.txt flash.err)"
"$flash" --host 127.0.0.1 --port "$port" --quiet --verify --log flash.log IMAGE.BIN >>results.txt 2>>flash.err ||
    fail "the second upload failed: $(cat results.txt flash.err)"

# Commands as the panel never writes them: an unplaced byte before a frame,
# frames split over segments, several frames in one segment. Each write waits
# until the device has the one before, so the writes stay separate segments.
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to kelo-sim"
printf '\x0d\x12\x00' >&3
wait_for 10 sim_logged 'RX ConnectNotice' 3 || fail "no ConnectNotice: $(tail sim.log)"
printf '\x2a\x0d\xb2' >&3
wait_for 10 sim_logged 'RX Skipped' 1 || fail "no skipped byte: $(tail sim.log)"
printf '\x75\x0d\xb2\x00\x0d\xb2' >&3
wait_for 10 sim_logged 'RX SetPosition position=0' 1 || fail "no SetPosition 0: $(tail sim.log)"
printf '\x3c' >&3
wait_for 10 sim_logged 'RX SetPosition position=60' 1 || fail "no SetPosition 60: $(tail sim.log)"
reports=$(grep -c 'TX PositionReport' sim.log)
wait_for 10 sim_logged 'TX PositionReport' $((reports + 2)) || fail "no status frames: $(tail sim.log)"
exec 3>&-

# The end of that connection is in the capture, so everything before it is.
closed() {
    [ -n "$(tshark -r cap.pcapng -Y "tcp.stream == 2 && tcp.dstport == $port && (tcp.flags.fin == 1 || tcp.flags.reset == 1)" \
        -T fields -e frame.number 2>/dev/null)" ]
}
wait_for 10 closed || fail "the capture lacks the end of the last connection"
kill -INT "$dumpcap_pid"
wait_for 30 ended "$dumpcap_pid" || fail "dumpcap did not stop: $(cat dumpcap.log)"

dissect() {
    tshark -r cap.pcapng "${load[@]}" -d "tcp.port==$port,kelo" -T fields -E occurrence=a -E aggregator='|' "$@" 2>/dev/null
}

# One run of tshark (each start costs seconds on a busy machine), then per
# frame: "panel|device <TAB> name values" in capture order (dissected.txt), the
# reply texts and upload results of the two uploads, the accepted image's
# bytes, and which directions had frames reassembled or several in a segment.
dissect -Y kelo -e tcp.stream -e tcp.srcport -e tcp.reassembled.length -e kelo.frame -e kelo.position \
    -e kelo.current -e kelo.version -e kelo.size -e kelo.seq -e kelo.block -e kelo.repeated -e kelo.reply \
    -e kelo.reply_text -e kelo.result -e kelo.image -e kelo.unplaced >fields.txt
touch reassembled.txt several.txt results-dissected.txt texts.txt image.hex
awk -F'\t' -v port="$port" '{
    dir = $2 == port ? "device" : "panel"
    if ($3 != "") print dir > "reassembled.txt"
    n = split($4, frame, "|"); split($5, pos, "|"); split($6, cur, "|"); split($7, ver, "|"); split($8, size, "|")
    split($9, seq, "|"); split($10, block, "|"); split($11, again, "|"); split($12, reply, "|")
    split($13, text, "|"); split($15, image, "|"); split($16, unplaced, "|")
    if (n > 1) print dir > "several.txt"
    if ($14 != "") print $14 > "results-dissected.txt"
    ip = ic = iv = is = ib = ir = iu = 0
    for (i = 1; i <= n; i++) {
        f = frame[i]
        if (f == "SetPosition" || f == "PositionReport") line = f " " pos[++ip]
        else if (f == "CurrentReport") line = f " " cur[++ic]
        else if (f == "VersionReport") line = f " " ver[++iv]
        else if (f == "SizeFrame") line = f " " size[++is]
        else if (f == "DataBlock") {
            ib++
            repeated = again[ib] ~ /^(1|[Tt]rue)$/
            line = f " " tolower(seq[ib]) " " block[ib] (repeated ? " again" : "")
            if ($1 == 1 && !repeated) printf "%s", image[ib] > "image.hex"
        } else if (f == "TransferReply") {
            line = f " " reply[++ir]
            if ($1 <= 1) print f " " reply[ir] " (" text[ir] ")" > "texts.txt"
        } else if (f == "Unplaced") line = f " " length(unplaced[++iu]) / 2
        else line = f
        print dir "\t" line
    }
}' fields.txt >dissected.txt

# The same from the simulator's log: "HH:MM:SS.mmm RX|TX Name key=value ...".
awk '
function value(field) { sub(/^[a-z]+=/, "", field); sub(/,$/, "", field); return field }
$2 == "RX" && $3 == "DataBlock" {
    if ($4 ~ /^block=/) { last = value($4); print "panel\tDataBlock " tolower(value($5)) " " last }
    else print "panel\tDataBlock " tolower(value($4)) " " last " again"
    next
}
$2 == "RX" && $3 == "Skipped" { print "panel\tUnplaced " $4; next }
$2 == "RX" && ($3 == "ConnectNotice" || $3 == "UpdateStart") { print "panel\t" $3; next }
$2 == "RX" { print "panel\t" $3 " " value($4); next }
$2 == "TX" && $3 == "Garbage" { print "device\tUnplaced " value($4); next }
$2 == "TX" { print "device\t" $3 " " value($4) }
' sim.log >sent.txt

status=0
for dir in panel device; do
    if ! diff <(grep "^$dir" sent.txt) <(grep "^$dir" dissected.txt) >diff.txt; then
        echo "FAIL: from the $dir, the dissector (>) differs from what the simulator logged (<):"
        cat diff.txt
        status=1
    fi
done
for frame in ConnectNotice SetPosition UpdateStart SizeFrame 'DataBlock .* again' PositionReport CurrentReport \
    VersionReport 'TransferReply 90' 'TransferReply 4' 'panel.Unplaced' 'device.Unplaced'; do
    grep -q "$frame" sent.txt || { echo "FAIL: the traffic lacks $frame"; status=1; }
done

# Reply texts as kelo-flash logged them; results as it printed them.
diff <(sed -n 's/^.* RX *\(TransferReply .*\)$/\1/p' flash.log) texts.txt >diff.txt ||
    { echo "FAIL: reply texts differ from kelo-flash's log (<):"; cat diff.txt; status=1; }
diff <(grep -v '^version' results.txt) results-dissected.txt >diff.txt ||
    { echo "FAIL: upload results differ from what kelo-flash printed (<):"; cat diff.txt; status=1; }
# The accepted upload's image bytes, blocks in order, padding left out.
[ "$(tr -d ':' <image.hex)" = "$(od -An -v -tx1 IMAGE.BIN | tr -d ' \n')" ] ||
    { echo "FAIL: the image bytes in the data blocks differ from the image"; status=1; }
# The capture holds what this test is about in both directions.
for dir in panel device; do
    grep -qx $dir reassembled.txt || { echo "FAIL: no frame from the $dir reassembled from segments"; status=1; }
    grep -qx $dir several.txt || { echo "FAIL: no segment from the $dir with several frames"; status=1; }
done

# The filter a field engineer starts from: every reply other than an ack.
nonzero=$(dissect -Y 'kelo.reply != 0' -e kelo.reply | tr '\n' ' ')
[ "$nonzero" = "90 4 90 " ] || { echo "FAIL: kelo.reply != 0 gives '$nonzero', not '90 4 90 '"; status=1; }

[ $status -eq 0 ] && echo "PASS: $(wc -l <sent.txt) frames as sent, in order"
exit $status
