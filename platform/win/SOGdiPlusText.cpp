// GDI+ text: drawing and measuring strings.

#include "SOGdiPlus.h"

#include <QFontMetricsF>
#include <QVarLengthArray>
#include <cwchar>
#include <string_view>

#include "internal/SOGdiPlusParts.h"

namespace Gdiplus {

using namespace parts;

// ---- Text ---------------------------------------------------------------------------------

namespace {
// A pen for text of one colour, from those made last.
QPen TextPen(ARGB colour) {
  static thread_local RecentlyMade<ARGB, QPen, 4> kept;
  return kept.Get(colour, [&] { return QPen(ToQColor(colour)); });
}

// The text as given: to its end when length is negative.
std::wstring_view Given(const WCHAR* text, INT length) {
  // A negative length means the text runs to its terminating null: for L"ab" with length -1 the
  // view holds 2 characters, while length 1 keeps only the first.
  return std::wstring_view(text, length < 0 ? std::wcslen(text) : static_cast<size_t>(length));
}

// Maps a StringFormat's two alignments to Qt flags, with near meaning left or top. Word wrap is on
// unless the format sets NoWrap. A null format gives AlignLeft | AlignTop | TextWordWrap, and
// centre over far gives AlignHCenter | AlignBottom | TextWordWrap.
int AlignFlags(const StringFormat* f) {
  int flags = 0;
  const StringAlignment h = f ? f->GetAlignment() : StringAlignmentNear;
  const StringAlignment v = f ? f->GetLineAlignment() : StringAlignmentNear;
  flags |= h == StringAlignmentCenter ? Qt::AlignHCenter
           : h == StringAlignmentFar  ? Qt::AlignRight
                                      : Qt::AlignLeft;
  flags |= v == StringAlignmentCenter ? Qt::AlignVCenter
           : v == StringAlignmentFar  ? Qt::AlignBottom
                                      : Qt::AlignTop;
  if (!f || !(f->GetFormatFlags() & StringFormatFlagsNoWrap)) flags |= Qt::TextWordWrap;
  return flags;
}

// An empty layout box (width or height 0) does not limit the text.
QRectF LayoutBox(const RectF& layout) {
  // For example, a layout 0 wide and 20 high becomes a box 1e6 wide and 20 high, so the text runs
  // on sideways without being cut there.
  return QRectF(layout.X, layout.Y, layout.Width > 0 ? layout.Width : 1e6,
                layout.Height > 0 ? layout.Height : 1e6);
}
}  // namespace

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  // A single pass at the default point, which is (0, 0), so the text is drawn unshifted.
  const PointF at;
  return DrawStringPasses(text, length, font, layout, format, &at, &brush, 1);
}

Status Graphics::DrawEdgedString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                                 const StringFormat* format, const Brush* brush, const Brush* edge) {
  // Eight edge passes, one for each neighbouring pixel (dx and dy in -1..1, except 0, 0), followed
  // by one fill pass.
  PointF at[9];
  const Brush* brushes[9];
  int n = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) {
        at[n] = PointF(static_cast<REAL>(dx), static_cast<REAL>(dy));
        brushes[n++] = edge;
      }
  // Here n is 8, and at[8] keeps its default (0, 0). The fill brush is therefore drawn last and
  // unshifted, over the edge passes.
  brushes[n] = brush;
  return DrawStringPasses(text, length, font, layout, format, at, brushes, 9);
}

Status Graphics::DrawStringPasses(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                                  const StringFormat* format, const PointF* offsets,
                                  const Brush* const* brushes, INT count) {
  if (!text || !font) return InvalidParameter;
  // Held on the stack for an edged string's nine passes; passes of one brush share one pen.
  QVarLengthArray<sowin::TextPass, 9> passes;
  QVarLengthArray<QPen, 9> pens;
  // With count reserved, the push_back calls below do not move the array. Each pass's pointer to
  // pens.back() therefore stays valid while later pens are added.
  pens.reserve(count);  // the passes point into it
  for (INT i = 0; i < count; ++i) {
    if (!brushes[i]) return InvalidParameter;
    // Only a brush that differs from the previous pass's makes a new pen. An edged string thus
    // gets one pen for its eight edge passes and a second pen for the fill.
    if (i == 0 || brushes[i] != brushes[i - 1]) pens.push_back(TextPen(brushes[i]->BrushColor()));
    passes.push_back(sowin::TextPass{QPointF(offsets[i].X, offsets[i].Y), &pens.back()});
  }
  Font::Face& face = Font::Face::Get(*font);
  const std::wstring_view raw = Given(text, length);
  // Clipping applies only when a format is given without NoClip and the box has both sides. A null
  // format, or a box 0 wide or 0 high, draws uncut.
  const bool noClip = !format || (format->GetFormatFlags() & StringFormatFlagsNoClip) || layout.Width <= 0 ||
                      layout.Height <= 0;
  int flags = AlignFlags(format);
  // A box with no width has nothing to wrap against, so wrapping is dropped even when the format
  // asks for it.
  if (layout.Width <= 0) flags &= ~Qt::TextWordWrap;
  // The DC's clip and a paint scope's are of whole pixels; this graphics' own clip is a path.
  const bool partialClip = d_->clip.has_value();
  // The status is both kept in status_ and returned.
  return status_ = d_->Paint(*this, Impl::Kind::Plain, [&](QPainter& p) {
    // Text cut at its box leaves the cut on the painter.
    return !DrawLaidText(p, LayoutBox(layout), flags, raw, face.font, &face.laid, !noClip, partialClip,
                         std::span(passes.data(), passes.size()));
  });
}

// The 1e6 box is placed so that origin lies on its near edge, its centre or its far edge. For
// example, centre alignment with origin.X 100 gives x = 100 - 5e5, whose box centre is 100.
Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  // From a point, the alignment says where the point sits on the text.
  const REAL big = 1e6f;
  const StringAlignment h = format ? format->GetAlignment() : StringAlignmentNear;
  const StringAlignment v = format ? format->GetLineAlignment() : StringAlignmentNear;
  const REAL x = h == StringAlignmentNear     ? origin.X
                 : h == StringAlignmentCenter ? origin.X - big / 2
                                              : origin.X - big;
  const REAL y = v == StringAlignmentNear     ? origin.Y
                 : v == StringAlignmentCenter ? origin.Y - big / 2
                                              : origin.Y - big;
  // A local copy carries NoWrap and NoClip, so the huge box neither wraps nor cuts; the caller's
  // format keeps its own flags.
  StringFormat f(format);
  f.SetFormatFlags(f.GetFormatFlags() | StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
  return DrawString(text, length, font, RectF(x, y, big, big), &f, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
  return DrawString(text, length, font, origin, nullptr, brush);
}

// Measures with the alignment forced to left and top, so the size does not depend on where the
// text would sit. The bounds take their X and Y from the layout. codepointsFitted is the converted
// text's whole length, whether or not it fits. linesFilled counts '\n' characters plus one,
// ignoring wrapping: "a\nb" gives 3 and 2.
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds, INT* codepointsFitted,
                               INT* linesFilled) const {
  if (!text || !font || !bounds) return InvalidParameter;
  const QFont& qf = Font::Face::Of(*font);
  const QString s = GdiPlusText(Given(text, length));
  int flags = (AlignFlags(format) & ~(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) | Qt::AlignLeft |
              Qt::AlignTop;
  if (layout.Width <= 0) flags &= ~Qt::TextWordWrap;
  const QRectF r = QFontMetricsF(qf).boundingRect(LayoutBox(layout), flags, s);
  *bounds = RectF(layout.X, layout.Y, static_cast<REAL>(r.width()), static_cast<REAL>(r.height()));
  if (codepointsFitted) *codepointsFitted = static_cast<INT>(s.size());
  if (linesFilled) *linesFilled = static_cast<INT>(s.count(QLatin1Char('\n')) + 1);
  return Ok;
}

// A 0 by 0 box becomes a 1e6 square in LayoutBox, and its zero width turns wrapping off.
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* bounds) const {
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounds);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* bounds) const {
  return MeasureString(text, length, font, origin, nullptr, bounds);
}
}  // namespace Gdiplus
