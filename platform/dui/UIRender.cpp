/*
 * Implements the drawing helpers that controls share: colour fills, borders, skin image strings,
 * and drawing and measuring text, all on a QPainter. CPaintScope prepares the painter for a DC and
 * applies the manager's zoom, so the helpers take skin coordinates. An image string is parsed into
 * an ImageSpec, its file is fetched from the manager, and DrawPart draws whole, tiled or
 * nine-sliced parts of it. DrawText and Measure break words the same way so measured sizes match
 * painted ones, and MeasureText caches those sizes per thread.
 */
#include "internal/UIRender.h"

#include "UIManager.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

namespace DuiLib {

CPaintScope::CPaintScope(HDC hDC, const CPaintManagerUI* manager) : dc_(hDC) {
  if (!dc_.Painter() || !dc_.IsOutermost()) return;
  dc_.Painter()->setRenderHint(QPainter::TextAntialiasing);
  if (manager && manager->GetZoomRatio() != 1.0) dc_.Painter()->scale(manager->GetZoomRatio(), manager->GetZoomRatio());
}

namespace CRenderEngine {

// With no overlap the output is zeroed and false returned, so callers never see an inverted
// rectangle.
bool IntersectRect(RECT& out, const RECT& a, const RECT& b) {
  out.left = std::max(a.left, b.left);
  out.top = std::max(a.top, b.top);
  out.right = std::min(a.right, b.right);
  out.bottom = std::min(a.bottom, b.bottom);
  if (IsEmptyRect(out)) {
    out = RECT{};
    return false;
  }
  return true;
}

// The round size holds full corner diameters while Qt takes radii, so 8x8 becomes 4-pixel radii.
static QPainterPath RoundPath(const QRectF& r, SIZE round) {
  QPainterPath path;
  path.addRoundedRect(r, round.cx / 2.0, round.cy / 2.0);
  return path;
}

void DrawColor(QPainter& painter, const RECT& rc, DWORD color, SIZE round) {
  // A zero alpha byte (fully transparent) or an empty rectangle draws nothing; rounded fills are
  // antialiased, square ones are not.
  if ((color >> 24) == 0 || IsEmptyRect(rc)) return;
  if (round.cx > 0 || round.cy > 0) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(RoundPath(QRectF(ToRect(rc)), round), ToColor(color));
    painter.restore();
  } else {
    painter.fillRect(ToRect(rc), ToColor(color));
  }
}

void DrawBorder(QPainter& painter, const RECT& rc, int size, DWORD color, SIZE round) {
  if (size <= 0 || (color >> 24) == 0 || IsEmptyRect(rc)) return;
  painter.save();
  QPen pen(ToColor(color));
  pen.setWidthF(size);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on its path, so insetting by half its width keeps the whole stroke inside
  // rc: size 2 on 0..100 strokes the rectangle 1..99.
  double half = size / 2.0;
  QRectF r(rc.left + half, rc.top + half, rc.right - rc.left - size, rc.bottom - rc.top - size);
  if (round.cx > 0 || round.cy > 0) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPath(RoundPath(r, round));
  } else {
    painter.drawRect(r);
  }
  painter.restore();
}

namespace {

// One parsed image string: fade runs 0..255 with 255 opaque, hole leaves out the centre slice, and
// source and dest count only when their flags are set.
struct ImageSpec {
  std::wstring file;
  RECT source{};
  RECT corner{};
  RECT dest{};
  bool hasSource = false;
  bool hasDest = false;
  int fade = 255;
  bool hole = false;
  bool xtiled = false;
  bool ytiled = false;
};

// Reads name='value' pairs; a text without '=' is a plain file name.
void ParseSpec(const wchar_t* text, ImageSpec& desc) {
  // Values are quoted with ' or " or run to the next space; an unclosed quote runs to the end and
  // unknown keys are ignored. A later key overwrites an earlier one, which is how a modify string
  // overrides the image string.
  std::wstring s = text ? text : L"";
  if (s.find(L'=') == std::wstring::npos) {
    desc.file = s;
    return;
  }
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == L' ') ++i;
    size_t eq = s.find(L'=', i);
    // Trailing text with no further '=' is ignored.
    if (eq == std::wstring::npos) break;
    std::wstring key = s.substr(i, eq - i);
    while (!key.empty() && key.back() == L' ') key.pop_back();
    size_t q = eq + 1;
    while (q < s.size() && s[q] == L' ') ++q;
    // A key with nothing after its '=' ends the parse.
    if (q >= s.size()) break;
    wchar_t quote = s[q];
    size_t end;
    std::wstring value;
    if (quote == L'\'' || quote == L'"') {
      end = s.find(quote, q + 1);
      if (end == std::wstring::npos) end = s.size();
      value = s.substr(q + 1, end - q - 1);
      i = end + 1;
    } else {
      end = s.find(L' ', q);
      if (end == std::wstring::npos) end = s.size();
      value = s.substr(q, end - q);
      i = end;
    }
    if (key == L"file" || key == L"res")
      desc.file = value;
    else if (key == L"source") {
      desc.source = ParseRect(value.c_str());
      desc.hasSource = true;
    } else if (key == L"corner")
      desc.corner = ParseRect(value.c_str());
    else if (key == L"dest") {
      desc.dest = ParseRect(value.c_str());
      desc.hasDest = true;
    } else if (key == L"fade")
      desc.fade = int(wcstol(value.c_str(), nullptr, 10));
    else if (key == L"hole")
      desc.hole = value == L"true";
    else if (key == L"xtiled")
      desc.xtiled = value == L"true";
    else if (key == L"ytiled")
      desc.ytiled = value == L"true";
  }
}

// Tiling repeats the source at its own size along the tiled axis and stretches it along the other,
// cropping the last cell: a 10-wide source in a 25-wide target gives cells 10, 10 and 5 wide.
void DrawPart(QPainter& p, const QImage& img, const QRect& dst, const QRect& src, bool xtiled, bool ytiled) {
  if (dst.isEmpty() || src.isEmpty()) return;
  if (xtiled || ytiled) {
    QImage part = img.copy(src);
    int w = xtiled ? part.width() : dst.width(), h = ytiled ? part.height() : dst.height();
    for (int y = dst.top(); y <= dst.bottom(); y += h)
      for (int x = dst.left(); x <= dst.right(); x += w) {
        QRect cell(x, y, std::min(w, dst.right() + 1 - x), std::min(h, dst.bottom() + 1 - y));
        p.drawImage(
            cell, part,
            QRect(0, 0, xtiled ? cell.width() : part.width(), ytiled ? cell.height() : part.height()));
      }
    return;
  }
  p.drawImage(dst, img, src);
}

}  // namespace

// False when nothing can be drawn: no manager, an empty string, or an image the manager cannot
// supply. The modify string is parsed second so its keys win.
bool DrawImageString(QPainter& painter, CPaintManagerUI* manager, const RECT& rcItem, const wchar_t* image,
                     const wchar_t* modify) {
  if (!manager || !image || !*image) return false;
  ImageSpec desc;
  ParseSpec(image, desc);
  if (modify) ParseSpec(modify, desc);
  const QImage* picture = PictureOf(manager->GetImage(desc.file.c_str()));
  if (!picture || picture->isNull()) return false;
  const QImage& img = *picture;
  QRect src = desc.hasSource ? ToRect(desc.source) : img.rect();
  // A source reaching past the image is cut to the image's bounds.
  src = src.intersected(img.rect());
  RECT d = rcItem;
  // Dest is an offset from the item's top-left corner, not an absolute position.
  if (desc.hasDest) {
    d.left = rcItem.left + desc.dest.left;
    d.top = rcItem.top + desc.dest.top;
    d.right = rcItem.left + desc.dest.right;
    d.bottom = rcItem.top + desc.dest.bottom;
  }
  QRect dst = ToRect(d);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fade maps to opacity, so 128 draws at about half opacity; negative fades count as 0.
  if (desc.fade < 255) painter.setOpacity(std::max(0, desc.fade) / 255.0);
  const RECT& c = desc.corner;
  // An all-zero corner draws the whole source into the target in one part, stretched or tiled.
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    DrawPart(painter, img, dst, src, desc.xtiled, desc.ytiled);
  } else {
    // Nine slices: corners unscaled, edges stretched in one direction, centre in both.
    int sx[4] = {src.left(), src.left() + int(c.left), src.right() + 1 - int(c.right), src.right() + 1};
    int sy[4] = {src.top(), src.top() + int(c.top), src.bottom() + 1 - int(c.bottom), src.bottom() + 1};
    int dx[4] = {dst.left(), dst.left() + int(c.left), dst.right() + 1 - int(c.right), dst.right() + 1};
    int dy[4] = {dst.top(), dst.top() + int(c.top), dst.bottom() + 1 - int(c.bottom), dst.bottom() + 1};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        if (desc.hole && row == 1 && col == 1) continue;
        QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
        QRect t(QPoint(dx[col], dy[row]), QPoint(dx[col + 1] - 1, dy[row + 1] - 1));
        DrawPart(painter, img, t, s, desc.xtiled && row == 1 && col == 1,
                 desc.ytiled && row == 1 && col == 1);
      }
  }
  painter.restore();
  return true;
}

// Centre wins over right and vertical centre over bottom; word wrap applies only when the text may
// take several lines.
static int QtFlags(UINT style) {
  int f = 0;
  if (style & DT_CENTER_UI)
    f |= Qt::AlignHCenter;
  else if (style & DT_RIGHT_UI)
    f |= Qt::AlignRight;
  else
    f |= Qt::AlignLeft;
  if (style & DT_VCENTER_UI)
    f |= Qt::AlignVCenter;
  else if (style & DT_BOTTOM_UI)
    f |= Qt::AlignBottom;
  else
    f |= Qt::AlignTop;
  if ((style & DT_WORDBREAK_UI) && !(style & DT_SINGLELINE_UI)) f |= Qt::TextWordWrap;
  return f;
}

void DrawText(QPainter& painter, CPaintManagerUI* manager, const RECT& rc, const QString& text, DWORD color,
              int font, UINT style) {
  if (text.isEmpty() || IsEmptyRect(rc)) return;
  painter.save();
  QFont f = FontOf(manager, font);
  painter.setFont(f);
  // Colour 0, which is fully transparent, is drawn as opaque black instead.
  painter.setPen(ToColor(color ? color : 0xFF000000));
  QRect r = ToRect(rc);
  QString shown = text;
  // A single line shows newlines as spaces, and an ellipsis shortens it to the rectangle's width,
  // in the middle for paths and at the end otherwise.
  if (style & DT_SINGLELINE_UI) {
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (style & DT_PATH_ELLIPSIS_UI)
      shown = QFontMetrics(f).elidedText(shown, Qt::ElideMiddle, r.width());
    else if (style & DT_END_ELLIPSIS_UI)
      shown = QFontMetrics(f).elidedText(shown, Qt::ElideRight, r.width());
  }
  // Clipping keeps long text inside its rectangle while leaving any clip already on the painter in
  // force.
  painter.setClipRect(r, Qt::IntersectClip);
  const int flags = QtFlags(style);
  if (flags & Qt::TextWordWrap) {
    // As the system's word break: a word too long for a line (a path, a number) is broken
    // inside, not cut off at the edge.
    QTextOption option(Qt::Alignment(flags & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(QRectF(r), shown, option);
  } else {
    painter.drawText(r, flags, shown);
  }
  painter.restore();
}

namespace {

// What a text measured: its font, the text and the width it was broken to (0: one line).
struct Measured {
  QFont font;
  QString text;
  int width = 0;
  bool operator==(const Measured&) const = default;
};

// Hashes the same three fields that operator== compares, which QHash needs so equal keys hash
// alike.
size_t qHash(const Measured& m, size_t seed = 0) {
  return qHashMulti(seed, m.font, m.text, m.width);
}

// A positive width breaks lines with the same wrap mode as DrawText; zero measures the text
// unbroken. Either way the height is at least one font line, so empty text still takes a line.
SIZE Measure(const QFont& f, const QString& text, int width) {
  QFontMetrics fm(f);
  SIZE sz;
  if (width > 0) {
    // Broken into lines as DrawText breaks them.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString lines = text;
    // QTextLayout does not break at '\n', so newlines become line separators that it does break
    // at.
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, f);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0, widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      height += line.height();
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    sz.cx = static_cast<LONG>(std::ceil(widest));
    sz.cy = std::max(static_cast<int>(std::ceil(height)), fm.height());
    return sz;
  }
  // The 100000 square is only a bound large enough that the text is never clipped while measured.
  QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), 0, text);
  sz.cx = r.width();
  sz.cy = std::max(r.height(), fm.height());
  return sz;
}

}  // namespace

// Cached by font, text and width; when the cache holds 4096 entries it is cleared whole, not
// trimmed. Being per thread, it needs no lock.
SIZE MeasureText(CPaintManagerUI* manager, const QString& text, int font, int width) {
  // Every layout pass measures its labels again, and a window's lists share their headers and
  // many cells: the same few texts, shaped anew each time, were most of a pass. The sizes stay
  // on the thread that lays out, all dropped once many have piled up.
  constexpr qsizetype kKept = 4096;
  thread_local QHash<Measured, SIZE> measured;
  // Negative widths become 0, so they share the one-line entries.
  Measured key{FontOf(manager, font), text, std::max(width, 0)};
  if (auto it = measured.constFind(key); it != measured.cend()) return *it;
  const SIZE sz = Measure(key.font, key.text, key.width);
  if (measured.size() >= kKept) measured.clear();
  measured.insert(std::move(key), sz);
  return sz;
}

}  // namespace CRenderEngine
}  // namespace DuiLib
