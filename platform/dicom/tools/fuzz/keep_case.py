#!/usr/bin/env python3
"""Keeps an input the door's fuzz target failed on as a case of the door's differential test.

Usage: keep_case.py INPUT NAME [FOLDER]
FOLDER defaults to platform/dicom/tests/fuzzcases. An input grown from one of python3-pydicom's
test files is kept as a recipe (NAME.recipe: the input's four head bytes, the file it grew from
and the edits that turn that file into the rest of the input), so no copy of the file enters the
repository; any other input is kept as it is (NAME). The matching takes under a second for an
input of a few kilobytes and minutes for one of tens.
"""
import difflib
import os
import sys

PYDICOM = "/usr/lib/python3/dist-packages/pydicom/data/test_files"


def edits(base, data):
    """The edits (offset in base, bytes removed, bytes put there) that turn base into data."""
    matcher = difflib.SequenceMatcher(None, base, data, autojunk=False)
    return [(i1, i2 - i1, data[j1:j2]) for tag, i1, i2, j1, j2 in matcher.get_opcodes() if tag != "equal"]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    name = sys.argv[2]
    folder = sys.argv[3] if len(sys.argv) == 4 else os.path.join(
        os.path.dirname(__file__), "..", "..", "tests", "fuzzcases")
    os.makedirs(folder, exist_ok=True)
    head, body = data[:4], data[4:]
    best = None
    pieces = {body[i:i + 16] for i in range(len(body) - 15)}
    if os.path.isdir(PYDICOM):
        for root, _, files in os.walk(PYDICOM):
            for f in files:
                path = os.path.join(root, f)
                base = open(path, "rb").read()
                # Matching is slow; a file with no 16-byte run in common with the input is passed.
                if not any(base[i:i + 16] in pieces for i in range(0, len(base) - 15, 16)):
                    continue
                matcher = difflib.SequenceMatcher(None, base, body, autojunk=False)
                shared = sum(block.size for block in matcher.get_matching_blocks())
                if best is None or shared > best[0]:
                    best = (shared, os.path.relpath(path, PYDICOM), edits(base, body))
    # A few hundred bytes in common are already a piece of the file: kept as a recipe then.
    if best and best[0] >= 256:
        lines = ["head " + head.hex(), "base " + best[1]]
        lines += ["edit %d %d %s" % (at, removed, put.hex() or "-") for at, removed, put in best[2]]
        target = os.path.join(folder, name + ".recipe")
        open(target, "w").write("\n".join(lines) + "\n")
    else:
        target = os.path.join(folder, name)
        open(target, "wb").write(data)
    print(target)


if __name__ == "__main__":
    main()
