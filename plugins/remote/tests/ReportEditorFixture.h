#pragma once

// The consultation report editor's tests: the service in process, a team order of B with its
// images in the team's store, a node of our own, and the shell as far as the editor uses it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Gossamy.h"
#include "HostWindow.h"
#include "IArchiveDB.h"
#include "IKelvast.h"
#include "ISOPlugin.h"
#include "RemoteWebSupport.h"
#include "ReportDlg.h"
#include "SODcmSCP.h"
#include "SODcmSR.h"
#include "TeamOrder.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "Waiting.h"


constexpr DWORD kSex = 0x00100040;
constexpr DWORD kAge = 0x00101010;
constexpr DWORD kStudyDate = 0x00080020;
constexpr DWORD kFinding = 0x07211001;
constexpr DWORD kConclusion = 0x07211002;

inline void UseRuntimeSkins() {
  orvanta::test::EnsureQtApp();
  const auto skins =
      orvanta::test::SourceRoot() / "runtime" / "skin";
  DuiLib::CPaintManagerUI::SetResourcePath((skins.wstring() + L"/").c_str());
}

struct Reported : ISRContentCallback {
  void OnContentValueChanged(DWORD tag, const wchar_t* text) override { seen.emplace_back(tag, text); }
  std::vector<std::pair<DWORD, std::wstring>> seen;
};

inline std::wstring Text(DuiLib::CPaintManagerUI& pm, const wchar_t* name) {
  DuiLib::CControlUI* c = pm.FindControl(name);
  return c ? c->GetText().str() : L"<missing>";
}

inline bool Visible(DuiLib::CPaintManagerUI& pm, const wchar_t* name) {
  DuiLib::CControlUI* c = pm.FindControl(name);
  return c && c->IsVisible();
}

inline bool Enabled(DuiLib::CPaintManagerUI& pm, const wchar_t* name) {
  DuiLib::CControlUI* c = pm.FindControl(name);
  return c && c->IsEnabled();
}

// The shell as far as the editor uses it: the case library answers with set texts, and the
// report plug-in's open request is kept.
struct FakeHost : ISOExecuter {
  bool HasPlugin(const wchar_t*) override { return true; }
  bool ActivatePlugin(const wchar_t* name) override {
    activated.push_back(name);
    return true;
  }
  bool SetStatusText(const char*) override { return true; }
  bool SendCommand(const wchar_t*, const char* command, void* data) override {
    commands.push_back(command);
    if (std::string(command) == SOCMD_CASELIB_DIALOG) {
      auto* request = static_cast<CaseLibRequest*>(data);
      request->append = caseAppend;
      request->finding = caseFinding;
      request->conclusion = caseConclusion;
    } else if (std::string(command) == SOCMD_OPEN_SR_FILEG) {
      const auto* request = static_cast<SROpenRequest*>(data);
      openedPath = request->path;
      openedReadOnly = request->readOnly;
      openedFinding.clear();
      request->sr->GetFinding(openedFinding);
    }
    return false;
  }
  bool Broadcast(int, void*, HWND) override { return true; }
  void SetBadge(ISOPlugin*, int) override {}

  bool caseAppend = true;
  std::wstring caseFinding, caseConclusion;
  std::vector<std::string> commands;
  std::vector<std::wstring> activated;
  std::string openedPath;
  bool openedReadOnly = false;
  std::wstring openedFinding;
};

// The order's DICOM node: takes every object it is sent, and keeps each as a file of its own
// when it has a folder.
struct Node : ISODcmSCPCallback {
  bool OnStore(SODcmAssociationParams&, SODcmFile* file) override {
    const int count = ++stored;
    return keep.empty() ||
           file->SaveFile((keep / ("received-" + std::to_string(count) + ".dcm")).c_str(), false);
  }
  std::atomic<int> stored{0};
  std::filesystem::path keep;  // set before the node starts
};

// Answers the next save box with one of its buttons and keeps count.
inline int g_saveBoxes = 0;
inline void AnswerSaveBox(const wchar_t* button) {
  DuiLib::UITest::OnModal(L"CSaveBoxUI", [button](DuiLib::CWindowWnd* box) {
    ++g_saveBoxes;
    DuiLib::UITest::Click(*static_cast<DuiLib::WindowImplBase*>(box)->GetPaintManager(), button);
  });
}


class ReportEditorTest : public RemoteWebTest {
 protected:
  void SetUp() override {
    RemoteWebTest::SetUp();
    UseRuntimeSkins();
    UIX_Waiting::SetResultDelay(20);
    CReportDlg::SetBindDelay(0);
    RemoteUI::SetHost(&shell);
    host = MakeHostWindow(900, 700);
  }

  void TearDown() override {
    RemoteUI::SetHost(nullptr);
    node.Stop();
    if (nodeThread.joinable()) nodeThread.join();
    DestroyWindow(host);
    RemoteWebTest::TearDown();
  }

  // Orders point to a node of ours from here on.
  void StartNode() {
    const int port = orvanta::test::FreeLoopbackPort();
    ASSERT_TRUE(node.InitSCP("CONSULT", port));
    node.SetCallback(&received);
    nodeThread = std::thread([this] { node.StartSCP(); });
    ASSERT_TRUE(WaitUntil([this] { return node.IsRunning(); }));
    service.Admin("SetNode", {{"aeTitle", "CONSULT"}, {"host", "127.0.0.1"}, {"port", port}});
  }

  // Reporter B's team (B signs as "Dr. B"; verifier C may verify only), a WAITING order of
  // client A with its images in the team's store; B is logged in and holds the team order.
  std::shared_ptr<TeamOrder> TeamOrderOfB(const std::string& studyUID) {
    Login("reporter");
    const TeamRecord team = CreateTeam("Reading", "13800000002");
    TeamRecord answer;
    WebError error;
    if (!institution.empty()) {
      EXPECT_TRUE(Web_TeamUpdateInstName(team.id, institution, &answer, &error)) << error.code;
    }
    JorvelUserInfo verifier = FindUser("verifier");
    std::vector<JorvelUserInfo> users{verifier};
    EXPECT_TRUE(Web_TeamMemberAdd(team.id, &users, &answer, &error)) << error.code;
    for (const MemberRecord& member : std::vector<MemberRecord>(answer.members)) {
      if (member.user.id == verifier.id) {
        EXPECT_TRUE(Web_MemberSetPermission(member.id, false, true, &answer, &error));
        if (!verifierSignedName.empty()) {
          EXPECT_TRUE(Web_MemberSetSignedName(member.id, verifierSignedName, &answer, &error));
        }
      } else if (member.user.userName == "reporter") {
        EXPECT_TRUE(Web_MemberSetSignedName(member.id, "Dr. B", &answer, &error));
      }
    }
    Login("client");
    DiagnosticCreateRequest request;
    request.teamId = team.id;
    request.patientID = "P1";
    request.patientName = "Li^Na";
    request.patientAge = "045Y";
    request.studyDate = "20251210";
    request.studyUID = studyUID;
    request.seriesUIDs = {studyUID + ".1"};
    DiagnosticRecord order;
    EXPECT_TRUE(Web_DiagnosticCreate(&request, &order, &error)) << error.code;
    EXPECT_TRUE(Web_DiagnosticActivate(order.id, &order, &error)) << error.code;

    IKelvast* store = Gossamy::ArchiveDB()->OpenStore("CONSULT", nullptr);
    StoreLocalStudy(studyUID, store);
    Gossamy::ArchiveDB()->ReleaseStore(store);
    return PollAs("reporter");
  }

  std::shared_ptr<TeamOrder> PollAs(const std::string& user) {
    Login(user);
    MServer::Instance().Poll();
    auto teams = LinkManager::Instance().Teams();
    if (teams.empty() || teams[0]->Orders().empty()) return nullptr;
    return std::dynamic_pointer_cast<TeamOrder>(teams[0]->Orders()[0]);
  }

  // Polls as user and opens the order's editor in mode, as the order's row does; order is the one
  // polled.
  CReportDlg* OpenEditorAs(int mode, const char* user, std::shared_ptr<TeamOrder>& order) {
    order = PollAs(user);
    if (!order) return nullptr;
    order->FindReport();  // as the order's row does before it offers the editor
    CReportDlg* editor = CReportDlg::Open(mode, order, host, L"CReportDlg");
    if (editor) {
      EXPECT_TRUE(WaitEditsTaken(*editor->GetPaintManager()));
    }
    return editor;
  }

  // Runs the UI thread until the editor takes the user's edits: it binds them a moment after it
  // opens, once its own filling is done (bounded).
  static bool WaitEditsTaken(DuiLib::CPaintManagerUI& pm) {
    return WaitUntil([&pm] {
      DuiLib::UITest::ProcessEvents(5);
      DuiLib::CControlUI* edit = pm.FindControl(L"findingEdit");
      return edit && static_cast<bool>(edit->OnNotify);
    });
  }

  // Runs the UI thread until the window is gone (bounded).
  bool WaitClosed(HWND hwnd) {
    return WaitUntil([hwnd] {
      DuiLib::UITest::ProcessEvents(5);
      return !IsWindow(hwnd);
    });
  }

  FakeHost shell;
  std::string institution = "Reading Centre 阅片中心";  // the team's, the organization it verifies for
  std::string verifierSignedName;                       // C's signed name in the team
  HWND host = nullptr;
  SODcmSCP node;
  Node received;
  std::thread nodeThread;
};
