// Thumbnails of DICOM images as bitmaps of the window layer.

#include <algorithm>
#include <cstring>
#include <vector>

#include "FrameGroups.h"
#include "SODcmFile.h"
#include "SODcmUtil.h"
#include "SOGdi.h"

// Returns null on a null path, a size outside 1-4096, a file that does not load, or a frame 0 that
// cannot be read; otherwise the caller owns the returned bitmap.
HGDIOBJ__* SODcmUtil::CreateBitmap(const char* path, int width, int height) {
  if (!path || width <= 0 || height <= 0 || width > 4096 || height > 4096) return nullptr;
  SODcmFile file;
  DcmImageInputData frame;
  if (!file.LoadFile(path, false) || !GetImageInputData(file.GetDataset(), frame, 0)) return nullptr;
  // Fit the image into the bitmap, keeping its aspect, centred on black.
  double scale = std::min(double(width) / frame.columns, double(height) / frame.rows);
  // Example: a 512x256 image in a 128x128 bitmap gives scale 0.25, so it is 128x64 and placed 32
  // rows down. The max(1, ...) keeps a very thin image at least one pixel wide.
  int fitWidth = std::max(1, int(frame.columns * scale)), fitHeight = std::max(1, int(frame.rows * scale));
  DcmImageInputData fitted;
  if (!ZoomImagePixelData(frame, fitted, fitWidth, fitHeight)) return nullptr;

  std::vector<unsigned char> bgra(size_t(width) * height * 4, 0);
  const int left = (width - fitWidth) / 2, top = (height - fitHeight) / 2;
  auto put = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    unsigned char* p = &bgra[(size_t(top + y) * width + left + x) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  };
  if (fitted.type == DCM_PIXEL_RGB24) {
    for (int y = 0; y < fitHeight; ++y)
      for (int x = 0; x < fitWidth; ++x) {
        const unsigned char* s = fitted.data.data + (size_t(y) * fitWidth + x) * 3;
        put(x, y, s[0], s[1], s[2]);
      }
  } else {
    // The window the viewer opens frame 0 with; none: the frame's own range.
    FrameValues values;
    ReadFrameValues(FrameGroups(*file.GetDataset(), 0), values);
    // Rows of the 8-bit buffer are padded to a multiple of four bytes, so a 130-wide image gets
    // stride 132; reads therefore index by stride, not fitWidth.
    const size_t stride = (size_t(fitWidth) + 3) & ~size_t(3);
    std::vector<unsigned char> grey(stride * fitHeight);
    if (!SetBitmapData8Bits(grey.data(), fitted, values.windowCenter, values.windowWidth, false, false))
      return nullptr;
    for (int y = 0; y < fitHeight; ++y)
      for (int x = 0; x < fitWidth; ++x) {
        unsigned char v = grey[y * stride + x];
        put(x, y, v, v, v);
      }
  }
  BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  // bgra is laid out top-down with four bytes per pixel, the same as the section, so a single copy
  // of width*height*4 bytes fills it.
  std::memcpy(bits, bgra.data(), bgra.size());
  return bitmap;
}
