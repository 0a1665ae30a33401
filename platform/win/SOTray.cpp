// The tray icon.

#include <QSystemTrayIcon>

#include <map>
#include <memory>

#include "SOWin32.h"
#include "SOWinApp.h"
#include "SOWinPrivate.h"
#include "SOWinQt.h"

using namespace sowin;

namespace {

// Each tray entry keeps its tip even when icon is null, so a later modify still has the text.
struct TrayEntry {
  std::unique_ptr<QSystemTrayIcon> icon;  // null on the fake tray
  std::wstring tip;
};
// Entries are keyed by (hWnd, uID) and counted by TrayIconCount whether or not a Qt icon backs
// them.
std::map<std::pair<HWND, UINT>, TrayEntry> g_tray;

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  if (!data || !IsUiThread()) return FALSE;
  const auto key = std::make_pair(data->hWnd, data->uID);
  auto it = g_tray.find(key);
  if (message == NIM_DELETE) {
    if (it == g_tray.end()) return FALSE;
    g_tray.erase(it);
    return TRUE;
  }
  // Adding fails when the key already exists; modify fails when it does not.
  if ((message == NIM_ADD) == (it != g_tray.end())) return FALSE;
  TrayEntry& entry = g_tray[key];
  // A Qt icon is made only on add and only when a desktop tray exists; otherwise the entry stays
  // icon-less.
  if (message == NIM_ADD && QSystemTrayIcon::isSystemTrayAvailable()) {
    entry.icon = std::make_unique<QSystemTrayIcon>();
    const HWND hwnd = data->hWnd;
    const UINT id = data->uID;
    const UINT callback = (data->uFlags & NIF_MESSAGE) ? data->uCallbackMessage : 0;
    if (callback)
      QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated,
                       [hwnd, id, callback](QSystemTrayIcon::ActivationReason r) {
                         // A context click becomes WM_RBUTTONUP, a double click WM_LBUTTONDBLCLK,
                         // and any other reason WM_LBUTTONUP, posted with the icon id as wParam.
                         const LPARAM mouse = r == QSystemTrayIcon::Context       ? WM_RBUTTONUP
                                              : r == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                                                                                  : WM_LBUTTONUP;
                         PostMessageW(hwnd, callback, id, mouse);
                       });
  }
  // wcsnlen caps the tip at the 128-character buffer even without a terminating NUL.
  if (data->uFlags & NIF_TIP) entry.tip = std::wstring(data->szTip, wcsnlen(data->szTip, 128));
  if (entry.icon) {
    if (data->uFlags & NIF_ICON) {
      // A null hIcon clears the icon.
      auto* c = reinterpret_cast<CursorObj*>(data->hIcon);
      entry.icon->setIcon(c ? QIcon(c->cursor.pixmap()) : QIcon());
    }
    // The stored tip is reapplied on every call, also when NIF_TIP is absent.
    entry.icon->setToolTip(QString::fromStdWString(entry.tip));
    entry.icon->show();
  }
  return TRUE;
}

namespace SOWin {

int TrayIconCount() {
  return static_cast<int>(g_tray.size());
}

bool IsTrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace SOWin
