#!/usr/bin/python3
"""Writes grey multi-frame files in every transfer syntax the pixel layer decodes, each with the
values pydicom reads from it (or, for files a DICOM tool compressed losslessly, from the
uncompressed file it was made from), as references for the decoder's tests.

Usage: write_pixel_cases.py OUT_DIR [EXTRA.dcm ...]
OUT_DIR/cases.txt gets one line per file: name transfer-syntax bits-allocated signed frames rows
columns lossy. NAME.dcm is the file, NAME.raw its values as little-endian int64, frame after frame.
Extra files are listed as they are, with pydicom's values. A case that a tool cannot write is left
out and named on standard error.
"""

import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import (
    DeflatedExplicitVRLittleEndian,
    ExplicitVRBigEndian,
    ExplicitVRLittleEndian,
    ImplicitVRLittleEndian,
    RLELossless,
    SecondaryCaptureImageStorage,
    generate_uid,
)

ROWS, COLUMNS, FRAMES = 24, 32, 3

# Compressed syntaxes made from the explicit little-endian file: (uid, command, bits it can take,
# signed too, lossy). A lossy file is compared with a tolerance. DCMTK's lossy JPEG coders turn
# signed samples unsigned without a rescale to match, and gdcmconv writes no signed JPEG 2000, so
# those get unsigned files only.
TOOLS = [
    (RLELossless, ["dcmcrle"], (8, 16, 32), True, False),
    ("1.2.840.10008.1.2.4.50", ["dcmcjpeg", "+eb"], (8,), False, True),
    ("1.2.840.10008.1.2.4.51", ["dcmcjpeg", "+ee"], (8, 16), False, True),
    ("1.2.840.10008.1.2.4.57", ["dcmcjpeg", "+el"], (8, 16), True, False),
    ("1.2.840.10008.1.2.4.70", ["dcmcjpeg", "+e1"], (8, 16), True, False),
    ("1.2.840.10008.1.2.4.80", ["dcmcjpls", "+el"], (8, 16), True, False),
    ("1.2.840.10008.1.2.4.81", ["dcmcjpls", "+en", "+md", "2"], (8, 16), False, True),
    ("1.2.840.10008.1.2.4.90", ["gdcmconv", "--j2k"], (8, 16), False, False),
    ("1.2.840.10008.1.2.4.91", ["gdcmconv", "--j2k", "--lossy", "-q", "60"], (8, 16), False, True),
]


def values(bits, signed, bits_stored):
    """Frame 0 is noise that reaches both ends of the stored range and differs in every byte of a
    sample; the later frames are smooth ramps, which lossy coders keep close."""
    lo, hi = (-(1 << (bits_stored - 1)), (1 << (bits_stored - 1)) - 1) if signed else (0, (1 << bits_stored) - 1)
    if bits == 32 and not signed:
        hi = (1 << 31) - 1  # unsigned samples above the signed range are beyond the grey record
    rng = np.random.default_rng(bits * 2 + signed)
    out = np.empty((FRAMES, ROWS, COLUMNS), dtype=np.int64)
    out[0] = rng.integers(lo, hi, size=(ROWS, COLUMNS), endpoint=True, dtype=np.int64)
    out[0, 0, 0], out[0, 0, 1] = lo, hi
    row, column = np.mgrid[0:ROWS, 0:COLUMNS]
    for f in range(1, FRAMES):
        ramp = (row * (f + 1) + column) / ((ROWS - 1) * (f + 1) + COLUMNS - 1)
        out[f] = (lo + (hi - lo) * (0.1 + 0.8 * ramp)).astype(np.int64)
    return out


def dataset(bits, signed, bits_stored, frames):
    ds = Dataset()
    ds.SOPClassUID = SecondaryCaptureImageStorage
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Modality = "OT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = ROWS, COLUMNS
    ds.NumberOfFrames = FRAMES
    ds.BitsAllocated = bits
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = int(signed)
    dtype = {8: "i1", 16: "i2", 32: "i4"}[bits] if signed else {8: "u1", 16: "u2", 32: "u4"}[bits]
    return ds, frames.astype(dtype)


def save(ds, array, syntax, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = syntax
    ds.file_meta = meta
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    big = syntax == ExplicitVRBigEndian
    data = array.astype(array.dtype.newbyteorder(">" if big else "<")).tobytes()
    ds.PixelData = data + (b"\0" if len(data) % 2 else b"")
    ds["PixelData"].VR = "OB" if array.dtype.itemsize == 1 else "OW"
    ds.save_as(path, write_like_original=False)


def main():
    out = sys.argv[1]
    lines = []

    def add(name, syntax, bits, signed, lossy, reference):
        reference.astype("<i8").tofile(os.path.join(out, name + ".raw"))
        frames, rows, columns = reference.shape
        lines.append(f"{name} {syntax} {bits} {int(signed)} {frames} {rows} {columns} {int(lossy)}")

    for bits in (8, 16, 32):
        for signed in (False, True):
            # The JPEG coders take at most 16 stored bits (12 for the extended process).
            stored = bits
            frames = values(bits, signed, stored)
            base = f"b{bits}{'s' if signed else 'u'}"
            native = {}
            for syntax in (ImplicitVRLittleEndian, ExplicitVRLittleEndian, ExplicitVRBigEndian,
                           DeflatedExplicitVRLittleEndian):
                ds, array = dataset(bits, signed, stored, frames)
                path = os.path.join(out, f"{base}_{syntax}.dcm")
                save(ds, array, syntax, path)
                decoded = pydicom.dcmread(path).pixel_array.astype(np.int64)
                native[syntax] = path
                add(os.path.basename(path)[:-4], syntax, bits, signed, False, decoded)
            for uid, command, allowed, signed_too, lossy in TOOLS:
                if bits not in allowed or (signed and not signed_too):
                    continue
                source = native[ExplicitVRLittleEndian]
                if uid == "1.2.840.10008.1.2.4.51":
                    # The extended process codes 12 bits: a 12-bit source of its own.
                    ds, array = dataset(bits, signed, 12, values(bits, signed, 12) if bits == 16 else frames)
                    if bits == 16:
                        source = os.path.join(out, f"{base}_12bit.dcm")
                        save(ds, array, ExplicitVRLittleEndian, source)
                path = os.path.join(out, f"{base}_{uid}.dcm")
                done = subprocess.run(command + [source, path], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL).returncode == 0 and os.path.exists(path)
                written = done and pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID == uid
                if not written:
                    print(f"not written: {base} {uid}", file=sys.stderr)
                    continue
                try:
                    reference = pydicom.dcmread(path).pixel_array
                except (RuntimeError, NotImplementedError):
                    # pydicom has no decoder for it here: the file it was made from.
                    reference = pydicom.dcmread(source).pixel_array
                add(os.path.basename(path)[:-4], uid, bits, signed, lossy, reference.astype(np.int64))

    for extra in sys.argv[2:]:
        ds = pydicom.dcmread(extra)
        array = ds.pixel_array.astype(np.int64)
        if array.ndim == 2:
            array = array[np.newaxis]
        name = "extra_" + os.path.basename(extra)[:-4]
        os.symlink(os.path.abspath(extra), os.path.join(out, name + ".dcm"))
        add(name, ds.file_meta.TransferSyntaxUID, ds.BitsAllocated, ds.PixelRepresentation == 1, False, array)

    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
