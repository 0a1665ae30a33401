// GDI drawing: blits, colours and modes, shapes and text.

#include <QFontMetricsF>
#include <algorithm>

#include "SOGdi.h"
#include "SOWinPrivate.h"

namespace sowin {
namespace {

// Turns the exclusive right and bottom edges into a width and height, so RECT{10,20,30,25} becomes
// a 20x5 QRect at (10,20).
QRect ToQRect(const RECT& r) {
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// A null pen or PS_NULL gives no outline, and widths below 1 become 1. Flat caps make lines end at
// their points instead of running half a pen width past them.
QPen GdiPen(const PenObj* pen) {
  if (!pen || pen->style == PS_NULL) return Qt::NoPen;
  QPen p(FromColorRef(pen->color), std::max(pen->width, 1));
  p.setCapStyle(Qt::FlatCap);
  switch (pen->style) {
    case PS_DASH:
      p.setStyle(Qt::DashLine);
      break;
    case PS_DOT:
      p.setStyle(Qt::DotLine);
      break;
    case PS_DASHDOT:
      p.setStyle(Qt::DashDotLine);
      break;
    case PS_DASHDOTDOT:
      p.setStyle(Qt::DashDotDotLine);
      break;
    default:
      break;
  }
  return p;
}

// A null or hollow brush leaves shapes unfilled.
QBrush GdiBrush(const BrushObj* brush) {
  if (!brush || brush->hollow) return Qt::NoBrush;
  return QBrush(FromColorRef(brush->color));
}

// Shapes in GDI cover right-1/bottom-1; QPainter's filled path with a pen adds a pixel.
QRectF ShapeRect(int l, int t, int r, int b, const QPen& pen) {
  // A stroke is centred on its path, so each edge moves in by half a pixel. For (0,0,10,10) the
  // path runs from 0.5 to 9.5, and a 1-pixel stroke then covers pixels 0 through 9. A shape with
  // no pen keeps its full edges, since a fill of 0..10 already covers pixels 0 through 9.
  const qreal inset = pen.style() == Qt::NoPen ? 0.0 : 0.5;
  return QRectF(l + inset, t + inset, r - l - 2 * inset, b - t - 2 * inset);
}

// Text layout shared by DrawTextW and its DT_CALCRECT form.
struct TextJob {
  QString text;
  int flags = 0;
  bool singleLine = false;
  bool ellipsis = false;
};

// Line breaks are normalised to '\n' first, so the single-line case can turn every break into a
// space.
TextJob MakeTextJob(LPCWSTR text, int count, UINT format) {
  TextJob job;
  job.text = NormaliseBreaks(ToQString(text, count));
  job.singleLine = format & DT_SINGLELINE;
  if (job.singleLine) job.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // DT_CENTER wins when both DT_CENTER and DT_RIGHT are set, and left alignment is used when
  // neither is.
  job.flags = (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  // Vertical alignment is honoured only for single-line text, and DT_VCENTER wins over DT_BOTTOM.
  // Multi-line text always starts at the top.
  if (job.singleLine && (format & DT_VCENTER))
    job.flags |= Qt::AlignVCenter;
  else if (job.singleLine && (format & DT_BOTTOM))
    job.flags |= Qt::AlignBottom;
  else
    job.flags |= Qt::AlignTop;
  if ((format & DT_WORDBREAK) && !job.singleLine) job.flags |= Qt::TextWordWrap;
  // Without DT_NOPREFIX, '&' marks a mnemonic: "&File" shows as "File", and "&&" shows as one
  // ampersand.
  if (!(format & DT_NOPREFIX)) job.flags |= Qt::TextShowMnemonic;
  if (format & DT_EXPANDTABS) job.flags |= Qt::TextExpandTabs;
  job.ellipsis = format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
  return job;
}

}  // namespace
}  // namespace sowin

using namespace sowin;

// ---- Blits --------------------------------------------------------------------------------

BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  // The fill operations below never read src, which is why PatBlt can pass a null source DC.
  DCObj* d = LookupDC(dest);
  if (!d) return FALSE;
  // CAPTUREBLT is masked off so that it never sends an otherwise valid rop to the failing default
  // case.
  rop &= ~CAPTUREBLT;
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
    DCPainter p(d);
    if (!p.Active()) return FALSE;
    // Source composition replaces each pixel, alpha included, instead of blending over it. PATCOPY
    // takes the colour of the DC's selected brush.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    const QColor c = rop == BLACKNESS   ? QColor(Qt::black)
                     : rop == WHITENESS ? QColor(Qt::white)
                                        : FromColorRef(d->state.brush->color);
    p->fillRect(QRect(xDest, yDest, wDest, hDest), c);
    return TRUE;
  }
  DCObj* s = LookupDC(src);
  // A window's DC reads what the window shows, children included, as the screen would
  // (but also when the window is hidden or covered).
  QImage tree;
  if (s && s->kind == DCObj::Kind::Window) tree = RenderTree(s->hwnd);
  // A rendered window tree is used first. Otherwise the source DC's own image is used, and a null
  // or unknown src fails here.
  QImage* srcImage = !tree.isNull() ? &tree : s ? TargetImage(s) : nullptr;
  if (!srcImage) return FALSE;
  // Adds the source DC's origin to move the rectangle into image coordinates.
  QRect srcRect(xSrc + s->state.origin.x(), ySrc + s->state.origin.y(), wSrc, hSrc);
  // A bottom-up bitmap stores its first row at the bottom of the image, so it always goes through
  // the flipping copy below.
  const bool bottomUp = s->kind == DCObj::Kind::Memory && s->bitmap && s->bitmap->bottomUp;
  // A plain blit from another image, inside its bounds, draws straight from it: a double-buffered
  // paint does this every frame, and copying the buffer out first costs as much again.
  const QImage* destImage = d->kind == DCObj::Kind::Printer ? nullptr : TargetImage(d);
  // Drawing straight from the source also needs all sizes positive, so no flip is needed. It needs
  // separate pixel buffers too, because reading from pixels that are being overwritten would smear
  // the copy. A printer destination has no image to compare against.
  const bool direct = !bottomUp && wSrc > 0 && hSrc > 0 && wDest > 0 && hDest > 0 &&
                      srcImage->rect().contains(srcRect) &&
                      (!destImage || destImage->constBits() != srcImage->constBits());
  QImage part;
  if (!direct) {
    // Take the source rectangle out first: source and destination may be the same image.
    part = srcImage->copy(srcRect.normalized());
    // Rows of a bottom-up source count from the bottom. In a 100-row image, srcRect y 10 with
    // height 20 copies rows 70..89 and flips them, so the first row of part is image row 89.
    if (bottomUp) {
      const int h = srcImage->height();
      part = srcImage
                 ->copy(QRect(srcRect.x(), h - srcRect.y() - srcRect.height(), srcRect.width(),
                              srcRect.height()))
                 .mirrored();
    }
    // Flips horizontally when exactly one of wSrc and wDest is negative, and likewise for heights;
    // two negatives cancel out.
    part = part.mirrored((wSrc < 0) != (wDest < 0), (hSrc < 0) != (hDest < 0));
    // part now holds the whole source region, so the source rectangle is reset to cover it.
    srcRect = part.rect();
  }
  DCPainter p(d);
  if (!p.Active()) return FALSE;
  // The four binary operations use Qt's RasterOp modes, which combine colour bits. Any other rop
  // returns FALSE before anything is drawn.
  switch (rop) {
    case SRCCOPY:
      p->setCompositionMode(QPainter::CompositionMode_Source);
      break;
    case SRCAND:
      p->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
      break;
    case SRCPAINT:
      p->setCompositionMode(QPainter::RasterOp_SourceOrDestination);
      break;
    case SRCINVERT:
      p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      break;
    case NOTSRCCOPY:
      p->setCompositionMode(QPainter::RasterOp_NotSource);
      break;
    default:
      return FALSE;
  }
  p->setRenderHint(QPainter::SmoothPixmapTransform, d->state.stretchMode == STRETCH_HALFTONE);
  // A negative destination size is drawn at its absolute size, shifted left or up by that amount.
  // xDest 50 with wDest -20 covers x 30..49, and the mirroring was already done on part.
  p->drawImage(QRect(QPoint(xDest, yDest), QSize(std::abs(wDest), std::abs(hDest)))
                   .translated(wDest < 0 ? wDest : 0, hDest < 0 ? hDest : 0),
               direct ? *srcImage : part, srcRect);
  return TRUE;
}

// A same-size StretchBlt, so it follows the same raster-operation and negative-size rules.
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  return StretchBlt(dest, x, y, cx, cy, src, x1, y1, cx, cy, rop);
}

int SetStretchBltMode(HDC hdc, int mode) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return 0;
  const int old = dc->state.stretchMode;
  dc->state.stretchMode = mode;
  return old;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  return StretchBlt(hdc, x, y, w, h, nullptr, 0, 0, w, h, rop);
}

// ---- Colours and modes --------------------------------------------------------------------

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return CLR_INVALID;
  // std::exchange stores the new colour and returns the old one.
  return std::exchange(dc->state.textColor, color);
}
COLORREF GetTextColor(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  return dc ? dc->state.textColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->state.bkColor, color);
}
COLORREF GetBkColor(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  return dc ? dc->state.bkColor : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  DCObj* dc = LookupDC(hdc);
  // An unsupported mode is rejected before the state changes, so the previous mode stays in
  // effect.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->state.bkMode, mode);
}
int GetBkMode(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  return dc ? dc->state.bkMode : 0;
}

// ---- Shapes -------------------------------------------------------------------------------

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  DCObj* dc = LookupDC(hdc);
  auto* b = Lookup<BrushObj>(brush, GdiObject::Kind::Brush);
  // Returns 0 for an unknown DC, a null rect or a handle that is not a brush.
  if (!dc || !rect || !b) return 0;
  DCPainter p(dc);
  if (!p.Active()) return 0;
  // A hollow brush paints nothing but still returns success.
  if (!b->hollow) p->fillRect(ToQRect(*rect), FromColorRef(b->color));
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  DCObj* dc = LookupDC(hdc);
  auto* b = Lookup<BrushObj>(brush, GdiObject::Kind::Brush);
  if (!dc || !rect || !b) return 0;
  DCPainter p(dc);
  if (!p.Active()) return 0;
  const QRect r = ToQRect(*rect);
  // An empty or inverted rectangle draws nothing and still returns 1.
  if (b->hollow || r.isEmpty()) return 1;
  const QColor c = FromColorRef(b->color);
  // Draws four one-pixel strips. QRect::right() and bottom() are the last pixels inside, so
  // RECT{0,0,10,5} puts the edges on columns 0 and 9 and on rows 0 and 4.
  p->fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
  p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
  p->fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
  p->fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
  return 1;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = POINT{dc->state.pos.x(), dc->state.pos.y()};
  dc->state.pos = QPoint(x, y);
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  {
    DCPainter p(dc);
    if (!p.Active()) return FALSE;
    p->setPen(GdiPen(dc->state.pen));
    // GDI leaves out the end point.
    const QPointF a = dc->state.pos, b(x, y);
    const QPointF d = b - a;
    const qreal len = std::hypot(d.x(), d.y());
    if (len > 0) p->drawLine(a, p->pen().widthF() <= 1.0 ? b - d / len : b);
  }
  // The position moves even for a zero-length line, but not when the painter could not start.
  dc->state.pos = QPoint(x, y);
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  DCObj* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  // Each segment goes through LineTo, which moves the current position, so the position is saved
  // and restored around the loop. LineTo leaves out each end point, so a shared corner is drawn
  // only once, as the start of the next segment.
  const QPoint saved = dc->state.pos;
  dc->state.pos = QPoint(points[0].x, points[0].y);
  for (int i = 1; i < count; ++i) LineTo(hdc, points[i].x, points[i].y);
  dc->state.pos = saved;
  return TRUE;
}

// Outlines with the DC's pen and fills with its brush, as the GDI shape calls do.
template <class Draw>
BOOL DrawShape(HDC hdc, Draw draw) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  DCPainter p(dc);
  if (!p.Active()) return FALSE;
  const QPen pen = GdiPen(dc->state.pen);
  p->setPen(pen);
  p->setBrush(GdiBrush(dc->state.brush));
  draw(*p, pen);
  return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  return DrawShape(hdc, [&](QPainter& p, const QPen&) {
    QPolygonF poly;
    // The half-pixel offset puts each vertex on a pixel centre, so a 1-pixel outline covers whole
    // pixels.
    for (int i = 0; i < count; ++i) poly << QPointF(points[i].x + 0.5, points[i].y + 0.5);
    p.drawPolygon(poly);
  });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return DrawShape(hdc, [&](QPainter& p, const QPen& pen) { p.drawRect(ShapeRect(left, top, right, bottom, pen)); });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return DrawShape(hdc,
                   [&](QPainter& p, const QPen& pen) { p.drawEllipse(ShapeRect(left, top, right, bottom, pen)); });
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  return DrawShape(hdc, [&](QPainter& p, const QPen& pen) {
    // Qt takes corner radii, so the corner width and height given to RoundRect are halved.
    p.drawRoundedRect(ShapeRect(left, top, right, bottom, pen), width / 2.0, height / 2.0);
  });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return CLR_INVALID;
  DCPainter p(dc);
  if (!p.Active()) return CLR_INVALID;
  // Source composition writes the colour as it is, replacing the alpha as well instead of
  // blending.
  p->setCompositionMode(QPainter::CompositionMode_Source);
  p->fillRect(QRect(x, y, 1, 1), FromColorRef(color));
  return color;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DCObj* dc = LookupDC(hdc);
  QImage* img = dc ? TargetImage(dc) : nullptr;
  if (!img) return CLR_INVALID;
  // Converts to image coordinates by adding the origin. For a bottom-up bitmap, rows are then
  // counted from the bottom, so y 0 in a 100-row image reads row 99.
  x += dc->state.origin.x();
  y += dc->state.origin.y();
  if (dc->kind == DCObj::Kind::Memory && dc->bitmap && dc->bitmap->bottomUp) y = img->height() - 1 - y;
  if (!img->valid(x, y)) return CLR_INVALID;
  const QRgb c = img->pixel(x, y);
  // Alpha is dropped, and red is returned in the low byte.
  return RGB(qRed(c), qGreen(c), qBlue(c));
}

// ---- Text ---------------------------------------------------------------------------------

int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !text || !rect) return 0;
  const TextJob job = MakeTextJob(text, count, format);
  // With no font selected, Qt's default font is used; the other text calls do the same.
  const QFont font = dc->state.font ? dc->state.font->font : QFont();
  const QFontMetricsF fm(font);
  const QRectF box(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  QString shown = job.text;
  // Each line is elided on its own, at the right end only, to the rectangle width. Mnemonic
  // ampersands are left out of the measurement.
  if (job.ellipsis) {
    QStringList lines = shown.split(QLatin1Char('\n'));
    for (QString& line : lines)
      line = fm.elidedText(line, Qt::ElideRight, box.width(), job.flags & Qt::TextShowMnemonic);
    shown = lines.join(QLatin1Char('\n'));
  }
  // For DT_CALCRECT the layout area is made practically unbounded (1e6) so the text's natural size
  // can be measured. The width stays fixed only with word wrap, so wrapped text grows downward.
  const QRectF layout =
      (format & DT_CALCRECT)
          ? QRectF(box.left(), box.top(), (job.flags & Qt::TextWordWrap) ? box.width() : 1e6, 1e6)
          : box;
  const QRectF bounds = fm.boundingRect(layout, job.flags, shown);
  if (format & DT_CALCRECT) {
    // Only right and bottom change. Bounds of 83.2 x 15.6 at left 10 and top 20 give right 94 and
    // bottom 36, and the call returns 16.
    rect->right = rect->left + static_cast<LONG>(std::ceil(bounds.width()));
    rect->bottom = rect->top + static_cast<LONG>(std::ceil(bounds.height()));
    return static_cast<int>(std::ceil(bounds.height()));
  }
  DCPainter p(dc);
  if (!p.Active()) return 0;
  // The clip is intersected with the DC's existing clip, so any clip region already set still
  // applies.
  if (!(format & DT_NOCLIP)) p->setClipRect(box, Qt::IntersectClip);
  // The opaque background covers only the laid-out text bounds, not the whole rectangle.
  if (dc->state.bkMode == OPAQUE) p->fillRect(bounds, FromColorRef(dc->state.bkColor));
  p->setFont(font);
  p->setPen(FromColorRef(dc->state.textColor));
  p->drawText(box, job.flags, shown);
  return static_cast<int>(std::ceil(bounds.height()));
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !text) return FALSE;
  const QString s = ToQString(text, count);
  const QFont font = dc->state.font ? dc->state.font->font : QFont();
  const QFontMetricsF fm(font);
  DCPainter p(dc);
  if (!p.Active()) return FALSE;
  if (dc->state.bkMode == OPAQUE)
    p->fillRect(QRectF(x, y, fm.horizontalAdvance(s), fm.height()), FromColorRef(dc->state.bkColor));
  p->setFont(font);
  p->setPen(FromColorRef(dc->state.textColor));
  // Qt places text by its baseline, so the ascent is added to make y the top of the text.
  p->drawText(QPointF(x, y + fm.ascent()), s);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !text || !size) return FALSE;
  const QFontMetricsF fm(dc->state.font ? dc->state.font->font : QFont());
  size->cx = static_cast<LONG>(std::ceil(fm.horizontalAdvance(ToQString(text, count))));
  size->cy = static_cast<LONG>(std::ceil(fm.height()));
  return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !tm) return FALSE;
  const QFont font = dc->state.font ? dc->state.font->font : QFont();
  // Uses integer metrics, unlike the other text calls, because every TEXTMETRICW field is a whole
  // number.
  const QFontMetrics fm(font);
  tm->tmAscent = fm.ascent();
  tm->tmDescent = fm.descent();
  tm->tmHeight = fm.height();
  tm->tmInternalLeading = fm.height() - font.pixelSize();
  tm->tmExternalLeading = fm.leading();
  tm->tmAveCharWidth = fm.averageCharWidth();
  tm->tmMaxCharWidth = fm.maxWidth();
  tm->tmWeight = font.weight();
  return TRUE;
}
