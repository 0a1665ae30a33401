#pragma once

// Shared by the window sources: the window table, the UI thread's window state and the widget
// that stands for every window.

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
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

struct DropObj {
  std::vector<std::string> paths;
};

inline WPARAM KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  WPARAM mk = 0;
  if (buttons & Qt::LeftButton) mk |= MK_LBUTTON;
  if (buttons & Qt::RightButton) mk |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) mk |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) mk |= MK_SHIFT;
  if (mods & Qt::ControlModifier) mk |= MK_CONTROL;
  return mk;
}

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

  void mousePressEvent(QMouseEvent* e) override { Mouse(e, false); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, false); }
  void wheelEvent(QWheelEvent* e) override {
    const QPoint global = e->globalPosition().toPoint();
    const int delta = e->angleDelta().y();
    if (delta == 0) return;
    SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(int(KeyFlags(e->buttons(), e->modifiers())), delta),
                 MAKELPARAM(global.x(), global.y()));
  }
  void leaveEvent(QEvent*) override {
    auto w = FindWindowObj(hwnd_);
    if (!w) return;
    if (w->hoverTimer) w->hoverTimer->stop();
    if (w->trackFlags & TME_LEAVE) {
      w->trackFlags = 0;
      CallProc(w, WM_MOUSELEAVE, 0, 0);
    }
  }
  void changeEvent(QEvent* e) override {
    if (e->type() != QEvent::ActivationChange || !isWindow() || !IsWindow(hwnd_)) return;
    const bool active = isActiveWindow();
    if (active) g_foreground = hwnd_;
    SendMessageW(hwnd_, WM_NCACTIVATE, active, 0);
    SendMessageW(hwnd_, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, false); }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    auto w = FindWindowObj(hwnd_);
    if (w && !w->closeDisabled) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    auto* drop = new DropObj;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) drop->paths.push_back(url.toLocalFile().toStdString());
    e->acceptProposedAction();
    SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  }

 private:
  void Mouse(QMouseEvent* e, bool dbl) {
    const QPoint pos = e->position().toPoint();
    UINT msg = WM_MOUSEMOVE;
    const bool press = e->type() == QEvent::MouseButtonPress || dbl;
    if (e->type() != QEvent::MouseMove) {
      const int b = e->button() == Qt::RightButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
      static const UINT downs[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
      static const UINT ups[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
      static const UINT dbls[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
      auto w = FindWindowObj(hwnd_);
      const bool classDbl = w && w->cls && (w->cls->style & CS_DBLCLKS);
      msg = !press ? ups[b] : (dbl && classDbl) ? dbls[b] : downs[b];
    }
    g_cursorWindow = hwnd_;
    // Top-level windows say which part is under the pointer; frameless skins answer HTCAPTION
    // or a border for the areas that move or size the window.
    const QPoint global = e->globalPosition().toPoint();
    LRESULT hit = HTCLIENT;
    if (!g_capture && isWindow())
      hit = SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(global.x(), global.y()));
    if (!IsWindow(hwnd_)) return;
    if (!g_capture && (msg == WM_MOUSEMOVE || press))
      SendMessageW(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(int(hit), int(msg)));
    if (hit != HTCLIENT && hit > HTNOWHERE) {
      UINT nc = 0;
      if (msg == WM_MOUSEMOVE)
        nc = WM_NCMOUSEMOVE;
      else if (press && e->button() == Qt::LeftButton)
        nc = dbl ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN;
      if (nc) SendMessageW(hwnd_, nc, static_cast<WPARAM>(hit), MAKELPARAM(global.x(), global.y()));
      return;
    }
    SendMessageW(hwnd_, msg, KeyFlags(e->buttons(), e->modifiers()), MAKELPARAM(pos.x(), pos.y()));
  }
  void Key(QKeyEvent* e, bool down) {
    const int vk = SOWin::VirtualKeyOf(e->key());
    const bool alt = e->modifiers() & Qt::AltModifier;
    const bool sys = alt || vk == VK_F10;
    HWND target = IsWindow(g_focus) ? g_focus : hwnd_;
    LPARAM lp = 1 | (alt ? (1 << 29) : 0) | (e->isAutoRepeat() ? (1 << 30) : 0) | (down ? 0 : (3u << 30));
    if (vk)
      SendMessageW(target, down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP), vk,
                   lp);
    if (down && !sys)
      for (uint c : e->text().toUcs4()) SendMessageW(target, WM_CHAR, c, lp);
  }
  static void SendSizeIfChanged(HWND hwnd);
  HWND hwnd_;
  const uchar* surface_ = nullptr;  // a top-level window's picture last prepared by PrepareSurface
};

// An owned top-level window stays above its owner's window (null: above nothing in particular).
void KeepAbove(QWidget* owned, QWidget* owner);
void ApplyStyleFlags(WindowObj& w);

}  // namespace sowin
