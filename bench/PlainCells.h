#pragma once
// The viewer benchmarks' peer display: a plain Qt widget that draws frames smoothly scaled into
// square cells of a rows x columns grid on black, as the least a viewer can do per paint. Frames
// are drawn as 32-bit colour, as ours draws them: Qt scales 8-bit grey through a general path
// that costs several times as much per paint.

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace bench {

// A light block of text with a dark edge around it, as the viewer draws orientation letters: the
// block drawn dark at the eight pixels around its place, then in its colour at its place.
inline void DrawEdged(QPainter& p, const QPointF& at, const QStaticText& block, const QColor& colour) {
  p.setPen(Qt::black);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) p.drawStaticText(at + QPointF(dx, dy), block);
  p.setPen(colour);
  p.drawStaticText(at, block);
}

class PlainCells : public QWidget {
 public:
  PlainCells(int rows, int cols) : rows_(rows), cols_(cols) { setAttribute(Qt::WA_OpaquePaintEvent); }
  // Nearest-pixel scaling, as a viewer draws while the pointer drags.
  void SetQuick(bool quick) { quick_ = quick; }
  // Cell k shows a windowed 8-bit frame, written as 32-bit grey into the cell's own buffer, which
  // is kept from frame to frame as ours keeps its bitmap.
  void SetFrame(size_t k, const uchar* grey, int width, int height) {
    if (frames_.size() <= k) frames_.resize(k + 1);
    QImage& frame = frames_[k];
    if (frame.width() != width || frame.height() != height || frame.format() != QImage::Format_RGB32)
      frame = QImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
      const uchar* in = grey + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) out[x] = 0xff000000u | 0x010101u * in[x];
    }
  }
  // Cell k shows a 32-bit frame kept by the caller (shared, not copied).
  void ShowFrame(size_t k, const QImage& frame) {
    if (frames_.size() <= k) frames_.resize(k + 1);
    frames_[k] = frame;
  }
  // Cell k shows four corner blocks over its frame, as an image window shows them: top left,
  // bottom left, top right, bottom right, lines apart by '\n', `pad` inside the cell. Each block
  // is laid out when its text changes and drawn from its layout otherwise (QStaticText).
  void SetCornerTexts(size_t k, const std::array<QString, 4>& texts) {
    if (corners_.size() <= k) corners_.resize(k + 1);
    for (size_t c = 0; c < 4; ++c) {
      QStaticText& block = corners_[k][c];
      const QString text = QString(texts[c]).replace(QLatin1Char('\n'), QChar::LineSeparator);
      if (block.text() == text) continue;
      block.setTextFormat(Qt::PlainText);
      block.setTextOption(QTextOption(c < 2 ? Qt::AlignLeft : Qt::AlignRight));
      block.setText(text);
    }
  }
  // The corner texts' face, size, colour and margin, as the viewer's corner-text tool takes them
  // for cells `cellHeight` pixels high.
  void SetTextsLikeTheViewer(int cellHeight) {
    QString face = QStringLiteral("Sans Serif");
    for (const char* f : {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Noto Sans SC"})
      if (QFontDatabase::hasFamily(QString::fromLatin1(f))) {
        face = QString::fromLatin1(f);
        break;
      }
    const double size = cellHeight / 34.0 * 72 / 96;
    font_ = QFont(face);
    font_.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    colour_ = QColor(0xFF, 0xEC, 0x8B);
    pad_ = std::max(2.0, size * 0.3);
  }
  // Each cell showing a frame shows these orientation letters at the middle of its left edge and
  // of its bottom edge, light with a dark edge, in the corner texts' face; laid out once.
  void SetLetters(const QString& left, const QString& bottom) {
    letters_[0].setText(left);
    letters_[1].setText(bottom);
    for (QStaticText& block : letters_) block.setTextFormat(Qt::PlainText);
  }
  // Only the first `count` cells show a frame.
  void KeepFrames(size_t count) { frames_.resize(std::min(count, frames_.size())); }

 protected:
  std::vector<QImage> frames_;  // filled by the peer, one per cell from the top left
  int rows_, cols_;
  bool quick_ = false;
  std::vector<std::array<QStaticText, 4>> corners_;
  std::array<QStaticText, 2> letters_;  // left, bottom
  QFont font_;
  QColor colour_;
  qreal pad_ = 0;

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !quick_);
    const int cw = width() / cols_, ch = height() / rows_;
    for (size_t k = 0; k < frames_.size(); ++k) {
      const int side = std::min(cw, ch) - 2;
      const QRect cell(static_cast<int>(k % cols_) * cw + (cw - side) / 2,
                       static_cast<int>(k / cols_) * ch + (ch - side) / 2, side, side);
      p.drawImage(cell, frames_[k]);
    }
    p.setFont(font_);
    for (size_t k = 0; k < frames_.size(); ++k) {
      const QRectF cell(static_cast<int>(k % cols_) * cw, static_cast<int>(k / cols_) * ch, cw, ch);
      const QStaticText &left = letters_[0], &bottom = letters_[1];
      if (!left.text().isEmpty())
        DrawEdged(p, QPointF(cell.left(), cell.center().y() - left.size().height() / 2), left, colour_);
      if (!bottom.text().isEmpty())
        DrawEdged(
            p, QPointF(cell.center().x() - bottom.size().width() / 2, cell.bottom() - bottom.size().height()),
            bottom, colour_);
    }
    if (corners_.empty()) return;
    p.setPen(colour_);
    for (size_t k = 0; k < corners_.size(); ++k) {
      const QRectF box(static_cast<int>(k % cols_) * cw + pad_, static_cast<int>(k / cols_) * ch + pad_,
                       cw - 2 * pad_, ch - 2 * pad_);
      for (size_t c = 0; c < 4; ++c) {
        QStaticText& block = corners_[k][c];
        if (block.text().isEmpty()) continue;
        if (block.textWidth() != box.width()) block.setTextWidth(box.width());
        const qreal y = c % 2 == 0 ? box.top() : box.bottom() - block.size().height();
        p.drawStaticText(QPointF(box.left(), y), block);
      }
    }
  }
};

}  // namespace bench
