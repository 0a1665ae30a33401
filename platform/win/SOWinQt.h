#pragma once

// Bridges between this layer's handles and Qt, for code that hosts Qt widgets (edit boxes,
// other toolkits' windows) inside our windows or draws with QPainter directly.

#include "OrvantaWinExport.h"
#include "SOGdi.h"

class QWidget;
class QImage;
class QString;
class QPaintDevice;
class QPoint;
class QPainter;

namespace SOWin {

// The widget behind a window; null for an invalid handle.
ORVANTAWIN_EXPORT QWidget* WidgetOf(HWND hwnd);
// The window a widget belongs to (the widget itself or its nearest ancestor that is one).
ORVANTAWIN_EXPORT HWND HwndOf(QWidget* widget);
// Makes a foreign widget usable as a parent or owner handle. The handle lives until the widget
// is destroyed; messages sent to it go to DefWindowProcW.
ORVANTAWIN_EXPORT HWND WrapWidget(QWidget* widget);

// For a window whose WM_PAINT paints every pixel of its paint's region from the window's state
// alone, inside that region only and without reading the window's DC back: when Qt asks it to
// paint no more than it invalidated, it paints straight into Qt's picture of the window, sparing
// a copy of its own picture per paint, which is painted again when something reads it.
ORVANTAWIN_EXPORT void PaintStraight(HWND hwnd);

// The paint target of a DC (a bitmap's or window's image, or a printer) and its viewport origin.
// Null for an invalid DC or a memory DC without a bitmap.
ORVANTAWIN_EXPORT QPaintDevice* PaintDeviceOf(HDC hdc);
QPoint ViewportOrigin(HDC hdc);
// One painter for everything drawn on a DC while the scope lives: GDI and GDI+ calls on the
// DC draw through it (each with the DC's own origin and clip, inside the clip the painter has
// then), and code drawing with Qt paints with Painter(), keeping to the clip it finds there.
// It starts with the DC's origin and clip applied. A scope opened while another is open on the
// same DC shares its painter, saved on entry and restored on exit. The painter is null when the
// DC has nothing to paint on.
// Bitmaps selected into the DC meanwhile are not painted until the outermost scope closes.
class ORVANTAWIN_EXPORT DCPaintScope {
 public:
  explicit DCPaintScope(HDC hdc);
  ~DCPaintScope();
  DCPaintScope(const DCPaintScope&) = delete;
  DCPaintScope& operator=(const DCPaintScope&) = delete;

  QPainter* Painter() const;
  // True for the scope that opened the painter.
  bool IsOutermost() const { return outermost_; }

 private:
  HDC hdc_ = nullptr;
  QPainter* painter_ = nullptr;
  bool outermost_ = false;
};

// How many of this layer's drawing calls have painted on a DC so far (one may count although
// it changed no pixel); 0 for an invalid DC. Equal counts taken before and after some drawing
// code say that it painted nothing there.
ORVANTAWIN_EXPORT unsigned long PaintCount(HDC hdc);

// The image of a bitmap (32-bit); null for another handle.
ORVANTAWIN_EXPORT QImage* ImageOf(HBITMAP bitmap);
// A new bitmap (owned by the caller, freed with DeleteObject) holding a copy of image.
ORVANTAWIN_EXPORT HBITMAP BitmapFromImage(const QImage& image);

// A Qt key's virtual-key code, and a virtual key's Qt key; 0 for a key this layer does not
// translate.
int VirtualKeyOf(int key);
ORVANTAWIN_EXPORT int QtKeyOf(UINT vk);

// The image in a file, as QImage reads it; null when it does not read. A PNG is decoded
// without Qt loading its image plug-ins first.
ORVANTAWIN_EXPORT QImage ReadImageFile(const QString& path);

}  // namespace SOWin
