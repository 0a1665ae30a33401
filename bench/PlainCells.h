#pragma once
// The viewer benchmarks' peer display: a plain Qt widget that draws frames smoothly scaled into
// square cells of a rows x columns grid on black, as the least a viewer can do per paint. Frames
// are drawn as 32-bit colour, as ours draws them: Qt scales 8-bit grey through a general path
// that costs several times as much per paint.

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace bench {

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
  // Only the first `count` cells show a frame.
  void KeepFrames(size_t count) { frames_.resize(std::min(count, frames_.size())); }

 protected:
  std::vector<QImage> frames_;  // filled by the peer, one per cell from the top left
  int rows_, cols_;
  bool quick_ = false;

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
  }
};

}  // namespace bench
