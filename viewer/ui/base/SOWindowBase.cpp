/*
 * Routes the messages of a viewer window to per-message virtual handlers. A static window
 * procedure finds the object bound to the window and passes each message to HandleMessage.
 * HandleMessage picks a handler by message. When that handler is absent or leaves handled false,
 * the message goes to HandleCustomerMessage, then to DefWindowProcW. Every handler defined here
 * leaves handled false, so a derived class takes a message only by overriding its handler or
 * HandleCustomerMessage. Create makes the window through CreateBound, using the class name, class
 * style and window styles the derived class supplies.
 */
#include "SOWindowBase.h"

#include "LumexaModule.h"
#include "SOWinQt.h"

namespace {

// Filters which key messages reach OnKeyDown and OnKeyUp; every other key goes straight to
// HandleCustomerMessage.
bool IsRoutedKey(WPARAM key) {
  return key == 0x10 || key == 0x11 || key == 0x2E || (key >= 0x70 && key <= 0x7B);
}

}  // namespace

SOWindowBase::SOWindowBase() = default;

HWND SOWindowBase::Create(HWND parent, int x, int y, int cx, int cy) {
  HWND hwnd =
      CreateBound(LumexaModule(), &SOWindowBase::_WindowProc, GetWindowClassName(), GetWindowClassStyle(),
                  GetWindowName(), GetWndStyle(), GetWndStyleEx(), parent, x, y, cx, cy);
  // PaintsStraight is asked only once the window exists, and a failed creation is never switched.
  if (hwnd && PaintsStraight()) SOWin::PaintStraight(hwnd);
  return hwnd;
}

RECT SOWindowBase::GetWindowRect() {
  return m_rcInParent;
}

HWND SOWindowBase::GetWindow() {
  return m_hWnd;
}

LRESULT SOWindowBase::_WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<SOWindowBase*>(Bound(hwnd, msg, lParam));
  // When Bound yields no object, the message gets default handling without reaching any handler.
  if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  // The user-data slot is zeroed before the last message is handled. m_hWnd is nulled only
  // afterwards, so HandleMessage still passes WM_NCDESTROY on to DefWindowProcW. A member that
  // already names another window is left alone.
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    const LRESULT result = self->HandleMessage(msg, wParam, lParam);
    if (self->m_hWnd == hwnd) self->m_hWnd = nullptr;
    return result;
  }
  return self->HandleMessage(msg, wParam, lParam);
}

// A handler runs first. If it leaves handled false, HandleCustomerMessage sees the same message
// and its result replaces the handler's. For example, a WM_SIZE that OnSize does not take reaches
// HandleCustomerMessage and then DefWindowProcW.
LRESULT SOWindowBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  using Handler = LRESULT (SOWindowBase::*)(WPARAM, LPARAM, BOOL&);
  Handler handler = nullptr;
  switch (msg) {
    case WM_CREATE: handler = &SOWindowBase::OnCreate; break;
    case WM_PAINT: handler = &SOWindowBase::OnPaint; break;
    case WM_SIZE: handler = &SOWindowBase::OnSize; break;
    case WM_MOUSEMOVE: handler = &SOWindowBase::OnMouseMove; break;
    case WM_MOUSEHOVER: handler = &SOWindowBase::OnMouseHover; break;
    case WM_MOUSELEAVE: handler = &SOWindowBase::OnMouseLeave; break;
    case WM_LBUTTONDBLCLK: handler = &SOWindowBase::OnLButtonDBClick; break;
    case WM_LBUTTONDOWN: handler = &SOWindowBase::OnLButtonDown; break;
    case WM_LBUTTONUP: handler = &SOWindowBase::OnLButtonUp; break;
    case WM_RBUTTONDOWN: handler = &SOWindowBase::OnRButtonDown; break;
    case WM_RBUTTONUP: handler = &SOWindowBase::OnRButtonUp; break;
    case WM_MBUTTONDOWN: handler = &SOWindowBase::OnMButtonDown; break;
    case WM_MBUTTONUP: handler = &SOWindowBase::OnMButtonUp; break;
    case WM_MOUSEWHEEL: handler = &SOWindowBase::OnMouseWheel; break;
    case WM_COMMAND: handler = &SOWindowBase::OnCommand; break;
    case WM_CTLCOLOREDIT: handler = &SOWindowBase::OnCtlColorEdit; break;
    case WM_KEYDOWN:
      if (IsRoutedKey(wParam)) handler = &SOWindowBase::OnKeyDown;
      break;
    case WM_KEYUP:
      if (IsRoutedKey(wParam)) handler = &SOWindowBase::OnKeyUp;
      break;
    // Only this one system key is routed; every other system key skips the key handlers and keeps
    // its default system handling.
    case WM_SYSKEYDOWN:
      if (wParam == 0x79) handler = &SOWindowBase::OnKeyDown;
      break;
    case WM_SYSKEYUP:
      if (wParam == 0x79) handler = &SOWindowBase::OnKeyUp;
      break;
    case WM_SETCURSOR: handler = &SOWindowBase::OnSetCursor; break;
    default: break;
  }
  BOOL handled = FALSE;
  LRESULT result = 0;
  if (handler) result = (this->*handler)(wParam, lParam, handled);
  if (!handled) result = HandleCustomerMessage(msg, wParam, lParam, handled);
  if (!handled) {
    // The handlers may have destroyed the window; answer for it only while it exists.
    const HWND hwnd = m_hWnd;
    // Once a handler has destroyed the window, m_hWnd is null and the message answers 0 instead of
    // calling DefWindowProcW on a dead handle.
    return hwnd ? ::DefWindowProcW(hwnd, msg, wParam, lParam) : 0;
  }
  return result;
}

#define SO_DEFAULT_HANDLER(name)                                  \
  LRESULT SOWindowBase::name(WPARAM, LPARAM, BOOL& handled) {     \
    handled = FALSE;                                              \
    return 0;                                                     \
  }
SO_DEFAULT_HANDLER(OnCreate)
SO_DEFAULT_HANDLER(OnPaint)
SO_DEFAULT_HANDLER(OnSize)
SO_DEFAULT_HANDLER(OnMouseMove)
SO_DEFAULT_HANDLER(OnMouseHover)
SO_DEFAULT_HANDLER(OnMouseLeave)
SO_DEFAULT_HANDLER(OnLButtonDBClick)
SO_DEFAULT_HANDLER(OnLButtonDown)
SO_DEFAULT_HANDLER(OnLButtonUp)
SO_DEFAULT_HANDLER(OnRButtonDown)
SO_DEFAULT_HANDLER(OnRButtonUp)
SO_DEFAULT_HANDLER(OnMButtonDown)
SO_DEFAULT_HANDLER(OnMButtonUp)
SO_DEFAULT_HANDLER(OnMouseWheel)
SO_DEFAULT_HANDLER(OnCommand)
SO_DEFAULT_HANDLER(OnCtlColorEdit)
SO_DEFAULT_HANDLER(OnCtlColorStatic)
SO_DEFAULT_HANDLER(OnKeyDown)
SO_DEFAULT_HANDLER(OnKeyUp)
SO_DEFAULT_HANDLER(OnSetCursor)
#undef SO_DEFAULT_HANDLER

LRESULT SOWindowBase::HandleCustomerMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The base takes nothing, so any message no handler took ends in DefWindowProcW while the window
  // exists.
  handled = FALSE;
  return 0;
}
