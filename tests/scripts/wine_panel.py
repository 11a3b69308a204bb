#!/usr/bin/env python3
"""kelo.exe under Wine on an X server of its own, driven by real X input.

Runs in a network namespace of its own, so the panel finds its device on the
fixed port 55556 and nothing else on the machine is touched. On an Xvfb with
openbox and a Wine prefix of its own (the X11 driver, the windows plugin):

  against the Linux kelo-sim, and again against kelo-sim.exe:
    the link comes up and the device sees ConnectNotice; a click on On/Off
    sends SetPosition; a drag on the dial sends positions; Setup, Update,
    Firmware and Start upload IMAGE.BIN, which arrives byte for byte; the
    setup dialog's Close writes TOSK.CFG with CR LF; Close ends the panel
    with exit code 0 and the device sees the link closed;
  `wineboot --end-session` ends the panel as Close does, exit code 0 and
    TOSK.CFG untouched: with the link up, the link taken down and the device
    seeing it closed; with no device, the connect attempts folding, the
    log's count written.

Each window is captured (main window with the link up, setup dialog, update
dialog after the upload) and so is the Linux panel's in the same state: the
client sizes must match and so must the colours at a few points the panel
paints itself. The pictures are kept in KEEP_DIR when given.

Usage: wine_panel.py LINUX_BUILD_DIR WINDOWS_BUILD_DIR [KEEP_DIR]
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_rows  # noqa: E402  (the Wine prefix, the simulator, the image)

PORT = 55556
STEP_LIMIT_S = 60
SIM_LINE_LIMIT_S = 30

# The panel's own geometry (forms/*.cpp), relative to each window's client area.
MAIN_SIZE = (480, 543)
ON_OFF = (85, 492)
SETUP = (395, 492)
CLOSE = (240, 492)
DIAL_CENTRE = (240, 228)
SETUP_CLOSE = (268, 246)
SETUP_UPDATE = (444, 246)
UPDATE_FIRMWARE = (60, 164)
UPDATE_START = (164, 406)
UPDATE_CLOSE = (404, 406)
# Points the panel paints itself, per window: compared between Linux and Wine.
SAMPLES = {
    "main": [(4, 4), (240, 60), (240, 228), (470, 300)],
    "setup": [(4, 4), (10, 150)],
    "update": [(4, 4), (20, 70)],
}


class Failure(Exception):
    pass


def wait_for(what, predicate, limit_s=STEP_LIMIT_S):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    if not predicate():
        raise Failure("waited %d s in vain: %s" % (limit_s, what))


def connects_begun():
    """TCP connects begun in this network namespace: the panel's attempts."""
    with open("/proc/net/snmp") as f:
        lines = [line.split() for line in f if line.startswith("Tcp:")]
    return int(lines[1][lines[0].index("ActiveOpens")])


class Desktop:
    """Xvfb and openbox, the display named by the server itself."""

    def __init__(self, tmp):
        self.tmp = tmp
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, XDG_CONFIG_HOME=os.path.join(tmp, "config"))
        self.env.pop("XAUTHORITY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for("openbox", lambda: "window id" in self.out(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]))

    def out(self, command):
        done = subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return done.stdout

    def windows(self, klass):
        """Visible windows of a WM_CLASS, each as (id, width, height)."""
        found = []
        for wid in self.out(["xdotool", "search", "--onlyvisible", "--class", klass]).split():
            geometry = dict(re.findall(r"(\w+)=(\d+)", self.out(["xdotool", "getwindowgeometry", "--shell", wid])))
            if "WIDTH" in geometry:
                found.append((wid, int(geometry["WIDTH"]), int(geometry["HEIGHT"])))
        return found

    def window_apart_from(self, klass, known, what):
        found = []

        def appeared():
            found[:] = [w for w in self.windows(klass) if w[0] not in known]
            return bool(found)

        wait_for(what, appeared)
        return found[0]

    def click(self, wid, at):
        subprocess.run(["xdotool", "mousemove", "--window", wid, str(at[0]), str(at[1]), "click", "1"],
                       env=self.env, check=True)

    def drag(self, wid, points):
        subprocess.run(["xdotool", "mousemove", "--window", wid, str(points[0][0]), str(points[0][1]),
                        "mousedown", "1"], env=self.env, check=True)
        for x, y in points[1:]:
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "sleep", "0.1"],
                           env=self.env, check=True)
        subprocess.run(["xdotool", "mouseup", "1"], env=self.env, check=True)

    def capture(self, wid, path):
        """The window's client area as a Picture, also written to path as PNG."""
        dump = subprocess.run(["xwd", "-silent", "-id", wid], env=self.env, stdout=subprocess.PIPE,
                              check=True).stdout
        picture = Picture(dump)
        picture.save(path)
        return picture

    def stop(self):
        for p in (self.openbox, self.xvfb):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


class Picture:
    """A TrueColor XWD dump (what xwd writes for a window) as rows of (r, g, b)."""

    def __init__(self, data):
        fields = struct.unpack(">25I", data[:100])
        header_size, width, height = fields[0], fields[4], fields[5]
        byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
        masks = fields[14:17]
        colours = fields[19]
        if bits_per_pixel != 32:
            raise Failure("xwd gave %d bits a pixel, not 32" % bits_per_pixel)
        at = header_size + 12 * colours
        order = "<" if byte_order == 0 else ">"
        shifts = [(m & -m).bit_length() - 1 for m in masks]
        self.width, self.height = width, height
        self.rows = []
        for y in range(height):
            line = struct.unpack_from("%s%dI" % (order, width), data, at + y * bytes_per_line)
            self.rows.append([tuple((v & m) >> sh for m, sh in zip(masks, shifts)) for v in line])

    def at(self, x, y):
        return self.rows[y][x]

    def save(self, path):
        raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in self.rows)

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def work_folder(base, image):
    os.makedirs(base)
    with open(os.path.join(base, "IMAGE.BIN"), "wb") as f:
        f.write(image)
    # Line feed alone: the setup dialog's save shows itself by its CR LF.
    with open(os.path.join(base, "TOSK.CFG"), "wb") as f:
        f.write(b"127.0.0.1\n")
    return base


class Panel:
    def __init__(self, command, env, cwd):
        self.cwd = cwd
        self.log_path = os.path.join(cwd, "panel.log")
        self.process = subprocess.Popen(command + ["--log", self.log_path], cwd=cwd, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(cwd, "panel.err"), "wb"))

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_end(self):
        try:
            return self.process.wait(STEP_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the panel did not end")


def positions(sim):
    return re.findall(r"RX SetPosition\s+position=(\d+)", sim.text())


def drive(desktop, panel, sim, klass, image, shots, label, pictures):
    """The operator's steps on a panel linked to sim; shots gets each window's
    picture, also written as LABEL-WINDOW.png into the folder pictures."""
    wait_for("the device sees ConnectNotice", lambda: sim.saw("ConnectNotice"))
    main = desktop.window_apart_from(klass, [], "the main window")
    if (main[1], main[2]) != MAIN_SIZE:
        raise Failure("%s: main window client %dx%d, not %dx%d" % ((label,) + main[1:] + MAIN_SIZE))
    wid = main[0]
    wait_for("the link up in the log", lambda: re.search(r" UP ", panel.log()))
    wait_for("a report shown", lambda: re.search(r" RX +(Position|Current)Report", panel.log()))
    time.sleep(0.5)  # the window repaints from the report it got; nothing outside can see that moment
    shots["main"] = desktop.capture(wid, os.path.join(pictures, label + "-main.png"))

    before = len(positions(sim))
    desktop.click(wid, ON_OFF)
    wait_for("On/Off sends SetPosition", lambda: len(positions(sim)) > before)
    before = len(positions(sim))
    cx, cy = DIAL_CENTRE
    desktop.drag(wid, [(cx, cy - 120), (cx + 85, cy - 85), (cx + 120, cy), (cx + 85, cy + 85)])
    wait_for("a drag on the dial sends positions", lambda: len(set(positions(sim)[before:])) >= 2)

    desktop.click(wid, SETUP)
    setup = desktop.window_apart_from(klass, [wid], "the setup dialog")
    shots["setup"] = desktop.capture(setup[0], os.path.join(pictures, label + "-setup.png"))
    desktop.click(setup[0], SETUP_UPDATE)
    update = desktop.window_apart_from(klass, [wid, setup[0]], "the update dialog")
    desktop.click(update[0], UPDATE_FIRMWARE)
    time.sleep(0.3)  # the radio button's click is handled before Start's, in the order they come
    desktop.click(update[0], UPDATE_START)
    saved = os.path.join(sim.cwd, "saved.bin")
    wait_for("the upload saved by the device", lambda: sim.saw("image saved to"), 120)
    with open(saved, "rb") as f:
        if f.read() != image:
            raise Failure("%s: the image the device saved differs from IMAGE.BIN" % label)
    wait_for("the dialog's result", lambda: re.search(r" UPLOAD +ended: Transfer OK!", panel.log()))
    shots["update"] = desktop.capture(update[0], os.path.join(pictures, label + "-update.png"))
    desktop.click(update[0], UPDATE_CLOSE)
    wait_for("the update dialog gone", lambda: update[0] not in [w[0] for w in desktop.windows(klass)])
    desktop.click(setup[0], SETUP_CLOSE)

    host_file = os.path.join(panel.cwd, "TOSK.CFG")
    wait_for("TOSK.CFG written with CR LF", lambda: open(host_file, "rb").read() == b"127.0.0.1\r\n")
    desktop.click(wid, CLOSE)
    code = panel.wait_end()
    if code != 0:
        raise Failure("%s: Close ended the panel with exit code %d" % (label, code))
    wait_for("the device sees the link closed", lambda: sim.saw("panel disconnected"))


class PanelSim(wine_rows.Sim):
    def __init__(self, program, cwd):
        super().__init__(program, ["--save", "saved.bin", "--status-ms", "100"], cwd, port=PORT)
        self.cwd = cwd


def run_linked(desktop, panel_command, panel_env, sim_program, base, image, shots, label, klass, pictures):
    cwd = work_folder(base, image)
    sim = PanelSim(sim_program, cwd)
    panel = None
    try:
        sim.start()
        panel = Panel(panel_command, panel_env, cwd)
        drive(desktop, panel, sim, klass, image, shots, label, pictures)
    except Failure as e:
        raise Failure("%s\n  panel log:\n%s\n  device:\n%s" % (e, panel.log() if panel else "", sim.text()))
    finally:
        if panel and panel.process.poll() is None:
            panel.process.kill()
            panel.process.wait()
        sim.stop()


def run_end_session(desktop, wine, panel_command, panel_env, base, image, sim_program=None):
    """wineboot --end-session: with sim_program the link is up and must be
    closed; without, the connect attempts fold and the count must be written."""
    cwd = work_folder(base, image)
    sim = PanelSim(sim_program, cwd) if sim_program else None
    panel = None
    try:
        if sim:
            sim.start()
        panel = Panel(panel_command, panel_env, cwd)
        if sim:
            wait_for("the device sees ConnectNotice", lambda: sim.saw("ConnectNotice"))
            wait_for("a report in the log", lambda: re.search(r" RX +PositionReport", panel.log()))
        else:
            wait_for("a refused connect in the log", lambda: " FAILED " in panel.log())
            first = connects_begun()
            # Once the second attempt after it has begun, the one before has been counted whole.
            wait_for("attempts folding", lambda: connects_begun() >= first + 2)
        subprocess.run(["wineboot", "--end-session"], env=wine.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=STEP_LIMIT_S)
        code = panel.wait_end()
        if code != 0:
            raise Failure("the session's end ended the panel with exit code %d" % code)
        if sim:
            if not re.search(r" DOWN +link taken down\n$", panel.log()):
                raise Failure("the session's end did not take the link down as Close does:\n" + panel.log())
            wait_for("the device sees the link closed", lambda: sim.saw("panel disconnected"))
        elif not re.search(r" REPEATED +\d+ more times in [\d.]+ s: CONNECT ", panel.log()):
            raise Failure("the session's end left no count in the log:\n" + panel.log())
        with open(os.path.join(cwd, "TOSK.CFG"), "rb") as f:
            if f.read() != b"127.0.0.1\n":
                raise Failure("the session's end changed TOSK.CFG")
    finally:
        if panel and panel.process.poll() is None:
            panel.process.kill()
            panel.process.wait()
        if sim:
            sim.stop()


def compare(windows_shots, linux_shots):
    faults = []
    for name, points in SAMPLES.items():
        win, lin = windows_shots[name], linux_shots[name]
        if (win.width, win.height) != (lin.width, lin.height):
            faults.append("%s: client %dx%d under Wine, %dx%d on Linux" % (name, win.width, win.height, lin.width,
                                                                          lin.height))
            continue
        for x, y in points:
            if win.at(x, y) != lin.at(x, y):
                faults.append("%s at (%d, %d): %s under Wine, %s on Linux" % (name, x, y, win.at(x, y), lin.at(x, y)))
    return faults


def in_own_network():
    """Runs this script again in a network namespace of its own."""
    if os.environ.get("KELO_OWN_NETWORK") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return None
    if not shutil.which("unshare"):
        print("skipped: unshare (util-linux) is not installed: no network namespace of its own")
        return 0
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    return subprocess.run(["unshare"] + flags + ["--", sys.executable] + sys.argv,
                          env=dict(os.environ, KELO_OWN_NETWORK="1")).returncode


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    outcome = in_own_network()
    if outcome is not None:
        return outcome
    linux_dir, windows_dir = (os.path.abspath(d) for d in sys.argv[1:3])
    keep = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None
    if not wine_rows.panel_built(windows_dir):
        print("The Windows tree is tools-only: no kelo.exe to try under Wine")
        return 0
    kelo_exe = os.path.join(windows_dir, "kelo.exe")
    for path in (kelo_exe, os.path.join(windows_dir, "kelo-sim.exe"), os.path.join(linux_dir, "kelo"),
                 os.path.join(linux_dir, "kelo-sim")):
        if not os.path.isfile(path):
            print("missing: " + path, file=sys.stderr)
            return 1

    begun = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="kelo-wine-panel-")
    image = wine_rows.image_bytes()
    failures = []
    desktop = wine = None
    try:
        desktop = Desktop(tmp)
        wine = wine_rows.Wine(graphics="x11")
        wine.env.update(DISPLAY=desktop.env["DISPLAY"], WINEPATH=wine_path(windows_dir))
        wine.start()
        print("Wine prefix ready after %.1f s" % (time.monotonic() - begun), flush=True)
        panel_wine = ["wine", kelo_exe]
        linux_sim = wine_rows.Program("kelo-sim", os.path.join(linux_dir, "kelo-sim"))
        win_sim = wine_rows.Program("kelo-sim.exe", os.path.join(windows_dir, "kelo-sim.exe"), wine)
        shots = {"linux": {}, "windows": {}, "windows-sim": {}}
        pictures = keep or tmp
        os.makedirs(pictures, exist_ok=True)
        linux_env = dict(desktop.env, QT_QPA_PLATFORM="xcb")
        rows = [
            ("kelo on Linux (the pictures to compare with)", lambda: run_linked(
                desktop, [os.path.join(linux_dir, "kelo")], linux_env, linux_sim, os.path.join(tmp, "linux"),
                image, shots["linux"], "linux", "kelo", pictures)),
            ("kelo.exe + kelo-sim", lambda: run_linked(
                desktop, panel_wine, wine.env, linux_sim, os.path.join(tmp, "wine-linux-sim"), image,
                shots["windows"], "wine", "kelo.exe", pictures)),
            ("kelo.exe + kelo-sim.exe", lambda: run_linked(
                desktop, panel_wine, wine.env, win_sim, os.path.join(tmp, "wine-wine-sim"), image,
                shots["windows-sim"], "wine-sim-exe", "kelo.exe", pictures)),
            ("kelo.exe, wineboot --end-session, link up", lambda: run_end_session(
                desktop, wine, panel_wine, wine.env, os.path.join(tmp, "end-session-up"), image, linux_sim)),
            ("kelo.exe, wineboot --end-session, folding", lambda: run_end_session(
                desktop, wine, panel_wine, wine.env, os.path.join(tmp, "end-session"), image)),
        ]
        for name, row in rows:
            started = time.monotonic()
            try:
                row()
                faults = []
            except Exception as e:  # a row that fails leaves the others to run
                faults = [str(e)]
            print("%-4s %-45s %5.1f s" % ("ok" if not faults else "FAIL", name, time.monotonic() - started),
                  flush=True)
            for fault in faults:
                print("     " + fault.replace("\n", "\n     "))
            if faults:
                failures.append(name)
        if all(len(shots[s]) == len(SAMPLES) for s in ("linux", "windows")):
            faults = compare(shots["windows"], shots["linux"])
            print("%-4s %-45s" % ("ok" if not faults else "FAIL", "pictures alike: client sizes, colours"))
            for fault in faults:
                print("     " + fault)
            if faults:
                failures.append("pictures")
    finally:
        if wine:
            wine.stop()
        if desktop:
            desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print("Panel under Wine: %d failed, %.0f s" % (len(failures), time.monotonic() - begun))
    return 1 if failures else 0


def wine_path(windows_dir):
    """Where Wine finds the DLLs kelo.exe imports: Qt's bin folder and the
    compiler's run-time, as the Windows tree was configured with them."""
    cache = {}
    with open(os.path.join(windows_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"([^:#/]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                cache[m.group(1)] = m.group(2)
    qt_bin = os.path.normpath(os.path.join(cache["Qt6_DIR"], "..", "..", "..", "bin"))
    compiler = cache.get("CMAKE_CXX_COMPILER") or "x86_64-w64-mingw32-g++-posix"  # the toolchain file's

    def folder_of(option):
        out = subprocess.run([compiler, option], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        return os.path.dirname(out)

    return ";".join([qt_bin, folder_of("-print-libgcc-file-name"), folder_of("-print-file-name=libwinpthread-1.dll")])


if __name__ == "__main__":
    sys.exit(main())
