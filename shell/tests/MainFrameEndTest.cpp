// How the program ends: at the user's word each plug-in is asked first and may keep it running;
// at the system's word nobody is asked; either way every plug-in gives back what it holds.

#include <gtest/gtest.h>

#include "CMainFrameWnd.h"
#include "ShellTestUtil.h"
#include "TestSupport.h"
#include "UITestDriver.h"

using namespace DuiLib;

namespace {

// Calls of the program's end, in order, without their thread.
std::vector<std::string> EndCalls(ISOPlugin* plugin) {
  std::vector<std::string> calls, ends;
  plugin->OnCommand("CALLS", &calls);
  for (const auto& call : calls) {
    const std::string name = call.substr(0, call.find('@'));
    if (name == "QueryEnd" || name == "OnEnd") ends.push_back(name);
  }
  return ends;
}

enum class Road { CloseBox, TrayExit, System };

struct EndCase {
  const char* name;
  Road road;
  bool aKeeps;  // plug-in A answers that the user keeps the program
  bool ends;
  std::vector<std::string> a, b;  // the end's calls plug-ins A and B get
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class MainFrameEnd : public testing::TestWithParam<EndCase> {};

using Calls = std::vector<std::string>;

}  // namespace

TEST_P(MainFrameEnd, AsksThePluginsOnlyAtTheUsersWordAndLetsThemGiveBackWhatTheyHold) {
  const EndCase& c = GetParam();
  orvanta::test::EnsureQtApp();
  shelltest::FreshRegistry();
  const std::vector<std::string> libraries{"libTestA.so", "libTestB.so"};
  const auto dir = shelltest::MakeProgramDir(libraries);
  CPaintManagerUI::SetResourcePath(SOWin::FromUtf8((dir / "skin").string() + "/").c_str());
  CMainFrameWnd::Options options;
  options.programDir = dir.string() + "/";
  options.plugins = libraries;
  options.startupDelayMs = 10;
  options.trayAvailable = c.road == Road::TrayExit ? 1 : 0;
  auto frame = std::make_unique<CMainFrameWnd>(options);
  const HWND hwnd = frame->CreateFrame();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(SOWin::PumpUntil([&] { return frame->IsCreated(); }, orvanta::test::kPatienceMs));
  ISOPlugin* a = frame->GetPlugins().at(0).plugin;
  ISOPlugin* b = frame->GetPlugins().at(1).plugin;
  if (c.aKeeps) a->OnCommand("KEEP", a);

  CPaintManagerUI& pm = *frame->GetPaintManager();
  switch (c.road) {
    case Road::CloseBox:
      ASSERT_TRUE(UITest::Click(pm, L"closebtn"));
      break;
    case Road::TrayExit:
      // The tray menu's Exit comes back to "settingbtn" as a notification named after it.
      pm.SendNotify(pm.FindControl(L"settingbtn"), L"menu_close");
      break;
    case Road::System:
      SendMessageW(hwnd, WM_ENDSESSION, 1, 1);
      break;
  }
  EXPECT_EQ(!IsWindow(hwnd), c.ends);
  EXPECT_EQ(EndCalls(a), c.a);
  EXPECT_EQ(EndCalls(b), c.b);

  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  frame.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MainFrameEnd,
    testing::Values(EndCase{"CloseBox", Road::CloseBox, false, true, Calls{"QueryEnd", "OnEnd"},
                            Calls{"QueryEnd", "OnEnd"}},
                    EndCase{"CloseBoxKept", Road::CloseBox, true, false, Calls{"QueryEnd"}, Calls{}},
                    EndCase{"TrayExit", Road::TrayExit, false, true, Calls{"QueryEnd", "OnEnd"},
                            Calls{"QueryEnd", "OnEnd"}},
                    EndCase{"TrayExitKept", Road::TrayExit, true, false, Calls{"QueryEnd"}, Calls{}},
                    EndCase{"System", Road::System, true, true, Calls{"OnEnd"}, Calls{"OnEnd"}}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });
