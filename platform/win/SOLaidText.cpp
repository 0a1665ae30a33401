#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHashFunctions>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "SOWinPrivate.h"

namespace sowin {

// A block of text laid out as QPainter::drawText lays it out in a box: lines stacked whole pixels
// apart with the font's leading between them, no line laid once the box is full. Each line keeps
// its glyphs placed, which the painter draws as they are: drawing a line of the layout would
// place them again at every paint.
struct LaidBlock {
  struct Line {
    qreal advance;
    QList<QGlyphRun> runs;  // placed from the block's top left
    QRectF ink;             // the glyphs' own bounds, placed as the runs are
  };
  std::vector<Line> lines;
  qreal width = 0;   // of the widest line
  qreal height = 0;  // of the lines stacked
  // The lines' runs placed in a box of one width at one alignment, each run of a face running on
  // into the next line's run of the same face: the painter's cost goes by the runs it is given.
  // Kept for the width and alignment drawn last.
  struct Placed {
    int align = -1;
    qreal width = 0;
    QList<QGlyphRun> runs;
    // The pixels the painter touched drawing the runs, by where within its pixel the block's
    // origin lay and what it was drawn on (see TouchedPixels).
    struct Touched {
      QPointF within;
      QImage::Format format;
      int hints;
      std::optional<QRect> pixels;
    };
    std::vector<Touched> touched;
    // Passes of one pen drawn as one run (see Repeated), for the box and passes drawn last: a
    // window draws its edged letters in the same place at every paint.
    struct Merged {
      qreal x, y, yoff;  // the box's top left and the block's offset in it
      std::vector<QPointF> offsets;
      QGlyphRun run;
    };
    std::optional<Merged> merged;
  };
  mutable Placed placed;
  // False for text the block cannot stand for (see DrawLaidText), which is then drawn as it is.
  bool plainText = true;
  LaidBlock(const QString& text, const QFont& font, QPaintDevice* device, qreal lineWidth, qreal boxHeight)
      : plainText(!text.contains(QChar(0x9c)) && !text.contains(QLatin1Char('\t')) &&
                  !text.contains(QLatin1Char('\r'))) {
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font, device);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(font, device).leading();
    height = -leading;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(lineWidth);
      height = std::ceil(height + leading);
      line.setPosition(QPointF(0, height));
      height += line.ascent() + line.descent();
      width = std::max(width, line.naturalTextWidth());
      if (height >= boxHeight) break;
    }
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      Line laid{line.horizontalAdvance(), line.glyphRuns(), QRectF()};
      for (const QGlyphRun& run : laid.runs) {
        const QRawFont face = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        for (qsizetype g = 0; g < glyphs.size() && g < at.size(); ++g)
          laid.ink |= face.boundingRect(glyphs[g]).translated(at[g]);
      }
      lines.push_back(std::move(laid));
    }
  }
};

namespace {

// A text's characters hashed by a short loop of our own (FNV-1a): a look-up is one of many small
// calls a cell's paint makes, and the less code each runs the more of the painter's code stays in
// the processor's cache.
size_t Code(QChar c) {
  return c.unicode();
}
size_t Code(wchar_t c) {
  return static_cast<size_t>(c);
}
template <class Chars>
size_t CharsHash(const Chars& text) {
  size_t h = 0xcbf29ce484222325u;
  for (const auto c : text) h = (h ^ Code(c)) * 0x100000001b3u;
  return h;
}

// Blocks laid out earlier, by font, box size and text. Image windows draw the same corner texts
// at every paint, and a drag or a page turn changes one or two of them: only those are laid out
// again. The key is compared as it is, not written out as text: a cell's corners look their
// blocks up a dozen times a paint.
class LaidBlocks {
 public:
  const std::shared_ptr<const LaidBlock>& Block(const QString& text, const QFont& font, QPaintDevice* device,
                                                int dpi, qreal lineWidth, qreal boxHeight) {
    Key key{font, dpi, lineWidth, boxHeight, text};
    auto at = index_.find(key);
    if (at != index_.end()) {
      if (at->second != order_.begin()) order_.splice(order_.begin(), order_, at->second);
      return at->second->block;
    }
    order_.push_front(
        Entry{key, std::make_shared<const LaidBlock>(text, font, device, lineWidth, boxHeight)});
    index_.emplace(std::move(key), order_.begin());
    if (order_.size() > kKept) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    return order_.front().block;
  }

 private:
  // A page of four films of 7 x 6 windows, four corners each and the orientation letters, twice
  // over: a paint that meets more blocks than are kept lays every one out again.
  static constexpr size_t kKept = 2048;
  struct Key {
    QFont font;
    int dpi;
    qreal lineWidth, boxHeight;
    QString text;
    bool operator==(const Key& o) const {
      return dpi == o.dpi && lineWidth == o.lineWidth && boxHeight == o.boxHeight && text == o.text &&
             font == o.font;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      // The font by its size alone: hashing a whole font costs more than the rest of a look-up.
      return qHashMulti(CharsHash(k.text), k.font.pixelSize(), k.font.pointSizeF(), k.dpi, k.lineWidth,
                        k.boxHeight);
    }
  };
  struct Entry {
    Key key;
    std::shared_ptr<const LaidBlock> block;  // also held by the memos of faces that drew it lately
  };
  std::list<Entry> order_;  // the latest used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
};

// A text as given, laid out for dpi, line width and box height, as a memo's entries are hashed.
size_t MemoHash(std::wstring_view raw, int dpi, qreal lineWidth, qreal boxHeight) {
  return qHashMulti(CharsHash(raw), dpi, lineWidth, boxHeight);
}

// The block the memo keeps for the text as given (hash being its MemoHash), laid out for dpi,
// line width and box height.
const LaidBlock* Remembered(const LaidMemo& memo, std::wstring_view raw, size_t hash, int dpi,
                            qreal lineWidth, qreal boxHeight) {
  if (memo.thread != std::this_thread::get_id()) return nullptr;
  for (size_t i = 0; i < memo.entries.size(); ++i) {
    if (memo.hashes[i] != hash) continue;
    const LaidMemo::Entry& e = memo.entries[i];
    if (e.dpi == dpi && e.lineWidth == lineWidth && e.boxHeight == boxHeight && e.raw == raw)
      return e.block.get();
  }
  return nullptr;
}

// Keeps the block in the memo, which belongs to the thread that first kept one: blocks are laid
// out and drawn by one thread (their placed runs change as they are drawn).
void Remember(LaidMemo& memo, std::wstring_view raw, size_t hash, int dpi, qreal lineWidth, qreal boxHeight,
              const std::shared_ptr<const LaidBlock>& block) {
  if (memo.entries.empty()) memo.thread = std::this_thread::get_id();
  if (memo.thread != std::this_thread::get_id()) return;
  LaidMemo::Entry entry{std::wstring(raw), dpi, lineWidth, boxHeight, block};
  if (memo.entries.size() < LaidMemo::kEntries) {
    memo.hashes[memo.entries.size()] = hash;
    memo.entries.push_back(std::move(entry));
  } else {
    memo.hashes[memo.next] = hash;
    memo.entries[memo.next] = std::move(entry);
    memo.next = (memo.next + 1) % LaidMemo::kEntries;
  }
}

// The x of a line of the block in its box.
qreal LineX(const LaidBlock::Line& line, const QRectF& box, int flags) {
  return flags & Qt::AlignRight     ? box.width() - line.advance
         : flags & Qt::AlignHCenter ? (box.width() - line.advance) / 2
                                    : 0;
}

// The block's runs placed for its lines' places in the box, drawn from the box's left edge.
const QList<QGlyphRun>& PlacedRuns(const LaidBlock& block, const QRectF& box, int flags) {
  LaidBlock::Placed& placed = block.placed;
  const int align = flags & (Qt::AlignRight | Qt::AlignHCenter);
  if (placed.align == align && placed.width == box.width()) return placed.runs;
  placed = LaidBlock::Placed{align, box.width(), {}, {}, {}};
  for (const LaidBlock::Line& line : block.lines) {
    const QPointF x(LineX(line, box, flags), 0);
    for (const QGlyphRun& run : line.runs) {
      QList<QPointF> at = run.positions();
      for (QPointF& point : at) point += x;
      if (!placed.runs.isEmpty() && placed.runs.back().rawFont() == run.rawFont() &&
          placed.runs.back().flags() == run.flags()) {
        QGlyphRun& joined = placed.runs.back();
        joined.setGlyphIndexes(joined.glyphIndexes() + run.glyphIndexes());
        joined.setPositions(joined.positions() + at);
      } else {
        QGlyphRun moved(run);
        moved.setPositions(at);
        placed.runs.push_back(moved);
      }
    }
  }
  return placed.runs;
}

// The pixels the painter touches drawing the block's placed runs from origin (in the target's
// pixels), as a rectangle from the pixel the origin lies in, found by drawing them: which pixels a
// glyph's image covers goes by how the font is rasterised, by where the glyph lies within its pixel
// and by the target's format, which the glyphs' bounds only approximate. The painter places glyphs
// by their positions' whole and fractional parts alone, so a block drawn whole pixels away touches
// the same pixels moved as far; what is found is kept for the origin's place within its pixel.
// Empty where that cannot be told here (a target other than a plain 32-bit image, an origin left
// of or above the target, pixels reaching past the area drawn in).
std::optional<QRect> TouchedPixels(const QPainter& p, const LaidBlock& block, const QList<QGlyphRun>& runs,
                                   const QPointF& origin) {
  const QPaintDevice* device = p.device();
  if (!device || device->devType() != QInternal::Image || origin.x() < 0 || origin.y() < 0)
    return std::nullopt;
  const QImage::Format format = static_cast<const QImage*>(device)->format();
  if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
       format != QImage::Format_ARGB32_Premultiplied) ||
      device->devicePixelRatio() != 1)
    return std::nullopt;
  const QPointF within(origin.x() - std::floor(origin.x()), origin.y() - std::floor(origin.y()));
  const int hints = static_cast<int>(p.renderHints());
  std::vector<LaidBlock::Placed::Touched>& kept = block.placed.touched;
  for (const LaidBlock::Placed::Touched& t : kept)
    if (t.within == within && t.format == format && t.hints == hints) return t.pixels;
  // Drawn white on black in an area of the target's format around the glyphs' bounds and their
  // origins, wide enough for what rasterising adds; every pixel a glyph covers at all turns from black.
  QRectF bounds(0, 0, 1, 1);
  for (const QGlyphRun& run : runs) {
    const QRawFont face = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> at = run.positions();
    for (qsizetype g = 0; g < glyphs.size() && g < at.size(); ++g) {
      if (at[g].x() < 0 || at[g].y() < 0) return std::nullopt;
      bounds |= face.boundingRect(glyphs[g]).translated(at[g] + within);
      bounds |= QRectF(at[g] + within, QSizeF(1, 1));
    }
  }
  const int margin = 4 + static_cast<int>(std::ceil(bounds.height() / 2));
  const QRect area = bounds.toAlignedRect().adjusted(-margin, -margin, margin, margin);
  std::optional<QRect> pixels;
  QImage scratch(area.size(), format);
  if (!scratch.isNull()) {
    scratch.fill(QColor(Qt::black));
    {
      QPainter q(&scratch);
      q.setRenderHints(p.renderHints());
      q.setPen(QColor(Qt::white));
      for (const QGlyphRun& run : runs) q.drawGlyphRun(within - QPointF(area.topLeft()), run);
    }
    const QRgb black = QColor(Qt::black).rgba();
    int left = area.width(), right = -1, top = area.height(), bottom = -1;
    for (int y = 0; y < scratch.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
      for (int x = 0; x < scratch.width(); ++x)
        if ((row[x] | 0xFF000000u) != black) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
      pixels = QRect();
    else if (left > 0 && top > 0 && right < area.width() - 1 && bottom < area.height() - 1)
      pixels = QRect(QPoint(left, top), QPoint(right, bottom)).translated(area.topLeft());
  }
  if (kept.size() >= 4) kept.erase(kept.begin());
  kept.push_back({within, format, hints, pixels});
  return pixels;
}

// Whether every pixel the block's glyphs cover lies inside the box at every pass, so that
// cutting the text at its box changes no pixel. Only where whole pixels stay whole (the painter
// and the passes move by whole pixels). Over a clip of whole pixels the painter cuts at the box
// rounded to pixel edges, keeping every pixel whose centre lies inside; over a clip that covers
// pixels in part (a path's) it keeps in part the pixels the box's edges cross, and only those
// wholly inside are kept as they are. A glyph covers the whole pixels around its bounds where the
// painter puts it (its place rounded to a pixel, or drawn from a glyph image made for its place
// within the pixel): where those reach past the kept pixels, the pixels the painter touches decide.
bool InkInside(const QPainter& p, const LaidBlock& block, const QList<QGlyphRun>& runs, const QRectF& box,
               int flags, qreal yoff, std::span<const TextPass> passes, bool partialClip) {
  const QTransform& t = p.transform();
  // Past 2^52 every finite double is whole.
  auto whole = [](qreal v) {
    return std::isfinite(v) && (std::abs(v) >= 0x1p52 || v == static_cast<qreal>(static_cast<qint64>(v)));
  };
  if (t.type() > QTransform::TxTranslate || !whole(t.dx()) || !whole(t.dy())) return false;
  for (const TextPass& pass : passes)
    if (!whole(pass.offset.x()) || !whole(pass.offset.y())) return false;
  // The pixels the box keeps whole; the passes move box and glyphs alike. A centre on an edge
  // is taken as outside, whichever way the painter rounds it.
  const QRectF inner =
      partialClip ? QRectF(QPointF(std::ceil(box.left()), std::ceil(box.top())),
                           QPointF(std::floor(box.right()), std::floor(box.bottom())))
                  : QRectF(QPointF(std::floor(box.left() - 0.5) + 1, std::floor(box.top() - 0.5) + 1),
                           QPointF(std::ceil(box.right() - 0.5), std::ceil(box.bottom() - 0.5)));
  bool bounded = true;
  for (const LaidBlock::Line& line : block.lines) {
    if (line.ink.isNull()) continue;
    const QRectF ink = line.ink.translated(box.x() + LineX(line, box, flags), box.y() + yoff);
    bounded = bounded && inner.contains(QRectF(ink.toAlignedRect()));
  }
  if (bounded) return true;
  // The runs are drawn from the box's top left, lowered by yoff.
  const QPointF origin(box.x(), box.y() + yoff);
  const std::optional<QRect> touched = TouchedPixels(p, block, runs, origin + QPointF(t.dx(), t.dy()));
  if (!touched) return false;
  const QPoint from(static_cast<int>(std::floor(origin.x())), static_cast<int>(std::floor(origin.y())));
  return touched->isNull() || inner.contains(QRectF(touched->translated(from)));
}

// One run holding the glyphs of the block's one placed run for each of the passes in turn, each
// glyph placed as its pass would place it (the pass's box, then the glyph's place in it), to be
// drawn from (0, 0). The painter blends the glyphs one by one in that order, as it would across
// the passes, so every pixel comes out the same.
const QGlyphRun& Repeated(const LaidBlock& block, const QRectF& box, qreal yoff,
                          std::span<const TextPass> passes) {
  std::optional<LaidBlock::Placed::Merged>& merged = block.placed.merged;
  // Compared exactly: the places are sums of these.
  auto kept = [&] {
    if (!merged || merged->x != box.x() || merged->y != box.y() || merged->yoff != yoff ||
        merged->offsets.size() != passes.size())
      return false;
    for (size_t i = 0; i < passes.size(); ++i)
      if (merged->offsets[i].x() != passes[i].offset.x() || merged->offsets[i].y() != passes[i].offset.y())
        return false;
    return true;
  };
  if (kept()) return merged->run;
  const QGlyphRun& run = block.placed.runs.front();
  const QList<quint32> glyphs = run.glyphIndexes();
  const QList<QPointF> at = run.positions();
  QList<quint32> indexes;
  QList<QPointF> places;
  indexes.reserve(glyphs.size() * static_cast<qsizetype>(passes.size()));
  places.reserve(indexes.capacity());
  for (const TextPass& pass : passes) {
    const QRectF moved = box.translated(pass.offset);
    const QPointF origin(moved.x(), moved.y() + yoff);
    indexes += glyphs;
    for (const QPointF& place : at) places.push_back(origin + place);
  }
  merged.emplace(LaidBlock::Placed::Merged{box.x(), box.y(), yoff, {}, run});
  for (const TextPass& pass : passes) merged->offsets.push_back(pass.offset);
  merged->run.setGlyphIndexes(indexes);
  merged->run.setPositions(places);
  return merged->run;
}

}  // namespace

bool DrawLaidText(QPainter& p, const QRectF& box, int flags, std::wstring_view raw, const QFont& face,
                  LaidMemo* memo, bool clip, bool partialClip, std::span<const TextPass> passes) {
  // What the kept blocks cannot stand for goes to the painter as it is.
  const bool plainFlags =
      (flags & ~(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask | Qt::TextWordWrap)) == 0 &&
      !(flags & Qt::AlignJustify) && !raw.empty();
  const qreal lineWidth = flags & Qt::TextWordWrap ? std::max<qreal>(0, box.width()) : 0x01000000;
  QPaintDevice* device = p.device();
  const int dpi = device ? device->logicalDpiY() : 0;
  // A block the face's memo holds was laid out in the face as the painter takes it on a device
  // of this resolution, and was plain text in a plain face. A widget's painter takes the face
  // over the widget's own font, which the memo does not know.
  if (memo && device && device->devType() == QInternal::Widget) memo = nullptr;
  const size_t hash = plainFlags && memo ? MemoHash(raw, dpi, lineWidth, box.height()) : 0;
  const LaidBlock* block =
      plainFlags && memo ? Remembered(*memo, raw, hash, dpi, lineWidth, box.height()) : nullptr;
  QString text;
  if (!block) {
    if (p.font() != face) p.setFont(face);
    const QFont& font = p.font();
    text = GdiPlusText(raw);
    if (plainFlags && !font.underline() && !font.strikeOut() && !font.overline()) {
      static thread_local LaidBlocks kept;
      const std::shared_ptr<const LaidBlock>& laid =
          kept.Block(text, font, device, dpi, lineWidth, box.height());
      if (laid->plainText) {
        block = laid.get();
        if (memo) Remember(*memo, raw, hash, dpi, lineWidth, box.height(), laid);
      }
    }
  }
  const qreal yoff = !block                     ? 0
                     : flags & Qt::AlignBottom  ? box.height() - block->height
                     : flags & Qt::AlignVCenter ? (box.height() - block->height) / 2
                                                : 0;
  const qreal xoff = !block                     ? 0
                     : flags & Qt::AlignRight   ? box.width() - block->width
                     : flags & Qt::AlignHCenter ? (box.width() - block->width) / 2
                                                : 0;
  // A laid block that does not fit its box is cut at it, as the painter cuts its own text.
  bool cut =
      clip || (block && !box.contains(QRectF(box.x() + xoff, box.y() + yoff, block->width, block->height)));
  const QList<QGlyphRun>* runs = block ? &PlacedRuns(*block, box, flags) : nullptr;
  if (cut && block && InkInside(p, *block, *runs, box, flags, yoff, passes, partialClip)) cut = false;
  // Uncut passes of one pen over a block of one run go to the painter as one run: an edged
  // string's eight edge passes cost one drawing call, not eight.
  const bool merge = runs && !cut && runs->size() == 1;
  for (size_t i = 0; i < passes.size();) {
    size_t end = i + 1;
    while (merge && end < passes.size() && *passes[end].pen == *passes[i].pen) ++end;
    const QRectF at = box.translated(passes[i].offset);
    // A pass's clip must not narrow the next pass's.
    const bool more = cut && i + 1 < passes.size();
    if (more) p.save();
    if (cut) p.setClipRect(at, Qt::IntersectClip);
    p.setPen(*passes[i].pen);
    if (!runs) {
      p.drawText(at, flags, text);
    } else if (end > i + 1) {
      p.drawGlyphRun(QPointF(0, 0), Repeated(*block, box, yoff, passes.subspan(i, end - i)));
    } else {
      for (const QGlyphRun& run : *runs) p.drawGlyphRun(QPointF(at.x(), at.y() + yoff), run);
    }
    if (more) p.restore();
    i = end;
  }
  return cut;
}

}  // namespace sowin
