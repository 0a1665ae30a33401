#pragma once

#include <memory>

#include "SOWin32.h"

namespace SOWin {
class DCPaintScope;
}

// One WM_PAINT through one painter: begins the paint, hands out the window's own context
// clipped to the given size and filled black there, and ends the paint at the end. The window
// layer keeps what a window paints in a backing image that is shown only once the paint is
// over, so the paint needs no buffer of its own (copying one to the window costs a full copy of
// the window's pixels every paint). All drawing goes through the one painter: a cell's dozen
// drawing calls would otherwise each open and close one.
class SOBufferedPaint {
 public:
  SOBufferedPaint(HWND hwnd, int width, int height);
  ~SOBufferedPaint();
  SOBufferedPaint(const SOBufferedPaint&) = delete;
  SOBufferedPaint& operator=(const SOBufferedPaint&) = delete;

  HDC dc() const { return hdc_; }

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
  HDC hdc_ = nullptr;
  std::unique_ptr<SOWin::DCPaintScope> scope_;
};

// A copy of the window less inset pixels on each side, rendered from the window tree (so it
// holds the window even when covered, hidden or offscreen); the caller owns it. Null when the
// window has no area.
HBITMAP CaptureWindowBitmap(HWND window, int inset);
// Puts the bitmap on the clipboard, which takes it; false (the bitmap freed) when the clipboard
// cannot be opened or refuses it.
bool CopyBitmapToClipboard(HBITMAP bitmap);
