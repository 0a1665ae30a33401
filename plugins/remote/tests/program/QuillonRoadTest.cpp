// The consultation road in the running program, with the orders' DICOM node Orthanc at its
// defaults or the stand-in service's own node: the client's upload activates the order
// (Orthanc answers the commitment on an association of its own, to the listener the study
// database starts), the reporter downloads the images, writes and submits the report, verifies
// it, and the client gets the verified version (each version is an instance of its own, as
// Orthanc keeps the first copy of one). The same road also runs with the three users at three
// stations, each a program of its own with its own AE title, sharing Orthanc.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "ConsultFixture.h"
#include "ConsultNode.h"
#include "DicomFixtures.h"
#include "FrameTestSupport.h"
#include "Gossamy.h"
#include "IArchiveDB.h"
#include "IKelvast.h"
#include "Jorvel.h"
#include "OrthancPeer.h"
#include "ProgramWindows.h"
#include "SODcmDataset.h"
#include "SODcmSR.h"
#include "TestSupport.h"
#include "UITestDriver.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

bool Pump(const std::function<bool()>& condition, int ms = 15000) {
  return SOWin::PumpUntil(condition, ms);
}

// Every DICOM file Orthanc keeps (it stores them uncompressed, one file each).
std::vector<fs::path> StoredFiles(const fs::path& storage) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(storage, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}

// A left click as the user makes it, on the control's window.
void UserClick(HWND, CControlUI* control) {
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(UITest::Click(control));
}

// Whether a row (its cells) shows the order locked by another user.
bool LockedByAnother(CContainerUI* cells) {
  auto* lock = cells ? dynamic_cast<CContainerUI*>(cells->GetItemAt(12)) : nullptr;
  return lock && lock->GetItemAt(1) && lock->GetItemAt(1)->IsVisible();
}

// Opens the editor with a click on a row's button of the list window, lets `work` fill it and
// press its button, and waits for the successful submit to close it. The editor must show the
// order as the user's own to write in: a user who sees it locked by another does not start.
void RunEditor(HWND list, CButtonUI* opener, const std::function<void(HWND, CPaintManagerUI&)>& work) {
  ASSERT_NE(opener, nullptr);
  ASSERT_TRUE(Pump([&] { return opener->IsVisible(); }, 30000));
  UserClick(list, opener);
  HWND editorHwnd = nullptr;
  ASSERT_TRUE(Pump([&] { return (editorHwnd = FindWindowW(L"CReportDlg", nullptr)) != nullptr; }));
  WindowImplBase* editor = WindowOf(editorHwnd);
  ASSERT_NE(editor, nullptr);
  CPaintManagerUI& pm = *editor->GetPaintManager();
  CControlUI* byOther = pm.FindControl(L"lockByOther");
  ASSERT_FALSE(byOther && byOther->IsVisible()) << "the editor opened on an order locked by another user";
  // The editor takes edits once it has bound its fields, a moment after it opens: an edit that
  // reaches a bound field enables Save. A new report starts unsaved; saved first, as a user may.
  CControlUI* save = pm.FindControl(L"saveBtn");
  CControlUI* finding = pm.FindControl(L"findingEdit");
  if (save && finding && finding->IsEnabled()) {
    if (save->IsEnabled()) {
      UserClick(editorHwnd, save);
      ASSERT_TRUE(Pump([&] { return !save->IsEnabled(); }));
    }
    // Each try changes the text (one space more, then one less), as an equal text tells nothing.
    const std::wstring before = finding->GetText().GetData();
    int tries = 0;
    ASSERT_TRUE(Pump(
        [&] {
          UITest::SetText(pm, L"findingEdit", (before + std::wstring(1 + ++tries % 2, L' ')).c_str());
          return save->IsEnabled();
        },
        30000))
        << "the editor never took an edit";
    ASSERT_TRUE(UITest::SetText(pm, L"findingEdit", before.c_str()));
  }
  work(editorHwnd, pm);
  ASSERT_TRUE(Pump([&] { return !IsWindow(editorHwnd); }, 30000)) << "a successful submit closes the editor";
}

// The study database's settings for the whole test program (the plug-in reads them once): its
// receiving service and its commitment listener on free ports.
struct StationPorts {
  int service = orvanta::test::FreeLoopbackPort();
  int listener = orvanta::test::FreeLoopbackPort();
};

// The study database's settings as the user saves them: the receiving service on a free port,
// the commitment listener under aeTitle on its port.
void WriteStationSettings(int servicePort, const std::string& aeTitle, int listenerPort) {
  std::ofstream archive(std::string(Gossamy::GetConfigPath()) + "archive.xml");
  archive << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><SCP port=\"" << servicePort
          << "\" AETitle=\"Storage\"/><Commit enable=\"1\" port=\"" << listenerPort << "\" AETitle=\""
          << aeTitle << "\"/></Config>";
}

const StationPorts& Station() {
  static const StationPorts ports = [] {
    StationPorts chosen;
    WriteStationSettings(chosen.service, "ORVANTA", chosen.listener);
    return chosen;
  }();
  return ports;
}

// The DICOM node the orders go to, and the files it keeps.
struct Node {
  std::string aeTitle;
  int port = 0;
  std::function<std::vector<fs::path>()> files;
  std::function<std::string()> log;
};

// The three users' road, in the running program, through the node.
void ConsultationRoad(const Node& node, const std::string& studyUID) {
  orvanta::test::EnsureQtApp();
  ConsultFixture service;
  ASSERT_GT(service.Start(), 0);
  Web_SetSettings({service.BaseUrl(), 2000, 5000});
  service.Admin("SetNode", {{"aeTitle", node.aeTitle}, {"host", "127.0.0.1"}, {"port", node.port}});
  service.AddUser("client", "pw", "13800000001", "Client A");
  service.AddUser("reporter", "pw", "13800000002", "Reporter B");

  // Reporter B's team (B writes and verifies, signs as "Dr. B") and client A's new order of a
  // study A keeps.
  WebError error;
  ASSERT_TRUE(GetJorvel()->Login("reporter", "pw", &error));
  const std::string mobile = "13800000002";
  ASSERT_TRUE(Web_VerifyCode(&mobile, &error));
  TeamRecord team;
  ASSERT_TRUE(Web_TeamCreate("Chest Reading", "desc", mobile, service.SmsCode(mobile), &team, &error));
  ASSERT_TRUE(Web_TeamUpdateInstName(team.id, "City Hospital", &team, &error));
  ASSERT_EQ(team.members.size(), 1u);
  ASSERT_TRUE(Web_MemberSetSignedName(team.members[0].id, "Dr. B", &team, &error));
  ASSERT_TRUE(GetJorvel()->Login("client", "pw", &error));
  orvanta::fixtures::CtSeriesOptions ct;
  ct.slices = 20;
  ct.rows = ct.columns = 32;
  ct.patientId = "P1";
  ct.studyUid = studyUID;
  ct.seriesUid = studyUID + ".1";
  IKelvast* local = Gossamy::LocalDB();
  for (const auto& file : orvanta::fixtures::WriteCtSeries(orvanta::test::MakeTempDir("study"), ct).files)
    local->QueueFilePath(file.string().c_str());
  local->CommitQueue();
  DiagnosticCreateRequest request;
  request.teamId = team.id;
  request.modalities = "CT";
  request.patientName = "Li^Na";
  request.patientID = "P1";
  request.patientAge = "045Y";
  request.studyDate = "20251210";
  request.studyUID = studyUID;
  request.seriesUIDs = {ct.seriesUid};
  request.imageCount = ct.slices;
  DiagnosticRecord order;
  ASSERT_TRUE(Web_DiagnosticCreate(&request, &order, &error)) << error.code;
  GetJorvel()->Logout();

  const std::vector<std::string> plugins{"libTabrisk.so", "libQuillon.so"};
  RunningProgram program;
  program.frame = orvanta::test::StartFrame(orvanta::test::ProgramWithPlugins(plugins), plugins);
  CMainFrameWnd* frame = program.frame.get();
  ASSERT_NE(frame, nullptr);
  HWND pluginHwnd = frame->GetPlugins().at(1).window;
  ASSERT_TRUE(frame->ActivatePlugin(L"Quillon"));

  // A: the row's upload button; Orthanc's commitment answer activates the order.
  ASSERT_TRUE(GetJorvel()->Login("client", "pw", &error));
  CContainerUI* clientRow = RowOf(pluginHwnd, L"CLinkMyWindow", order.orderNumber);
  ASSERT_NE(clientRow, nullptr);
  CButtonUI* upload = RowButton(clientRow, 10, 0);
  ASSERT_NE(upload, nullptr);
  ASSERT_TRUE(Pump([&] { return upload->IsVisible(); }));
  UserClick(FirstChild(pluginHwnd, L"CLinkMyWindow")->GetHWND(), upload);
  std::vector<DiagnosticRecord> mine;
  int stamp = 0;
  ASSERT_TRUE(Pump(
      [&] {
        mine.clear();
        stamp = 0;
        return Web_DiagnosticListOfMy(&mine, "", 20, &stamp, &error) && mine.size() == 1 &&
               mine[0].state == "WAITING";
      },
      60000))
      << node.log();

  // B picks the team in the side bar; its information opens from its button and closes when B
  // clicks elsewhere in the plug-in.
  ASSERT_TRUE(GetJorvel()->Login("reporter", "pw", &error));
  CContainerUI* teamRow = RowOf(pluginHwnd, L"CLinkTeamWindow", order.orderNumber);
  ASSERT_NE(teamRow, nullptr);
  WindowImplBase* teamList = FirstChild(pluginHwnd, L"CLinkTeamWindow");
  auto* entries =
      dynamic_cast<CContainerUI*>(WindowOf(pluginHwnd)->GetPaintManager()->FindControl(L"entry_list"));
  ASSERT_NE(entries, nullptr);
  ASSERT_TRUE(Pump([&] { return entries->GetCount() == 1; })) << entries->GetCount();
  auto* teamEntry =
      dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(entries->GetItemAt(0))->GetItemAt(0));
  UserClick(pluginHwnd, teamEntry->GetItemAt(0));
  ASSERT_TRUE(Pump([&] { return IsWindowVisible(teamList->GetHWND()); }));
  UserClick(teamList->GetHWND(), teamList->GetPaintManager()->FindControl(L"team_info_button"));
  ASSERT_TRUE(Pump([&] { return FirstChild(teamList->GetHWND(), L"CTeamWnd") != nullptr; }));
  UserClick(teamList->GetHWND(), teamList->GetPaintManager()->FindControl(L"orderList"));
  EXPECT_TRUE(Pump([&] { return FirstChild(teamList->GetHWND(), L"CTeamWnd") == nullptr; }));

  // B: the row's download button fetches the images from Orthanc into the team's store.
  CButtonUI* download = RowButton(teamRow, 13, 0);
  ASSERT_NE(download, nullptr);
  ASSERT_TRUE(Pump([&] { return download->IsVisible(); }));
  UserClick(teamList->GetHWND(), download);
  CButtonUI* write = RowButton(teamRow, 13, 2);
  ASSERT_TRUE(Pump([&] { return write && write->IsVisible(); }, 60000)) << node.log();
  IKelvast* nodeStore = Gossamy::ArchiveDB()->OpenStore(node.aeTitle.c_str(), nullptr);
  ASSERT_NE(nodeStore, nullptr);
  std::vector<InstanceRecord> fetched;
  nodeStore->GetSeriesInstanceRecords({ct.seriesUid}, fetched);
  EXPECT_EQ(fetched.size(), size_t(ct.slices));
  Gossamy::ArchiveDB()->ReleaseStore(nodeStore);

  // B writes and submits, then verifies.
  RunEditor(teamList->GetHWND(), write, [](HWND editor, CPaintManagerUI& pm) {
    EXPECT_EQ(std::wstring(pm.FindControl(L"authorEdit")->GetText().GetData()), L"Dr. B");
    ASSERT_TRUE(UITest::SetText(pm, L"findingEdit", L"肝脏形态正常"));
    ASSERT_TRUE(UITest::SetText(pm, L"conclusionEdit", L"未见异常"));
    UserClick(editor, pm.FindControl(L"submitBtn"));
  });
  RunEditor(teamList->GetHWND(), RowButton(teamRow, 13, 4),
            [](HWND editor, CPaintManagerUI& pm) { UserClick(editor, pm.FindControl(L"verifyBtn")); });

  // The service has the verified report; Orthanc holds both versions, each with the
  // consultation marker.
  ASSERT_TRUE(GetJorvel()->Login("client", "pw", &error));
  mine.clear();
  stamp = 0;
  ASSERT_TRUE(Web_DiagnosticListOfMy(&mine, "", 20, &stamp, &error));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].state, "VERIFIED");
  EXPECT_EQ(mine[0].reportFinding, "肝脏形态正常");
  EXPECT_EQ(mine[0].reportAuthorName, "Dr. B");
  EXPECT_FALSE(mine[0].locked) << "the editor let go of its lock when it closed";
  std::set<std::string> flags;
  for (const fs::path& file : node.files()) {
    SODcmSR sr;
    std::string modality;
    if (!sr.LoadFile(file.string().c_str(), true) || !sr.GetDataset()->GetString(0x00080060, modality) ||
        modality != "SR")
      continue;
    std::string creator, kind, institution, series, seriesUID, flag;
    SODcmDataset* dataset = sr.GetDataset();
    dataset->GetString(0x07390010, creator);
    dataset->GetString(0x07391000, kind);
    dataset->GetString(0x00080080, institution);
    dataset->GetString(0x00200011, series);
    dataset->GetString(0x0020000E, seriesUID);
    dataset->GetString(0x0040A493, flag);
    flags.insert(flag);
    EXPECT_EQ(creator, "Orvanta01");
    EXPECT_EQ(kind, "TYPE_DIAG");
    EXPECT_EQ(institution, "City Hospital");
    EXPECT_EQ(series.size(), 8u) << series;  // yyMMddNN
    EXPECT_EQ(seriesUID, mine[0].study.reportSeriesUID);
    std::wstring finding, conclusion, author;
    sr.GetFinding(finding);
    sr.GetConclusion(conclusion);
    sr.GetAuthorObserverName(author);
    EXPECT_EQ(finding, L"肝脏形态正常");
    EXPECT_EQ(conclusion, L"未见异常");
    EXPECT_EQ(author, L"Dr. B");
  }
  EXPECT_EQ(flags, (std::set<std::string>{"UNVERIFIED", "VERIFIED"}));

  // A: the poll brings the verified order, its report is fetched by itself, and the row offers
  // it: the verified version.
  clientRow = RowOf(pluginHwnd, L"CLinkMyWindow", order.orderNumber);
  ASSERT_NE(clientRow, nullptr);
  CButtonUI* open = RowButton(clientRow, 10, 2);
  ASSERT_TRUE(Pump([&] { return open && open->IsVisible(); }, 60000)) << node.log();
  std::vector<InstanceRecord> versions;
  local->GetSeriesInstanceRecords({mine[0].study.reportSeriesUID}, versions);
  ASSERT_FALSE(versions.empty());
  SODcmSR received;
  ASSERT_TRUE(received.LoadFile(versions.back().storePath.c_str(), true));
  std::string flag;
  received.GetDataset()->GetString(0x0040A493, flag);
  EXPECT_EQ(flag, "VERIFIED");

  GetJorvel()->Logout();
  EXPECT_TRUE(Pump([&] { return FirstChild(pluginHwnd, L"CLinkTeamWindow") == nullptr; }));
}

// ---- Three stations, each a program of its own, sharing one PACS --------------------------------

// What a station process is told by the test that starts it.
struct StationPart {
  std::string role;  // "client", "reporter" or "verifier": also the user's name
  std::string web;   // the consultation service
  std::string aeTitle;
  int listener = 0;
  std::string order;  // the order number
  std::string study;  // the order's Study Instance UID
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Waits for a row to be ready as a user who will not wait for the next poll does: "Refresh" in
// the side bar now and then, the row found again after each (a reload may build it anew).
CContainerUI* AwaitRow(HWND pluginHwnd, const wchar_t* windowClass, const std::string& order,
                       const std::function<bool(CContainerUI*)>& ready, int ms) {
  CPaintManagerUI* pm = WindowOf(pluginHwnd)->GetPaintManager();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    CContainerUI* row = nullptr;
    if (Pump([&] { return (row = RowOf(pluginHwnd, windowClass, order, 0)) && ready(row); }, 4000))
      return row;
    UITest::Click(*pm, L"updateBtn");
  }
  return nullptr;
}

// The part of one station: its settings, the program over them, its user logged in, and that
// user's clicks.
void PlayStation(const StationPart& part) {
  orvanta::test::EnsureQtApp();
  WriteStationSettings(orvanta::test::FreeLoopbackPort(), part.aeTitle, part.listener);
  Web_SetSettings({part.web, 2000, 5000});
  orvanta::fixtures::CtSeriesOptions ct;
  ct.slices = 20;
  ct.rows = ct.columns = 32;
  ct.patientId = "P1";
  ct.studyUid = part.study;
  ct.seriesUid = part.study + ".1";
  if (part.role == "client") {
    IKelvast* local = Gossamy::LocalDB();
    for (const auto& file : orvanta::fixtures::WriteCtSeries(orvanta::test::MakeTempDir("study"), ct).files)
      local->QueueFilePath(file.string().c_str());
    local->CommitQueue();
  }
  const std::vector<std::string> plugins{"libTabrisk.so", "libQuillon.so"};
  RunningProgram program;
  program.frame = orvanta::test::StartFrame(orvanta::test::ProgramWithPlugins(plugins), plugins);
  ASSERT_NE(program.frame, nullptr);
  HWND pluginHwnd = program.frame->GetPlugins().at(1).window;
  ASSERT_TRUE(program.frame->ActivatePlugin(L"Quillon"));
  WebError error;
  ASSERT_TRUE(GetJorvel()->Login(part.role.c_str(), "pw", &error)) << error.code;

  if (part.role == "client") {
    CContainerUI* row = AwaitRow(
        pluginHwnd, L"CLinkMyWindow", part.order,
        [](CContainerUI* r) { return RowButton(r, 10, 0)->IsVisible(); }, 30000);
    ASSERT_NE(row, nullptr);
    UserClick(pluginHwnd, RowButton(row, 10, 0));
    // The verified report comes by itself once the poll (or a refresh) shows the order verified.
    row = AwaitRow(
        pluginHwnd, L"CLinkMyWindow", part.order,
        [](CContainerUI* r) { return RowButton(r, 10, 2)->IsVisible(); }, 150000);
    ASSERT_NE(row, nullptr) << "no verified report reached the client";
    std::vector<DiagnosticRecord> mine;
    int stamp = 0;
    ASSERT_TRUE(Web_DiagnosticListOfMy(&mine, "", 20, &stamp, &error));
    ASSERT_EQ(mine.size(), 1u);
    std::vector<InstanceRecord> versions;
    Gossamy::LocalDB()->GetSeriesInstanceRecords({mine[0].study.reportSeriesUID}, versions);
    std::set<std::string> flags;
    for (const InstanceRecord& version : versions) {
      SODcmSR received;
      std::string flag;
      if (received.LoadFile(version.storePath.c_str(), true))
        received.GetDataset()->GetString(0x0040A493, flag);
      flags.insert(flag);
    }
    EXPECT_EQ(flags.count("VERIFIED"), 1u);
    return;
  }

  // A team member picks the team in the side bar.
  auto* entries =
      dynamic_cast<CContainerUI*>(WindowOf(pluginHwnd)->GetPaintManager()->FindControl(L"entry_list"));
  ASSERT_NE(entries, nullptr);
  ASSERT_TRUE(Pump([&] { return entries->GetCount() == 1; }));
  UserClick(pluginHwnd,
            dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(entries->GetItemAt(0))->GetItemAt(0))
                ->GetItemAt(0));
  WindowImplBase* teamList = FirstChild(pluginHwnd, L"CLinkTeamWindow");
  ASSERT_NE(teamList, nullptr);
  ASSERT_TRUE(Pump([&] { return IsWindowVisible(teamList->GetHWND()); }));
  // Whichever of the row's actions the member needs next: the images, the report, then the
  // member's own step. A download offered again says why on the row.
  // A member waits for the images until the row shows the order with the team (its state page
  // is the last one while the client has not sent them).
  const int own = part.role == "reporter" ? 2 : 4;
  bool downloaded = false;
  for (;;) {
    CContainerUI* row = AwaitRow(
        pluginHwnd, L"CLinkTeamWindow", part.order,
        [&](CContainerUI* r) {
          auto* page = dynamic_cast<CTabLayoutUI*>(r->GetItemAt(11));
          if (!page || page->GetCurSel() == page->GetCount() - 1) return false;
          // A member's own step waits until the order is no longer another's (the reporter's
          // editor holds it until that window is gone).
          return (RowButton(r, 13, own)->IsVisible() && !LockedByAnother(r)) ||
                 (!downloaded && RowButton(r, 13, 0)->IsVisible()) || RowButton(r, 13, 1)->IsVisible() ||
                 (downloaded && RowButton(r, 13, 0)->IsVisible() &&
                  RowButton(r, 13, 0)->GetText() == L"Retry");
        },
        120000);
    ASSERT_NE(row, nullptr) << part.role << " was never offered its step";
    CButtonUI* download = RowButton(row, 13, 0);
    ASSERT_FALSE(downloaded && download->IsVisible())
        << "the download failed: " << SOWin::ToUtf8(download->GetToolTip().GetData());
    if (RowButton(row, 13, own)->IsVisible() && !LockedByAnother(row)) {
      RunEditor(teamList->GetHWND(), RowButton(row, 13, own), [&](HWND editor, CPaintManagerUI& pm) {
        if (part.role == "reporter") {
          ASSERT_TRUE(UITest::SetText(pm, L"findingEdit", L"肝脏形态正常"));
          ASSERT_TRUE(UITest::SetText(pm, L"conclusionEdit", L"未见异常"));
          UserClick(editor, pm.FindControl(L"submitBtn"));
        } else {
          UserClick(editor, pm.FindControl(L"verifyBtn"));
        }
      });
      return;
    }
    downloaded = downloaded || download->IsVisible();
    UserClick(teamList->GetHWND(), download->IsVisible() ? download : RowButton(row, 13, 1));
    ASSERT_TRUE(Pump(
        [&] { return !RowButton(row, 13, 0)->IsVisible() && !RowButton(row, 13, 1)->IsVisible(); }, 60000));
  }
}

}  // namespace

TEST(QuillonInProgram, ConsultationRoadWithOrthancAtItsDefaultsAsTheNode) {
  peer::OrthancPeer orthanc("ORVANTA", Station().listener);
  ASSERT_TRUE(orthanc.Ready());
  ConsultationRoad(
      {peer::OrthancPeer::kAETitle, orthanc.port, [&] { return StoredFiles(orthanc.dir / "storage"); },
       [&] { return orthanc.process->Log(); }},
      "1.2.826.0.1.3680043.2.1125.95.1");
}

// The stand-in service's own node, as the README's hand try runs it.
TEST(QuillonInProgram, ConsultationRoadWithTheStandInsOwnNode) {
  Station();
  ConsultNode node("CONSULT", orvanta::test::MakeTempDir("node"));
  ASSERT_TRUE(node.Start(orvanta::test::FreeLoopbackPort()));
  ConsultationRoad({node.AETitle(), node.Port(), [&] { return node.Files(); }, [] { return std::string(); }},
                   "1.2.826.0.1.3680043.2.1125.95.2");
}

// Three stations, each a program of its own with its own AE title, share Orthanc at its defaults
// with one modality entry per station: client A uploads, reporter B downloads and reports,
// verifier C downloads, fetches the report and verifies, and A ends with the verified report.
// Each commitment answer reaches the station that asked for it.
TEST(QuillonInProgram, ThreeStationsShareOrthancAtItsDefaults) {
  const std::string studyUID = "1.2.826.0.1.3680043.2.1125.95.3";
  const std::vector<std::pair<std::string, int>> stations{{"ORV_CLIENT", orvanta::test::FreeLoopbackPort()},
                                                          {"ORV_READER", orvanta::test::FreeLoopbackPort()},
                                                          {"ORV_VERIFY", orvanta::test::FreeLoopbackPort()}};
  peer::OrthancPeer orthanc(stations);
  ASSERT_TRUE(orthanc.Ready());
  ConsultFixture service;
  ASSERT_GT(service.Start(), 0);
  Web_SetSettings({service.BaseUrl(), 2000, 5000});
  service.Admin("SetNode",
                {{"aeTitle", peer::OrthancPeer::kAETitle}, {"host", "127.0.0.1"}, {"port", orthanc.port}});
  service.AddUser("client", "pw", "13800000001", "Client A");
  service.AddUser("reporter", "pw", "13800000002", "Reporter B");
  service.AddUser("verifier", "pw", "13800000003", "Verifier C");

  // B's team: B writes (signs as "Dr. B"), C may verify only; A's order of a study A keeps.
  WebError error;
  ASSERT_TRUE(GetJorvel()->Login("verifier", "pw", &error));
  JorvelUserInfo verifier = *GetJorvel()->GetUserInfo();
  ASSERT_TRUE(GetJorvel()->Login("reporter", "pw", &error));
  const std::string mobile = "13800000002";
  ASSERT_TRUE(Web_VerifyCode(&mobile, &error));
  TeamRecord team;
  ASSERT_TRUE(Web_TeamCreate("Chest Reading", "desc", mobile, service.SmsCode(mobile), &team, &error));
  ASSERT_TRUE(Web_TeamUpdateInstName(team.id, "City Hospital", &team, &error));
  std::vector<JorvelUserInfo> added{verifier};
  ASSERT_TRUE(Web_TeamMemberAdd(team.id, &added, &team, &error)) << error.code;
  for (const MemberRecord& member : std::vector<MemberRecord>(team.members)) {
    if (member.user.id == verifier.id)
      ASSERT_TRUE(Web_MemberSetPermission(member.id, false, true, &team, &error));
    else
      ASSERT_TRUE(Web_MemberSetSignedName(member.id, "Dr. B", &team, &error));
  }
  ASSERT_TRUE(GetJorvel()->Login("client", "pw", &error));
  DiagnosticCreateRequest request;
  request.teamId = team.id;
  request.modalities = "CT";
  request.patientName = "Li^Na";
  request.patientID = "P1";
  request.patientAge = "045Y";
  request.studyDate = "20251210";
  request.studyUID = studyUID;
  request.seriesUIDs = {studyUID + ".1"};
  request.imageCount = 20;
  DiagnosticRecord order;
  ASSERT_TRUE(Web_DiagnosticCreate(&request, &order, &error)) << error.code;
  GetJorvel()->Logout();

  // The three programs, side by side.
  const std::vector<std::string> roles{"client", "reporter", "verifier"};
  std::vector<std::unique_ptr<peer::PeerProcess>> programs;
  const fs::path logs = orvanta::test::MakeTempDir("stations");
  for (size_t i = 0; i < roles.size(); ++i)
    programs.push_back(std::make_unique<peer::PeerProcess>(
        std::vector<std::string>{
            "env", "ORVANTA_STATION_ROLE=" + roles[i], "ORVANTA_STATION_WEB=" + service.BaseUrl(),
            "ORVANTA_STATION_AE=" + stations[i].first,
            "ORVANTA_STATION_LISTENER=" + std::to_string(stations[i].second),
            "ORVANTA_STATION_ORDER=" + order.orderNumber, "ORVANTA_STATION_STUDY=" + studyUID,
            fs::canonical("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=QuillonStation.DISABLED_PlaysItsPart"},
        logs / (roles[i] + ".log")));
  // A station that fails fails the test at once; the others end with their processes.
  std::vector<int> status(roles.size(), -1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(200);
  for (size_t left = roles.size(); left > 0 && std::chrono::steady_clock::now() < end;) {
    for (size_t i = 0; i < roles.size(); ++i) {
      if (status[i] >= 0) continue;
      status[i] = programs[i]->WaitExit(std::chrono::seconds(1));
      ASSERT_LE(status[i], 0) << roles[i] << " failed:\n" << programs[i]->Log();
      if (status[i] == 0) --left;
    }
  }
  for (size_t i = 0; i < roles.size(); ++i)
    ASSERT_EQ(status[i], 0) << roles[i] << " still running after 200 s:\n" << programs[i]->Log();

  // The node holds both versions of the report; the service has the verified one.
  std::set<std::string> flags;
  for (const fs::path& file : StoredFiles(orthanc.dir / "storage")) {
    SODcmSR sr;
    std::string kind, flag;
    if (!sr.LoadFile(file.string().c_str(), true) || !sr.GetDataset()->GetString(0x07391000, kind) ||
        kind != "TYPE_DIAG")
      continue;
    sr.GetDataset()->GetString(0x0040A493, flag);
    flags.insert(flag);
  }
  EXPECT_EQ(flags, (std::set<std::string>{"UNVERIFIED", "VERIFIED"})) << orthanc.process->Log();
  ASSERT_TRUE(GetJorvel()->Login("client", "pw", &error));
  std::vector<DiagnosticRecord> mine;
  int stamp = 0;
  ASSERT_TRUE(Web_DiagnosticListOfMy(&mine, "", 20, &stamp, &error));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].state, "VERIFIED");
  GetJorvel()->Logout();
}

// One station of the test above, in a process of its own; started only by that test.
TEST(QuillonStation, DISABLED_PlaysItsPart) {
  PlayStation({Env("ORVANTA_STATION_ROLE"), Env("ORVANTA_STATION_WEB"), Env("ORVANTA_STATION_AE"),
               std::atoi(Env("ORVANTA_STATION_LISTENER").c_str()), Env("ORVANTA_STATION_ORDER"),
               Env("ORVANTA_STATION_STUDY")});
}
