#pragma once
// The viewer benchmarks' peer display: a plain Qt widget that draws frames smoothly scaled into
// square cells of a rows x columns grid on black, as the least a viewer can do per paint. Frames
// are handed over as 32-bit colour, as ours draws them: Qt scales 8-bit grey through a general
// path that costs several times as much per paint.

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
  // A windowed 8-bit frame (borrowed pixels) as the display draws it.
  static QImage Drawable(const uchar* grey, int width, int height) {
    return QImage(grey, width, height, width, QImage::Format_Grayscale8)
        .convertToFormat(QImage::Format_RGB32);
  }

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
