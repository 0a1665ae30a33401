#pragma once

#include "OrvantaWinExport.h"
#include "SOWin32.h"

// One object owning one window: registers the window class on first use, creates the window
// with the object bound to it through the window's user data, and keeps the handle and the
// rectangle last given to MoveWindow. Derived classes bring their own window procedure, which
// finds its object with Bound, and their own message dispatch.
class ORVANTAWIN_EXPORT SOBoundWindow {
 public:
  SOBoundWindow(const SOBoundWindow&) = delete;
  SOBoundWindow& operator=(const SOBoundWindow&) = delete;
  // Destroys the window, unbound first.
  virtual ~SOBoundWindow();

  // Stores (x, y, x + cx, y + cy) as the window's rectangle, then moves it.
  BOOL MoveWindow(int x, int y, int cx, int cy);
  // Invalidates and repaints at once.
  void UpdateWindow();
  void ShowWindow(bool show);
  void SetFocus();

 protected:
  SOBoundWindow() = default;

  // Registers the class in module unless it is there, then creates the window bound to this
  // object; null when either fails.
  HWND CreateBound(HINSTANCE module, WNDPROC proc, const wchar_t* className, UINT classStyle,
                   const wchar_t* windowName, DWORD style, DWORD exStyle, HWND parent, int x, int y, int cx,
                   int cy);
  // The object bound to hwnd; WM_NCCREATE binds the object CreateBound passed. Null when none.
  static SOBoundWindow* Bound(HWND hwnd, UINT msg, LPARAM lParam);
  // Unbinds this object from its window and destroys the window (children included).
  void DestroyOwnWindow();

  HWND m_hWnd = nullptr;  // cleared when the window is destroyed
  RECT m_rcInParent{};
};
