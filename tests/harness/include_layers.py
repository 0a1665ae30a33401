#!/usr/bin/env python3
"""Fails when the code of a deliverable includes a header of a folder in a higher layer.

Usage: include_layers.py SOURCE_ROOT. Headers are included by file name through the targets'
include folders, so a quoted include is resolved by name among the project's headers; a name
found in the including folder is its own. Tests and benchmarks sit above everything they use
and are not checked; a folder's tools/ sit in the folder's layer and may use the test fixtures.
"""
import os
import re
import sys

# Lowest first; the README's "Where things are" names the same order.
LAYERS = [
    ["platform/util"],
    ["platform/win", "platform/web"],
    ["platform/dicom", "platform/dui"],
    ["include"],
    ["engine3d/gpu"],
    ["engine3d"],
    ["store"],
    ["core"],
    ["netstore", "viewer"],
    ["uictrl"],
    ["filmlayout", "reportview"],
    ["plugins/capture"],
    ["plugins"],
    # Programs sit on every library they link: the shell and the tag viewer the 2D plug-in
    # starts; tests, tools and benchmarks too.
    ["shell", "plugins/viewer2d/velstrom/main.cpp", "tests", "tools", "bench"],
]


def folder_of(path):
    """The longest LAYERS entry that is path or a folder above it."""
    best = None
    for layer in LAYERS:
        for entry in layer:
            if (path == entry or path.startswith(entry + "/")) and (not best or len(entry) > len(best)):
                best = entry
    return best


def layer_of(entry):
    return next(i for i, layer in enumerate(LAYERS) if entry in layer)


def main(root):
    sources = []
    for base, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d not in ("build", "Testing")]
        for name in files:
            if name.endswith((".h", ".cpp", ".cu", ".cuh")):
                sources.append(os.path.relpath(os.path.join(base, name), root))
    owners = {}
    for path in sources:
        if path.endswith((".h", ".cuh")) and folder_of(path):
            owners.setdefault(os.path.basename(path), set()).add(folder_of(path))
    faults = []
    for path in sorted(sources):
        own = folder_of(path)
        parts = path.split("/")
        if not own or "tests" in parts or parts[0] in ("bench", "tools"):
            continue
        tool = "tools" in parts
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                found = owners.get(os.path.basename(m.group(1)), set())
                if own in found:
                    continue
                for other in found:
                    if layer_of(other) > layer_of(own) and not (tool and other == "tests"):
                        faults.append(f"{path}:{number}: includes {m.group(1)} of {other}, a higher layer than {own}")
    print("\n".join(faults) or f"{len(sources)} sources: no include from a lower folder to a higher one")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
