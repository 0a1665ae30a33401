// Windows' input: Qt's mouse, wheel, key and drop events translated into WM_* messages, the
// cursor, key state, mouse tracking and dropped files.

#include "internal/SOWindowInput.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "internal/SOWindowParts.h"

namespace sowin {
namespace {

// UI-thread state.
HCURSOR g_cursor = nullptr;

// What an HDROP stands for.
struct DropObj {
  // UTF-8 paths of the local files among the drop's URLs, in the order the drop listed them; URLs
  // that are not local files are left out.
  std::vector<std::string> paths;
};

// Builds the MK_* bits of a mouse message's wParam. For example, the left button with Ctrl held
// gives MK_LBUTTON | MK_CONTROL. Alt has no MK_ bit, so it is dropped.
WPARAM KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  WPARAM mk = 0;
  if (buttons & Qt::LeftButton) mk |= MK_LBUTTON;
  if (buttons & Qt::RightButton) mk |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) mk |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) mk |= MK_SHIFT;
  if (mods & Qt::ControlModifier) mk |= MK_CONTROL;
  return mk;
}

// The top-level window that holds hwnd (hwnd itself when it is one).
HWND TopLevelOf(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  // Climbs only parent links until a window has no registered parent. Owner links are not
  // followed, so an owned popup counts as its own top-level window.
  for (auto parent = w ? FindWindowObj(w->parent) : nullptr; parent; parent = FindWindowObj(w->parent)) w = parent;
  return w ? w->hwnd : nullptr;
}

}  // namespace

void TranslateMouse(HWND hwnd, const QWidget& widget, const QMouseEvent& e, bool doubleClick) {
  const QPoint pos = e.position().toPoint();
  UINT msg = WM_MOUSEMOVE;
  const bool press = e.type() == QEvent::MouseButtonPress || doubleClick;
  if (e.type() != QEvent::MouseMove) {
    // Index into the three tables: right is 1, middle is 2, and any other button (left or an extra
    // one) is 0, so extra buttons send left-button messages.
    const int b = e.button() == Qt::RightButton ? 1 : e.button() == Qt::MiddleButton ? 2 : 0;
    static const UINT downs[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static const UINT ups[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    static const UINT dbls[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
    auto w = FindWindowObj(hwnd);
    // A double click becomes a DBLCLK message only when the window's class has CS_DBLCLKS.
    // Otherwise the second press arrives as a plain button-down, and a release always maps to
    // button-up.
    const bool classDbl = w && w->cls && (w->cls->style & CS_DBLCLKS);
    msg = !press ? ups[b] : (doubleClick && classDbl) ? dbls[b] : downs[b];
  }
  // Remembered so that SetCursor can apply a cursor to the widget under the pointer.
  g_cursorWindow = hwnd;
  // Top-level windows say which part is under the pointer; frameless skins answer HTCAPTION
  // or a border for the areas that move or size the window.
  const QPoint global = e.globalPosition().toPoint();
  LRESULT hit = HTCLIENT;
  // Hit-testing happens only for top-level widgets while nothing holds the capture. Child windows
  // and captured drags treat every point as client area.
  if (!g_capture && widget.isWindow())
    hit = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(global.x(), global.y()));
  // The hit-test or cursor handler may have destroyed the window, so nothing more is sent to it.
  if (!IsWindow(hwnd)) return;
  if (!g_capture && (msg == WM_MOUSEMOVE || press))
    SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(int(hit), int(msg)));
  // HTNOWHERE (0) and negative answers fall through to the client message. Only moves and left
  // presses become non-client messages; other buttons and all releases over a non-client part are
  // swallowed.
  if (hit != HTCLIENT && hit > HTNOWHERE) {
    UINT nc = 0;
    if (msg == WM_MOUSEMOVE)
      nc = WM_NCMOUSEMOVE;
    else if (press && e.button() == Qt::LeftButton)
      nc = doubleClick ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN;
    if (nc) SendMessageW(hwnd, nc, static_cast<WPARAM>(hit), MAKELPARAM(global.x(), global.y()));
    return;
  }
  SendMessageW(hwnd, msg, KeyFlags(e.buttons(), e.modifiers()), MAKELPARAM(pos.x(), pos.y()));
}

void TranslateWheel(HWND hwnd, const QWheelEvent& e) {
  const QPoint global = e.globalPosition().toPoint();
  // Only the vertical angle delta is used, so a purely horizontal scroll sends nothing. One notch
  // is 120, the same unit WM_MOUSEWHEEL uses.
  const int delta = e.angleDelta().y();
  if (delta == 0) return;
  SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(int(KeyFlags(e.buttons(), e.modifiers())), delta),
               MAKELPARAM(global.x(), global.y()));
}

void TranslateLeave(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  if (!w) return;
  if (w->hoverTimer) w->hoverTimer->stop();
  // Clearing every flag makes leave tracking one-shot, and it drops any hover request too. The
  // window must call TrackMouseEvent again to hear the next leave.
  if (w->trackFlags & TME_LEAVE) {
    w->trackFlags = 0;
    CallProc(w, WM_MOUSELEAVE, 0, 0);
  }
}

void TranslateKey(HWND hwnd, const QKeyEvent& e, bool down) {
  const int vk = SOWin::VirtualKeyOf(e.key());
  const bool alt = e.modifiers() & Qt::AltModifier;
  // Alt, or F10 alone, turns the key into WM_SYSKEY* messages.
  const bool sys = alt || vk == VK_F10;
  // The keyboard focus lives inside the window the key was typed into, as the desktop keeps it;
  // a focus left behind in another top-level window (one since hidden, or a late activation of an
  // owner the modal window disabled) must not swallow the key.
  HWND target = IsWindow(g_focus) && TopLevelOf(g_focus) == TopLevelOf(hwnd) ? g_focus : hwnd;
  // Repeat count 1, bit 29 when Alt is held, bit 30 on auto-repeat, and bits 30 and 31 on release.
  // For example, a plain key release gives 0xC0000001.
  LPARAM lp = 1 | (alt ? (1 << 29) : 0) | (e.isAutoRepeat() ? (1 << 30) : 0) | (down ? 0 : (3u << 30));
  // A key with no virtual-key code sends no key message, but its text still goes out as WM_CHAR.
  if (vk)
    SendMessageW(target, down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP), vk, lp);
  if (down && !sys)
    for (uint c : e.text().toUcs4()) SendMessageW(target, WM_CHAR, c, lp);
}

void AcceptDrag(QDragEnterEvent& e) {
  if (e.mimeData()->hasUrls()) e.acceptProposedAction();
}

void TranslateDrop(HWND hwnd, QDropEvent& e) {
  // The DropObj itself becomes the HDROP and lives until DragFinish is called on it.
  auto* drop = new DropObj;
  for (const QUrl& url : e.mimeData()->urls())
    if (url.isLocalFile()) drop->paths.push_back(url.toLocalFile().toStdString());
  e.acceptProposedAction();
  SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

}  // namespace sowin

using namespace sowin;

// ---- Input --------------------------------------------------------------------------------

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR old = g_cursor;
  g_cursor = cursor;
  // The cursor is applied only to the window last under the pointer. With no such window or
  // widget, it is only stored for GetCursor.
  if (auto w = FindWindowObj(g_cursorWindow); w && w->widget) ApplyCursor(w->widget, cursor);
  return old;
}

HCURSOR GetCursor() {
  return g_cursor;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  const QPoint p = QCursor::pos();
  *pt = POINT{p.x(), p.y()};
  return TRUE;
}

SHORT GetKeyState(int virtKey) {
  // Only Shift, Ctrl, Alt and the three mouse buttons are reported; any other key reads as up.
  // Only the high "down" bit is ever set, never a toggle bit.
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
  bool down = false;
  switch (virtKey) {
    case VK_SHIFT:
      down = mods & Qt::ShiftModifier;
      break;
    case VK_CONTROL:
      down = mods & Qt::ControlModifier;
      break;
    case VK_MENU:
      down = mods & Qt::AltModifier;
      break;
    case VK_LBUTTON:
      down = buttons & Qt::LeftButton;
      break;
    case VK_RBUTTON:
      down = buttons & Qt::RightButton;
      break;
    case VK_MBUTTON:
      down = buttons & Qt::MiddleButton;
      break;
    default:
      break;
  }
  return down ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int virtKey) {
  return GetKeyState(virtKey);
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
  if (!tme) return FALSE;
  auto w = FindWindowObj(tme->hwndTrack);
  if (!w) return FALSE;
  // A cancel removes only the named hover and leave bits. The hover timer stops once hover is no
  // longer tracked.
  if (tme->dwFlags & TME_CANCEL) {
    w->trackFlags &= ~(tme->dwFlags & (TME_HOVER | TME_LEAVE));
    if (!(w->trackFlags & TME_HOVER) && w->hoverTimer) w->hoverTimer->stop();
    return TRUE;
  }
  // Requests accumulate: leave tracking asked for earlier stays on when hover is added.
  w->trackFlags |= tme->dwFlags & (TME_HOVER | TME_LEAVE);
  if (tme->dwFlags & TME_HOVER) {
    if (!w->hoverTimer) {
      // The timer is parented to the widget, so it goes away with it. It is created once and
      // reused by later requests.
      w->hoverTimer = new QTimer(w->widget.data());
      w->hoverTimer->setSingleShot(true);
      const HWND hwnd = w->hwnd;
      QObject::connect(w->hoverTimer, &QTimer::timeout, [hwnd] {
        auto obj = FindWindowObj(hwnd);
        // The lambda looks the handle up again, so a destroyed window or a cancelled hover fires
        // nothing. Hover is cleared before the message, so it fires once per request.
        if (!obj || !(obj->trackFlags & TME_HOVER)) return;
        obj->trackFlags &= ~TME_HOVER;
        QPoint pos = obj->widget ? obj->widget->mapFromGlobal(QCursor::pos()) : QPoint();
        CallProc(obj, WM_MOUSEHOVER, 0, MAKELPARAM(pos.x(), pos.y()));
      });
    }
    // HOVER_DEFAULT or 0 becomes 100 ms; any other value, such as 400, is used as given.
    const int ms =
        tme->dwHoverTime == HOVER_DEFAULT || tme->dwHoverTime == 0 ? 100 : static_cast<int>(tme->dwHoverTime);
    w->hoverTimer->setInterval(ms);
    w->hoverTimer->start();
  }
  return TRUE;
}

namespace sowin {
void NoteMouseMove(WindowObj& w) {
  // Each WM_MOUSEMOVE through CallProc restarts the countdown, so hover fires only after the
  // pointer rests for the whole interval.
  if ((w.trackFlags & TME_HOVER) && w.hoverTimer) w.hoverTimer->start();
}
}  // namespace sowin

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size) {
  auto* d = reinterpret_cast<DropObj*>(drop);
  if (!d) return 0;
  // 0xFFFFFFFF asks for the number of files rather than a name.
  if (index == 0xFFFFFFFF) return static_cast<UINT>(d->paths.size());
  if (index >= d->paths.size()) return 0;
  const std::wstring w = SOWin::FromUtf8(d->paths[index]);
  // With no buffer, it returns the length in wide characters, not counting the terminator.
  if (!file) return static_cast<UINT>(w.size());
  if (size == 0) return 0;
  // Truncates to size - 1 characters plus a terminator. For example, a 10-character path with size
  // 5 copies 4 characters and returns 4.
  const size_t n = std::min<size_t>(w.size(), size - 1);
  std::copy_n(w.begin(), n, file);
  file[n] = 0;
  return static_cast<UINT>(n);
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size) {
  auto* d = reinterpret_cast<DropObj*>(drop);
  if (!d) return 0;
  if (index == 0xFFFFFFFF) return static_cast<UINT>(d->paths.size());
  if (index >= d->paths.size()) return 0;
  // The narrow form hands back the stored UTF-8 bytes unchanged, so its lengths count bytes.
  const std::string& s = d->paths[index];
  if (!file) return static_cast<UINT>(s.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(s.size(), size - 1);
  std::copy_n(s.begin(), n, file);
  file[n] = 0;
  return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) {
  delete reinterpret_cast<DropObj*>(drop);
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  auto w = FindWindowObj(hwnd);
  if (!w) return;
  // The style bit and the widget's drop acceptance are kept in step, so AcceptDrag and
  // TranslateDrop run only for windows that accept files.
  w->exStyle = accept ? (w->exStyle | WS_EX_ACCEPTFILES) : (w->exStyle & ~WS_EX_ACCEPTFILES);
  if (w->widget) w->widget->setAcceptDrops(accept);
}
