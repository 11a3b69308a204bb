#!/usr/bin/env bash
# Builds kelo-flash.exe and kelo-sim.exe for 64-bit Windows with Debian's
# MinGW-w64 cross compiler and packs them, with a short text on using them,
# into BUILD_DIR/kelo-tools-<version>-win64.zip. The programs are linked
# statically, so they need no DLL beside them. The toolchain targets Windows 7
# and later; they are tried under Wine only.
#   scripts/windows.sh [BUILD_DIR]    (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kelo_install "${kelo_run_packages[@]}" "${kelo_test_packages[@]}"

dir=${1:-build-win}
version=$(kelo_version)
kelo_build "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

name=kelo-tools-$version-win64
stage=$dir/$name
rm -rf "$stage" "$dir/$name.zip"
mkdir -p "$stage"
for program in kelo-flash kelo-sim; do
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$dir/$program.exe"
done

# Windows line ends, so Notepad shows the text as it stands.
sed 's/$/\r/' >"$stage/README-windows.txt" <<EOF
KELO tools $version for Windows (64-bit)
=======================================

kelo-flash.exe  uploads a firmware image to a KELO device, as the panel's
                Software Update does, from a command prompt or a script.
kelo-sim.exe    plays a KELO device on this computer, for trying kelo-flash
                or the panel without one.

Both run from a command prompt (cmd or PowerShell) and need nothing else
installed. Each explains its options with --help. They are built for 64-bit
Windows 7 and later (what the compiler was set to target), but have been
tried only under Wine on Linux, not on Windows itself.

Uploading firmware
------------------
    kelo-flash --host 192.168.0.20 IMAGE.BIN

Without --host the device's address is the first line of TOSK.CFG in the
current folder, as for the panel. The default port is 55556 (--port).
--verify waits for the device to report its new firmware version; --json
prints one JSON object at the end, for scripts; --log FILE writes a line for
every frame. --sha256 HEX sends the image only if its SHA-256 is HEX (64
hexadecimal digits in either case, as PowerShell's Get-FileHash IMAGE.BIN
prints them); otherwise nothing is sent and the exit code is 2. The image
must be a file on a disk: a pipe, a device name such as NUL or CON, or a
folder is refused before it is read ("Cannot load file!", exit code 2).
The device serves one client at a time: take the panel's link down before
uploading.

--expect-version V (hexadecimal as versions are shown: 02, 1a) with
--verify: the device must report V after the upload, else exit code 5.
--skip-current (needs --expect-version) first asks the device its version,
on the upload's own connection; at V it gets no upload and the result is
"already at version V", exit code 0. --retries N (0 to 10) starts again from
the size frame, on a new connection, after a time-out or a link failure
(exit codes 3 and 4), pausing 1 s, 2 s, 4 s ... at most 30 s; never after a
code the device sent. --progress json writes progress as one JSON object per
line for a program: attempt, block, blocks, bytes, bytes_per_second, host,
image_size, phase (connect, size, clearing, blocks, verify, done), port; the
last also exit_code and result.

Several devices at once: give --host once for each (HOST or HOST:PORT), or
--hosts - to read them from standard input, one per line (at most 259
characters each and 65536 devices; a device named twice is refused, naming
both lines; a UTF-8 byte-order mark at the start is dropped). With --hosts -
the output has the form for several devices even for one line. --parallel N
(1 to 64, default 8) sets how many run at once; --max-failures N starts no
more devices after N have failed. Each device gets one line, in the order
given, such as "192.168.0.20:55556 Transfer OK!" (with --json one object
per line); a summary of how many were OK, failed, skipped and not started
ends the run. The exit code is then the highest of the devices'.

The last line printed is the result ("Transfer OK!" or the device's error);
the exit code tells a script what happened:
    0    Transfer OK! (and, with --verify, the new version confirmed);
         with --skip-current also "already at version V"
    1    the device refused: it answered a data block, or ended its clearing,
         with a code other than 0, shown as its text, or the size frame with
         one other than 0 or 90 (Cannot load file!)
    2    bad command line, or an image that is missing, unreadable, empty or
         too large, or whose SHA-256 is not the one --sha256 gives; nothing
         was sent
    3    a time-out (Timeout1!, Timeout2!, or no answer to the size frame)
    4    link failure: cannot connect, or the link dropped during the upload
    5    --verify: the new version was not confirmed, or with
         --expect-version is not the one asked
    6    not started: --max-failures was reached before its turn
    130  interrupted (Ctrl+C): stopped between blocks, the link closed

Finding the devices on a network
--------------------------------
    kelo-flash --scan 192.168.0.0/24

tries port 55556 (--port) on every address of the network (at most a /16),
256 at a time (--parallel N, 1 to 256), each within 500 ms (--connect-ms),
and prints one line for each address that accepts, as --info does: its
version, position and current. --json prints one JSON object per line
instead; --verbose (only with --scan) also names, on standard error, each
address where nothing accepted. The exit code:
    0    at least one device answered
    2    bad command line, or a network that is no IPv4 network of at most
         65536 addresses
    4    no device answered
    130  interrupted (Ctrl+C): the links closed; the devices found so far are
         printed

Trying it without a device
--------------------------
In one command prompt:
    kelo-sim --port 55556 --save received.bin
In another:
    kelo-flash --host 127.0.0.1 IMAGE.BIN

kelo-sim prints a line for every frame, keeps each image it receives in
received.bin (its folder must exist), and stops with Ctrl+C. Its firmware
version is --firmware-version V (default 1); kelo-sim --version prints the
program's version, as kelo-flash --version does. Windows may ask whether kelo-sim may
accept connections; for this test on one computer, none from the network
are needed. kelo-sim --help lists the faults it can play (refused replies,
delays, dropped links).

    kelo-sim --count 3 --save received.bin

plays three devices at once, on ports 55556, 55557 and 55558, each with its
own version and faults. Every line starts with the device it is about
(127.0.0.1:55557), and each keeps its images in a file named after its port
(received-55557.bin).
EOF

(cd "$dir" && zip -q -X -r "$name.zip" "$name")
zip -sf "$dir/$name.zip"
