/*
 * Moves the image pixel module between an SODcmImagePixel record and an SODcmDataset, by tag
 * numbers. Get reads every attribute into a local record and hands it over only when all of them
 * are present, so a failed read leaves the caller's record as it was. Set and the Create family
 * size the pixel data through NeededBytes first, then write the attributes through SetAttributes,
 * and only then the pixel value. The Create forms take only 8-bit records below the 32-bit length
 * limit, and the two adopting forms release the file or descriptor themselves when they refuse.
 */
#include "SODcmGetSet.h"

#include <unistd.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cstdio>
#include <string>

#include "SODcmDataset.h"

namespace {

// Indexed by SODcmPhotometric values, so the order must follow the enum; index 0 is never matched
// or written, because Get's loop starts at 1 and NeededBytes refuses 0.
const char* const kPhotometricNames[] = {"", "MONOCHROME1", "MONOCHROME2", "PALETTE COLOR",
                                         "RGB", "YBR_FULL", "YBR_FULL_422"};

}  // namespace

bool SODcmGetSet::Get(const SODcmDataset& dataset, SODcmImagePixel& pixel) {
  SODcmImagePixel read;
  std::string photometric;
  if (!dataset.GetUint16(0x00280002, read.samplesPerPixel) || !dataset.GetString(0x00280004, photometric) ||
      !dataset.GetUint16(0x00280010, read.rows) || !dataset.GetUint16(0x00280011, read.columns) ||
      !dataset.GetUint16(0x00280100, read.bitsAllocated) || !dataset.GetUint16(0x00280101, read.bitsStored) ||
      !dataset.GetUint16(0x00280102, read.highBit) || !dataset.GetUint16(0x00280103, read.pixelRepresentation))
    return false;
  // A name outside the table, such as "YBR_ICT", stays PHOTOMETRIC_UNKNOWN: Get still succeeds,
  // but Set and Create then refuse the record.
  read.photometric = PHOTOMETRIC_UNKNOWN;
  for (int i = 1; i <= PHOTOMETRIC_YBR_FULL_422; ++i)
    if (photometric == kPhotometricNames[i]) read.photometric = i;
  // Number of Frames is optional, and an absent one counts as a single frame.
  if (!dataset.GetInt32(0x00280008, read.numberOfFrames)) read.numberOfFrames = 1;
  const unsigned char* bytes = nullptr;
  unsigned long count = 0;
  if (!dataset.GetUint8Array(0x7FE00010, bytes, count)) return false;
  // The count is narrowed to 32 bits to fit SOData.
  read.pixelData = SOData<unsigned char>(const_cast<unsigned char*>(bytes), static_cast<uint32_t>(count));
  pixel = std::move(read);
  return true;
}

namespace {

// The bytes the record's pixel data need; 0 for a record the module cannot hold.
uint64_t NeededBytes(const SODcmImagePixel& pixel) {
  if (pixel.photometric <= PHOTOMETRIC_UNKNOWN || pixel.photometric > PHOTOMETRIC_YBR_FULL_422 ||
      (pixel.bitsAllocated != 8 && pixel.bitsAllocated != 16) || pixel.numberOfFrames < 1)
    return 0;
  // Each factor is widened to 64 bits before it is multiplied, e.g. 512 rows x 512 columns x 1
  // sample x 2 bytes x 3 frames = 1,572,864.
  return uint64_t(pixel.rows) * pixel.columns * pixel.samplesPerPixel * (pixel.bitsAllocated / 8) *
         uint64_t(pixel.numberOfFrames);
}

// Every attribute of the module but the pixel data.
bool SetAttributes(SODcmDataset& dataset, const SODcmImagePixel& pixel) {
  bool ok = dataset.SetUint16(0x00280002, pixel.samplesPerPixel) &&
            dataset.SetString(0x00280004, kPhotometricNames[pixel.photometric]) &&
            dataset.SetUint16(0x00280010, pixel.rows) && dataset.SetUint16(0x00280011, pixel.columns) &&
            dataset.SetUint16(0x00280100, pixel.bitsAllocated) && dataset.SetUint16(0x00280101, pixel.bitsStored) &&
            dataset.SetUint16(0x00280102, pixel.highBit) &&
            dataset.SetUint16(0x00280103, pixel.pixelRepresentation);
  // With more than one sample per pixel, Planar Configuration 0 is written: the samples of each
  // pixel are interleaved.
  if (ok && pixel.samplesPerPixel > 1) ok = dataset.SetUint16(0x00280006, 0);
  // A single frame leaves Number of Frames unwritten, which Get reads back as 1.
  if (ok && pixel.numberOfFrames > 1) ok = dataset.SetInt32(0x00280008, pixel.numberOfFrames);
  return ok;
}

}  // namespace

bool SODcmGetSet::Set(SODcmDataset& dataset, const SODcmImagePixel& pixel) {
  const uint64_t needed = NeededBytes(pixel);
  // Bytes past `needed` are ignored, since only `needed` bytes are written below.
  if (needed == 0 || !pixel.pixelData.data || pixel.pixelData.count < needed) return false;
  if (!SetAttributes(dataset, pixel)) return false;
  // 8-bit data go in as exactly `needed` bytes; 16-bit data go in as needed / 2 words.
  if (pixel.bitsAllocated == 8)
    return dataset.SetUint8Array(0x7FE00010, pixel.pixelData.data, static_cast<unsigned long>(needed));
  // Words are OW; their bytes are in the machine's (little-endian) order.
  return dataset.GetDcmItem()
      ->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixel.pixelData.data),
                                static_cast<unsigned long>(needed / 2))
      .good();
}

uint64_t SODcmGetSet::PaddedBytes(const SODcmImagePixel& pixel) {
  const uint64_t needed = NeededBytes(pixel);
  // Element lengths are 32-bit and even; 0xFFFFFFFF means undefined.
  if (needed == 0 || needed >= 0xFFFFFFFEull || pixel.bitsAllocated != 8) return 0;
  // An odd length gains one pad byte, e.g. 3 x 5 x 1 x 1 frame = 15 bytes becomes 16.
  return needed + needed % 2;
}

namespace {

// The module of an 8-bit record whose pixel bytes adopt makes the dataset's value; on the faults
// Create refuses, drop lets the bytes go and the result is false.
template <class Adopt, class Drop>
bool CreateAdopted(SODcmDataset& dataset, const SODcmImagePixel& pixel, Adopt adopt, Drop drop) {
  const uint64_t bytes = SODcmGetSet::PaddedBytes(pixel);
  // Exactly one of adopt and drop runs, so the file or descriptor is always either handed to the
  // dataset or released.
  if (bytes == 0 || !SetAttributes(dataset, pixel)) {
    drop();
    return false;
  }
  return adopt(static_cast<unsigned long>(bytes));
}

}  // namespace

bool SODcmGetSet::CreateFromFile(SODcmDataset& dataset, const SODcmImagePixel& pixel,
                                 const std::string& path) {
  return CreateAdopted(
      dataset, pixel, [&](unsigned long bytes) { return dataset.AdoptUint8File(0x7FE00010, path, bytes); },
      [&] { std::remove(path.c_str()); });
}

bool SODcmGetSet::CreateFromDescriptor(SODcmDataset& dataset, const SODcmImagePixel& pixel, int fd) {
  return CreateAdopted(
      dataset, pixel, [&](unsigned long bytes) { return dataset.AdoptUint8Descriptor(0x7FE00010, fd, bytes); },
      [&] { ::close(fd); });
}

unsigned char* SODcmGetSet::Create(SODcmDataset& dataset, const SODcmImagePixel& pixel) {
  const uint64_t needed = NeededBytes(pixel);
  // Element lengths are 32-bit and even; 0xFFFFFFFF means undefined.
  if (needed == 0 || needed >= 0xFFFFFFFEull || pixel.bitsAllocated != 8 || !SetAttributes(dataset, pixel))
    return nullptr;
  // Unlike PaddedBytes, this size is the unpadded `needed`.
  return dataset.CreateUint8Array(0x7FE00010, static_cast<unsigned long>(needed));
}
