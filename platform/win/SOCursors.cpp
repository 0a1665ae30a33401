// Cursors and icons: the system shapes, the program's own drawn cursors, icon files.

#include <QPainterPath>
#include <QPixmap>

#include <map>
#include <memory>
#include <mutex>

#include "SOWin32.h"
#include "SOWinApp.h"
#include "SOWinPrivate.h"
#include "SOWinQt.h"

using namespace sowin;

namespace {

// The viewer's own cursors (resources 104 to 113): small drawn glyphs beside a crosshair.
QCursor DrawnCursor(int id) {
  // Drawn on a transparent 32 by 32 image, so everything outside the strokes stays see-through.
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Each shape is drawn twice, a 3-pixel black pen under a 1-pixel white one, so the outline shows
  // on light and dark backgrounds alike.
  const auto stroke = [&](const std::function<void()>& draw) {
    p.setPen(QPen(Qt::black, 3));
    draw();
    p.setPen(QPen(Qt::white, 1));
    draw();
  };
  // Crosshair centred at (8, 8), spanning 1 to 15 on each axis; that centre is the hot spot given
  // below.
  stroke([&] {
    p.drawLine(8, 1, 8, 15);
    p.drawLine(1, 8, 15, 8);
  });
  // No brush, so the ellipse and rectangles stay outlines.
  p.setBrush(Qt::NoBrush);
  stroke([&] {
    switch (id) {
      case 104:
        p.drawLine(16, 16, 28, 16);
        p.drawLine(22, 16, 22, 28);
        break;  // text
      case 105:
        p.drawLine(16, 28, 28, 16);
        p.drawLine(16, 16, 28, 28);
        break;  // cancel
      case 106:
        p.drawLine(16, 22, 28, 22);
        p.drawLine(22, 16, 22, 28);
        break;  // plus
      case 107:
        p.drawEllipse(QRectF(16, 18, 13, 9));
        break;  // ellipse
      case 108:
        p.drawLine(16, 28, 28, 16);
        break;  // length
      case 109:
        p.drawRect(QRectF(16, 18, 12, 9));
        break;  // rectangle
      case 110:
        p.drawLine(16, 28, 28, 28);
        p.drawLine(16, 28, 26, 17);
        break;  // angle
      case 111:
        p.drawLine(16, 20, 28, 20);
        p.drawLine(16, 25, 28, 25);
        break;  // lines
      case 112:
        p.drawRect(QRectF(16, 16, 8, 8));
        p.drawRect(QRectF(20, 20, 8, 8));
        break;    // slices
      // Any id not matched above, not only 113, draws the circular arrow; LoadCursorW only passes
      // 104 to 113 here.
      default: {  // 113: circular arrow
        QPainterPath arc;
        // Starts at the top of the 12-pixel circle, (22, 16), and sweeps 270 degrees
        // counter-clockwise; the two short lines from (22, 16) form the arrowhead.
        arc.arcMoveTo(QRectF(16, 16, 12, 12), 90);
        arc.arcTo(QRectF(16, 16, 12, 12), 90, 270);
        p.drawPath(arc);
        p.drawLine(22, 16, 25, 13);
        p.drawLine(22, 16, 25, 19);
        break;
      }
    }
  });
  // The painter is ended before the image is converted, so every stroke is in the pixmap.
  p.end();
  // The hot spot (8, 8) is the crosshair centre.
  return QCursor(QPixmap::fromImage(img), 8, 8);
}

// Maps system cursor ids to Qt shapes; an id in range without a case, such as 32512, gives the
// arrow.
Qt::CursorShape SystemShape(int id) {
  switch (id) {
    case 32513:
      return Qt::IBeamCursor;
    case 32514:
      return Qt::WaitCursor;
    case 32515:
      return Qt::CrossCursor;
    case 32516:
      return Qt::UpArrowCursor;
    case 32642:
      return Qt::SizeFDiagCursor;
    case 32643:
      return Qt::SizeBDiagCursor;
    case 32644:
      return Qt::SizeHorCursor;
    case 32645:
      return Qt::SizeVerCursor;
    case 32646:
      return Qt::SizeAllCursor;
    case 32648:
      return Qt::ForbiddenCursor;
    case 32649:
      return Qt::PointingHandCursor;
    case 32650:
      return Qt::BusyCursor;
    default:
      return Qt::ArrowCursor;
  }
}

}  // namespace

// Icons come from the cursor table; a null name gives the arrow.
HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  return LoadCursorW(nullptr, name ? name : IDC_ARROW);
}
// Nothing is freed: handles point into caches that live until the process ends.
BOOL DestroyIcon(HICON) {
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // Only integer resource ids are handled; a name given as a string returns null.
  if (!IS_INTRESOURCE(name)) return nullptr;
  const int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
  const bool own = id >= 104 && id <= 113;
  // Accepts 104 to 113 and 32512 to 32650; an id such as 200 returns null without touching the
  // cache.
  if (!own && (id < 32512 || id > 32650)) return nullptr;
  static std::mutex m;
  // One CursorObj per id, created under the lock on first request, so repeated loads of an id
  // return the same handle.
  static std::map<int, std::unique_ptr<CursorObj>> cache;
  std::lock_guard lock(m);
  auto& slot = cache[id];
  if (!slot) slot.reset(new CursorObj{own ? DrawnCursor(id) : QCursor(SystemShape(id))});
  return reinterpret_cast<HCURSOR>(slot.get());
}

namespace SOWin {

HICON LoadIconFile(const std::string& path) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<CursorObj>> cache;  // icons live to process end
  std::lock_guard lock(m);
  auto& slot = cache[path];
  if (!slot) {
    // A failed read returns null but leaves an empty slot in the map, so the next call with the
    // same path tries again.
    const QPixmap pixmap = QPixmap::fromImage(ReadImageFile(QString::fromStdString(NormalisePath(path))));
    if (pixmap.isNull()) return nullptr;
    slot.reset(new CursorObj{QCursor(pixmap)});
  }
  return reinterpret_cast<HICON>(slot.get());
}

}  // namespace SOWin
