#!/usr/bin/env python3
"""Fails when code outside a library includes one of the library's internal
files, or when a public header of a library includes an internal one.

    check_includes.py [TOP]      (TOP: the tree to check, by default this one)

A library is a folder with a surface.txt; its public headers are listed
there, every other source or header below the folder (its tests' helpers
included) is internal. An include counts when the name resolves to such a
file beside the including file, from the top of the tree (as the agent's
folder-qualified includes do), or, for a name found nowhere else, through
any of the library's own folders. Prints one line per violation and ends
with "check includes: ok" or "check includes: FAILED"."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from surfaces import SOURCE_ENDINGS, libraries, tree_files  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = tree_files(top)
    libs = libraries(top, files)
    sources = [p for p in files if p.endswith(SOURCE_ENDINGS)]
    present = set(files)
    owner = {}
    for lib in libs:
        for p in sources:
            if lib.owns(p):
                owner[p] = lib
    internal = {p: lib for p, lib in owner.items() if p not in lib.headers}
    # Where a bare or relative name could only come from a library's include
    # folders: the library's internal files by every tail of their paths.
    by_tail = {}
    for p, lib in internal.items():
        parts = p.split("/")
        for i in range(len(parts)):
            by_tail.setdefault("/".join(parts[i:]), set()).add(p)

    def resolve(including, name):
        for candidate in (os.path.join(os.path.dirname(including), name), name):
            candidate = os.path.normpath(candidate)
            if candidate in present:
                return candidate
        hits = by_tail.get(os.path.normpath(name), set())
        return min(hits) if hits else None

    problems = []
    for path in sources:
        mine = owner.get(path)
        public = mine is not None and path in mine.headers
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(path, m.group(1))
                lib = internal.get(target)
                if lib is None:
                    continue
                if lib is not mine:
                    problems.append(f"{path}:{number}: includes {target}, internal to {lib.folder}")
                elif public:
                    problems.append(f"{path}:{number}: public header includes {target}, internal to {lib.folder}")
    for p in problems:
        print(p)
    names = ", ".join(lib.folder for lib in libs)
    print(f"check includes: {'FAILED' if problems else 'ok'}"
          + ("" if problems else f" ({len(sources)} files, libraries {names})"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
