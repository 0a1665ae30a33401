#pragma once

// The GDI+ subset on QPainter. Coordinates follow GDI+: with the default pixel offset mode a
// pixel's centre sits on the integer coordinate, so shapes are drawn half a pixel further on
// than Qt would; PixelOffsetModeHalf is Qt's own model.
//
// Shared by the GDI+ sources: the conversions to Qt they all use and the private parts of
// paths, regions, fonts, images and graphics.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "SOGdiPlus.h"
#include "SOWinPrivate.h"

using namespace sowin;

namespace Gdiplus::parts {

inline QTransform ToQ(const REAL* m) {
  return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}
inline void FromQ(const QTransform& t, REAL* m) {
  m[0] = static_cast<REAL>(t.m11());
  m[1] = static_cast<REAL>(t.m12());
  m[2] = static_cast<REAL>(t.m21());
  m[3] = static_cast<REAL>(t.m22());
  m[4] = static_cast<REAL>(t.dx());
  m[5] = static_cast<REAL>(t.dy());
}
// Prepend: the new operation acts first (p * op * M); append: last.
inline QTransform Combine(const QTransform& current, const QTransform& op, MatrixOrder order) {
  return order == MatrixOrderPrepend ? op * current : current * op;
}
inline QColor ToQColor(ARGB c) {
  return QColor::fromRgba(c);
}
inline QRectF ToQ(const RectF& r) {
  return QRectF(r.X, r.Y, r.Width, r.Height);
}
inline QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r);
  return p;
}

// The last few values made, by key, the oldest giving way. A paint draws with a handful of pens
// over and over (a cell's texts, ruler and border in each cell): a drawing call takes a kept one
// instead of building a pen and its brush every time.
template <class Key, class Value, size_t N>
class RecentlyMade {
 public:
  template <class Make>
  const Value& Get(const Key& key, Make&& make) {
    for (const std::optional<std::pair<Key, Value>>& kept : kept_)
      if (kept && kept->first == key) return kept->second;
    auto& slot = kept_[next_];
    slot.emplace(key, make());
    next_ = (next_ + 1) % N;
    return slot->second;
  }

 private:
  std::array<std::optional<std::pair<Key, Value>>, N> kept_;
  size_t next_ = 0;
};

}  // namespace Gdiplus::parts

namespace Gdiplus {

struct GraphicsPath::Impl {
  QPainterPath path;
  bool open = false;  // the last figure takes further lines
  void Line(const QPointF& a, const QPointF& b) {
    if (open)
      path.lineTo(a);
    else
      path.moveTo(a);
    path.lineTo(b);
    open = true;
  }
  void Closed(const QPainterPath& figure) {
    path.addPath(figure);
    open = false;
  }
};

struct Region::Impl {
  QPainterPath path;
  bool infinite = true;
  static QPainterPath Everything() {
    QPainterPath p;
    p.addRect(QRectF(-4194304, -4194304, 8388608, 8388608));
    return p;
  }
  QPainterPath Path() const { return infinite ? Everything() : path; }
  void Combine(const QPainterPath& other, CombineMode mode) {
    const QPainterPath mine = Path();
    switch (mode) {
      case CombineModeIntersect:
        path = mine.intersected(other);
        break;
      case CombineModeUnion:
        path = mine.united(other);
        break;
      case CombineModeXor:
        path = mine.united(other).subtracted(mine.intersected(other));
        break;
      case CombineModeExclude:
        path = mine.subtracted(other);
        break;
      case CombineModeComplement:
        path = other.subtracted(mine);
        break;
      default:
        path = other;
        break;
    }
    infinite = false;
  }
};

// One Qt font per font object: it resolves its face once, not at every string it draws.
struct Font::Face {
  QFont font;
  LaidMemo laid;  // the blocks of text drawn in it lately
  static const QFont& Of(const Font& f) { return Get(f).font; }
  static Face& Get(const Font& f);
};

struct Image::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  QImage img;
  quint64 id;
  // Counts changes to the pixels or palette, which make a painted copy stale. Memory the caller
  // wraps may change unseen, so its copy is made afresh for every paint.
  quint64 changes = 0;
  bool callerMemory = false;

  // The image as painting takes it: 8-bit images as 32-bit copies.
  QImage Drawable();
};

struct Graphics::Impl {
  HDC hdc = nullptr;
  Image* image = nullptr;
  QTransform world;
  std::optional<QPainterPath> clip;  // in device space
  struct Saved {
    QTransform world;
    std::optional<QPainterPath> clip;
    SmoothingMode smoothing;
    InterpolationMode interpolation;
    PixelOffsetMode pixelOffset;
    TextRenderingHint textHint;
    CompositingMode compositing;
  };
  std::vector<Saved> saved;

  // The DC a fill may wait on for what this graphics draws next (see sowin::WaitFill): none
  // where the graphics clips on its own.
  DCObj* WaitingDC() const {
    if (!hdc || clip) return nullptr;
    DCObj* dc = LookupDC(hdc);
    return CanWait(dc) ? dc : nullptr;
  }

  static bool AntiAliased(const Graphics& g) {
    return g.smoothing_ == SmoothingModeAntiAlias || g.smoothing_ == SmoothingModeHighQuality;
  }
  static bool HalfPixelOffset(const Graphics& g) {
    return g.pixelOffset_ == PixelOffsetModeHalf || g.pixelOffset_ == PixelOffsetModeHighQuality;
  }

  // What is drawn decides the half-pixel shift: outlines always take it, fills only when
  // anti-aliased (Qt's aliased fills already cover x .. x+w-1), images and text never.
  enum class Kind { Plain, Stroke, Fill };

  // Runs fn with a painter set up for this graphics. On a DC's paint scope the painter's state
  // is held from one call to the next (see DCPainter), of this graphics or another, where the
  // graphics has no clip of its own and copies no source: every call sets the hints,
  // transform, pen, brush and font its drawing reads, so it may go on from any state such a
  // call left. A fn that changes anything else (the clip, the composition) answers false, and
  // its state is dropped.
  template <class F>
  Status Paint(const Graphics& g, Kind kind, F&& fn) {
    std::optional<DCPainter> dcPainter;
    std::optional<QPainter> own;
    QPainter* p = nullptr;
    QTransform base;
    const bool holdable = !clip && g.compositing_ != CompositingModeSourceCopy;
    if (hdc) {
      dcPainter.emplace(LookupDC(hdc), holdable, true);
      if (!dcPainter->Active()) return InvalidParameter;
      p = &**dcPainter;
      base = dcPainter->Base();
    } else if (image && !image->d_->img.isNull() && image->d_->img.format() != QImage::Format_Indexed8) {
      own.emplace(&image->d_->img);
      p = &*own;
    } else {
      return InvalidParameter;
    }
    const bool aa = AntiAliased(g);
    // A cell's dozen drawing calls share one painter: state it already holds is not set again
    // (the painter would pass every change on to its engine).
    // The hints that change are passed on together: the engine takes each change in full.
    QPainter::RenderHints want;
    want.setFlag(QPainter::Antialiasing, aa);
    want.setFlag(QPainter::SmoothPixmapTransform, g.interpolation_ != InterpolationModeNearestNeighbor);
    want.setFlag(QPainter::TextAntialiasing, g.textHint_ != TextRenderingHintSingleBitPerPixel &&
                                                 g.textHint_ != TextRenderingHintSingleBitPerPixelGridFit);
    const QPainter::RenderHints have =
        p->renderHints() &
        (QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    if (want & ~have) p->setRenderHints(want & ~have, true);
    if (have & ~want) p->setRenderHints(have & ~want, false);
    if (g.compositing_ == CompositingModeSourceCopy) p->setCompositionMode(QPainter::CompositionMode_Source);
    if (clip) {
      p->setTransform(base);
      p->setClipPath(*clip, Qt::IntersectClip);
    }
    const bool half = HalfPixelOffset(g);
    const bool shifted = !half && (kind == Kind::Stroke || (kind == Kind::Fill && aa));
    const QTransform shift = shifted ? QTransform::fromTranslate(0.5, 0.5) : QTransform();
    const QTransform full = world * shift * base;
    if (p->worldTransform() != full) p->setTransform(full);
    bool keep = true;
    if constexpr (std::is_same_v<std::invoke_result_t<F, QPainter&>, bool>)
      keep = fn(*p);
    else
      fn(*p);
    if (keep && dcPainter) dcPainter->Keep();
    return Ok;
  }
};

}  // namespace Gdiplus
