// GDI regions, clipping, the viewport origin and rectangles.

#include <QPainterPath>
#include <algorithm>
#include <utility>

#include "SOGdi.h"
#include "SOWinPrivate.h"

using namespace sowin;

// ---- Regions ------------------------------------------------------------------------------

namespace {
// The new RegionObj is handed to Register, and the handle Register returns is what the caller
// gets.
HRGN NewRegion(const QRegion& r) {
  auto obj = std::make_unique<RegionObj>();
  obj->region = r;
  return Register(std::move(obj));
}
// Two disjoint rectangles combined give COMPLEXREGION. A single rectangle gives SIMPLEREGION, and
// nothing gives NULLREGION.
int RegionKind(const QRegion& r) {
  return r.isEmpty() ? NULLREGION : r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // The width is right - left, so right and bottom are exclusive: (0, 0, 4, 3) covers 4 by 3
  // pixels. Reversed corners are normalized first.
  return NewRegion(QRegion(QRect(left, top, right - left, bottom - top).normalized()));
}
HRGN CreateRectRgnIndirect(const RECT* rect) {
  // A null rect gives a null handle rather than a region.
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}
HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  return NewRegion(QRegion(QRect(left, top, right - left, bottom - top).normalized(), QRegion::Ellipse));
}
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
  QPainterPath path;
  // w and h are the corner ellipse's full width and height, so they are halved into the radii Qt
  // takes. The curved outline is flattened to an integer polygon.
  path.addRoundedRect(QRectF(left, top, right - left, bottom - top), w / 2.0, h / 2.0);
  return NewRegion(QRegion(path.toFillPolygon().toPolygon()));
}
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
  // Fewer than three points enclose no area, so no region is made.
  if (!points || count < 3) return nullptr;
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
  // WINDING selects winding fill; any other fill mode is taken as odd-even.
  return NewRegion(QRegion(poly, fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill));
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  auto* d = Lookup<RegionObj>(dest, GdiObject::Kind::Region);
  auto* a = Lookup<RegionObj>(src1, GdiObject::Kind::Region);
  auto* b = Lookup<RegionObj>(src2, GdiObject::Kind::Region);
  // RGN_COPY reads only src1, while every other mode needs both sources. An unknown mode with
  // valid handles returns RGN_ERROR from the default case and leaves dest unchanged.
  if (!d || !a || (mode != RGN_COPY && !b)) return RGN_ERROR;
  switch (mode) {
    case RGN_AND:
      d->region = a->region & b->region;
      break;
    case RGN_OR:
      d->region = a->region | b->region;
      break;
    case RGN_XOR:
      d->region = a->region ^ b->region;
      break;
    case RGN_DIFF:
      d->region = a->region - b->region;
      break;
    case RGN_COPY:
      d->region = a->region;
      break;
    default:
      return RGN_ERROR;
  }
  return RegionKind(d->region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  auto* r = Lookup<RegionObj>(region, GdiObject::Kind::Region);
  return r && r->region.contains(QPoint(x, y)) ? TRUE : FALSE;
}

int GetRgnBox(HRGN region, RECT* rect) {
  auto* r = Lookup<RegionObj>(region, GdiObject::Kind::Region);
  if (!r || !rect) return RGN_ERROR;
  const QRect b = r->region.boundingRect();
  *rect = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
  return RegionKind(r->region);
}

BOOL OffsetRgn(HRGN region, int x, int y) {
  auto* r = Lookup<RegionObj>(region, GdiObject::Kind::Region);
  if (!r) return FALSE;
  r->region.translate(x, y);
  return TRUE;
}

int SelectClipRgn(HDC hdc, HRGN region) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return RGN_ERROR;
  auto* r = Lookup<RegionObj>(region, GdiObject::Kind::Region);
  // A region handle that is null or not found removes the DC's clip and reports SIMPLEREGION.
  if (!r) {
    dc->state.clip.reset();
    return SIMPLEREGION;
  }
  dc->state.clip = r->region;
  return RegionKind(r->region);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return RGN_ERROR;
  // The rectangle is shifted by the viewport origin: with origin (10, 5), the rectangle (0, 0, 4,
  // 4) clips QRect(10, 5, 4, 4).
  QRegion r(QRect(left, top, right - left, bottom - top).translated(dc->state.origin));
  // With no clip yet, the rectangle becomes the clip; otherwise the clip shrinks to the overlap.
  dc->state.clip = dc->state.clip ? (*dc->state.clip & r) : r;
  return RegionKind(*dc->state.clip);
}

int GetClipBox(HDC hdc, RECT* rect) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !rect) return RGN_ERROR;
  // A DC with no target image starts from an empty box, which stays empty and reports NULLREGION.
  QImage* img = TargetImage(dc);
  QRect box = img ? img->rect() : QRect();
  if (dc->state.clip) box &= dc->state.clip->boundingRect();
  // The box is moved back by the origin, so the caller gets it in the same terms it used with
  // IntersectClipRect.
  box.translate(-dc->state.origin);
  *rect = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
  // Only the bounding box is reported, so a complex clip still returns SIMPLEREGION.
  return box.isEmpty() ? NULLREGION : SIMPLEREGION;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = POINT{dc->state.origin.x(), dc->state.origin.y()};
  dc->state.origin = QPoint(x, y);
  return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, POINT* origin) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !origin) return FALSE;
  *origin = POINT{dc->state.origin.x(), dc->state.origin.y()};
  return TRUE;
}

// ---- Rectangles ---------------------------------------------------------------------------

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* rect) {
  return SetRect(rect, 0, 0, 0, 0);
}
BOOL IsRectEmpty(const RECT* rect) {
  // A null rect counts as empty, as does any rect with zero or negative width or height.
  return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}
BOOL PtInRect(const RECT* rect, POINT pt) {
  // The left and top edges are inside and the right and bottom edges are outside: (4, 0) is not in
  // {0, 0, 4, 4}.
  return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}
BOOL InflateRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  *rect = RECT{rect->left - dx, rect->top - dy, rect->right + dx, rect->bottom + dy};
  return TRUE;
}
BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  *rect = RECT{rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
  return TRUE;
}
BOOL IntersectRect(RECT* dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // When the two rects do not overlap, dest is zeroed and FALSE is returned.
  if (IsRectEmpty(&r)) {
    *dest = RECT{};
    return FALSE;
  }
  *dest = r;
  return TRUE;
}
BOOL UnionRect(RECT* dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // An empty rect adds nothing to the union: {0, 0, 0, 0} with {1, 1, 3, 3} gives {1, 1, 3, 3}.
  if (IsRectEmpty(a))
    *dest = *b;
  else if (IsRectEmpty(b))
    *dest = *a;
  else
    *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
  return !IsRectEmpty(dest);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  // A null pointer on either side compares unequal.
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL CopyRect(RECT* dest, const RECT* src) {
  if (!dest || !src) return FALSE;
  *dest = *src;
  return TRUE;
}
