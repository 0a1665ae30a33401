/*
 * Shows an available update and downloads it. NotifyWindow is a small corner notice that appears
 * without taking focus and keeps the UpdateInfo it was given. When its update button is pressed,
 * it hides itself and posts message 8071 to its owner. AppUpdateWindow::Run opens a modal window
 * that starts a worker to download the file into the downloads folder. The worker and the window
 * share one Progress object: the worker writes byte counts and posts messages, and the window's
 * message handler repaints and finishes. Cancelling sets the shared flag, which the download
 * watches.
 */
#include "AppUpdate.h"

#include <filesystem>

#include "Zarnet.h"
#include "ShellDialogs.h"

using namespace DuiLib;

// ---- Notification window ------------------------------------------------------------------

void NotifyWindow::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender) {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"closeBtn" || name == L"updateBtn") {
      ::ShowWindow(m_hWnd, SW_HIDE);
      // Both buttons hide the notice, but only the update button tells the owner.
      if (name == L"updateBtn") PostMessageW(GetWindow(m_hWnd, GW_OWNER), 8071, 0, 0);
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

void NotifyWindow::Announce(const UpdateInfo& info) {
  // The info is kept so the owner can later open the download window with it.
  m_info = info;
  if (CControlUI* text = m_PaintManager.FindControl(L"textLabel")) text->SetText(SOWin::FromUtf8(info.message).c_str());
  ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
}

// ---- Download window ----------------------------------------------------------------------

AppUpdateWindow::AppUpdateWindow(UpdateInfo info) : m_info(std::move(info)) {}

void AppUpdateWindow::Run(HWND owner, const UpdateInfo& info) {
  AppUpdateWindow window(info);
  RunModal(window, owner, L"Update", WS_POPUP);
  // However the window was closed (Escape reaches it by more than one road), a download still
  // under way stops and leaves nothing; one that ended is not touched.
  window.m_progress->cancel = true;
}

void AppUpdateWindow::InitWindow() {
  if (auto* progress = dynamic_cast<CProgressUI*>(m_PaintManager.FindControl(L"progress"))) {
    progress->SetMinValue(0);
    progress->SetMaxValue(100);
  }
  // The file name is cleaned first; if nothing usable is left, the worker skips the download and
  // reports failure.
  const std::string name = SafeDownloadName(m_info.fileName);
  if (CControlUI* label = m_PaintManager.FindControl(L"downloadFileNameLabel"))
    label->SetText(SOWin::FromUtf8(name).c_str());
  m_folder = DownloadsFolder();
  // The handle must be set before the worker starts, because every progress and done message is
  // posted to it.
  m_progress->window = m_hWnd;
  // The lambda captures copies and its own handle to Progress, so it never reaches into the window
  // object, which is gone once Run returns.
  ShellWorkers().Start([progress = m_progress, url = m_info.url, folder = m_folder, name] {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const bool ok =
        !name.empty() && SONet::Download(url.c_str(), (folder + "/" + name).c_str(), progress.get(), &progress->cancel);
    // wParam carries the result: 1 for a finished download, 0 otherwise.
    PostMessageW(progress->window, kDoneMessage, ok ? 1 : 0, 0);
  });
}

void AppUpdateWindow::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"closeBtn") return Cancel();
  WindowImplBase::Notify(msg);
}

LRESULT AppUpdateWindow::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam != WPARAM(VK_ESCAPE)) return WindowImplBase::ResponseDefaultKeyEvent(wParam);
  Cancel();
  return TRUE;
}

void AppUpdateWindow::Cancel() {
  // The download thread gives up within about a second and removes what it had; its finishing
  // message finds no window.
  m_progress->cancel = true;
  Close(IDCANCEL);
}

void AppUpdateWindow::Progress::OnNetProgress(double t, double d) {
  total = t;
  done = d;
  // Only the numbers are stored here; ShowProgress reads them later on the window's thread.
  PostMessageW(window, kProgressMessage, 0, 0);
}

void AppUpdateWindow::ShowProgress() {
  const double total = m_progress->total, done = m_progress->done;
  if (auto* progress = dynamic_cast<CProgressUI*>(m_PaintManager.FindControl(L"progress")))
    progress->SetValue(DownloadPercent(done, total));
  if (CControlUI* label = m_PaintManager.FindControl(L"progressValueLabel"))
    label->SetText((FormatDownloadSize(done) + L"/" + FormatDownloadSize(total)).c_str());
}

LRESULT AppUpdateWindow::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == kProgressMessage) {
    ShowProgress();
    return 0;
  }
  if (uMsg == kDoneMessage) {
    ShowProgress();
    if (wParam)
      ShellExecuteA(m_hWnd, "open", m_folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else
      MessageBoxUI(m_hWnd, ui_gettext(L"The update could not be downloaded."), nullptr, 0);
    // Success closes with IDOK after the folder is opened; failure closes with IDCANCEL after the
    // message box.
    Close(wParam ? IDOK : IDCANCEL);
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
