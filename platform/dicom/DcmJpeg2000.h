#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "OrvantaDicomExport.h"

class DcmPixelData;

// One JPEG 2000 frame (raw codestream or JP2 file) decoded with OpenJPEG.
struct DcmJ2KImage {
  int width = 0;
  int height = 0;
  int components = 0;
  int precision = 0;
  bool isSigned = false;
  std::vector<int32_t> samples;  // component-interleaved, width x height x components
};

// The image a codestream declares (its SIZ segment), read without decoding anything.
struct DcmJ2KSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 0;
  uint64_t tiles = 0;
};
// False when no well-formed SIZ segment opens the codestream (or the JP2 file's codestream box),
// or when its components differ in size.
ORVANTADICOM_EXPORT bool ReadJpeg2000Size(const uint8_t* data, size_t size, DcmJ2KSize& out);

// Decodes a frame of `width` x `height` pixels of `components` samples. The codestream's own
// header is read first: one declaring another image is refused before the decoder allocates
// anything. False too when the data cannot be decoded.
bool DecodeJpeg2000(const uint8_t* data, size_t size, int width, int height, int components, DcmJ2KImage& image);

// The compressed bytes of one JPEG 2000 frame of encapsulated pixel data: one fragment per frame,
// all fragments when there is one frame, or (otherwise) fragments grouped at each codestream start.
bool Jpeg2000FrameBytes(DcmPixelData* pixels, unsigned long frame, unsigned long frames,
                        std::vector<uint8_t>& out);

// Whether the transfer syntax is one of JPEG 2000's, which OpenJPEG decodes (the toolkit does not).
bool IsJpeg2000(E_TransferSyntax xfer);
