// Ending the program while a consultation editor is open, in the running program: the user is
// asked about the report as closing the editor asks, and the order's lock goes back to the
// service before the program ends, also when the system ends it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ConsultFixture.h"
#include "DicomFixtures.h"
#include "FrameTestSupport.h"
#include "Gossamy.h"
#include "IArchiveDB.h"
#include "IKelvast.h"
#include "Jorvel.h"
#include "PeerProcess.h"
#include "ProgramWindows.h"
#include "SODcmSR.h"
#include "SOEndSignals.h"
#include "StoreIO.h"
#include "TestSupport.h"
#include "UITestDriver.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// A study of its own for each order, so that a test run again in one process meets none of the
// reports of the run before.
std::string NewStudyUid() {
  static int runs = 0;
  return "1.2.826.0.1.3680043.2.1125.97.7." + std::to_string(::getpid()) + "." + std::to_string(++runs);
}

// The images of the order in the team's store (the order's node's AE title), as a download
// leaves them.
void StoreTeamStudy(const std::string& studyUid) {
  orvanta::fixtures::CtSeriesOptions ct;
  ct.slices = 3;
  ct.rows = ct.columns = 16;
  ct.patientId = "P1";
  ct.studyUid = studyUid;
  ct.seriesUid = studyUid + ".1";
  IKelvast* store = Gossamy::ArchiveDB()->OpenStore("CONSULT", nullptr);
  ASSERT_NE(store, nullptr);
  for (const auto& file : orvanta::fixtures::WriteCtSeries(orvanta::test::MakeTempDir("study"), ct).files)
    store->QueueFilePath(file.string().c_str());
  store->CommitQueue();
  store->SetValue("HasDownload", "true");
  Gossamy::ArchiveDB()->ReleaseStore(store);
}

// Reporter B's team (B signs as "Dr. B") and client A's order to it, waiting for its report.
DiagnosticRecord WaitingOrder(ConsultFixture& service, const std::string& studyUid) {
  service.Admin("SetNode",
                {{"aeTitle", "CONSULT"}, {"host", "127.0.0.1"}, {"port", orvanta::test::FreeLoopbackPort()}});
  service.AddUser("client", "pw", "13800000001", "Client A");
  service.AddUser("reporter", "pw", "13800000002", "Reporter B");
  WebError error;
  EXPECT_TRUE(GetJorvel()->Login("reporter", "pw", &error));
  const std::string mobile = "13800000002";
  EXPECT_TRUE(Web_VerifyCode(&mobile, &error));
  TeamRecord team;
  EXPECT_TRUE(Web_TeamCreate("Chest Reading", "desc", mobile, service.SmsCode(mobile), &team, &error));
  EXPECT_TRUE(Web_MemberSetSignedName(team.members.at(0).id, "Dr. B", &team, &error));
  EXPECT_TRUE(GetJorvel()->Login("client", "pw", &error));
  DiagnosticCreateRequest request;
  request.teamId = team.id;
  request.modalities = "CT";
  request.patientName = "Li^Na";
  request.patientID = "P1";
  request.studyUID = studyUid;
  request.seriesUIDs = {studyUid + ".1"};
  request.imageCount = 3;
  DiagnosticRecord order;
  EXPECT_TRUE(Web_DiagnosticCreate(&request, &order, &error)) << error.code;
  EXPECT_TRUE(Web_DiagnosticActivate(order.id, &order, &error)) << error.code;
  GetJorvel()->Logout();
  return order;
}

// The program with the consultation plug-in, B logged in and B's editor of the order open from
// the team list's row, holding the lock, with a finding typed and not saved. The editor's window,
// or null with a test failure.
HWND OpenEditorWithEdits(RunningProgram& program, const DiagnosticRecord& order) {
  const std::vector<std::string> plugins{"libQuillon.so"};
  program.frame = orvanta::test::StartFrame(orvanta::test::ProgramWithPlugins(plugins), plugins);
  if (!program.frame) return nullptr;
  HWND pluginHwnd = program.frame->GetPlugins().at(0).window;
  program.frame->ActivatePlugin(L"Quillon");
  WebError error;
  EXPECT_TRUE(GetJorvel()->Login("reporter", "pw", &error)) << error.code;

  auto* entries =
      dynamic_cast<CContainerUI*>(WindowOf(pluginHwnd)->GetPaintManager()->FindControl(L"entry_list"));
  if (!entries || !SOWin::PumpUntil([&] { return entries->GetCount() == 1; }, 15000)) {
    ADD_FAILURE() << "no team entry";
    return nullptr;
  }
  UITest::Click(dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(entries->GetItemAt(0))->GetItemAt(0))
                    ->GetItemAt(0));
  CContainerUI* row = RowOf(pluginHwnd, L"CLinkTeamWindow", order.orderNumber);
  CButtonUI* write = RowButton(row, 13, 2);
  if (!write || !SOWin::PumpUntil([&] { return write->IsVisible(); }, 15000)) {
    ADD_FAILURE() << "the row offers no report to write";
    return nullptr;
  }
  UITest::Click(write);
  HWND editor = nullptr;
  SOWin::PumpUntil([&] { return (editor = FindWindowW(L"CReportDlg", nullptr)) != nullptr; }, 15000);
  if (!editor) {
    ADD_FAILURE() << "no editor opened";
    return nullptr;
  }
  // The new report saved first, then a finding typed: the editor takes edits once it has bound
  // its fields, a moment after it opens, and an edit it took enables Save again.
  CPaintManagerUI& pm = *WindowOf(editor)->GetPaintManager();
  CControlUI* save = pm.FindControl(L"saveBtn");
  UITest::Click(save);
  int tries = 0;
  const bool typed = SOWin::PumpUntil(
      [&] {
        UITest::SetText(pm, L"findingEdit", (L"肝脏形态正常" + std::wstring(++tries % 2, L' ')).c_str());
        return save->IsEnabled();
      },
      30000);
  EXPECT_TRUE(typed) << "the editor never took an edit";
  return typed ? editor : nullptr;
}

// Whether the service holds the order locked, as the client's list says.
bool LockedOnTheService() {
  WebError error;
  EXPECT_TRUE(GetJorvel()->Login("client", "pw", &error));
  std::vector<DiagnosticRecord> mine;
  int stamp = 0;
  EXPECT_TRUE(Web_DiagnosticListOfMy(&mine, "", 20, &stamp, &error));
  GetJorvel()->Logout();
  return !mine.empty() && mine[0].locked;
}

// The finding of the newest report of the study the team's store keeps.
std::wstring StoredFinding(const std::string& studyUid) {
  IKelvast* store = Gossamy::ArchiveDB()->OpenStore("CONSULT", nullptr);
  std::vector<InstanceRecord> rows;
  store->GetAllInstanceRecords(rows);
  Gossamy::ArchiveDB()->ReleaseStore(store);
  std::wstring finding;
  for (const InstanceRecord& row : rows) {
    SODcmSR sr;
    std::string modality, study;
    if (sr.LoadFile(row.storePath.c_str(), true) && sr.GetDataset()->GetString(0x00080060, modality) &&
        modality == "SR" && sr.GetDataset()->GetString(0x0020000D, study) && study == studyUid) {
      finding.clear();
      sr.GetFinding(finding);
    }
  }
  return finding;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The service, and client A's order of a new study waiting for B's report.
class QuillonQuit : public testing::Test {
 protected:
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    ASSERT_GT(service.Start(), 0);
    Web_SetSettings({service.BaseUrl(), 2000, 5000});
    order = WaitingOrder(service, study);
  }
  ConsultFixture service;
  const std::string study = NewStudyUid();
  DiagnosticRecord order;
};

}  // namespace

// Closing the main window asks about the editor's report: Cancel keeps the program, the editor
// and the lock; Save stores the report, and the editor gives back its lock before the program
// ends.
TEST_F(QuillonQuit, ClosingTheProgramAsksAboutTheOpenEditorAndGivesBackItsLock) {
  StoreTeamStudy(study);

  RunningProgram program;
  const HWND editor = OpenEditorWithEdits(program, order);
  ASSERT_NE(editor, nullptr);
  const HWND frame = program.frame->GetHWND();
  EXPECT_EQ(service.Requests("DiagnosticLock"), 1);

  std::vector<const wchar_t*> answers{L"cancelBtn", L"yesBtn"};
  int boxes = 0;
  auto answerNext = [&] {
    UITest::OnModal(L"CSaveBoxUI", [&](CWindowWnd* box) {
      ++boxes;
      UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), answers.at(boxes - 1));
    });
  };
  answerNext();
  ASSERT_TRUE(UITest::Click(*program.frame->GetPaintManager(), L"closebtn"));
  UITest::ProcessEvents(20);
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(IsWindow(frame)) << "Cancel keeps the program running";
  EXPECT_TRUE(IsWindow(editor));
  EXPECT_EQ(service.Requests("DiagnosticUnLock"), 0);
  EXPECT_EQ(StoredFinding(study), L"");

  answerNext();
  ASSERT_TRUE(UITest::Click(*program.frame->GetPaintManager(), L"closebtn"));
  UITest::ProcessEvents(20);
  EXPECT_EQ(boxes, 2);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_FALSE(IsWindow(editor));
  program.End();  // calls go again once the ended frame is gone
  EXPECT_EQ(StoredFinding(study).rfind(L"肝脏形态正常", 0), 0u) << "Save stored what was typed";
  EXPECT_EQ(service.Requests("DiagnosticUnLock"), 1);
  EXPECT_FALSE(LockedOnTheService());
}

// The system ends the program (SIGTERM) while the editor holds the lock: nothing is asked, and
// the lock is given back. The program runs in a process of its own, the station below.
TEST_F(QuillonQuit, TheSystemEndingTheProgramGivesBackTheEditorsLock) {
  const fs::path dir = orvanta::test::MakeTempDir("station");
  const fs::path ready = dir / "ready";
  peer::PeerProcess station(
      {"env", "ORVANTA_QUIT_WEB=" + service.BaseUrl(), "ORVANTA_QUIT_ORDER=" + order.orderNumber,
       "ORVANTA_QUIT_STUDY=" + study, "ORVANTA_QUIT_READY=" + ready.string(),
       fs::canonical("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=QuillonQuitStation.DISABLED_EndsWhenTheSystemSaysSo"},
      dir / "station.log");
  ASSERT_TRUE(station.Started());
  // The station writes its process id once its editor holds the lock.
  pid_t pid = 0;
  const bool up = SOWin::PumpUntil(
      [&] {
        std::ifstream in(ready);
        return in >> pid && pid > 0;
      },
      120000);
  ASSERT_TRUE(up) << station.Log();
  ASSERT_TRUE(LockedOnTheService());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(station.WaitExit(std::chrono::seconds(60)), 0) << station.Log();
  EXPECT_EQ(service.Requests("DiagnosticUnLock"), 1) << station.Log();
  EXPECT_FALSE(LockedOnTheService());
}

// The program of the test above, in a process of its own; started only by that test.
TEST(QuillonQuitStation, DISABLED_EndsWhenTheSystemSaysSo) {
  SOEndSignals ends;  // as the program's main does, before any thread of the program exists
  orvanta::test::EnsureQtApp();
  Web_SetSettings({Env("ORVANTA_QUIT_WEB"), 2000, 5000});
  StoreTeamStudy(Env("ORVANTA_QUIT_STUDY"));
  DiagnosticRecord order;
  order.orderNumber = Env("ORVANTA_QUIT_ORDER");
  RunningProgram program;
  ASSERT_NE(OpenEditorWithEdits(program, order), nullptr);
  int boxes = 0;
  UITest::OnModal(L"CSaveBoxUI", [&](CWindowWnd* box) {
    ++boxes;
    box->Close(IDCANCEL);
  });
  ends.Forward(program.frame->GetHWND());
  std::ofstream(Env("ORVANTA_QUIT_READY")) << ::getpid();
  CPaintManagerUI::MessageLoop();
  EXPECT_EQ(boxes, 0) << "the system's end asks nothing";
  EXPECT_FALSE(IsWindow(program.frame->GetHWND()));
}

// Closing the main window while the team's store cannot write (its folders' flushes fail, as on
// a failing disk): Save is answered, the report is not stored, and the user is told why; the
// program, the editor with its text and the lock stay. Once the store writes again, Save stores
// the report and the program ends.
TEST_F(QuillonQuit, AReportTheStoreCannotWriteKeepsTheProgram) {
  StoreTeamStudy(study);

  RunningProgram program;
  const HWND editor = OpenEditorWithEdits(program, order);
  ASSERT_NE(editor, nullptr);
  const HWND frame = program.frame->GetHWND();
  CPaintManagerUI& pm = *WindowOf(editor)->GetPaintManager();
  const std::wstring typed = pm.FindControl(L"findingEdit")->GetText().str();
  int saveBoxes = 0;
  auto answerSave = [&] {
    UITest::OnModal(L"CSaveBoxUI", [&](CWindowWnd* box) {
      ++saveBoxes;
      UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), L"yesBtn");
    });
  };
  std::wstring told;
  UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* box) {
    CControlUI* text = static_cast<WindowImplBase*>(box)->GetPaintManager()->FindControl(L"textText");
    told = text ? text->GetText().str() : L"<no text>";
    box->Close(IDOK);
  });
  answerSave();
  {
    storeio::Fail(storeio::Op::kSync, 1, EIO, true);
    struct Clear {
      ~Clear() { storeio::ClearFaults(); }
    } clear;
    ASSERT_TRUE(UITest::Click(*program.frame->GetPaintManager(), L"closebtn"));
    ASSERT_TRUE(SOWin::PumpUntil([&] { return !told.empty(); }, 15000)) << "nothing was said";
  }
  EXPECT_EQ(saveBoxes, 1);
  EXPECT_EQ(told.rfind(ui_gettext(L"报告保存失败！"), 0), 0u) << SOWin::ToUtf8(told);
  EXPECT_NE(told.find(SOWin::FromUtf8(std::strerror(EIO))), std::wstring::npos) << SOWin::ToUtf8(told);
  EXPECT_TRUE(IsWindow(frame)) << "the program stays";
  ASSERT_TRUE(IsWindow(editor));
  EXPECT_EQ(pm.FindControl(L"findingEdit")->GetText().str(), typed);
  EXPECT_TRUE(pm.FindControl(L"saveBtn")->IsEnabled()) << "still modified";
  EXPECT_EQ(service.Requests("DiagnosticUnLock"), 0);

  answerSave();
  ASSERT_TRUE(UITest::Click(*program.frame->GetPaintManager(), L"closebtn"));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return !IsWindow(frame); }, 15000));
  EXPECT_EQ(saveBoxes, 2);
  program.End();
  EXPECT_EQ(StoredFinding(study).rfind(L"肝脏形态正常", 0), 0u) << "Save stored what was typed";
  EXPECT_EQ(service.Requests("DiagnosticUnLock"), 1);
}
