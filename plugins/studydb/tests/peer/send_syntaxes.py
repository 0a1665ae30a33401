#!/usr/bin/python3
"""Fixtures and checks of the send tests, judged by pydicom and DICOM tools, not by our code.

make OUT_DIR CT [EXTRA.dcm ...]
    OUT_DIR/send/ gets a ten-slice CT study made from CT (one uncompressed slice), each slice in
    another transfer syntax written by a DICOM tool (the JPEG extended one without its lossy
    compression marks, which a sender must add back), and a copy of each extra file (given a
    patient ID, modality and instance number when it has none). Each slice has a sequence of
    undefined length and trailing padding (FFFC,FFFC); the uncompressed explicit one has an item
    of undefined length beside one of explicit length too, as written by pydicom.
    OUT_DIR/reference/ gets, for each of them under its SOP Instance UID, an uncompressed file
    with the pixels it stands for: the slice before a lossless tool compressed it, or (for lossy
    slices and extra files, which pydicom cannot decode here) GDCM's decode of it.

check MODE STORED_DIR REFERENCE_DIR RECEIVED_DIR
    Finds each DICOM file below STORED_DIR among the received ones by its SOP Instance UID. One
    received in its own transfer syntax must hold the same data set bytes (inflated when
    deflated) where the node keeps what it receives (storescp +B), or at least the same elements
    and values as pydicom reads them where it writes objects anew (Orthanc); one received in
    another syntax must be uncompressed, with pixels equal to the reference (lossy ones within
    2). MODE "own": every file must arrive in its own syntax and byte-equal; "kept": one that
    arrives in its own syntax must be byte-equal, and a lossy file we decoded must still be marked
    lossy with method and ratio; "sent": as "kept" but the same elements suffice; "fetched":
    decoded by the node, pixels only. Prints one line per
    stored file: its modality and transfer syntax, then "ok ..." or what is wrong; exits 1 when
    any is wrong.
"""

import os
import shutil
import subprocess
import sys
import zlib

import numpy as np
import pydicom
from pydicom.uid import generate_uid

DEFLATED = "1.2.840.10008.1.2.1.99"
UNCOMPRESSED = ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2")
LOSSY = ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51")
SHORT_NAMES = {
    "1.2.840.10008.1.2.1": "explicit-le",
    "1.2.840.10008.1.2": "implicit-le",
    "1.2.840.10008.1.2.2": "big-endian",
    DEFLATED: "deflated",
    "1.2.840.10008.1.2.4.50": "jpeg-baseline",
    "1.2.840.10008.1.2.4.51": "jpeg-extended",
    "1.2.840.10008.1.2.4.70": "jpeg-lossless-sv1",
    "1.2.840.10008.1.2.4.80": "jpeg-ls",
    "1.2.840.10008.1.2.4.90": "jpeg2000",
    "1.2.840.10008.1.2.4.91": "jpeg2000-lossy",
    "1.2.840.10008.1.2.5": "rle",
}

# (file name, tool command or None for the uncompressed slice itself, lossy); the toolkit's
# tools keep sequences and items of undefined length with -e.
SLICES = [
    ("explicit", None, False),
    ("implicit", ["dcmconv", "-e", "+ti"], False),
    ("bigendian", ["dcmconv", "-e", "+tb"], False),
    ("deflated", ["dcmconv", "-e", "+td"], False),
    ("jpegbaseline", ["dcmcjpeg", "-e", "+eb"], True),
    ("jpegextended", ["dcmcjpeg", "-e", "+ee"], True),
    ("jpeglosslesssv1", ["dcmcjpeg", "-e", "+e1"], False),
    ("jpegls", ["dcmcjpls", "-e", "+el"], False),
    ("jpeg2000", ["gdcmconv", "--j2k"], False),
    ("rle", ["dcmcrle", "-e"], False),
]


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(out, ct, extras):
    send, reference, work = (os.path.join(out, d) for d in ("send", "reference", "work"))
    for d in (send, reference, work):
        os.makedirs(d, exist_ok=True)
    study, series = generate_uid(), generate_uid()
    for number, (name, command, lossy) in enumerate(SLICES, start=1):
        ds = pydicom.dcmread(ct)
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = number
        # Each slice its own pixels, so a mix-up shows.
        ds.PixelData = (ds.pixel_array + number * 7).astype(ds.pixel_array.dtype).tobytes()
        # Lengths a re-encoding sender would change: a sequence and one of its items undefined.
        ds[0x00101002].is_undefined_length = True
        ds.OtherPatientIDsSequence[0].is_undefined_length_sequence_item = True
        plain = os.path.join(work, name + ".dcm")
        ds.save_as(plain, write_like_original=False)
        target = os.path.join(send, "%02d_%s.dcm" % (number, name))
        if command:
            run(command + [plain, target])
            if name == "jpegextended":
                # A lossy file whose writer left its marks out: the sender must add them.
                run(["dcmodify", "-nb", "-le", "-p=", "-ea", "(0028,2110)", "-ea", "(0028,2112)", "-ea", "(0028,2114)", target])
        else:
            shutil.copy(plain, target)
        # A lossy coder gives its output a new SOP Instance UID.
        uid = pydicom.dcmread(target, stop_before_pixels=True).SOPInstanceUID
        ref = os.path.join(reference, uid + ".dcm")
        if lossy:
            run(["gdcmconv", "--raw", target, ref])
        else:
            shutil.copy(plain, ref)
    for extra in extras:
        target = os.path.join(send, os.path.basename(extra))
        shutil.copy(extra, target)
        head = pydicom.dcmread(target, stop_before_pixels=True)
        # The store files an object under its patient, modality and number: what is missing
        # is added.
        for keyword, tag, value in (("PatientID", "(0010,0020)", "EXTRA"), ("Modality", "(0008,0060)", "OT"),
                                    ("InstanceNumber", "(0020,0013)", "1")):
            if not head.get(keyword):
                run(["dcmodify", "-nb", "-i", "%s=%s" % (tag, value), target])
        uid = head.SOPInstanceUID
        run(["gdcmconv", "--raw", target, os.path.join(reference, uid + ".dcm")])


def dataset_bytes(path):
    """The bytes of a file's data set after its meta information, inflated when deflated."""
    with open(path, "rb") as f:
        data = f.read()
    # Preamble, "DICM", then (0002,0000) UL: the length of the rest of the meta information.
    if data[128:132] != b"DICM" or data[132:138] != b"\x02\x00\x00\x00UL":
        raise ValueError("%s has no meta information group length" % path)
    start = 144 + int.from_bytes(data[140:144], "little")
    body = data[start:]
    if pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID == DEFLATED:
        body = zlib.decompress(body, -zlib.MAX_WBITS)
    return body


def without_padding(ds):
    """Data Set Trailing Padding (FFFC,FFFC) is no part of the data set's content."""
    if (0xFFFC, 0xFFFC) in ds:
        del ds[0xFFFC, 0xFFFC]
    return ds


def files_below(folder):
    return sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names)


def check(mode, stored_dir, reference_dir, received_dir):
    received = {}
    for path in files_below(received_dir):
        try:
            received[pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID] = path
        except Exception:
            pass  # an index or log file of the node
    bad = 0
    for stored in files_below(stored_dir):
        try:
            head = pydicom.dcmread(stored, stop_before_pixels=True)
        except Exception:
            continue  # the store's own databases
        if "SOPInstanceUID" not in head:
            continue
        head = pydicom.dcmread(stored, stop_before_pixels=True)
        syntax = head.file_meta.TransferSyntaxUID
        got = received.get(head.SOPInstanceUID)
        problem = None
        note = "ok (decoded)"
        if got is None:
            problem = "did not arrive"
        else:
            rx = pydicom.dcmread(got)
            rx_syntax = rx.file_meta.TransferSyntaxUID
            if rx_syntax == syntax:
                if dataset_bytes(got) == dataset_bytes(stored):
                    note = "ok (byte-equal)"
                elif mode in ("own", "kept"):
                    problem = "arrived in its own syntax with other data set bytes"
                elif without_padding(rx) == without_padding(pydicom.dcmread(stored)):
                    # A node that writes what it received anew may change lengths and padding.
                    note = "ok (same elements)"
                else:
                    problem = "arrived in its own syntax with other data set bytes"
            elif mode == "own":
                problem = "arrived as %s" % rx_syntax.name
            elif rx_syntax not in UNCOMPRESSED:
                problem = "arrived compressed in another syntax, %s" % rx_syntax.name
            else:
                ref = pydicom.dcmread(os.path.join(reference_dir, head.SOPInstanceUID + ".dcm"))
                lossy = head.get("LossyImageCompression", "") == "01" or syntax in LOSSY
                a, b = rx.pixel_array.astype(np.int64), ref.pixel_array.astype(np.int64)
                if a.shape != b.shape:
                    problem = "pixels of shape %s, not %s" % (a.shape, b.shape)
                elif np.abs(a - b).max() > (2 if lossy else 0):
                    problem = "pixels differ by up to %d" % np.abs(a - b).max()
                elif lossy and mode in ("sent", "kept") and (rx.get("LossyImageCompression") != "01" or
                                not rx.get("LossyImageCompressionMethod") or
                                not rx.get("LossyImageCompressionRatio")):
                    problem = "lost its lossy compression marks"
        print("%s-%s %s" % (head.get("Modality", "OT"), SHORT_NAMES.get(syntax, syntax), problem or note))
        bad += problem is not None
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]))
