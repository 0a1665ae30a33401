/*
 * Turns a request from a later start into work on the main frame. The frame is looked up on the UI
 * thread by its class and title, and the result comes back through a flag the UI-thread code sets.
 */
#include "ShellRequests.h"

#include "SOWin32.h"

bool HandleShellRequest(const std::string& request) {
  const std::string import = kImportRequest;
  bool taken = false;
  // The lambdas capture locals by reference, so taken is read here only after the UI thread has
  // run them.
  if (request == kActivateRequest) {
    SOWin::InvokeOnUiThread(
        [&taken] {
          // A frame hidden to the tray comes back too; the window manager may refuse the raise.
          if (HWND frame = FindWindowW(L"COrvantaWnd", L"Orvanta")) {
            ShowWindow(frame, SW_SHOWNORMAL);
            SetForegroundWindow(frame);
            taken = true;
          }
        },
        true);
  } else if (request.compare(0, import.size(), import) == 0) {
    // Example: "IMPORT /a/films" gives the folder "/a/films".
    std::string folder = request.substr(import.size());
    SOWin::InvokeOnUiThread(
        [&folder, &taken] {
          if (HWND frame = FindWindowW(L"COrvantaWnd", L"Orvanta")) {
            COPYDATASTRUCT data;
            // The length counts no terminating NUL; SendMessageW returns only after the frame has
            // handled it, so the buffer is still alive meanwhile.
            data.cbData = static_cast<DWORD>(folder.size());
            data.lpData = folder.data();
            SendMessageW(frame, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
            taken = true;
          }
        },
        true);
  } else {
    // Answering true makes the sender stop, where false would keep it retrying.
    taken = true;  // nothing to do
  }
  return taken;
}
