#!/usr/bin/env python3
"""The Windows installer, run under Wine as an IT department would roll it out.

In a Wine prefix of its own:
- a silent install (/S) puts kelo.exe in Program Files\\KELO Control, the
  Start-menu shortcut "KELO Control" (kelo.exe --desktop) and an entry among
  the installed programs;
- the panel started by that shortcut makes %USERPROFILE%\\KELO when it is
  missing; started again with a TOSK.CFG there naming 127.0.0.1, it connects
  to a Linux kelo-sim there, which prints when a panel connects: it works in
  that folder, as no other holds that host;
- a silent uninstall removes the program's folder, the shortcut and the entry,
  and leaves the KELO folder with its TOSK.CFG.

The panel's port is fixed (55556), so all of it runs in a network namespace
of its own (unshare). The panel is the one installed, with the windows
platform plugin it ships, so it draws on an Xvfb display of its own (xvfb-run).

Usage: win_installer.py SETUP_EXE LINUX_BUILD_DIR
"""

import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_rows import Program, Sim, Wine  # noqa: E402

INSTALL_LIMIT_S = 300
PANEL_LIMIT_S = 60
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KELO Control"


def wait_until(predicate, limit_s):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def in_own_network():
    if os.environ.get("KELO_OWN_NETWORK") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return None
    unshare = shutil.which("unshare")
    if not unshare:
        print("FAIL unshare (util-linux) is not installed: no network namespace for port 55556")
        return 1
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    env = dict(os.environ, KELO_OWN_NETWORK="1")
    xvfb = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"]
    return subprocess.run([unshare] + flags + xvfb + [sys.executable] + sys.argv, env=env).returncode


class Check:
    def __init__(self):
        self.failures = 0

    def __call__(self, ok, what, detail=""):
        print("%-4s %s" % ("ok" if ok else "FAIL", what), flush=True)
        if not ok:
            self.failures += 1
            if detail:
                print("     " + detail.replace("\n", "\n     "))
        return ok


def registry(wine, name):
    out = subprocess.run(["wine", "reg", "query", KEY, "/v", name], env=wine.env, capture_output=True,
                         text=True, errors="replace", timeout=60)
    return out.stdout if out.returncode == 0 else None


def utf16(text):
    return text.encode("utf-16-le")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    code = in_own_network()
    if code is not None:
        return code
    setup, linux_dir = (os.path.abspath(a) for a in sys.argv[1:])
    sim_program = Program("kelo-sim", os.path.join(linux_dir, "kelo-sim"))
    for path in (setup, sim_program.path):
        if not os.path.isfile(path):
            print("missing: " + path, file=sys.stderr)
            return 1

    check = Check()
    wine = Wine()
    wine.env["DISPLAY"] = os.environ["DISPLAY"]
    begun = time.monotonic()
    sim = None
    panels = []
    try:
        wine.start()
        drive = os.path.join(wine.prefix, "drive_c")
        program_dir = os.path.join(drive, "Program Files", "KELO Control")
        users = [u for u in os.listdir(os.path.join(drive, "users")) if u != "Public"]
        kelo_dir = os.path.join(drive, "users", users[0], "KELO")

        done = subprocess.run(["wine", setup, "/S"], env=wine.env, capture_output=True, text=True,
                              errors="replace", timeout=INSTALL_LIMIT_S)
        check(done.returncode == 0, "silent install exits 0", done.stdout + done.stderr)
        check(os.path.isfile(os.path.join(program_dir, "kelo.exe")), "kelo.exe in Program Files\\KELO Control")
        links = glob.glob(os.path.join(drive, "**", "Start Menu", "Programs", "KELO Control", "KELO Control.lnk"),
                          recursive=True)
        link = links[0] if links else None
        check(link is not None, "Start-menu shortcut KELO Control")
        if link:
            data = open(link, "rb").read()
            check(utf16("--desktop") in data and b"kelo.exe" in data.lower().replace(b"\0", b""),
                  "the shortcut starts kelo.exe --desktop")
        entry = registry(wine, "UninstallString")
        check(entry is not None and "Uninstall.exe" in entry, "listed among the installed programs", str(entry))

        # The shortcut, as the Start menu opens it. First without the folder:
        # the panel makes it.
        def start_panel():
            panels.append(subprocess.Popen(["wine", "start", "/unix", link], env=wine.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def stop_panels():
            subprocess.run(["wine", "taskkill", "/f", "/im", "kelo.exe"], env=wine.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

        if link:
            shutil.rmtree(kelo_dir, ignore_errors=True)
            start_panel()
            check(wait_until(lambda: os.path.isdir(kelo_dir), PANEL_LIMIT_S),
                  "the panel makes %USERPROFILE%\\KELO")
            stop_panels()
            with open(os.path.join(kelo_dir, "TOSK.CFG"), "wb") as f:
                f.write(b"127.0.0.1\r\n")
            sim = Sim(sim_program, [], cwd=kelo_dir, port=55556)
            sim.start()
            start_panel()
            check(sim.wait_for(lambda: sim.saw("panel connected"), PANEL_LIMIT_S) and
                  sim.wait_for(lambda: sim.saw("RX ConnectNotice"), PANEL_LIMIT_S),
                  "the installed panel reads TOSK.CFG in the KELO folder and connects", sim.text())
            stop_panels()

        uninstaller = os.path.join(program_dir, "Uninstall.exe")
        # NSIS's uninstaller copies itself away and returns at once: its work is awaited.
        done = subprocess.run(["wine", uninstaller, "/S"], env=wine.env, capture_output=True, text=True,
                              errors="replace", timeout=INSTALL_LIMIT_S)
        check(done.returncode == 0, "silent uninstall starts", done.stdout + done.stderr)
        check(wait_until(lambda: not os.path.exists(program_dir), INSTALL_LIMIT_S),
              "silent uninstall removes Program Files\\KELO Control",
              "left: %s" % (os.listdir(program_dir) if os.path.isdir(program_dir) else ""))
        check(wait_until(lambda: registry(wine, "UninstallString") is None, INSTALL_LIMIT_S),
              "the entry among the installed programs is gone")
        check(link is not None and not os.path.exists(link), "the shortcut is gone")
        cfg = os.path.join(kelo_dir, "TOSK.CFG")
        check(os.path.isfile(cfg) and open(cfg, "rb").read() == b"127.0.0.1\r\n",
              "the KELO folder and its TOSK.CFG stay")
    finally:
        if sim:
            sim.stop()
        wine.stop()
        for p in panels:
            p.wait(30)
    print("Installer under Wine: %d failed, %.0f s" % (check.failures, time.monotonic() - begun))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
