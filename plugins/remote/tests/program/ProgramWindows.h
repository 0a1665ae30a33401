#pragma once

// The plug-in's windows in the running program, reached the way a test without the plug-in's
// code can: by handle and window class.

#include <memory>
#include <string>
#include <vector>

#include "CMainFrameWnd.h"
#include "Jorvel.h"
#include "UIlib.h"

inline DuiLib::WindowImplBase* WindowOf(HWND hwnd) {
  return hwnd ? dynamic_cast<DuiLib::WindowImplBase*>(
                    reinterpret_cast<DuiLib::CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
              : nullptr;
}

// Child windows of a class, in creation order.
inline std::vector<DuiLib::WindowImplBase*> Children(HWND parent, const std::wstring& windowClass) {
  std::vector<DuiLib::WindowImplBase*> found;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (windowClass == name)
      if (DuiLib::WindowImplBase* window = WindowOf(child)) found.push_back(window);
  }
  return found;
}

// The program of one test. However the test ends (a failed assertion leaves it early), the user
// is logged out and the frame's window is destroyed before the frame object and the test's web
// service go: a frame object freed under a live window, its plug-in windows still polling a
// service that is gone, took the whole test program down at the next message.
struct RunningProgram {
  std::unique_ptr<CMainFrameWnd> frame;
  RunningProgram() = default;
  explicit RunningProgram(std::unique_ptr<CMainFrameWnd> started) : frame(std::move(started)) {}
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    GetJorvel()->Logout();
    if (!frame) return;
    DestroyWindow(frame->GetHWND());
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    frame.reset();
  }
};
