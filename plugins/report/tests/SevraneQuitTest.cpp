// Ending the program with a report that has unsaved edits, in the running program: the user is
// asked as closing the report would ask, and nothing typed is lost without the user's word.

#include <gtest/gtest.h>

#include <filesystem>

#include "CMainFrameWnd.h"
#include "FrameTestSupport.h"
#include "ReportWindowTestUtil.h"
#include "SOReportWindow.h"

using namespace DuiLib;
using namespace reportwnd;

namespace {

WindowImplBase* WindowOf(HWND hwnd) {
  return dynamic_cast<WindowImplBase*>(reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
}

// How the user ends the program.
enum class Road { CloseBox, TrayExit };

struct QuitCase {
  const char* name;
  Road road;
  const wchar_t* button;  // of the save box
  bool ends;              // the program ends
  bool saved;             // the report's file holds the typed text
};

void PrintTo(const QuitCase& c, std::ostream* out) {
  *out << c.name;
}

class SevraneQuit : public testing::TestWithParam<QuitCase> {};

}  // namespace

TEST_P(SevraneQuit, AsksAboutTheUnsavedReportAndDoesWhatTheUserSays) {
  const QuitCase& c = GetParam();
  FreshUser();
  const fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files missing";
  const fs::path file = orvanta::test::MakeTempDir("quit") / "report.dcm";

  const fs::path dir = orvanta::test::ProgramWithPlugins({"libSevrane.so"});
  auto frame = orvanta::test::StartFrame(dir, {"libSevrane.so"}, 10, c.road == Road::TrayExit);
  ASSERT_NE(frame, nullptr);
  const HWND frameHwnd = frame->GetHWND();
  CPaintManagerUI& pm = *WindowOf(frame->GetPlugins()[0].window)->GetPaintManager();

  // A report of the image, saved to its own file, open in a tab.
  IWendrel* maker = CreateWendrel();
  maker->Create(frameHwnd, 0, 0, 300, 200);
  ShowWindow(maker->GetHWND(), SW_HIDE);
  SROpenRequest request;
  ISOReport* made = maker->NewReportFromImage(ct.string().c_str());
  ASSERT_NE(made, nullptr);
  request.sr = made->GetSR();
  request.path = file.string();
  ASSERT_TRUE(frame->SendCommand(L"Sevrane", SOCMD_OPEN_SR_FILEG, &request));
  ReleaseWendrel(maker);
  ASSERT_TRUE(frame->ActivatePlugin(L"Sevrane"));
  auto* header = dynamic_cast<CContainerUI*>(pm.FindControl(L"reportTabHeader"));
  ASSERT_TRUE(header && header->GetCount() == 1);
  auto* report = reinterpret_cast<ISOReport*>(header->GetItemAt(0)->GetTag());
  ASSERT_FALSE(report->IsModified());

  // The user types into Department: the tab shows the report unsaved.
  auto* page = dynamic_cast<wendrel::SOReportWindow*>(report);
  ASSERT_NE(page, nullptr);
  ASSERT_NO_FATAL_FAILURE(TypeIntoField(page, 0x00081040, L"Radiology"));
  ASSERT_TRUE(report->IsModified());

  int boxes = 0;
  UITest::OnModal(L"CSaveBoxUI", [&](CWindowWnd* box) {
    ++boxes;
    UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), c.button);
  });
  if (c.road == Road::CloseBox) {
    ASSERT_TRUE(UITest::Click(*frame->GetPaintManager(), L"closebtn"));
  } else {
    // Hidden to the tray, then ended from the tray icon's menu.
    ASSERT_TRUE(UITest::Click(*frame->GetPaintManager(), L"closebtn"));
    ASSERT_TRUE(IsWindow(frameHwnd));
    ASSERT_FALSE(IsWindowVisible(frameHwnd));
    EXPECT_EQ(boxes, 0) << "hiding to the tray asks nothing";
    // The tray menu's Exit comes back to "settingbtn" as a notification named after it.
    CPaintManagerUI& framePm = *frame->GetPaintManager();
    framePm.SendNotify(framePm.FindControl(L"settingbtn"), L"menu_close");
  }
  UITest::ProcessEvents(20);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(!IsWindow(frameHwnd), c.ends);
  EXPECT_EQ(fs::exists(file), c.saved);
  if (c.saved) {
    SODcmSR kept;
    ASSERT_TRUE(kept.LoadFile(file.string().c_str(), true));
    std::wstring text;
    kept.GetDataset()->GetString(0x00081040, text);
    EXPECT_EQ(text, L"Radiology");
  }
  if (!c.ends) {
    EXPECT_TRUE(IsWindowVisible(frameHwnd)) << "the user sees the report asked about";
    EXPECT_TRUE(report->IsModified()) << "the edits are still there";
    DestroyWindow(frameHwnd);
  }
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  frame.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, SevraneQuit,
    testing::Values(QuitCase{"CloseBoxSave", Road::CloseBox, L"yesBtn", true, true},
                    QuitCase{"CloseBoxDontSave", Road::CloseBox, L"noBtn", true, false},
                    QuitCase{"CloseBoxCancel", Road::CloseBox, L"cancelBtn", false, false},
                    QuitCase{"TrayExitSave", Road::TrayExit, L"yesBtn", true, true},
                    QuitCase{"TrayExitCancel", Road::TrayExit, L"cancelBtn", false, false}),
    [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });
