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

inline DuiLib::WindowImplBase* FirstChild(HWND parent, const std::wstring& windowClass) {
  const std::vector<DuiLib::WindowImplBase*> children = Children(parent, windowClass);
  return children.empty() ? nullptr : children[0];
}

// The order's row (its cells) of a list window, once the window shows it (within ms).
inline DuiLib::CContainerUI* RowOf(HWND pluginHwnd, const wchar_t* windowClass,
                                   const std::string& orderNumber, int ms = 15000) {
  const std::wstring number(orderNumber.begin(), orderNumber.end());
  DuiLib::CContainerUI* found = nullptr;
  SOWin::PumpUntil(
      [&] {
        DuiLib::WindowImplBase* window = FirstChild(pluginHwnd, windowClass);
        auto* list =
            window ? dynamic_cast<DuiLib::CListUI*>(window->GetPaintManager()->FindControl(L"orderList"))
                   : nullptr;
        for (int i = 0; list && !found && i < list->GetCount(); ++i) {
          auto* row = dynamic_cast<DuiLib::CContainerUI*>(list->GetItemAt(i));
          auto* cells = row ? dynamic_cast<DuiLib::CContainerUI*>(row->GetItemAt(0)) : nullptr;
          if (cells && cells->GetItemAt(0) && cells->GetItemAt(0)->GetText() == number.c_str()) found = cells;
        }
        return found != nullptr;
      },
      ms);
  return found;
}

// A button of a row's action cell.
inline DuiLib::CButtonUI* RowButton(DuiLib::CContainerUI* cells, int cell, int index) {
  auto* actions = cells ? dynamic_cast<DuiLib::CContainerUI*>(cells->GetItemAt(cell)) : nullptr;
  return actions ? dynamic_cast<DuiLib::CButtonUI*>(actions->GetItemAt(index)) : nullptr;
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
  ~RunningProgram() { End(); }
  // Logs the user out, destroys the frame's window if it is still there, takes the quit message
  // its end posted (the next modal loop would end at it) and frees the frame.
  void End() {
    GetJorvel()->Logout();
    if (!frame) return;
    DestroyWindow(frame->GetHWND());
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    frame.reset();
  }
};
