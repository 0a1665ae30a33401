/*
 * Gives windows a creation path and message routing to overridable handlers. Create passes the
 * subclass's class name, styles and WindowProc to CreateBound. WindowProc finds the object bound
 * to the handle and calls Dispatch. Dispatch looks the message up in a fixed table and calls the
 * matching virtual handler. The default handlers all report unhandled, so a subclass overrides
 * only what it needs and the rest falls to DefWindowProcW.
 */
#include "Zarnet.h"

#include <utility>

namespace {

// Identifies this library as the module that registers its window classes.
const char g_moduleTag = 0;
HINSTANCE ModuleInstance() {
  // The address of a static in this module serves as the instance handle passed to class
  // registration.
  return reinterpret_cast<HINSTANCE>(const_cast<char*>(&g_moduleTag));
}

}  // namespace

HWND CWindowBase::Create(HWND parent, int x, int y, int cx, int cy) {
  return CreateBound(ModuleInstance(), &CWindowBase::WindowProc, GetClassNameW(), GetClassStyle(),
                     GetWindowName(), GetWndStyle(), GetWndStyleEx(), parent, x, y, cx, cy);
}

BOOL CWindowBase::MoveWindow(int x, int y, int cx, int cy) {
  return SOBoundWindow::MoveWindow(x, y, cx, cy);
}

LRESULT CALLBACK CWindowBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CWindowBase*>(Bound(hwnd, msg, lParam));
  // On the last message the window's GWLP_USERDATA is cleared and the object forgets its handle,
  // so no later message reaches the object. The message itself then goes to DefWindowProcW.
  if (msg == WM_NCDESTROY && self) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self = nullptr;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->Dispatch(msg, wParam, lParam);
}

LRESULT CWindowBase::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  using Handler = LRESULT (CWindowBase::*)(WPARAM, LPARAM, BOOL&);
  static const std::pair<UINT, Handler> handlers[] = {
      {WM_CREATE, &CWindowBase::OnCreate},
      {WM_SIZE, &CWindowBase::OnSize},
      {WM_PAINT, &CWindowBase::OnPaint},
      {WM_SETCURSOR, &CWindowBase::OnSetCursor},
      {WM_CONTEXTMENU, &CWindowBase::OnContextMenu},
      {WM_CHAR, &CWindowBase::OnChar},
      {WM_KEYDOWN, &CWindowBase::OnKeyDown},
      {WM_KEYUP, &CWindowBase::OnKeyUp},
      {WM_COMMAND, &CWindowBase::OnCommand},
      {WM_CTLCOLOREDIT, &CWindowBase::OnCtlColorEdit},
      {WM_MOUSEMOVE, &CWindowBase::OnMouseMove},
      {WM_LBUTTONDOWN, &CWindowBase::OnLButtonDown},
      {WM_LBUTTONUP, &CWindowBase::OnLButtonUp},
      {WM_LBUTTONDBLCLK, &CWindowBase::OnLButtonDBClick},
      {WM_RBUTTONDOWN, &CWindowBase::OnRButtonDown},
      {WM_RBUTTONUP, &CWindowBase::OnRButtonUp},
      {WM_MBUTTONDOWN, &CWindowBase::OnMButtonDown},
      {WM_MBUTTONUP, &CWindowBase::OnMButtonUp},
      {WM_MOUSEWHEEL, &CWindowBase::OnMouseWheel},
      {WM_IME_CHAR, &CWindowBase::OnIMEChar},
      {WM_MOUSEHOVER, &CWindowBase::OnMouseHover},
      {WM_MOUSELEAVE, &CWindowBase::OnMouseLeave},
  };
  // F10 arrives as a system key; other system keys keep their default meaning.
  UINT routed = msg;
  // Only F10 is rerouted. A WM_SYSKEYDOWN for F10 reaches OnKeyDown, while any other system key
  // misses the table and goes straight to DefWindowProcW.
  if ((msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) && wParam == WPARAM(VK_F10))
    routed = msg == WM_SYSKEYDOWN ? WM_KEYDOWN : WM_KEYUP;
  for (const auto& [message, handler] : handlers) {
    if (message != routed) continue;
    // Starts as TRUE, so an override that never touches handled counts as handling the message and
    // its result is returned.
    BOOL handled = TRUE;
    LRESULT result = (this->*handler)(wParam, lParam, handled);
    if (handled) return result;
    // Each message appears once in the table, so the search ends here. An unhandled message goes
    // to DefWindowProcW with the original msg, for example WM_SYSKEYUP rather than the rerouted
    // WM_KEYUP.
    break;
  }
  return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

// Each default handler marks the message unhandled and returns 0, which lets Dispatch fall through
// to DefWindowProcW.
#define ZARNET_DEFAULT_HANDLER(name)                         \
  LRESULT CWindowBase::name(WPARAM, LPARAM, BOOL& handled) { \
    handled = FALSE;                                         \
    return 0;                                                \
  }
ZARNET_DEFAULT_HANDLER(OnCreate)
ZARNET_DEFAULT_HANDLER(OnPaint)
ZARNET_DEFAULT_HANDLER(OnSize)
ZARNET_DEFAULT_HANDLER(OnMouseMove)
ZARNET_DEFAULT_HANDLER(OnMouseHover)
ZARNET_DEFAULT_HANDLER(OnMouseLeave)
ZARNET_DEFAULT_HANDLER(OnLButtonDBClick)
ZARNET_DEFAULT_HANDLER(OnLButtonDown)
ZARNET_DEFAULT_HANDLER(OnLButtonUp)
ZARNET_DEFAULT_HANDLER(OnRButtonDown)
ZARNET_DEFAULT_HANDLER(OnRButtonUp)
ZARNET_DEFAULT_HANDLER(OnMButtonDown)
ZARNET_DEFAULT_HANDLER(OnMButtonUp)
ZARNET_DEFAULT_HANDLER(OnMouseWheel)
ZARNET_DEFAULT_HANDLER(OnCommand)
ZARNET_DEFAULT_HANDLER(OnCtlColorEdit)
ZARNET_DEFAULT_HANDLER(OnCtlColorStatic)
ZARNET_DEFAULT_HANDLER(OnKeyDown)
ZARNET_DEFAULT_HANDLER(OnKeyUp)
ZARNET_DEFAULT_HANDLER(OnSetCursor)
ZARNET_DEFAULT_HANDLER(OnChar)
ZARNET_DEFAULT_HANDLER(OnIMEChar)
ZARNET_DEFAULT_HANDLER(OnContextMenu)
#undef ZARNET_DEFAULT_HANDLER
