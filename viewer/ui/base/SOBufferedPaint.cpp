/*
 * Wraps one WM_PAINT so a window draws straight into its own paint context, and copies a window's
 * pixels into a bitmap that can go to the clipboard. The constructor begins the paint, clips to
 * and blacks the asked area, then opens the painter scope; the destructor closes that scope before
 * ending the paint. CaptureWindowBitmap hands its bitmap to the caller, and CopyBitmapToClipboard
 * then takes that ownership, freeing the bitmap on any failure.
 */
#include "SOBufferedPaint.h"

#include <algorithm>

#include "SOGdi.h"
#include "SOGdiPlus.h"
#include "SOWinQt.h"

SOBufferedPaint::SOBufferedPaint(HWND hwnd, int width, int height) : hwnd_(hwnd) {
  // A zero or negative size still clips to and fills a single pixel.
  width = std::max(1, width);
  height = std::max(1, height);
  hdc_ = ::BeginPaint(hwnd_, &ps_);
  // Nothing is drawn past the size asked for, as nothing was past a bitmap of that size.
  ::IntersectClipRect(hdc_, 0, 0, width, height);
  scope_ = std::make_unique<SOWin::DCPaintScope>(hdc_);
  Gdiplus::Graphics g(hdc_);
  Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
  g.FillRectangle(&black, 0, 0, width, height);
}

SOBufferedPaint::~SOBufferedPaint() {
  // The painter ends before the paint does.
  scope_.reset();
  ::EndPaint(hwnd_, &ps_);
}

HBITMAP CaptureWindowBitmap(HWND window, int inset) {
  RECT r{};
  if (!window || !::GetWindowRect(window, &r)) return nullptr;
  const int w = r.right - r.left - 2 * inset;
  const int h = r.bottom - r.top - 2 * inset;
  if (w <= 0 || h <= 0) return nullptr;
  HBITMAP whole = SOWin::CaptureWindow(window);
  // With no inset the capture already is the answer and goes back as is; otherwise it is cut down
  // and freed.
  if (!whole || inset == 0) return whole;
  HDC screen = ::GetDC(nullptr);
  HDC from = ::CreateCompatibleDC(screen);
  HDC to = ::CreateCompatibleDC(screen);
  HBITMAP part = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ oldFrom = ::SelectObject(from, whole);
  HGDIOBJ oldTo = ::SelectObject(to, part);
  ::BitBlt(to, 0, 0, w, h, from, inset, inset, SRCCOPY);
  ::SelectObject(from, oldFrom);
  ::SelectObject(to, oldTo);
  ::DeleteDC(from);
  ::DeleteDC(to);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(whole);
  return part;
}

bool CopyBitmapToClipboard(HBITMAP bitmap) {
  if (!bitmap) return false;
  if (!::OpenClipboard(nullptr)) {
    ::DeleteObject(bitmap);
    return false;
  }
  ::EmptyClipboard();
  const bool placed = ::SetClipboardData(CF_BITMAP, bitmap) != nullptr;
  ::CloseClipboard();
  // Once SetClipboardData succeeds the clipboard owns the bitmap, so it is freed here only when
  // placing failed.
  if (!placed) ::DeleteObject(bitmap);
  return placed;
}
