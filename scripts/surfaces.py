"""The libraries' surfaces: every folder of the tree with a surface.txt.

Shared by check_includes.py and check_symbols.py; the build reads the same
files (cmake/QamSurface.cmake)."""

import os
import subprocess
from dataclasses import dataclass, field

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")


@dataclass
class Library:
    folder: str                                   # relative to the top of the tree
    headers: set = field(default_factory=set)     # public headers, relative to the top
    exact: set = field(default_factory=set)       # external symbols allowed by name
    prefixes: list = field(default_factory=list)  # ... and by prefix

    @property
    def name(self):
        return os.path.basename(self.folder)

    def owns(self, path):
        return path == self.folder or path.startswith(self.folder + "/")

    def allows(self, symbol):
        return symbol in self.exact or any(symbol.startswith(p) for p in self.prefixes)


def tree_files(top):
    """Every file of the tree, relative to top: the files git tracks and the
    untracked ones it does not ignore in a checkout, else all but build/."""
    try:
        out = subprocess.run(["git", "-C", top, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True).stdout
        if out or os.path.isdir(os.path.join(top, ".git")):
            return sorted(p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(top, p)))
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        dirs[:] = [d for d in dirs if not (rel == "." and (d == "build" or d.startswith("build-") or d == ".git"))]
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


def libraries(top, files):
    libs = []
    for path in files:
        if os.path.basename(path) != "surface.txt":
            continue
        lib = Library(os.path.dirname(path))
        with open(os.path.join(top, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                if len(words) != 2 or words[0] not in ("header", "symbol"):
                    raise SystemExit(f"{path}:{number}: expected 'header NAME' or 'symbol NAME'")
                kind, value = words
                if kind == "header":
                    lib.headers.add(os.path.normpath(os.path.join(lib.folder, value)))
                elif value.endswith("*"):
                    lib.prefixes.append(value[:-1])
                else:
                    lib.exact.add(value)
        libs.append(lib)
    return libs
