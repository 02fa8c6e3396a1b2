#!/usr/bin/env python3
"""Fails when a library archive defines an external symbol that its
surface.txt does not allow, or when two of the project's archives define
the same symbol.

    check_symbols.py BUILD_DIR [TOP]

A library is a folder with a surface.txt; its archive is
BUILD_DIR/<folder>/lib<name>.a. Its "symbol" lines allow names exactly or by
prefix; a C++ symbol counts by its outermost namespace, class or function
name, so pov_internal::cs_new counts as pov_internal. Symbols of the standard
library's own templates are left out. The archives compared for doubles are
every lib*.a of the build but those of the stand-ins (standins/), which only
go into the stand-in libraries the agent opens at run time, each linked with
its static parts hidden, so a copy of a name there is private to it. Prints one line per violation and ends with
"check symbols: ok" or "check symbols: FAILED"."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from surfaces import libraries, tree_files  # noqa: E402

STRONG = set("TDBRGS")
DEFINED = STRONG | set("WVuiC")
STANDARD = {"std", "__gnu_cxx", "__cxxabiv1", "__gnu_debug"}


def outermost(symbol):
    """The first name of a symbol: itself for a C name or a C++ variable of
    the global namespace, else the outermost name of its Itanium mangling;
    "std" for the standard library and the compiler's own type information;
    None when it cannot be told."""
    if not symbol.startswith("_Z"):
        return symbol
    s = symbol[2:]
    for special in ("TV", "TI", "TS", "TT", "TH", "TW", "GV", "GR"):
        if s.startswith(special):
            s = s[len(special):]
            # Type information of a function, pointer or built-in type is
            # the compiler's own, in every program alike.
            if special in ("TI", "TS") and not re.match(r"[0-9N]", s):
                return "std"
            break
    while s.startswith("Z"):  # a local entity: its function's name follows
        s = s[1:]
    if s.startswith("L"):
        s = s[1:]
    if s.startswith("N"):
        s = s[1:].lstrip("rVKRO")
    if s.startswith("St") or re.match(r"S[absiod]", s):
        return "std"
    m = re.match(r"(\d+)", s)
    if not m:
        return None
    length = int(m.group(1))
    return s[len(m.group(1)):len(m.group(1)) + length]


def defined(archive):
    """(symbol, type) of every external definition in an archive."""
    out = subprocess.run(["nm", "-g", "--defined-only", "--format=posix", archive],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 2 and not line.endswith(":") and words[1] in DEFINED:
            yield words[0], words[1]


def demangled(symbol):
    try:
        return subprocess.run(["c++filt", symbol], check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return symbol


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: check_symbols.py BUILD_DIR [TOP]")
    build = os.path.abspath(sys.argv[1])
    top = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), ".."))
    libs = libraries(top, tree_files(top))
    problems = []
    counted = 0
    for lib in libs:
        archive = os.path.join(build, lib.folder, f"lib{lib.name}.a")
        if not os.path.isfile(archive):
            problems.append(f"{archive}: missing (build {lib.folder} first)")
            continue
        for symbol, _ in sorted(set(defined(archive))):
            name = outermost(symbol)
            counted += 1
            # Names the compiler makes or reserves for itself.
            if name in STANDARD or symbol.startswith(("DW.ref.", "__")):
                continue
            if name is None or not lib.allows(name):
                problems.append(f"{lib.folder}: exports {demangled(symbol)} ({symbol}), "
                                f"not allowed by {lib.folder}/surface.txt")
    # The same strong definition in two archives: whichever a program links
    # first wins, silently.
    owners = {}
    for root, dirs, files in os.walk(build):
        if os.path.relpath(root, build).split(os.sep)[0] == "standins":
            continue
        for f in files:
            if f.startswith("lib") and f.endswith(".a"):
                archive = os.path.join(root, f)
                for symbol, kind in set(defined(archive)):
                    if kind in STRONG:
                        owners.setdefault(symbol, set()).add(os.path.relpath(archive, build))
    for symbol, where in sorted(owners.items()):
        if len(where) > 1:
            problems.append(f"{demangled(symbol)} ({symbol}) is defined in {', '.join(sorted(where))}")
    for p in problems:
        print(p)
    print(f"check symbols: {'FAILED' if problems else 'ok'}"
          + ("" if problems else f" ({counted} symbols of {', '.join(lib.name for lib in libs)})"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
