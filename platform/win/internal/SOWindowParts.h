#pragma once

// Shared by the window sources: the window table, the UI thread's window state and the widget
// that stands for every window (its input is translated in SOWindowInput.cpp).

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
    // The backing image keeps what the window drew, so Qt's own exposes need no WM_PAINT;
    // only what the window (or a resize) invalidated is painted again.
    if (!w->invalid.isEmpty()) {
      w->painting = w->invalid;
      w->invalid = QRegion();
      w->inPaint = true;
      ++g_paintDepth;
      CallProc(w, WM_PAINT, 0, 0);
      --g_paintDepth;
      w->inPaint = false;
      w->painting = QRegion();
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
  HWND hwnd_;
  const uchar* surface_ = nullptr;  // a top-level window's picture last prepared by PrepareSurface
};

// An owned top-level window stays above its owner's window (null: above nothing in particular).
void KeepAbove(QWidget* owned, QWidget* owner);
void ApplyStyleFlags(WindowObj& w);

}  // namespace sowin
