// Bringing a stored object's pixel data to the uncompressed form, for a node that takes no
// compressed syntax: the toolkit's codecs for JPEG, JPEG-LS and RLE, OpenJPEG for JPEG 2000.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "DcmInternal.h"
#include "DcmJpeg2000.h"

namespace {

// The standard's defined term of the compression a lossy syntax applies; empty when unknown.
const char* LossyMethod(E_TransferSyntax xfer) {
  switch (xfer) {
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess2_4:
      return "ISO_10918_1";
    case EXS_JPEGLSLossy:
      return "ISO_14495_1";
    case EXS_JPEG2000:
      return "ISO_15444_1";
    case EXS_JPEG2000Multicomponent:
      return "ISO_15444_2";
    default:
      return "";
  }
}

// The items that hold pixel data: the data set itself and those inside its sequences (an icon
// image's item), in the order they lie.
void PixelDataHolders(DcmItem& item, std::vector<DcmItem*>& out) {
  if (item.tagExists(DCM_PixelData)) out.push_back(&item);
  for (unsigned long i = 0; i < item.card(); ++i) {
    auto* sequence = dynamic_cast<DcmSequenceOfItems*>(item.getElement(i));
    for (unsigned long k = 0; sequence && k < sequence->card(); ++k)
      if (DcmItem* inner = sequence->getItem(k)) PixelDataHolders(*inner, out);
  }
}

// Whether the pixel data's current form is compressed (an encapsulated transfer syntax).
bool StillCompressed(DcmPixelData* pixels) {
  E_TransferSyntax current = EXS_Unknown;
  const DcmRepresentationParameter* parameter = nullptr;
  pixels->getCurrentRepresentationKey(current, parameter);
  return DcmXfer(current).isEncapsulated();
}

Uint16 Value(DcmItem& ds, const DcmTagKey& tag, Uint16 otherwise) {
  Uint16 v = otherwise;
  return ds.findAndGetUint16(tag, v).good() ? v : otherwise;
}

// The pixel data of one item (the data set, or an icon image's item) decoded in place.
bool DecodeJpeg2000Frames(DcmItem& ds, std::string& reason) {
  DcmElement* element = nullptr;
  if (ds.findAndGetElement(DCM_PixelData, element).bad() || !element) return true;
  auto* pixels = dynamic_cast<DcmPixelData*>(element);
  if (pixels && !StillCompressed(pixels)) return true;
  const Uint16 rows = Value(ds, DCM_Rows, 0), columns = Value(ds, DCM_Columns, 0);
  const Uint16 samples = Value(ds, DCM_SamplesPerPixel, 1), bits = Value(ds, DCM_BitsAllocated, 0);
  Sint32 frames = 1;
  if (ds.findAndGetSint32(DCM_NumberOfFrames, frames).bad()) frames = 1;
  if (!pixels || rows == 0 || columns == 0 || (samples != 1 && samples != 3) || (bits != 8 && bits != 16) ||
      frames < 1) {
    reason = "its JPEG 2000 image attributes are not ones this system decodes";
    return false;
  }
  const uint64_t frameSamples = uint64_t(rows) * columns * samples;
  const uint64_t bytes = frameSamples * uint64_t(frames) * (bits / 8);
  // One uncompressed pixel data element holds less than 4 GB.
  if (bytes >= 0xFFFFFFF0u) {
    reason = "its pixel data is too large to send uncompressed";
    return false;
  }
  const uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
  std::vector<Uint8> out8;
  std::vector<Uint16> out16;
  if (bits == 8)
    out8.resize(size_t(bytes) + (bytes & 1));
  else
    out16.resize(size_t(frameSamples * uint64_t(frames)));
  std::vector<uint8_t> codestream;
  for (Sint32 frame = 0; frame < frames; ++frame) {
    DcmJ2KImage image;
    if (!Jpeg2000FrameBytes(pixels, unsigned(frame), unsigned(frames), codestream) ||
        !DecodeJpeg2000(codestream.data(), codestream.size(), columns, rows, samples, image)) {
      reason = "frame " + std::to_string(frame + 1) + " of its JPEG 2000 data cannot be decoded";
      return false;
    }
    const size_t base = size_t(frameSamples) * size_t(frame);
    for (size_t i = 0; i < frameSamples; ++i) {
      const uint32_t v = static_cast<uint32_t>(image.samples[i]) & mask;
      if (bits == 8)
        out8[base + i] = static_cast<Uint8>(v);
      else
        out16[base + i] = static_cast<Uint16>(v);
    }
  }
  OFString photometric;
  ds.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  // The decoder undoes the codestream's colour transform and hands back interleaved samples.
  if (photometric == "YBR_RCT" || photometric == "YBR_ICT")
    ds.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
  if (samples == 3) ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
  // A new pixel data element: the encapsulated one goes with every representation it had.
  const OFCondition put = bits == 8
                              ? ds.putAndInsertUint8Array(DCM_PixelData, out8.data(), Uint32(out8.size()))
                              : ds.putAndInsertUint16Array(DCM_PixelData, out16.data(), Uint32(out16.size()));
  if (put.bad()) {
    reason = std::string("its decoded pixels cannot be kept: ") + put.text();
    return false;
  }
  return true;
}

// A lossy object stays marked lossy when it travels uncompressed, with how it was compressed.
void KeepLossyMarks(DcmDataset& ds, E_TransferSyntax xfer, uint64_t compressedBytes) {
  OFString said;
  ds.findAndGetOFString(DCM_LossyImageCompression, said);
  // A lossy syntax may still carry data its writer says is lossless (JPEG 2000, near-lossless
  // JPEG-LS with no error allowed).
  if (said != "01" && (said == "00" || !DcmXfer(xfer).isLossy())) return;
  ds.putAndInsertString(DCM_LossyImageCompression, "01");
  OFString value;
  if (ds.findAndGetOFString(DCM_LossyImageCompressionMethod, value).bad() || value.empty()) {
    if (*LossyMethod(xfer)) ds.putAndInsertString(DCM_LossyImageCompressionMethod, LossyMethod(xfer));
  }
  if ((ds.findAndGetOFString(DCM_LossyImageCompressionRatio, value).bad() || value.empty()) &&
      compressedBytes > 0) {
    DcmElement* element = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, element).good() && element && element->getLength() > 0) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.3f", double(element->getLength()) / double(compressedBytes));
      ds.putAndInsertString(DCM_LossyImageCompressionRatio, ratio);
    }
  }
}

}  // namespace

bool DecompressForSending(DcmDataset& ds, E_TransferSyntax xfer, std::string& reason) {
  if (!DcmXfer(xfer).isEncapsulated()) return true;
  try {
    DcmElement* element = nullptr;
    uint64_t compressed = 0;
    if (ds.findAndGetElement(DCM_PixelData, element).good() && element) {
      if (auto* pixels = dynamic_cast<DcmPixelData*>(element)) compressed = pixels->getLength(xfer);
    }
    if (IsJpeg2000(xfer)) {
      // The image and every item that holds pixel data of its own (an icon image), which the
      // same syntax compresses.
      std::vector<DcmItem*> holders;
      PixelDataHolders(ds, holders);
      for (DcmItem* item : holders) {
        std::string why;
        if (!DecodeJpeg2000Frames(*item, why)) {
          reason = item == &ds ? why : "its icon image: " + why;
          return false;
        }
      }
    } else {
      RegisterDcmCodecs();
      const OFCondition cond = ds.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
      if (cond.bad() || !ds.canWriteXfer(EXS_LittleEndianExplicit)) {
        reason = std::string("its ") + DcmXfer(xfer).getXferName() + " data cannot be decoded" +
                 (cond.bad() ? std::string(": ") + cond.text() : std::string());
        return false;
      }
    }
    KeepLossyMarks(ds, xfer, compressed);
    return true;
  } catch (const std::bad_alloc&) {
    reason = "there is not enough memory to decode it";
    return false;
  }
}
