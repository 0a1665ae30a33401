/*
 * Ties one object to one native window. CreateBound registers the class if needed and passes this
 * as the creation parameter. Bound stores that pointer in the window's user data at WM_NCCREATE
 * and reads it back for every later message. DestroyOwnWindow clears the user data before
 * destroying the window. The remaining wrappers act on the stored handle.
 */
#include "SOBoundWindow.h"

SOBoundWindow::~SOBoundWindow() {
  DestroyOwnWindow();
}

void SOBoundWindow::DestroyOwnWindow() {
  // The handle is cleared before anything else, so a second call, such as the destructor's after
  // an explicit call, returns at once.
  if (!m_hWnd) return;
  const HWND hwnd = m_hWnd;
  m_hWnd = nullptr;
  if (!::IsWindow(hwnd)) return;
  // Unbound first: the window's last messages must not reach a half-destroyed object.
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  ::DestroyWindow(hwnd);
}

HWND SOBoundWindow::CreateBound(HINSTANCE module, WNDPROC proc, const wchar_t* className, UINT classStyle,
                                const wchar_t* windowName, DWORD style, DWORD exStyle, HWND parent, int x,
                                int y, int cx, int cy) {
  WNDCLASSEXW wc{};
  // An existing registration in module is reused as it is, so proc and classStyle only count for
  // the first registration of className.
  if (!::GetClassInfoExW(module, className, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.style = classStyle;
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = className;
    if (!::RegisterClassExW(&wc)) return nullptr;
  }
  // this travels as lpParam to Bound through CREATESTRUCTW at WM_NCCREATE, which also sets m_hWnd
  // before CreateWindowExW returns.
  m_hWnd = ::CreateWindowExW(exStyle, className, windowName, style, x, y, cx, cy, parent, nullptr, module, this);
  return m_hWnd;
}

SOBoundWindow* SOBoundWindow::Bound(HWND hwnd, UINT msg, LPARAM lParam) {
  // Any message before WM_NCCREATE, or after DestroyOwnWindow unbinds, reads zero user data and
  // gets null.
  if (msg != WM_NCCREATE) return reinterpret_cast<SOBoundWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
  auto* self = cs ? static_cast<SOBoundWindow*>(cs->lpCreateParams) : nullptr;
  if (self) {
    self->m_hWnd = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  return self;
}

BOOL SOBoundWindow::MoveWindow(int x, int y, int cx, int cy) {
  // Right and bottom are derived: MoveWindow(10, 20, 100, 50) stores (10, 20, 110, 70). The
  // rectangle is stored even when the move fails.
  m_rcInParent = RECT{x, y, x + cx, y + cy};
  return ::MoveWindow(m_hWnd, x, y, cx, cy, TRUE);
}

void SOBoundWindow::UpdateWindow() {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
}

void SOBoundWindow::ShowWindow(bool show) {
  ::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE);
}

void SOBoundWindow::SetFocus() {
  ::SetFocus(m_hWnd);
}
