"""Exit 0 when a stored DICOM file holds, element for element, the data set that was sent.

usage: same_dataset.py SENT_BYTES TRANSFER_SYNTAX_UID STORED_FILE
SENT_BYTES is the data set as it went on the wire (deflated for the deflated syntax).
"""
import io
import sys
import zlib

from pydicom import dcmread
from pydicom.filereader import read_dataset

sent, syntax, stored = sys.argv[1:4]
implicit = syntax == "1.2.840.10008.1.2"
data = open(sent, "rb").read()
if syntax == "1.2.840.10008.1.2.1.99":
    data = zlib.decompress(data, -15)
expected = read_dataset(io.BytesIO(data), implicit, syntax != "1.2.840.10008.1.2.2")
got = dcmread(stored)


def same(a, b):
    # An implicit VR data set carries no VRs: its elements compare by value.
    return a.value == b.value and (implicit or a.VR == b.VR)


mismatch = [t for t in sorted(set(expected.keys()) | set(got.keys()))
            if t not in expected or t not in got or not same(expected[t], got[t])]
for tag in mismatch:
    print("differs:", tag, expected.get(tag), got.get(tag))
sys.exit(1 if mismatch else 0)
