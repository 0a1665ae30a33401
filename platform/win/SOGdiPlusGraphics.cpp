// GDI+ graphics: state, transforms, clipping and shapes.

#include "SOGdiPlus.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "internal/SOGdiPlusParts.h"

namespace Gdiplus {

using namespace parts;

// ---- Graphics -----------------------------------------------------------------------------

namespace {
QPen BuildPen(ARGB colour, REAL w, DashStyle style) {
  // A width of 0 or less becomes a 1-pixel cosmetic pen that ignores transforms. Qt dash lengths
  // are multiples of the pen width, so DashStyleDash draws 3 widths on and 1 off. Solid and custom
  // styles get no pattern here.
  QPen p(ToQColor(colour), w <= 0 ? 1.0 : w);
  p.setCosmetic(w <= 0);
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  QVector<qreal> dashes;
  switch (style) {
    case DashStyleDash:
      dashes = {3, 1};
      break;
    case DashStyleDot:
      dashes = {1, 1};
      break;
    case DashStyleDashDot:
      dashes = {3, 1, 1, 1};
      break;
    case DashStyleDashDotDot:
      dashes = {3, 1, 1, 1, 1, 1};
      break;
    default:
      break;
  }
  if (!dashes.isEmpty()) p.setDashPattern(dashes);
  return p;
}

// A pen of a colour, width and dash style, from those made last.
QPen MakePen(const Pen* pen) {
  // kept is per thread, so no locking is needed. Get returns the pen kept for the same colour,
  // width and style, or builds one with BuildPen. The custom pattern is not part of the key, which
  // is why PenFor adds it afterwards.
  static thread_local RecentlyMade<std::tuple<ARGB, REAL, DashStyle>, QPen, 8> kept;
  Color c;
  pen->GetColor(&c);
  const ARGB colour = c.GetValue();
  const REAL w = pen->GetWidth();
  const DashStyle style = pen->GetDashStyle();
  return kept.Get({colour, w, style}, [&] { return BuildPen(colour, w, style); });
}
}  // namespace

// Custom dash patterns need the pen's private pattern.
static QPen PenFor(const Pen* pen, const std::vector<REAL>& pattern) {
  QPen p = MakePen(pen);
  if (pen->GetDashStyle() == DashStyleCustom && !pattern.empty()) {
    QVector<qreal> dashes(pattern.begin(), pattern.end());
    // Qt needs an even number of dash entries, so an odd pattern is doubled: {2, 1, 1} becomes {2,
    // 1, 1, 2, 1, 1}, which keeps on and off alternating.
    if (dashes.size() % 2) dashes += dashes;
    p.setDashPattern(dashes);
  }
  return p;
}

Graphics::Graphics(HDC hdc) : d_(std::make_unique<Impl>()) {
  // hdc is stored even when LookupDC does not know it; only the status records the failure.
  if (!LookupDC(hdc)) status_ = InvalidParameter;
  d_->hdc = hdc;
}

Graphics::Graphics(Image* image) : d_(std::make_unique<Impl>()) {
  // Like GDI+, indexed images take no graphics.
  if (!image || image->GetLastStatus() != Ok)
    status_ = InvalidParameter;
  else if (image->GetPixelFormat() == PixelFormat8bppIndexed)
    status_ = OutOfMemory;
  else
    d_->image = image;
}

Graphics* Graphics::FromHDC(HDC hdc) {
  return new Graphics(hdc);
}
Graphics* Graphics::FromImage(Image* image) {
  return new Graphics(image);
}
Graphics::~Graphics() = default;

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  // These modes are only stored here; Save and Restore carry them along with the transform and
  // clip.
  smoothing_ = mode;
  return Ok;
}
Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  interpolation_ = mode;
  return Ok;
}
Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  pixelOffset_ = mode;
  return Ok;
}
Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  textHint_ = hint;
  return Ok;
}
Status Graphics::SetCompositingMode(CompositingMode mode) {
  compositing_ = mode;
  return Ok;
}
Status Graphics::SetPageUnit(Unit unit) {
  // Only pixel units are supported; other units return NotImplemented and change nothing.
  return unit == UnitPixel || unit == UnitDisplay ? Ok : NotImplemented;
}

Status Graphics::SetTransform(const Matrix* m) {
  if (!m) return InvalidParameter;
  // world maps drawing coordinates to the device, and clips are mapped through it at the moment
  // they are set.
  d_->world = ToQ(m->m_);
  return Ok;
}
Status Graphics::GetTransform(Matrix* m) const {
  if (!m) return InvalidParameter;
  FromQ(d_->world, m->m_);
  return Ok;
}
Status Graphics::ResetTransform() {
  d_->world = QTransform();
  return Ok;
}
Status Graphics::MultiplyTransform(const Matrix* m, MatrixOrder order) {
  if (!m) return InvalidParameter;
  d_->world = Combine(d_->world, ToQ(m->m_), order);
  return Ok;
}
Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order) {
  d_->world = Combine(d_->world, QTransform::fromTranslate(dx, dy), order);
  return Ok;
}
Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) {
  d_->world = Combine(d_->world, QTransform::fromScale(sx, sy), order);
  return Ok;
}
Status Graphics::RotateTransform(REAL angle, MatrixOrder order) {
  // angle is in degrees, as QTransform::rotate takes it.
  d_->world = Combine(d_->world, QTransform().rotate(angle), order);
  return Ok;
}

namespace {
void CombineClip(std::optional<QPainterPath>& clip, const QPainterPath& device, CombineMode mode) {
  // An empty clip means unlimited. Replace, or Intersect with no clip, takes device as it is,
  // while Union with no clip stays unlimited. The other modes with no clip start from a square
  // from -4194304 to 4194304 on both axes, so Exclude gives that square minus device. Xor is the
  // union minus the intersection; Complement is device minus the current clip.
  if (mode == CombineModeReplace || (!clip && mode == CombineModeIntersect)) {
    clip = device;
    return;
  }
  if (!clip && mode == CombineModeUnion) return;  // still everything
  QPainterPath mine;
  if (clip)
    mine = *clip;
  else
    mine.addRect(QRectF(-4194304, -4194304, 8388608, 8388608));
  switch (mode) {
    case CombineModeIntersect:
      clip = mine.intersected(device);
      break;
    case CombineModeUnion:
      clip = mine.united(device);
      break;
    case CombineModeXor:
      clip = mine.united(device).subtracted(mine.intersected(device));
      break;
    case CombineModeExclude:
      clip = mine.subtracted(device);
      break;
    case CombineModeComplement:
      clip = device.subtracted(mine);
      break;
    default:
      clip = device;
      break;
  }
}
}  // namespace

Status Graphics::SetClip(const RectF& r, CombineMode mode) {
  // The rectangle is mapped through the current transform now, so the clip stays fixed on the
  // device when the transform later changes.
  CombineClip(d_->clip, d_->world.map(RectPath(ToQ(r))), mode);
  return Ok;
}
Status Graphics::SetClip(const Rect& r, CombineMode mode) {
  return SetClip(RectF(r), mode);
}
Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode) {
  if (!path) return InvalidParameter;
  CombineClip(d_->clip, d_->world.map(path->d_->path), mode);
  return Ok;
}
Status Graphics::SetClip(const Region* region, CombineMode mode) {
  if (!region) return InvalidParameter;
  // An infinite region that replaces the clip simply removes it; with other modes, its path is
  // combined like any other.
  if (region->d_->infinite && mode == CombineModeReplace) {
    d_->clip.reset();
    return Ok;
  }
  CombineClip(d_->clip, d_->world.map(region->d_->Path()), mode);
  return Ok;
}
Status Graphics::IntersectClip(const RectF& r) {
  return SetClip(r, CombineModeIntersect);
}
Status Graphics::IntersectClip(const Rect& r) {
  return SetClip(r, CombineModeIntersect);
}
Status Graphics::ResetClip() {
  d_->clip.reset();
  return Ok;
}
Status Graphics::GetClip(Region* region) const {
  if (!region) return InvalidParameter;
  // No clip reads back as an infinite region. Otherwise the device clip is mapped back through the
  // inverse of the current transform, so it is reported in current coordinates, not in those it
  // was set in. QTransform::inverted gives the identity when the transform cannot be inverted.
  if (!d_->clip) return region->MakeInfinite();
  region->d_->infinite = false;
  region->d_->path = d_->world.inverted().map(*d_->clip);
  return Ok;
}
Status Graphics::GetClipBounds(RectF* rect) const {
  Region r;
  // GetClip's status is not checked; the bounds come from the region it filled.
  GetClip(&r);
  return r.GetBounds(rect, this);
}

GraphicsState Graphics::Save() {
  // Pushes the transform, the clip and the five modes. The token returned is the new stack depth,
  // starting at 1.
  d_->saved.push_back(
      {d_->world, d_->clip, smoothing_, interpolation_, pixelOffset_, textHint_, compositing_});
  return static_cast<GraphicsState>(d_->saved.size());
}
Status Graphics::Restore(GraphicsState state) {
  // Restoring a state drops it and every later one. After Save returns 1 and then 2, Restore(1)
  // empties the stack, and Restore(2) then returns InvalidParameter.
  if (state == 0 || state > d_->saved.size()) return InvalidParameter;
  const Impl::Saved s = d_->saved[state - 1];
  d_->saved.resize(state - 1);
  d_->world = s.world;
  d_->clip = s.clip;
  smoothing_ = s.smoothing;
  interpolation_ = s.interpolation;
  pixelOffset_ = s.pixelOffset;
  textHint_ = s.textHint;
  compositing_ = s.compositing;
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  return status_ = d_->Paint(*this, Impl::Kind::Plain, [&](QPainter& p) {
    // The transform is reset and Source mode is used, so the whole device takes the colour, alpha
    // included, instead of blending.
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 0, p.device()->width(), p.device()->height()), ToQColor(color.GetValue()));
    return false;
  });
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!pen) return InvalidParameter;
  // Any failure from Paint is kept in status_ as well as returned.
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
  });
}
Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                  static_cast<REAL>(y2));
}
Status Graphics::DrawLine(const Pen* pen, const Point& a, const Point& b) {
  return DrawLine(pen, a.X, a.Y, b.X, b.Y);
}
Status Graphics::DrawLine(const Pen* pen, const PointF& a, const PointF& b) {
  return DrawLine(pen, a.X, a.Y, b.X, b.Y);
}
Status Graphics::DrawLines(const Pen* pen, const PointF* pts, INT count) {
  // At least two points are needed. The int overloads convert their points and pass through here,
  // so a negative count reaches this check as an empty list.
  if (!pen || !pts || count < 2) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.drawPolyline(poly);
  });
}
Status Graphics::DrawLines(const Pen* pen, const Point* pts, INT count) {
  if (!pts) return InvalidParameter;
  std::vector<PointF> f(pts, pts + std::max(count, 0));
  return DrawLines(pen, f.data(), count);
}

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen) return InvalidParameter;
  // In a window's paint, a solid, opaque outline one pixel wide along whole pixels, not
  // anti-aliased, is its four sides' pixels, written straight in (a cell's border in every cell
  // of a film).
  const ARGB colour = pen->color_.GetValue();
  // This fast path writes pixels straight in only when all of these hold. The 1e6 limits keep the
  // later int conversions in range.
  if (pen->width_ == 1 && pen->dash_ == DashStyleSolid && qAlpha(colour) == 255 &&
      !Impl::HalfPixelOffset(*this) && !Impl::AntiAliased(*this) &&
      d_->world.type() <= QTransform::TxTranslate && d_->world.dx() == std::floor(d_->world.dx()) &&
      d_->world.dy() == std::floor(d_->world.dy()) && x == std::floor(x) && y == std::floor(y) &&
      w == std::floor(w) && h == std::floor(h) && w >= 1 && h >= 1 &&
      std::max(std::abs(x), std::abs(y)) < 1e6f && w < 1e6f && h < 1e6f) {
    if (DCObj* dc = d_->WaitingDC()) {
      // A GDI+ outline of width w covers w + 1 pixels, from x to x + w inclusive (x 2 and w 3
      // cover columns 2 to 5), hence the +1.
      const QRect box(QPoint(static_cast<int>(x), static_cast<int>(y)),
                      QSize(static_cast<int>(w) + 1, static_cast<int>(h) + 1));
      // The device position adds the whole-pixel translation of the transform to the DC's origin.
      const QPoint to =
          dc->state.origin + QPoint(static_cast<int>(d_->world.dx()), static_cast<int>(d_->world.dy()));
      // Qt's stroke of an outline that leaves the device may skip a corner there: such an
      // outline is stroked as ever.
      if (WriteOutline(dc, box.translated(to), colour)) return status_ = Ok;
    }
  }
  // Reached when any condition fails, when no DC is waiting, or when WriteOutline declines.
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(x, y, w, h));
  });
}
Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT w, INT h) {
  return DrawRectangle(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                       static_cast<REAL>(h));
}
Status Graphics::DrawRectangle(const Pen* pen, const Rect& r) {
  return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
}
Status Graphics::DrawRectangle(const Pen* pen, const RectF& r) {
  return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush) return InvalidParameter;
  // An opaque fill of whole pixels waits for what comes next: a cell's black ground is mostly
  // covered by its image at once.
  const ARGB color = brush->BrushColor();
  // The deferred fill needs an opaque colour, no anti-aliasing, a transform that at most
  // translates, and a positive size.
  if (qAlpha(color) == 255 && !Impl::AntiAliased(*this) && d_->world.type() <= QTransform::TxTranslate &&
      w > 0 && h > 0) {
    if (DCObj* dc = d_->WaitingDC()) {
      const QRectF device = d_->world.mapRect(QRectF(x, y, w, h)).translated(dc->state.origin);
      const QRect whole = device.toRect();
      // Only rectangles whose device edges fall on whole pixels are deferred; x 1.5 would round to
      // a different area, so it is painted instead.
      if (QRectF(whole) == device) {
        WaitFill(dc, whole, ToQColor(color));
        // paints counts the fill even though WaitFill only holds it for now.
        ++dc->paints;
        return status_ = Ok;
      }
    }
  }
  return status_ = d_->Paint(*this, Impl::Kind::Fill,
                             [&](QPainter& p) { p.fillRect(QRectF(x, y, w, h), ToQColor(color)); });
}
Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h) {
  return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                       static_cast<REAL>(h));
}
Status Graphics::FillRectangle(const Brush* brush, const Rect& r) {
  return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}
Status Graphics::FillRectangle(const Brush* brush, const RectF& r) {
  return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(x, y, w, h));
  });
}
Status Graphics::DrawEllipse(const Pen* pen, INT x, INT y, INT w, INT h) {
  return DrawEllipse(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                     static_cast<REAL>(h));
}
Status Graphics::DrawEllipse(const Pen* pen, const Rect& r) {
  return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height);
}
Status Graphics::DrawEllipse(const Pen* pen, const RectF& r) {
  return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(brush->BrushColor()));
    p.drawEllipse(QRectF(x, y, w, h));
  });
}
Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT w, INT h) {
  return FillEllipse(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                     static_cast<REAL>(h));
}
Status Graphics::FillEllipse(const Brush* brush, const RectF& r) {
  return FillEllipse(brush, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* pts, INT count) {
  if (!pen || !pts || count < 2) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(poly);
  });
}
Status Graphics::DrawPolygon(const Pen* pen, const Point* pts, INT count) {
  if (!pts) return InvalidParameter;
  std::vector<PointF> f(pts, pts + std::max(count, 0));
  return DrawPolygon(pen, f.data(), count);
}
Status Graphics::FillPolygon(const Brush* brush, const PointF* pts, INT count) {
  // At least three points are needed. Overlaps follow the odd-even rule, so a self-crossing star
  // leaves its centre unfilled.
  if (!brush || !pts || count < 3) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(brush->BrushColor()));
    p.drawPolygon(poly, Qt::OddEvenFill);
  });
}
Status Graphics::FillPolygon(const Brush* brush, const Point* pts, INT count) {
  if (!pts) return InvalidParameter;
  std::vector<PointF> f(pts, pts + std::max(count, 0));
  return FillPolygon(brush, f.data(), count);
}
Status Graphics::DrawArc(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle) {
  if (!pen) return InvalidParameter;
  // The arc goes through a temporary path and DrawPath, which sets status_.
  GraphicsPath path;
  path.AddArc(x, y, w, h, startAngle, sweepAngle);
  return DrawPath(pen, &path);
}
Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!pen || !path) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path->d_->path);
  });
}
Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!brush || !path) return InvalidParameter;
  // Fills take only the brush's BrushColor, as with every fill in this file.
  return status_ = d_->Paint(*this, Impl::Kind::Fill,
                             [&](QPainter& p) { p.fillPath(path->d_->path, ToQColor(brush->BrushColor())); });
}
Status Graphics::FillRegion(const Brush* brush, const Region* region) {
  if (!brush || !region) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    p.fillPath(region->d_->Path(), ToQColor(brush->BrushColor()));
  });
}

}  // namespace Gdiplus
