// Orvanta: one program per user; a second start brings the running one to the front, or waits
// for one that is ending until its process is gone.

#include <memory>

#include "CMainFrameWnd.h"
#include "SOEndSignals.h"
#include "SOSingleInstance.h"
#include "SOSystemConfig.h"
#include "SOWinApp.h"
#include "ShellRequests.h"

using namespace DuiLib;

int main(int argc, char** argv) {
  // Before the end signals are taken over: a start still waiting ends at the system's word.
  SOSingleInstance instance;
  if (!instance.AcquireOrHandOver(kActivateRequest)) return 0;

  SOEndSignals ends;

  return SOWin::RunApplication(argc, argv, [&] {
    const std::string programDir = ProgramDir();
    SOSystemConfig* config = SOSystemConfig::Instance();
    config->InitLanguage();
    ui_setlocal(0, config->GetCurrentLanguage().c_str());
    ui_bindtextdomain("orvanta", (programDir + "locale").c_str());
    ui_textdomain("orvanta");
    CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    CPaintManagerUI::SetResourcePath(SOWin::FromUtf8(programDir + "skin/").c_str());
    CWndShadow::Initialize(GetModuleHandleW(nullptr));

    CMainFrameWnd::Options options;
    options.programDir = programDir;
    options.plugins = config->GetPlugins();
    auto frame = std::make_unique<CMainFrameWnd>(std::move(options));
    const HWND hwnd = frame->CreateFrame();
    if (!hwnd) return 1;
    instance.Listen(HandleShellRequest);

    ends.Forward(hwnd);
    CPaintManagerUI::MessageLoop();
    ends.Stop();
    // The frame is gone: a later start waits for this process's end from now on.
    instance.StopListening();
    frame.reset();
    return 0;
  });
}
