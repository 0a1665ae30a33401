// GDI+ paths and regions.

#include "SOGdiPlus.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "internal/SOGdiPlusParts.h"

namespace Gdiplus {

using namespace parts;

// ---- Paths and regions --------------------------------------------------------------------

GraphicsPath::GraphicsPath(FillMode mode) : d_(std::make_unique<Impl>()) {
  // Room for a few figures at once: a path of ticks grows a figure at a time.
  d_->path.reserve(32);
  // The fill rule lives on the QPainterPath itself, so it is set after the path is reserved.
  SetFillMode(mode);
}
GraphicsPath::~GraphicsPath() = default;
GraphicsPath* GraphicsPath::Clone() const {
  auto* p = new GraphicsPath;
  *p->d_ = *d_;
  return p;
}
Status GraphicsPath::Reset() {
  // A fresh Impl carries the default rule, so the current rule is saved first and put back after
  // the reset.
  const Qt::FillRule rule = d_->path.fillRule();
  *d_ = Impl{};
  d_->path.setFillRule(rule);
  return Ok;
}
Status GraphicsPath::SetFillMode(FillMode mode) {
  d_->path.setFillRule(mode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
  return Ok;
}
Status GraphicsPath::StartFigure() {
  // Clears only the flag: the current figure stays unclosed, and the next arc or Bezier moves to
  // its start instead of joining.
  d_->open = false;
  return Ok;
}
Status GraphicsPath::CloseFigure() {
  // Closes only an open figure, so a second call does nothing.
  if (d_->open) d_->path.closeSubpath();
  d_->open = false;
  return Ok;
}
Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  d_->Line(QPointF(x1, y1), QPointF(x2, y2));
  return Ok;
}
Status GraphicsPath::AddLine(const PointF& a, const PointF& b) {
  return AddLine(a.X, a.Y, b.X, b.Y);
}
Status GraphicsPath::AddLines(const PointF* pts, INT count) {
  if (!pts || count < 2) return InvalidParameter;
  // Adds count-1 segments: 4 points give 3 lines.
  for (INT i = 1; i < count; ++i) AddLine(pts[i - 1], pts[i]);
  return Ok;
}
Status GraphicsPath::AddLines(const Point* pts, INT count) {
  if (!pts || count < 2) return InvalidParameter;
  for (INT i = 1; i < count; ++i) AddLine(PointF(pts[i - 1]), PointF(pts[i]));
  return Ok;
}
Status GraphicsPath::AddRectangle(const RectF& r) {
  QPainterPath f;
  f.addRect(ToQ(r));
  d_->Closed(f);
  return Ok;
}
Status GraphicsPath::AddRectangle(const Rect& r) {
  return AddRectangle(RectF(r));
}
Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL w, REAL h) {
  QPainterPath f;
  f.addEllipse(QRectF(x, y, w, h));
  d_->Closed(f);
  return Ok;
}
Status GraphicsPath::AddEllipse(const RectF& r) {
  return AddEllipse(r.X, r.Y, r.Width, r.Height);
}
Status GraphicsPath::AddPolygon(const PointF* pts, INT count) {
  if (!pts || count < 3) return InvalidParameter;
  QPolygonF poly;
  // addPolygon does not join the last point to the first, so closeSubpath does that.
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  QPainterPath f;
  f.addPolygon(poly);
  f.closeSubpath();
  d_->Closed(f);
  return Ok;
}
Status GraphicsPath::AddPolygon(const Point* pts, INT count) {
  if (!pts || count < 3) return InvalidParameter;
  // Converts the integer points so the float overload does the work.
  std::vector<PointF> f(pts, pts + count);
  return AddPolygon(f.data(), count);
}
Status GraphicsPath::AddArc(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle) {
  // GDI+ angles run clockwise on screen; Qt's run counter-clockwise.
  const QRectF r(x, y, w, h);
  // With no open figure, arcMoveTo starts a new subpath at the arc's first point. With one open, a
  // probe path finds that point and a line joins it. For rect (0,0,100,100) and start 0, that
  // point is (100,50).
  if (!d_->open) {
    d_->path.arcMoveTo(r, -startAngle);
  } else {
    QPainterPath probe;
    probe.arcMoveTo(r, -startAngle);
    d_->path.lineTo(probe.currentPosition());
  }
  // The sweep is negated as well: a GDI+ sweep of 90 becomes Qt's -90.
  d_->path.arcTo(r, -startAngle, -sweepAngle);
  d_->open = true;
  return Ok;
}
Status GraphicsPath::AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4) {
  // Follows the same rule as AddArc: an open figure is joined by a line, otherwise a new subpath
  // starts at p1.
  if (d_->open)
    d_->path.lineTo(p1.X, p1.Y);
  else
    d_->path.moveTo(p1.X, p1.Y);
  d_->path.cubicTo(p2.X, p2.Y, p3.X, p3.Y, p4.X, p4.Y);
  d_->open = true;
  return Ok;
}
Status GraphicsPath::AddPath(const GraphicsPath* path, BOOL connect) {
  if (!path) return InvalidParameter;
  // Joins with a line only when connect is set, a figure is open and the other path has points.
  // Otherwise the other path's figures are added as subpaths of their own.
  if (connect && d_->open && !path->d_->path.isEmpty())
    d_->path.connectPath(path->d_->path);
  else
    d_->path.addPath(path->d_->path);
  // The open state comes from the added path even when it was not connected.
  d_->open = path->d_->open;
  return Ok;
}
Status GraphicsPath::Transform(const Matrix* m) {
  if (!m) return InvalidParameter;
  d_->path = ToQ(m->m_).map(d_->path);
  return Ok;
}
Status GraphicsPath::GetBounds(RectF* bounds, const Matrix* m, const Pen* pen) const {
  if (!bounds) return InvalidParameter;
  QRectF b = (m ? ToQ(m->m_).map(d_->path) : d_->path).boundingRect();
  // Widens by half the pen on each side: bounds (0,0,10,10) with a width of 4 become
  // (-2,-2,14,14).
  if (pen) b.adjust(-pen->GetWidth() / 2, -pen->GetWidth() / 2, pen->GetWidth() / 2, pen->GetWidth() / 2);
  *bounds = RectF(static_cast<REAL>(b.x()), static_cast<REAL>(b.y()), static_cast<REAL>(b.width()),
                  static_cast<REAL>(b.height()));
  return Ok;
}
INT GraphicsPath::GetPointCount() const {
  // Counts Qt elements: each cubicTo adds 3, and an ellipse adds many.
  return d_->path.elementCount();
}
BOOL GraphicsPath::IsVisible(REAL x, REAL y, const Graphics*) const {
  return d_->path.contains(QPointF(x, y));
}
BOOL GraphicsPath::IsOutlineVisible(REAL x, REAL y, const Pen* pen, const Graphics*) const {
  QPainterPathStroker stroker;
  // The stroke is never narrower than 1, so a thin pen or a null pen still has an outline that can
  // be hit.
  stroker.setWidth(pen ? std::max<REAL>(pen->GetWidth(), 1) : 1);
  return stroker.createStroke(d_->path).contains(QPointF(x, y));
}

// The default Impl is the infinite region (MakeInfinite resets to it); the constructors below set
// it finite.
Region::Region() : d_(std::make_unique<Impl>()) {}
Region::Region(const RectF& r) : Region() {
  d_->infinite = false;
  d_->path = RectPath(ToQ(r));
}
Region::Region(const Rect& r) : Region(RectF(r)) {}
Region::Region(const GraphicsPath* path) : Region() {
  d_->infinite = false;
  // A null path gives an empty, finite region.
  if (path) d_->path = path->d_->path;
}
Region::Region(HRGN hrgn) : Region() {
  d_->infinite = false;
  // An unknown handle leaves the region empty.
  if (auto* r = Lookup<RegionObj>(hrgn, GdiObject::Kind::Region)) d_->path.addRegion(r->region);
}
Region::~Region() = default;
Region* Region::Clone() const {
  auto* r = new Region;
  *r->d_ = *d_;
  return r;
}
Status Region::MakeInfinite() {
  *d_ = Impl{};
  return Ok;
}
Status Region::MakeEmpty() {
  d_->infinite = false;
  d_->path = QPainterPath();
  return Ok;
}
Status Region::Intersect(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeIntersect);
  return Ok;
}
Status Region::Intersect(const Rect& r) {
  return Intersect(RectF(r));
}
Status Region::Intersect(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeIntersect);
  return Ok;
}
Status Region::Intersect(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeIntersect);
  return Ok;
}
Status Region::Union(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeUnion);
  return Ok;
}
Status Region::Union(const Rect& r) {
  return Union(RectF(r));
}
Status Region::Union(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeUnion);
  return Ok;
}
Status Region::Union(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeUnion);
  return Ok;
}
Status Region::Xor(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeXor);
  return Ok;
}
Status Region::Xor(const Rect& r) {
  return Xor(RectF(r));
}
Status Region::Xor(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeXor);
  return Ok;
}
Status Region::Xor(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeXor);
  return Ok;
}
Status Region::Exclude(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeExclude);
  return Ok;
}
Status Region::Exclude(const Rect& r) {
  return Exclude(RectF(r));
}
Status Region::Exclude(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeExclude);
  return Ok;
}
Status Region::Exclude(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeExclude);
  return Ok;
}
Status Region::Translate(REAL dx, REAL dy) {
  // An infinite region has no path to move and stays infinite.
  if (!d_->infinite) d_->path.translate(dx, dy);
  return Ok;
}
Status Region::Transform(const Matrix* m) {
  if (!m) return InvalidParameter;
  if (!d_->infinite) d_->path = ToQ(m->m_).map(d_->path);
  return Ok;
}
BOOL Region::IsVisible(REAL x, REAL y, const Graphics*) const {
  return d_->infinite || d_->path.contains(QPointF(x, y));
}
BOOL Region::IsVisible(const PointF& p, const Graphics* g) const {
  return IsVisible(p.X, p.Y, g);
}
// An integer point names the pixel, which is hit when the region covers its centre.
BOOL Region::IsVisible(INT x, INT y, const Graphics* g) const {
  // Pixel (3,4) is tested at (3.5,4.5).
  return IsVisible(x + 0.5f, y + 0.5f, g);
}
BOOL Region::IsVisible(const Point& p, const Graphics* g) const {
  return IsVisible(p.X, p.Y, g);
}
BOOL Region::IsEmpty(const Graphics*) const {
  // Emptiness is judged by the bounding rectangle, so a path with no area counts as empty; an
  // infinite region never does.
  return !d_->infinite && d_->path.boundingRect().isEmpty();
}
BOOL Region::IsInfinite(const Graphics*) const {
  return d_->infinite;
}
Status Region::GetBounds(RectF* rect, const Graphics*) const {
  if (!rect) return InvalidParameter;
  const QRectF b = d_->Path().boundingRect();
  *rect = RectF(static_cast<REAL>(b.x()), static_cast<REAL>(b.y()), static_cast<REAL>(b.width()),
                static_cast<REAL>(b.height()));
  return Ok;
}
Status Region::GetBounds(Rect* rect, const Graphics* g) const {
  RectF f;
  // The origin is floored and the size ceiled: (1.5, 2.2, 3.1, 4) gives (1, 2, 4, 4).
  if (!rect || GetBounds(&f, g) != Ok) return InvalidParameter;
  *rect = Rect(static_cast<INT>(std::floor(f.X)), static_cast<INT>(std::floor(f.Y)),
               static_cast<INT>(std::ceil(f.Width)), static_cast<INT>(std::ceil(f.Height)));
  return Ok;
}

}  // namespace Gdiplus
