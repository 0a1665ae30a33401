// Windows: visibility, geometry, focus and capture, and the screen's monitors and metrics.

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "internal/SOWindowParts.h"

namespace sowin {
namespace {

// Test screen bounds are a RECT whose right and bottom edges are exclusive, and QRect's are
// inclusive, hence the -1: left 0, right 1920 gives a QRect 1920 wide. With no test screen and no
// primary screen, a fixed 1920x1080 rectangle is used.
QRect ScreenRect() {
  if (g_testScreen)
    return QRect(QPoint(g_testScreen->left, g_testScreen->top),
                 QPoint(g_testScreen->right - 1, g_testScreen->bottom - 1));
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1920, 1080);
}
// The test work area comes first. A test screen without a test work area gives the whole test
// screen, so the real screen's available geometry never mixes with a test screen.
QRect WorkRect() {
  if (g_testWork)
    return QRect(QPoint(g_testWork->left, g_testWork->top),
                 QPoint(g_testWork->right - 1, g_testWork->bottom - 1));
  if (g_testScreen) return ScreenRect();
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : ScreenRect();
}
// Built from width and height because QRect::right() is inclusive: QRect(0, 0, 1920, 1080) becomes
// {0, 0, 1920, 1080}, not a right edge of 1919.
RECT ToRECT(const QRect& r) {
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace
}  // namespace sowin

using namespace sowin;

// ---- Visibility and geometry --------------------------------------------------------------

BOOL ShowWindow(HWND hwnd, int cmd) {
  // Returns whether the widget was shown before the call. WM_SHOWWINDOW goes to the procedure only
  // when hiding a shown window or showing a hidden one.
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget) return FALSE;
  QWidget* widget = w->widget;
  // isHidden reads the widget's own show state, so a child of a hidden parent still counts as
  // shown here.
  const BOOL wasVisible = !widget->isHidden();
  const bool top = widget->isWindow();
  switch (cmd) {
    case SW_HIDE:
      if (wasVisible) CallProc(w, WM_SHOWWINDOW, FALSE, 0);
      widget->hide();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      // Only top-level widgets can be minimized or maximized; a child given these commands is
      // simply shown.
      if (top)
        widget->showMinimized();
      else
        widget->show();
      break;
    case SW_MAXIMIZE:
      if (top)
        widget->showMaximized();
      else
        widget->show();
      break;
    default:
      if (!wasVisible) CallProc(w, WM_SHOWWINDOW, TRUE, 0);
      // Set at every show, so an earlier no-activate command does not carry over to a later
      // SW_SHOW.
      widget->setAttribute(Qt::WA_ShowWithoutActivating, cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWNA);
      // Restore leaves the minimized or maximized state only for a top-level window; otherwise it
      // is a plain show.
      if (top && (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) &&
          (widget->isMinimized() || widget->isMaximized()))
        widget->showNormal();
      else
        widget->show();
      break;
  }
  // A window that shows gets its picture now, not at its first paint: making a fresh image of the
  // window's size then overlaps what the loop waits for before it paints (the fonts, at start).
  if (widget->isVisible()) EnsureBacking(*w);
  return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  return w && w->widget && w->widget->isVisible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  return w && w->widget && w->widget->isWindow() && w->widget->isMinimized() ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  return w && w->widget && w->widget->isWindow() && w->widget->isMaximized() ? TRUE : FALSE;
}

// Returns the previous disabled state. WM_ENABLE is sent only on a change: wasDisabled TRUE with
// enable TRUE means the window is being enabled.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = FindWindowObj(hwnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
  if (w->widget) w->widget->setEnabled(enable);
  if (wasDisabled == (enable ? TRUE : FALSE)) CallProc(w, WM_ENABLE, enable, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // Keeps both the z-order and the activation unchanged, so only the geometry moves.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget) return FALSE;
  QWidget* widget = w->widget;
  // HWND_BOTTOM lowers the widget, and HWND_TOP or HWND_TOPMOST raises it. Any other insertAfter,
  // including a sibling's handle, leaves the stacking as it is.
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_BOTTOM)
      widget->lower();
    else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST)
      widget->raise();
  }
  // Topmost applies only to top-level windows. The style bit is changed, and its flags applied,
  // only when it actually differs.
  if (!(flags & SWP_NOZORDER) && widget->isWindow() &&
      (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
    const bool topmost = insertAfter == HWND_TOPMOST;
    if (topmost != bool(w->exStyle & WS_EX_TOPMOST)) {
      w->exStyle = topmost ? (w->exStyle | WS_EX_TOPMOST) : (w->exStyle & ~WS_EX_TOPMOST);
      ApplyStyleFlags(*w);
    }
  }
  QRect g = widget->geometry();
  if (!(flags & SWP_NOMOVE)) g.moveTo(x, y);
  // Negative sizes are clamped to zero.
  if (!(flags & SWP_NOSIZE)) g.setSize(QSize(std::max(cx, 0), std::max(cy, 0)));
  if (g != widget->geometry()) widget->setGeometry(g);
  // Qt defers resize events of hidden widgets; the window hears about it now.
  WinWidget* ww = dynamic_cast<WinWidget*>(widget);
  if (ww) {
    auto obj = FindWindowObj(hwnd);
    if (obj) {
      const QSize size = widget->size();
      if (size != obj->lastSize) {
        obj->lastSize = size;
        NoteBackingSize(*obj);
        CallProc(obj, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.width(), size.height()));
        // Either redraw bit invalidates the whole window on any size change, whichever dimension
        // changed.
        if (obj->cls && (obj->cls->style & (CS_HREDRAW | CS_VREDRAW))) InvalidateRect(hwnd, nullptr, TRUE);
      }
      // The WM_SIZE handler may have destroyed the window, so the handle is checked again before
      // WM_MOVE is sent.
      if (IsWindow(hwnd) && widget->pos() != obj->lastPos) {
        obj->lastPos = widget->pos();
        CallProc(obj, WM_MOVE, 0, MAKELPARAM(obj->lastPos.x(), obj->lastPos.y()));
      }
    }
  }
  // Showing or hiding comes after the geometry change, so a window appears at its new place and
  // size.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

// A window without a widget reports an empty rectangle yet succeeds. A top-level window's origin
// comes from geometry(), which excludes the frame; a child's comes from mapping its corner to the
// screen.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  auto w = FindWindowObj(hwnd);
  if (!w || !rect) return FALSE;
  if (!w->widget) {
    *rect = RECT{};
    return TRUE;
  }
  QWidget* widget = w->widget;
  const QPoint tl = widget->isWindow() ? widget->geometry().topLeft() : widget->mapToGlobal(QPoint(0, 0));
  *rect = RECT{tl.x(), tl.y(), tl.x() + widget->width(), tl.y() + widget->height()};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  auto w = FindWindowObj(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->widget ? RECT{0, 0, w->widget->width(), w->widget->height()} : RECT{};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  auto w = FindWindowObj(hwnd);
  if (!w || !pt || !w->widget) return FALSE;
  QWidget* widget = w->widget;
  // Uses the same origin rule as GetWindowRect, so client (0,0) maps to that rectangle's top-left
  // corner.
  const QPoint origin = widget->isWindow() ? widget->geometry().topLeft() : widget->mapToGlobal(QPoint(0, 0));
  pt->x += origin.x();
  pt->y += origin.y();
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  // The screen origin of the client area is found by mapping (0,0), then subtracted.
  POINT origin{0, 0};
  if (!pt || !ClientToScreen(hwnd, &origin)) return FALSE;
  pt->x -= origin.x;
  pt->y -= origin.y;
  return TRUE;
}

// Returns the old parent for a WS_CHILD window and the old owner otherwise. A window without
// WS_CHILD, or one moved to a null parent, becomes top-level and owned by newParent.
HWND SetParent(HWND child, HWND newParent) {
  auto w = FindWindowObj(child);
  auto np = FindWindowObj(newParent);
  if (!w || (newParent && !np)) return nullptr;
  const HWND old = (w->style & WS_CHILD) ? w->parent : w->owner;
  if (auto op = FindWindowObj(w->parent)) {
    auto& c = op->children;
    c.erase(std::remove(c.begin(), c.end(), child), c.end());
  }
  if (np && (w->style & WS_CHILD)) {
    w->parent = newParent;
    np->children.push_back(child);
  } else {
    w->parent = nullptr;
    w->owner = newParent;
  }
  if (w->widget) {
    const bool visible = !w->widget->isHidden();
    const bool child = (w->style & WS_CHILD) && np;
    const Qt::WindowFlags flags = w->widget->windowFlags();
    // Window flags other than the type bits are kept. An owned top-level window becomes a
    // Qt::Dialog, an unowned one a Qt::Window.
    const Qt::WindowFlags topLevel = (flags & ~Qt::WindowType_Mask) | (np ? Qt::Dialog : Qt::Window);
    w->widget->setParent(child ? np->widget.data() : nullptr, child ? Qt::Widget : topLevel);
    if (!child) KeepAbove(w->widget, np ? np->widget.data() : nullptr);
    // Qt hides a widget whose parent changes, so one that was shown is shown again.
    if (visible) w->widget->show();
  }
  return old;
}

HWND GetParent(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  if (!w) return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

// Siblings are read from the parent's children list in insertion order. A top-level window has no
// parent object, so sibling commands give null for it.
HWND GetWindow(HWND hwnd, UINT cmd) {
  auto w = FindWindowObj(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  auto p = FindWindowObj(w->parent);
  if (!p) return nullptr;
  auto& c = p->children;
  auto it = std::find(c.begin(), c.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST:
      return c.front();
    case GW_HWNDLAST:
      return c.back();
    case GW_HWNDNEXT:
      return it != c.end() && it + 1 != c.end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV:
      return it != c.begin() && it != c.end() ? *(it - 1) : nullptr;
    default:
      return nullptr;
  }
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard lock(g_mutex);
  HWND found = nullptr;
  std::uintptr_t first = UINTPTR_MAX;
  for (auto& [h, w] : g_windows) {
    if ((w->style & WS_CHILD) || w->destroying) continue;
    if (className && (!w->cls || w->cls->name != className)) continue;
    if (windowName && w->text != windowName) continue;
    // The oldest match, so the answer does not depend on hash order.
    if (reinterpret_cast<std::uintptr_t>(h) < first) {
      first = reinterpret_cast<std::uintptr_t>(h);
      found = h;
    }
  }
  return found;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  // Goes through WM_SETTEXT so the window procedure decides what is stored; an invalid handle
  // gives FALSE without sending.
  return IsWindow(hwnd) ? static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)))
                        : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  return static_cast<int>(
      SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Copies at most maxCount-1 characters and terminates them: "Button" with maxCount 5 gives "Butt"
// and returns 4.
int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
  auto w = FindWindowObj(hwnd);
  if (!w || !w->cls || !buffer || maxCount <= 0) return 0;
  const size_t n = std::min<size_t>(w->cls->name.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(w->cls->name.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget) return FALSE;
  // Activation acts on the top-level widget, and its handle becomes the foreground, not the child
  // that was passed.
  QWidget* top = w->widget->window();
  top->raise();
  top->activateWindow();
  g_foreground = SOWin::HwndOf(top);
  return TRUE;
}

HWND GetForegroundWindow() {
  return IsWindow(g_foreground) ? g_foreground : nullptr;
}
HWND GetActiveWindow() {
  return GetForegroundWindow();
}

// A stale focus handle counts as none. g_focus changes before WM_KILLFOCUS, and if that handler
// moves focus elsewhere, the check below skips focusing hwnd. A null hwnd clears focus.
HWND SetFocus(HWND hwnd) {
  const HWND old = IsWindow(g_focus) ? g_focus : nullptr;
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  if (old == hwnd) return old;
  g_focus = hwnd;
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && g_focus == hwnd) {
    if (auto w = FindWindowObj(hwnd); w && w->widget) w->widget->setFocus(Qt::OtherFocusReason);
    SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
  return IsWindow(g_focus) ? g_focus : nullptr;
}

// An unknown window leaves capture as it was. The previous holder is released first so it gets
// WM_CAPTURECHANGED. The mouse is grabbed only for a visible widget.
HWND SetCapture(HWND hwnd) {
  const HWND old = IsWindow(g_capture) ? g_capture : nullptr;
  auto w = FindWindowObj(hwnd);
  if (!w) return old;
  if (old && old != hwnd) ReleaseCapture();
  g_capture = hwnd;
  if (w->widget && w->widget->isVisible()) w->widget->grabMouse();
  return old;
}

BOOL ReleaseCapture() {
  const HWND old = g_capture;
  // Cleared before WM_CAPTURECHANGED, so GetCapture inside the handler already answers null.
  // Succeeds even with no capture.
  g_capture = nullptr;
  if (auto w = FindWindowObj(old)) {
    if (w->widget && QWidget::mouseGrabber() == w->widget) w->widget->releaseMouse();
    CallProc(w, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() {
  return IsWindow(g_capture) ? g_capture : nullptr;
}
HWND GetDesktopWindow() {
  return nullptr;
}

// The region handle is consumed: it is deleted once the mask has been set from it. A null or
// non-region handle clears the mask, and the call still returns 1 for a known window.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL) {
  auto w = FindWindowObj(hwnd);
  if (!w) return 0;
  auto* r = Lookup<RegionObj>(region, GdiObject::Kind::Region);
  if (w->widget) {
    if (r)
      w->widget->setMask(r->region);
    else
      w->widget->clearMask();
  }
  if (r) DeleteObject(region);
  return 1;
}

// ---- Monitors and metrics -----------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND, DWORD) {
  // A single monitor: every window gets the same non-null handle.
  return reinterpret_cast<HMONITOR>(1);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  // Any non-null handle describes the primary screen, so only null fails.
  if (!monitor || !info) return FALSE;
  info->rcMonitor = ToRECT(ScreenRect());
  info->rcWork = ToRECT(WorkRect());
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, LPVOID data, UINT) {
  // Only the work area query is answered; every other action fails.
  if (action != SPI_GETWORKAREA || !data) return FALSE;
  *static_cast<RECT*>(data) = ToRECT(WorkRect());
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    // SM_CXFULLSCREEN gives the full screen width, while SM_CYFULLSCREEN gives the work-area
    // height. Unlisted metrics answer 0.
    case SM_CXFULLSCREEN:
      return ScreenRect().width();
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
      return ScreenRect().height();
    case SM_CYFULLSCREEN:
      return WorkRect().height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CMONITORS:
      return 1;
    default:
      return 0;
  }
}
