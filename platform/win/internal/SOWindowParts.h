#pragma once

// Shared by the window sources: the window table, the UI thread's window state and the widget
// that stands for every window (its input is translated in SOWindowInput.cpp).

#include <QBackingStore>
#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "SOWin32.h"
#include "SOWinPrivate.h"
#include "SOWinQt.h"
#include "internal/SOWindowInput.h"

namespace sowin {

// Guards the class table and the window table; the WindowObj fields belong to the UI thread.
extern std::mutex g_mutex;
extern std::unordered_map<HWND, std::shared_ptr<WindowObj>> g_windows;
extern int g_paintDepth;  // windows inside their WM_PAINT now (UI thread only)

// UI-thread state.
extern HWND g_focus;
extern HWND g_capture;
extern HWND g_foreground;
extern HWND g_cursorWindow;
extern std::optional<RECT> g_testScreen;
extern std::optional<RECT> g_testWork;

// Makes the pages of Qt's picture of the widget's window present before the window is copied
// into it; answers the picture now prepared (`prepared` when there was nothing to do).
const uchar* PrepareSurface(QWidget& widget, const uchar* prepared);

// The Qt face of every window this layer creates.
class WinWidget : public QWidget {
 public:
  WinWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  HWND Handle() const { return hwnd_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    auto w = FindWindowObj(hwnd_);
    if (!w) return;
    EnsureBacking(*w);
    // The picture belongs to the top-level window; its children paint into the same one.
    if (isWindow()) surface_ = PrepareSurface(*this, surface_);
    // A window asked to paint only what it invalidated may paint straight into Qt's picture, which
    // spares copying its own picture there; that picture is then stale where it was invalid.
    if (w->paintsStraight && !w->invalid.isEmpty() && (e->region() - w->invalid).isEmpty() &&
        ScreenPart(w->backing)) {
      w->stale += w->invalid;
      std::swap(w->backing, screen_);
      PaintWindow(w, e->region());
      std::swap(w->backing, screen_);
      return;
    }
    // The backing image keeps what the window drew, so Qt's own exposes need no WM_PAINT;
    // only what the window (or a resize) invalidated, or painted only on screen, is painted again.
    if (!w->invalid.isEmpty() || !w->stale.isEmpty()) {
      const QRegion region = w->invalid + w->stale;
      w->stale = QRegion();
      PaintWindow(w, region);
    }
    QPainter p(this);
    p.setClipRegion(e->region());
    p.drawImage(0, 0, w->backing);
  }
  void resizeEvent(QResizeEvent*) override { SendSizeIfChanged(hwnd_); }
  void moveEvent(QMoveEvent*) override { SendSizeIfChanged(hwnd_); }

  void mousePressEvent(QMouseEvent* e) override { TranslateMouse(hwnd_, *this, *e, false); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { TranslateMouse(hwnd_, *this, *e, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { TranslateMouse(hwnd_, *this, *e, false); }
  void mouseMoveEvent(QMouseEvent* e) override { TranslateMouse(hwnd_, *this, *e, false); }
  void wheelEvent(QWheelEvent* e) override { TranslateWheel(hwnd_, *e); }
  void leaveEvent(QEvent*) override { TranslateLeave(hwnd_); }
  void changeEvent(QEvent* e) override {
    if (e->type() != QEvent::ActivationChange || !isWindow() || !IsWindow(hwnd_)) return;
    const bool active = isActiveWindow();
    if (active) g_foreground = hwnd_;
    SendMessageW(hwnd_, WM_NCACTIVATE, active, 0);
    SendMessageW(hwnd_, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
  }
  void keyPressEvent(QKeyEvent* e) override { TranslateKey(hwnd_, *e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { TranslateKey(hwnd_, *e, false); }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    auto w = FindWindowObj(hwnd_);
    if (w && !w->closeDisabled) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
  void dragEnterEvent(QDragEnterEvent* e) override { AcceptDrag(*e); }
  void dropEvent(QDropEvent* e) override { TranslateDrop(hwnd_, *e); }

 private:
  static void SendSizeIfChanged(HWND hwnd);
  // Points screen_ at this widget's part of Qt's picture of its window, sharing its pixels, while
  // Qt paints it for the screen (not for render()); false unless it takes the same drawing as
  // `like`. The part is kept while it stays where it was, and with it its paint engine, which a
  // fresh image would build again at every paint.
  bool ScreenPart(const QImage& like) {
    // Where a painter on the widget would paint, asked without opening one (a painter per window
    // per paint adds up over a film's windows).
    if (sharedPainter()) return false;
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    QBackingStore* store = backingStore();
    if (!store || !device || device != store->paintDevice() || device->devType() != QInternal::Image)
      return false;
    QImage& surface = *static_cast<QImage*>(device);
    const QPoint at = -offset;
    if (surface.format() != like.format() || surface.devicePixelRatio() != 1 ||
        !surface.rect().contains(QRect(at, like.size())))
      return false;
    uchar* bits = surface.bits() + at.y() * surface.bytesPerLine() + at.x() * 4;
    if (screen_.constBits() != bits || screen_.size() != like.size() ||
        screen_.bytesPerLine() != surface.bytesPerLine() || screen_.format() != like.format())
      screen_ = QImage(bits, like.width(), like.height(), surface.bytesPerLine(), like.format());
    return true;
  }
  HWND hwnd_;
  QImage screen_;                   // see ScreenPart
  const uchar* surface_ = nullptr;  // a top-level window's picture last prepared by PrepareSurface
};

// An owned top-level window stays above its owner's window (null: above nothing in particular).
void KeepAbove(QWidget* owned, QWidget* owner);
void ApplyStyleFlags(WindowObj& w);

}  // namespace sowin
