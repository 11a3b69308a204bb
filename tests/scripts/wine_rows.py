#!/usr/bin/env python3
"""kelo-flash and kelo-sim for Windows, run under Wine against the Linux programs.

Every row runs in four pairings. Linux kelo-flash with Linux kelo-sim gives the
outcome the three others must match: kelo-flash.exe with the Linux kelo-sim,
the Linux kelo-flash with kelo-sim.exe, and kelo-flash.exe with kelo-sim.exe.
An outcome is the exit code, standard output (a JSON report parsed, its time
left out, its port masked), standard error (the port masked, line ends as on
Linux) and what the device saw: whether anything connected, whether an upload
completed, and the image it saved. Each row's exit code and result line are
pinned as well, so a fault both builds share is caught too. The --scan rows put
a simulator on each of a few addresses of 127.0.0.0/28, all on one port; the
rows of several devices compare standard error sorted, as its lines come in
any order.

Before the rows, the OS layer's own test (tst_os.exe: its error table, a
wait over many sockets, the requests to end a program) runs under the same
Wine; beside them, when the Windows tree holds the panel, the Qt tests of
the panel and of kelo-flash's library, cross-built (ctest runs them through
wine with the offscreen plugin; tests/CMakeLists.txt names those left out
and why).

Usage: wine_rows.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR

Wine runs headless with a prefix of its own in a temporary folder, made once
before the rows, and a wineserver that stays up until the end, so no row waits
for, or races, Wine's first start.
"""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

IMAGE_SIZE = 20000
FLASH_LIMIT_S = 120  # a row's kelo-flash; the slowest waits 6 s for a reply
SIM_START_LIMIT_S = 60
SIM_SETTLE_LIMIT_S = 20
OS_TEST_LIMIT_S = 120
QT_TEST_LIMIT_S = 300


class Row:
    def __init__(self, name, exit_code, result, sim=(), flash=(), image="IMAGE.BIN", device=None,
                 no_sim=False, busy=False, report_json=False, saves=False, interrupt_at=None, scan=None,
                 fleet=None):
        self.name = name
        self.exit_code = exit_code
        self.result = result  # the last line on standard output; None: nothing is printed there
        self.sim = list(sim)
        self.flash = list(flash)
        self.image = image
        # "upload": an upload completes; "interrupted": it starts, the link is
        # closed and it never completes; "none": nothing connects; None: not compared.
        self.device = device
        self.no_sim = no_sim
        self.busy = busy
        self.report_json = report_json
        self.saves = saves
        # Ctrl+C once the device has printed this; progress lines before it
        # depend on the moment, so standard error is then not compared whole.
        self.interrupt_at = interrupt_at
        # --scan of 127.0.0.0/28: the hosts of 127.0.0.x with a simulator, all
        # on one port; none: the port is held on 127.0.0.1 and never listened on.
        self.scan = scan
        # Several devices: one kelo-sim for each list of its arguments, a port
        # nothing listens on for None. Each port is masked as PORT1, PORT2, ...
        # in the order given; standard error, whose lines of several devices
        # come in any order, is compared sorted.
        self.fleet = fleet


ROWS = [
    Row("upload, the image saved", 0, "Transfer OK!", sim=["--save", "saved.bin"], device="upload", saves=True),
    Row("--verify from version 7 to 8", 0, "Transfer OK!", sim=["--firmware-version", "7"], flash=["--verify"],
        device="upload"),
    # With --verify the version after is known; without, it depends on a report racing the close.
    Row("--json report", 0, None, flash=["--json", "--verify"], device="upload", report_json=True),
    Row("busy device", 3, "Cannot load file!", busy=True),
    Row("bad data sequence", 1, "Error on data sequence!", sim=["--reply", "3:4"]),
    Row("size refused", 1, "Cannot load file!", sim=["--reply", "size:2"]),
    Row("link reset", 4, "Aborted!", sim=["--drop-after", "8000", "--drop-mode", "reset"]),
    Row("link closed", 4, "Aborted!", sim=["--drop-after", "8000"]),
    Row("Ctrl+C between blocks", 130, "Aborted!", sim=["--reply-delay-ms", "1000"], device="interrupted",
        interrupt_at="RX DataBlock block=3 "),
    Row("nothing listening", 4, "KELO not found!", no_sim=True),
    Row("--retries, a link dropped", 0, "Transfer OK!", sim=["--drop-after", "8000", "--fault-times", "1"],
        flash=["--retries", "2"], device="upload"),
    Row("--skip-current at 01", 0, "already at version 01",
        flash=["--skip-current", "--expect-version", "01"]),
    Row("missing image", 2, "No File found!", image="NONE.BIN", device="none"),
    Row("empty image", 2, "Cannot load file!", image="EMPTY.BIN", device="none"),
    Row("folder as image", 2, "Cannot load file!", image="FOLDER.BIN", device="none"),
    Row("--sha256 of another image", 2, "Cannot load file!", flash=["--sha256", "AB" * 32], device="none"),
    Row("bad option", 2, None, flash=["--no-such-option"], device="none"),
    Row("--help", 0, None, flash=["--help"], image=None, device="none"),
    # .12 after .6: address order, not the order of the texts.
    Row("--scan, three devices", 0, "127.0.0.12:PORT version 01 position 0 (off) current 0 mA",
        flash=["--scan", "127.0.0.0/28"], image=None, scan=[1, 6, 12]),
    Row("--scan --verbose, no device", 4, None, flash=["--scan", "127.0.0.0/28", "--verbose"], image=None, scan=[]),
    Row("several devices, one refusing, one unreachable", 4, "127.0.0.1:PORT4 Transfer OK!",
        fleet=[[], ["--reply", "3:4"], None, []]),
    Row("several devices, --max-failures 1, JSON", 6, None, flash=["--json", "--parallel", "1", "--max-failures", "1"],
        fleet=[["--reply", "3:4"], []], report_json=True),
]


def image_bytes():
    # The same bytes every run, none of them the same for long.
    out = bytearray()
    x = 12345
    for _ in range(IMAGE_SIZE):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


class Wine:
    """A prefix of its own, a wineserver kept running, torn down at the end."""

    def __init__(self, graphics="null"):
        # "null": headless, windows are made but never shown; "x11": on the
        # X display the caller puts into env.
        self.graphics = graphics
        self.prefix = tempfile.mkdtemp(prefix="kelo-wine-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def start(self):
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.graphics != "null":
            return
        # Wine's null graphics driver: windows can be made (tst_os makes a
        # hidden one) with no X display.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null",
                        "/f"], env=self.env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        shutil.rmtree(self.prefix, ignore_errors=True)


class Program:
    def __init__(self, label, path, wine=None):
        self.label = label
        self.path = path
        self.wine = wine

    def command(self, args):
        return (["wine", self.path] if self.wine else [self.path]) + args

    def env(self):
        return self.wine.env if self.wine else os.environ


class Sim:
    """kelo-sim on a free port; its output is read all the while."""

    def __init__(self, program, args, cwd, address="127.0.0.1", port=0):
        self.lines = []
        self.lock = threading.Lock()
        self.address = address
        command = ["--address", address, "--port", str(port), "--quiet-status"] + args
        self.process = subprocess.Popen(program.command(command), cwd=cwd,
                                        env=program.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port = None

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\r\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def saw(self, words):
        return words in self.text()

    def wait_for(self, predicate, limit_s):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            if predicate():
                return True
            if self.process.poll() is not None:
                self.reader.join(5)
                return predicate()
            time.sleep(0.02)
        return predicate()

    def start(self):
        found = []

        def listening():
            m = re.search(r"listening on " + re.escape(self.address) + r":(\d+)", self.text())
            if m:
                found.append(int(m.group(1)))
            return bool(m)

        if not self.wait_for(listening, SIM_START_LIMIT_S):
            raise RuntimeError("kelo-sim did not listen:\n" + self.text())
        self.port = found[0]

    def stop(self):
        # Ctrl+C: Wine hands SIGINT to the console's control handler.
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)


def folder(base, image):
    os.makedirs(base)
    with open(os.path.join(base, "IMAGE.BIN"), "wb") as f:
        f.write(image)
    open(os.path.join(base, "EMPTY.BIN"), "wb").close()
    os.mkdir(os.path.join(base, "FOLDER.BIN"))
    return base


def normalised_stdout(row, text):
    text = text.replace("\r\n", "\n")
    if row.report_json:
        lines = text.strip().split("\n")
        report = json.loads(lines[-1])  # fails the row when it is not JSON
        report.pop("seconds", None)
        if "port" in report:
            report["port"] = "PORT"  # each side's device has a port of its own
        return lines[:-1] + [report]
    return text


def run_fleet_row(row, flash, sim_program, cwd):
    sims, holders, ports = [], [], []
    try:
        for args in row.fleet:
            if args is None:
                holder = socket.socket()
                holder.bind(("127.0.0.1", 0))
                holders.append(holder)
                ports.append(holder.getsockname()[1])
            else:
                sim = Sim(sim_program, args, cwd)
                sims.append(sim)
                sim.start()
                ports.append(sim.port)
        hosts = [a for port in ports for a in ("--host", "127.0.0.1:%d" % port)]
        started = time.monotonic()
        done = subprocess.run(flash.command(hosts + row.flash + [row.image]), cwd=cwd, env=flash.env(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=FLASH_LIMIT_S)
        seconds = time.monotonic() - started

        def masked(data):
            text = data.decode("utf-8", "replace").replace("\r\n", "\n")
            for i, port in enumerate(ports):
                text = re.sub(r":%d\b" % port, ":PORT%d" % (i + 1), text)
            return text

        if row.report_json:
            out = [json.loads(line) for line in done.stdout.decode("utf-8", "replace").strip().split("\n")]
            for report in out:
                report.pop("seconds", None)
                report["port"] = "PORT%d" % (ports.index(report["port"]) + 1) if report.get("port") in ports else None
        else:
            out = masked(done.stdout)
        outcome = {"exit": done.returncode, "stdout": out, "stderr": sorted(masked(done.stderr).split("\n"))}
        # A device told "Transfer OK!" may still be on its way to logging it.
        results = [r["result"] for r in out] if row.report_json else [l.split(" ", 1)[-1] for l in out.split("\n")]
        for sim, result in zip([s for s in sims], [r for r, a in zip(results, row.fleet) if a is not None]):
            if result == "Transfer OK!":
                sim.wait_for(lambda: sim.saw("upload complete"), SIM_SETTLE_LIMIT_S)
        outcome["completed"] = [sim.saw("upload complete") for sim in sims]
        return outcome, seconds
    finally:
        for holder in holders:
            holder.close()
        for sim in sims:
            sim.stop()


def run_row(row, flash, sim_program, base, image):
    cwd = folder(base, image)
    if row.fleet:
        return run_fleet_row(row, flash, sim_program, cwd)
    sim = None
    holder = None
    fleet = []
    try:
        if row.scan is not None:
            port = 0
            if not row.scan or row.scan[0] != 1:
                # Taken on 127.0.0.1 first, so no other row's device can be on it there.
                holder = socket.socket()
                holder.bind(("127.0.0.1", 0))
                port = holder.getsockname()[1]
            for host in row.scan:
                fleet.append(Sim(sim_program, row.sim, cwd, "127.0.0.%d" % host, port))
                fleet[-1].start()
                port = fleet[-1].port
        elif row.no_sim:
            # A port held and never listened on: a connection is refused, and
            # no other program can take the port while the row runs.
            holder = socket.socket()
            holder.bind(("127.0.0.1", 0))
            port = holder.getsockname()[1]
        else:
            sim = Sim(sim_program, row.sim, cwd)
            sim.start()
            port = sim.port
        if row.busy:
            # Another client holds the device: connected and announced.
            holder = socket.create_connection(("127.0.0.1", port), timeout=10)
            holder.sendall(bytes([13, 18, 0]))
            if not sim.wait_for(lambda: sim.saw("RX ConnectNotice"), SIM_SETTLE_LIMIT_S):
                raise RuntimeError("the holding client was not seen:\n" + sim.text())
        args = (["--host", "127.0.0.1"] if row.scan is None else []) + ["--port", str(port)] + row.flash
        if row.image:
            args.append(row.image)
        started = time.monotonic()
        process = subprocess.Popen(flash.command(args), cwd=cwd, env=flash.env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if row.interrupt_at:
            if not sim.wait_for(lambda: sim.saw(row.interrupt_at), SIM_SETTLE_LIMIT_S):
                process.kill()
                raise RuntimeError("the upload did not get under way:\n" + sim.text())
            process.send_signal(signal.SIGINT)  # Wine raises the console's Ctrl+C event
        try:
            out, err = process.communicate(timeout=FLASH_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        seconds = time.monotonic() - started
        out = out.decode("utf-8", "replace")
        err = err.decode("utf-8", "replace").replace("\r\n", "\n").replace(":%d" % port, ":PORT")
        if flash.wine and "reset" in row.sim:
            # Wine's recv answers a reset with 0, as for a close; Windows itself
            # fails it with WSAECONNRESET, which kelo-flash words as a reset.
            err = err.replace("The device closed the connection.", "The device reset the link.")
        if row.interrupt_at:
            err = err.split("\n")[-2:]  # the last line, and the empty one after it
        if row.scan is not None:
            out = out.replace(":%d" % port, ":PORT")
            err = err.replace("port %d " % port, "port PORT ")
        outcome = {"exit": process.returncode, "stdout": normalised_stdout(row, out), "stderr": err}
        if fleet:
            for device in fleet:
                device.stop()
            outcome["connected"] = [device.saw("panel connected") for device in fleet]
        if sim and row.device is not None:
            if row.device == "upload":
                # The upload's last frame may still be on its way to the device.
                sim.wait_for(lambda: sim.saw("upload complete"), SIM_SETTLE_LIMIT_S)
            elif row.device == "interrupted":
                sim.wait_for(lambda: sim.saw("panel disconnected"), SIM_SETTLE_LIMIT_S)
                outcome["disconnected"] = sim.saw("panel disconnected")
            sim.stop()
            outcome["connected"] = sim.saw("panel connected")
            outcome["completed"] = sim.saw("upload complete")
            if row.saves:
                saved = os.path.join(cwd, "saved.bin")
                outcome["saved image"] = "same" if os.path.exists(saved) and open(saved, "rb").read() == image \
                    else "differs or missing"
        return outcome, seconds
    finally:
        if holder:
            holder.close()
        if sim:
            sim.stop()
        for device in fleet:
            device.stop()


def pinned(row, outcome):
    """What every pairing must give, whatever the others do."""
    faults = []
    if outcome["exit"] != row.exit_code:
        faults.append("exit code %s, not %d" % (outcome["exit"], row.exit_code))
    stdout = outcome["stdout"]
    if row.result is not None:
        last = stdout.strip().split("\n")[-1] if isinstance(stdout, str) and stdout.strip() else ""
        if last != row.result:
            faults.append("result line %r, not %r" % (last, row.result))
    if row.report_json and not row.fleet:
        report = stdout[-1]
        if report.get("result") != "Transfer OK!" or report.get("bytes_sent") != IMAGE_SIZE:
            faults.append("JSON report %r" % report)
    if row.fleet:
        lines = stdout if row.report_json else stdout.strip().split("\n")
        if len(lines) != len(row.fleet):
            faults.append("%d result lines for %d devices" % (len(lines), len(row.fleet)))
        if not any(re.match(r"kelo-flash: %d devices: " % len(row.fleet), line) for line in outcome["stderr"]):
            faults.append("no summary line")
    if row.fleet and row.report_json and [r.get("exit_code") for r in stdout] != [1, 6]:
        faults.append("JSON reports %r" % stdout)
    if row.flash == ["--help"] and not stdout.startswith("Usage: kelo-flash"):
        faults.append("no usage text")
    if row.device == "upload" and not outcome.get("completed"):
        faults.append("the device completed no upload")
    if row.device == "interrupted" and (not outcome.get("disconnected") or outcome.get("completed")):
        faults.append("the device saw no close, or a completed upload")
    if row.interrupt_at and outcome["stderr"][0] != "kelo-flash: interrupted; the link is closed.":
        faults.append("standard error ends %r" % outcome["stderr"])
    if row.device == "none" and outcome.get("connected"):
        faults.append("something was sent to the device")
    if row.scan is not None:
        hosts = [line.split(":")[0] for line in stdout.replace("\r\n", "\n").strip().split("\n") if line]
        if hosts != ["127.0.0.%d" % host for host in row.scan]:
            faults.append("devices found %r, not those of %r" % (hosts, row.scan))
        if outcome.get("connected", []) != [True] * len(row.scan):
            faults.append("not every device was asked")
    if row.saves and outcome.get("saved image") != "same":
        faults.append("the saved image differs from the one sent")
    return faults


def run_os_test(program, failures):
    try:
        done = subprocess.run(program.command([]), env=program.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=OS_TEST_LIMIT_S)
        lines = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n").strip().split("\n")
        ok = done.returncode == 0
    except subprocess.TimeoutExpired:
        lines, ok = ["did not end in %d s" % OS_TEST_LIMIT_S], False
    print("%-4s %s: %s" % ("ok" if ok else "FAIL", program.label, lines[-1]), flush=True)
    if not ok:
        for line in lines[:-1]:
            print("     " + line)
        failures.append(("the OS layer's test", program.label, ""))


def panel_built(windows_dir):
    """Whether the Windows tree holds the panel: False for a tools-only tree."""
    try:
        with open(os.path.join(windows_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            return not any(line.strip() in ("KELO_TOOLS_ONLY:BOOL=ON", "KELO_TOOLS_ONLY:BOOL=TRUE") for line in cache)
    except OSError:
        return False


def run_qt_tests(windows_dir, wine, failures):
    """The Qt tests of the panel and of kelo-flash's library, cross-built,
    under the same Wine (ctest runs them through wine, offscreen;
    tests/CMakeLists.txt lists which)."""
    begun = time.monotonic()
    command = ["ctest", "--test-dir", windows_dir, "-L", "^(core|cli|link|flash|forms|platform)$", "-j2",
               "--output-on-failure", "--timeout", str(QT_TEST_LIMIT_S)]
    # A zone off UTC, read alike by Wine for the Windows settings and by the C
    # run-time, so a log stamped in UTC cannot pass for local time.
    env = dict(wine.env, TZ="KLO-05:30")
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    text = done.stdout.decode("utf-8", "replace")
    ran = re.findall(r"Test +#\d+: (\S+) \.+ *(\S.*?) +[\d.]+ sec", text)
    for name, outcome in ran:
        print("%-4s %-14s under Wine: %s" % ("ok" if outcome == "Passed" else "FAIL", name, outcome), flush=True)
    if done.returncode != 0 or not ran:
        print(text)
        failures.append(("the panel's Qt tests", "ctest", ""))
    print("Qt tests under Wine: %d run, %.0f s" % (len(ran), time.monotonic() - begun), flush=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().split("\n\n")[2], file=sys.stderr)
        return 2
    linux_dir, windows_dir = (os.path.abspath(d) for d in sys.argv[1:])
    wine = Wine()
    linux_flash = Program("kelo-flash", os.path.join(linux_dir, "kelo-flash"))
    linux_sim = Program("kelo-sim", os.path.join(linux_dir, "kelo-sim"))
    win_flash = Program("kelo-flash.exe", os.path.join(windows_dir, "kelo-flash.exe"), wine)
    win_sim = Program("kelo-sim.exe", os.path.join(windows_dir, "kelo-sim.exe"), wine)
    os_test = Program("tst_os.exe", os.path.join(windows_dir, "tests", "os", "tst_os.exe"), wine)
    for p in (linux_flash, linux_sim, win_flash, win_sim, os_test):
        if not os.path.isfile(p.path):
            print("missing: " + p.path, file=sys.stderr)
            return 1
    pairs = [(win_flash, linux_sim), (linux_flash, win_sim), (win_flash, win_sim)]

    image = image_bytes()
    work = tempfile.mkdtemp(prefix="kelo-wine-rows-")
    lock = threading.Lock()
    failures = []
    expected = {}

    def run(i, j, flash, sim):
        row = ROWS[i]
        try:
            got, seconds = run_row(row, flash, sim, os.path.join(work, "%02d-%d" % (i, j)), image)
            faults = pinned(row, got)
            if j == 0:
                expected[i] = got
            elif got != expected.get(i):
                faults.append("differs from Linux:\n       Linux: %r\n       here:  %r" % (expected.get(i), got))
        except Exception as e:  # a row that cannot run has failed; the others still run
            faults, seconds = ["did not run: %s" % e], 0.0
        with lock:
            print("%-4s %-14s + %-12s  %-30s %5.1f s" % ("ok" if not faults else "FAIL", flash.label, sim.label,
                                                        row.name, seconds), flush=True)
            for fault in faults:
                print("     " + fault)
            if faults:
                failures.append((row.name, flash.label, sim.label))

    begun = time.monotonic()
    try:
        # Wine's prefix is made while the Linux pair gives each row's outcome.
        booted = []
        boot = threading.Thread(target=lambda: (wine.start(), booted.append(time.monotonic() - begun)))
        boot.start()
        for i in range(len(ROWS)):
            run(i, 0, linux_flash, linux_sim)
        boot.join()
        if not booted:
            print("FAIL Wine did not start")
            return 1
        print("Wine prefix ready after %.1f s" % booted[0], flush=True)
        run_os_test(os_test, failures)
        # The panel's Qt tests beside the rows: both wait far more than they compute.
        qt_tests = None
        if panel_built(windows_dir):
            qt_tests = threading.Thread(target=run_qt_tests, args=(windows_dir, wine, failures))
            qt_tests.start()
        else:
            print("The Windows tree is tools-only: no panel, so no Qt tests under Wine", flush=True)
        # The rows wait on replies and time-outs far more than they compute: a
        # few run at once, each with its own folder and ports.
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            for future in [pool.submit(run, i, j + 1, flash, sim)
                           for i in range(len(ROWS)) for j, (flash, sim) in enumerate(pairs)]:
                future.result()
        if qt_tests:
            qt_tests.join()
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("Wine rows: %d failed, %.0f s" % (len(failures), time.monotonic() - begun))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
