#!/usr/bin/env python3
"""What a Windows user unzips: every program and DLL finds the DLLs it imports.

Each .exe and .dll in each zip given is read with MinGW's objdump; every DLL it
imports must be shipped in the zip's top folder, beside the programs, where
Windows looks first, or be one of Windows' own: a DLL that Wine, which stands
in for Windows here, carries itself (Microsoft's redistributable run-times
excepted, as Windows does not have them). A DLL shipped that nothing imports,
other than a Qt plugin, is a fault too: the list is computed, and a stale one
shows so. The panel's zip also holds kelo.exe, the windows platform plugin, the
two tools, README-windows.txt, Qt's licences with where Qt's source came
from and, with the compiler's run-time DLLs, their terms; its read-me has
Windows line ends.

Usage: win_imports.py ZIP...
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

OBJDUMP = "x86_64-w64-mingw32-objdump"
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# Microsoft's run-times and DirectX extras that programs bring along.
REDISTRIBUTABLE = re.compile(r"^(msvcp|msvcr\d|vcruntime|vcomp|concrt|mfc|atl\d|d3dx|xinput1_[12])", re.I)
PANEL_FILES = ["kelo.exe", "kelo-flash.exe", "kelo-sim.exe", "platforms/qwindows.dll", "README-windows.txt",
               "qt-licences/LGPL-3.0-only.txt", "qt-licences/SOURCE.txt"]


def is_windows_own(dll, wine_dlls):
    # API sets (api-ms-win-..., ext-ms-...) are names Windows resolves itself, without files.
    return re.match(r"^(api|ext)-ms-", dll) is not None or (dll in wine_dlls and not REDISTRIBUTABLE.match(dll))


def wine_dlls():
    return {n.lower() for n in os.listdir(WINE_DLLS) if n.lower().endswith(".dll")}


def imports(path):
    out = subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name: (\S+)", out, re.M)]


def check_zip(path, own):
    faults = []
    with tempfile.TemporaryDirectory(prefix="kelo-win-imports-") as work:
        with zipfile.ZipFile(path) as z:
            z.extractall(work)
        tops = os.listdir(work)
        if len(tops) != 1:
            return ["not one top folder: %s" % sorted(tops)]
        top = os.path.join(work, tops[0])
        files = {}
        for root, _, names in os.walk(top):
            for name in names:
                full = os.path.join(root, name)
                files[os.path.relpath(full, top).replace(os.sep, "/")] = full
        beside = {f.lower() for f in files if "/" not in f and f.lower().endswith(".dll")}
        imported = set()
        binaries = [f for f in files if f.lower().endswith((".exe", ".dll"))]
        for rel in sorted(binaries):
            for dll in imports(files[rel]):
                imported.add(dll.lower())
                if dll.lower() not in beside and not is_windows_own(dll.lower(), own):
                    faults.append("%s imports %s: neither shipped nor Windows' own" % (rel, dll))
        for dll in sorted(beside - imported):
            faults.append("%s is shipped, but nothing imports it" % dll)
        if "kelo.exe" in files:
            for need in PANEL_FILES:
                if need not in files:
                    faults.append("missing: " + need)
            for text in [f for f in files if f.lower().endswith(".txt") and "licences/" not in f]:
                data = open(files[text], "rb").read()
                if data.count(b"\n") != data.count(b"\r\n"):
                    faults.append("%s has Unix line ends" % text)
            runtime = [d for d in beside if not d.startswith("qt6")]
            if runtime and not [f for f in files if f.startswith("run-time-licences/")]:
                faults.append("the compiler's run-time DLLs (%s) come without their terms" % ", ".join(sorted(runtime)))
            source = files.get("qt-licences/SOURCE.txt")
            if source and "qt6-base" not in open(source, encoding="utf-8").read():
                faults.append("qt-licences/SOURCE.txt does not name Debian's source package")
        print("%-4s %s: %d programs and DLLs, %d DLLs shipped beside them" % (
            "ok" if not faults else "FAIL", os.path.basename(path), len(binaries), len(beside)))
    return faults


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    own = wine_dlls()
    failed = False
    for path in sys.argv[1:]:
        for fault in check_zip(path, own):
            print("     " + fault)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
