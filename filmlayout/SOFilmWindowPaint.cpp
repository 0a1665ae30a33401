#include "SOFilmWindowPaint.h"

#include "SOGdi.h"
#include "SOGdiPlus.h"

namespace {

// Draws area of a window's client through a memory bitmap of the area's size, then copies it
// to the window in one blit.
void DrawThroughBuffer(HDC hdc, const RECT& area, const RECT& client, const PaintDraw& draw) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (!hdc || width <= 0 || height <= 0) return;
  HDC memory = CreateCompatibleDC(hdc);
  HBITMAP bitmap = CreateCompatibleBitmap(hdc, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  SetViewportOrgEx(memory, -area.left, -area.top, nullptr);
  draw(memory, client);
  SetViewportOrgEx(memory, 0, 0, nullptr);
  BitBlt(hdc, area.left, area.top, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace

void PaintBuffered(HWND hwnd, const PaintDraw& draw) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  // Only what needs painting is buffered: a page turn repaints the page counter of a large
  // window, not the whole window.
  RECT area{};
  if (!IntersectRect(&area, &ps.rcPaint, &client)) area = client;
  DrawThroughBuffer(hdc, area, client, draw);
  EndPaint(hwnd, &ps);
}

void PaintFlat(HWND hwnd, unsigned long argb) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  // The context clips to the region asked for; rcPaint only bounds it.
  if (hdc) FillArgb(hdc, ps.rcPaint, argb);
  EndPaint(hwnd, &ps);
}

void PaintFlatUnder(HWND hwnd, unsigned long argb, const RECT& part, const PaintDraw& draw) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  if (hdc) {
    FillArgb(hdc, ps.rcPaint, argb);
    RECT area{};
    if (IntersectRect(&area, &part, &ps.rcPaint))
      DrawThroughBuffer(hdc, area, client, [&](HDC memory, const RECT& whole) {
        FillArgb(memory, area, argb);
        draw(memory, whole);
      });
  }
  EndPaint(hwnd, &ps);
}

void FillArgb(HDC hdc, const RECT& rect, unsigned long argb) {
  Gdiplus::Graphics graphics(hdc);
  Gdiplus::SolidBrush brush{Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb))};
  graphics.FillRectangle(&brush, static_cast<INT>(rect.left), static_cast<INT>(rect.top),
                         static_cast<INT>(rect.right - rect.left), static_cast<INT>(rect.bottom - rect.top));
}
