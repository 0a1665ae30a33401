// Windows: the cursor, key state, mouse tracking and dropped files.

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>

#include "internal/SOWindowParts.h"

namespace sowin {
namespace {

// UI-thread state.
HCURSOR g_cursor = nullptr;

}  // namespace
}  // namespace sowin

using namespace sowin;

// ---- Input --------------------------------------------------------------------------------

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR old = g_cursor;
  g_cursor = cursor;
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
  if (tme->dwFlags & TME_CANCEL) {
    w->trackFlags &= ~(tme->dwFlags & (TME_HOVER | TME_LEAVE));
    if (!(w->trackFlags & TME_HOVER) && w->hoverTimer) w->hoverTimer->stop();
    return TRUE;
  }
  w->trackFlags |= tme->dwFlags & (TME_HOVER | TME_LEAVE);
  if (tme->dwFlags & TME_HOVER) {
    if (!w->hoverTimer) {
      w->hoverTimer = new QTimer(w->widget.data());
      w->hoverTimer->setSingleShot(true);
      const HWND hwnd = w->hwnd;
      QObject::connect(w->hoverTimer, &QTimer::timeout, [hwnd] {
        auto obj = FindWindowObj(hwnd);
        if (!obj || !(obj->trackFlags & TME_HOVER)) return;
        obj->trackFlags &= ~TME_HOVER;
        QPoint pos = obj->widget ? obj->widget->mapFromGlobal(QCursor::pos()) : QPoint();
        CallProc(obj, WM_MOUSEHOVER, 0, MAKELPARAM(pos.x(), pos.y()));
      });
    }
    const int ms =
        tme->dwHoverTime == HOVER_DEFAULT || tme->dwHoverTime == 0 ? 100 : static_cast<int>(tme->dwHoverTime);
    w->hoverTimer->setInterval(ms);
    w->hoverTimer->start();
  }
  return TRUE;
}

namespace sowin {
void NoteMouseMove(WindowObj& w) {
  if ((w.trackFlags & TME_HOVER) && w.hoverTimer) w.hoverTimer->start();
}
}  // namespace sowin

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size) {
  auto* d = reinterpret_cast<DropObj*>(drop);
  if (!d) return 0;
  if (index == 0xFFFFFFFF) return static_cast<UINT>(d->paths.size());
  if (index >= d->paths.size()) return 0;
  const std::wstring w = SOWin::FromUtf8(d->paths[index]);
  if (!file) return static_cast<UINT>(w.size());
  if (size == 0) return 0;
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
  w->exStyle = accept ? (w->exStyle | WS_EX_ACCEPTFILES) : (w->exStyle & ~WS_EX_ACCEPTFILES);
  if (w->widget) w->widget->setAcceptDrops(accept);
}
