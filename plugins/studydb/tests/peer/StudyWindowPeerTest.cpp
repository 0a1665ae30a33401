// The study database window against real peers on loopback: objects sent by storescu appear as
// rows once their association ended, a study goes to storescp with its progress box, and the
// settings' node test reaches storescp.

#include "PeerProcess.h"
#include "SettingsDialogs.h"
#include "StudyWindowHarness.h"
#include "TestStore.h"
#include "TestSupport.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace DuiLib;
using namespace std::chrono_literals;
using namespace studytest;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

// Casts to WindowImplBase to reach the paint manager, so every window passed here, the study
// window and the modal dialogs alike, must be one.
CPaintManagerUI& PM(CWindowWnd* window) { return *static_cast<WindowImplBase*>(window)->GetPaintManager(); }

// Counts only the entries directly in dir, without recursing; a subfolder would count as one
// entry.
size_t FilesIn(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator{});
}

// Each test gets a new loopback port, temporary folder, store and recording host, and opens the
// study window on them, so nothing received or sent carries over between tests except what lives
// in the ArchiveConfig and SOSCPManager singletons, which SetUp and TearDown reset.
class StudyWindowPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseProgramSkins(); }
  void SetUp() override {
    // The window starts the process's receiving service on this port.
    SOSCPManager::Instance().Stop();
    ASSERT_TRUE(ArchiveConfig::Instance().SetSCP(port, "Storage"));
    window = OpenStudyWindow(holder.store, &host);
    // Pumps the window's messages while waiting, and fails the setup if the service is not running
    // within kPatienceMs.
    ASSERT_TRUE(
        SOWin::PumpUntil([] { return SOSCPManager::Instance().IsRunning(); }, orvanta::test::kPatienceMs));
  }
  void TearDown() override {
    // Closes the window before stopping the service, then empties the shared remote list that the
    // send test fills.
    CloseStudyWindow(window);
    SOSCPManager::Instance().Stop();
    ArchiveConfig& config = ArchiveConfig::Instance();
    // Removes the first node each time until RemoveRemote reports false.
    while (config.RemoveRemote(0)) {
    }
  }
  // The dynamic_cast yields null, and the call crashes, if studyList is not a CListUI.
  int Rows() { return dynamic_cast<CListUI*>(PM(window).FindControl(L"studyList"))->GetCount(); }

  // Members initialise in declaration order; holder builds its store under dir, so dir must stay
  // declared before it.
  int port = FreeLoopbackPort();
  fs::path dir = MakeTempDir("peer");
  TestStore holder{dir / "store"};
  RecordingHost host;
  tabrisk::SOTabriskWnd* window = nullptr;
};

// Two series of 25 slices with different patient IDs make two studies and 2 × 25 = 50 instances,
// all sent by one storescu run.
TEST_F(StudyWindowPeer, ReceivedStudiesAppearWhenTheirAssociationEnds) {
  std::vector<std::string> files;
  for (int s = 0; s < 2; ++s) {
    orvanta::fixtures::CtSeriesOptions options;
    options.slices = 25;
    options.rows = options.columns = 16;
    options.patientId = "RECV" + std::to_string(s);
    for (auto& f : orvanta::fixtures::WriteCtSeries(dir / std::to_string(s), options).files) files.push_back(f.string());
  }
  std::vector<std::string> argv{"storescu", "-aet", "MODALITY", "-aec", "Storage", "127.0.0.1", std::to_string(port)};
  argv.insert(argv.end(), files.begin(), files.end());
  peer::PeerProcess storescu(argv, dir / "storescu.log");
  // Waits for the two rows first, then for storescu to exit, so the rows are checked while the
  // received data is being taken in.
  EXPECT_TRUE(SOWin::PumpUntil([&] { return Rows() == 2; }, 30000)) << storescu.Log();
  EXPECT_EQ(storescu.WaitExit(30s), 0) << storescu.Log();
  EXPECT_EQ(holder.Instances(), 50u);

  // A C-ECHO after the receive shows the service still answers.
  peer::PeerProcess echo({"echoscu", "-aec", "Storage", "127.0.0.1", std::to_string(port)}, dir / "echoscu.log");
  EXPECT_EQ(echo.WaitExit(30s), 0) << echo.Log();
}

TEST_F(StudyWindowPeer, ASendShowsItsProgressAndItsOutcome) {
  AddStudy(holder.store, dir / "src", {"SEND1", "Send^Study", 1, 120});
  SOWin::PumpUntil([&] { return Rows() == 1; }, orvanta::test::kPatienceMs);
  UITest::SelectItem(PM(window), L"studyList", 0);
  const int pacsPort = FreeLoopbackPort();
  fs::create_directories(dir / "out");
  peer::PeerProcess storescp({"storescp", "-aet", "PACS", "-od", (dir / "out").string(), std::to_string(pacsPort)},
                             dir / "storescp.log");
  ASSERT_TRUE(storescp.WaitForPort(pacsPort));
  ArchiveConfig& config = ArchiveConfig::Instance();
  // Node 0 points at a free port where nothing listens; node 1 is storescp, so send(1) succeeds
  // and send(0) must fail to connect.
  ASSERT_TRUE(config.AddRemote({"CLOSED", "NOBODY", "127.0.0.1", uint16_t(FreeLoopbackPort())}));
  ASSERT_TRUE(config.AddRemote({"PACS", "PACS", "127.0.0.1", uint16_t(pacsPort)}));

  // Chooses node `index` in the send dialog, sends, and waits until the box has closed itself.
  auto send = [&](int index) {
    // The dialog handler is registered before the click that opens the dialog.
    UITest::OnModal(L"SOSendDlg", [index](CWindowWnd* dialog) {
      UITest::SelectItem(PM(dialog), L"remoteStationList", index);
      UITest::Click(PM(dialog), L"sendBtn");
    });
    UITest::Click(PM(window), L"sendBarBtn");
    // First waits for the progress box to appear, then for it to close, so a box that never opened
    // cannot pass the second wait.
    EXPECT_TRUE(SOWin::PumpUntil([&] { return ShownProgressBox(L"Send files") != nullptr; }, 15000));
    EXPECT_TRUE(SOWin::PumpUntil([&] { return ShownProgressBox(L"Send files") == nullptr; }, 30000));
  };

  send(1);
  // Statuses accumulate on the host: "Preparing to send..." second, counts such as "10/120" along
  // the way, and "Send finish!" last.
  std::vector<std::string> statuses = host.Statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[1], "Preparing to send...");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "10/120"), statuses.end());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "120/120"), statuses.end());
  EXPECT_EQ(statuses.back(), "Send finish!");
  EXPECT_EQ(FilesIn(dir / "out"), 120u);

  // The clock starts before send(0), so the 20 s bound covers the whole failed attempt, including
  // the connect.
  const auto start = std::chrono::steady_clock::now();
  send(0);
  // The status line tells how many files arrived and why the others did not.
  const std::string failed = host.Statuses().back();
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(failed.rfind("Send fail! 0/120 C-STORE with NOBODY at 127.0.0.1:", 0), 0u) << failed;
  EXPECT_NE(failed.find("cannot connect"), std::string::npos) << failed;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // The settings' node test reaches the node that answers.
  std::wstring answer;
  // The message box handler is nested inside the settings handler, so it is in place before
  // remoteTestBtn opens the box.
  UITest::OnModal(L"SOSettingDlg", [&](CWindowWnd* settings) {
    UITest::Click(PM(settings), L"remoteOpt");
    UITest::SelectItem(PM(settings), L"remoteStationList", 1);
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* box) {
      answer = PM(box).FindControl(L"textText")->GetText().GetData();
      UITest::Click(PM(box), L"confirmBtn");
    });
    UITest::Click(PM(settings), L"remoteTestBtn");
    EXPECT_TRUE(SOWin::PumpUntil([&] { return !answer.empty(); }, 20000));
    // Closing the settings with IDCANCEL lets the settingBtn click below return, after which
    // answer holds the box's text.
    settings->Close(IDCANCEL);
  });
  UITest::Click(PM(window), L"settingBtn");
  EXPECT_EQ(answer, L"Connect Success!");
}

}  // namespace
