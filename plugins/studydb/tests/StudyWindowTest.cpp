// The study database window on a real store: rows, selection, search, store notifications,
// the hand-offs through the host, deleting, the service's error line and the send flow's dialogs.

#include "CloudManager.h"
#include "ConsultFixture.h"
#include "Jorvel.h"
#include "SOEchoSCU.h"
#include "SOWinQt.h"
#include "StudyDialogs.h"
#include "StudyWindowHarness.h"
#include "TestStore.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "Zarnet.h"

#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace DuiLib;
using namespace studytest;
using orvanta::test::MakeTempDir;

namespace {

// The pages of the settings dialog's service status ("storeStatusTabLayout").
constexpr int kServiceRunningPage = 0, kServiceStoppedPage = 1;

class StudyWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseProgramSkins();
    // The window starts the receiving service; keep it off the well-known port.
    ArchiveConfig::Instance().SetSCP(orvanta::test::FreeLoopbackPort(), "Storage");
  }
  void TearDown() override {
    CloseStudyWindow(window);
    SOWin::SetMessageBoxHook({});
    SOWin::SetShellOpenHook({});
  }
  void Open() {
    window = OpenStudyWindow(holder.store, &host);
    ASSERT_NE(window->GetHWND(), nullptr);
    SOWin::PumpEvents(20);
  }
  CPaintManagerUI& PM() { return *window->GetPaintManager(); }
  CListUI* List(const wchar_t* name) { return dynamic_cast<CListUI*>(PM().FindControl(name)); }
  std::wstring Cell(const wchar_t* list, int row, int column) {
    auto* item = dynamic_cast<CListTextElementUI*>(List(list)->GetItemAt(row));
    return item ? std::wstring(item->GetText(column)) : L"<none>";
  }
  // The patient ID the selected study row shows; empty when no row is selected.
  std::wstring SelectedPatient() {
    const int row = List(L"studyList")->GetCurSel();
    return row < 0 ? L"" : Cell(L"studyList", row, 2);
  }
  // How many colours the preview beside the lists shows inside its frame (one when it shows no
  // image).
  size_t PreviewColours() {
    constexpr int kFrame = 4;
    const RECT panel = PM().FindControl(L"lumexaPanel")->GetPos();
    HBITMAP shot = SOWin::CaptureWindow(window->GetHWND());
    const QImage* picture = SOWin::ImageOf(shot);
    std::set<QRgb> colours;
    for (int y = panel.top + kFrame; picture && y < panel.bottom - kFrame; ++y)
      for (int x = panel.left + kFrame; x < panel.right - kFrame; ++x) colours.insert(picture->pixel(x, y));
    DeleteObject(shot);
    return colours.size();
  }
  // The study list's row of a patient, -1 when not listed.
  int RowOf(const std::string& patientId) {
    for (int i = 0; i < List(L"studyList")->GetCount(); ++i)
      if (Cell(L"studyList", i, 2) == SOUtil::UTF82WStr(patientId.c_str())) return i;
    return -1;
  }
  std::string Add(const StudyContents& study) { return AddStudy(holder.store, MakeTempDir("study"), study); }

  TestStore holder{MakeTempDir("store")};
  RecordingHost host;
  tabrisk::SOTabriskWnd* window = nullptr;
};

TEST_F(StudyWindow, ListsFollowTheSelectionAndTheSearchKeepsTheSelectedStudy) {
  Add({"A-1", "Alpha^One", 2, 3, 2});
  Add({"B-2", "Beta^Two", 1, 4});
  Add({"C-3", "Gamma^Three", 1, 2});
  Open();
  ASSERT_EQ(List(L"studyList")->GetCount(), 3);
  EXPECT_EQ(Cell(L"studyList", RowOf("B-2"), 3), L"Beta^Two");

  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", RowOf("A-1")));
  EXPECT_EQ(List(L"seriesList")->GetCount(), 2);  // the reports' SR series get no row
  EXPECT_EQ(PM().FindControl(L"imageSeriesOpt")->GetText(), L"2");
  EXPECT_EQ(PM().FindControl(L"reportSeriesOpt")->GetText(), L"2");
  EXPECT_EQ(Cell(L"studyList", RowOf("A-1"), 1), L"<i db\\image\\report_completed.png>");
  EXPECT_EQ(Cell(L"seriesList", 0, 1), L"3");
  // The first series' image, which the viewer loads in the background.
  EXPECT_TRUE(SOWin::PumpUntil([&] { return PreviewColours() > 1u; }, 30000)) << "no image in the preview";
  // One report is verified, the other only partial; the text box shows the selected one.
  std::vector<std::wstring> statuses{Cell(L"reportSeriesList", 0, 1), Cell(L"reportSeriesList", 1, 1)};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::wstring>{L"Partial", L"Verified"}));
  const std::wstring text = PM().FindControl(L"reportRichEdit")->GetText().GetData();
  EXPECT_TRUE(text == L"Finding 1\nConclusion" || text == L"Finding 2\nConclusion") << text;

  // Rebuilding keeps the study selected by id, wherever its row moved.
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", RowOf("B-2")));
  ASSERT_TRUE(UITest::SetText(PM(), L"likeSearchEdit", L"Beta"));
  ASSERT_TRUE(UITest::Click(PM(), L"searchBtn"));
  EXPECT_EQ(PM().FindControl(L"likeSearchEdit")->GetText(), L"Beta");
  ASSERT_EQ(List(L"studyList")->GetCount(), 1);
  EXPECT_EQ(SelectedPatient(), L"B-2");
  EXPECT_EQ(List(L"seriesList")->GetCount(), 1);
  EXPECT_EQ(PM().FindControl(L"reportSeriesOpt")->GetText(), L"0");
  EXPECT_TRUE(PM().FindControl(L"reportRichEdit")->GetText().IsEmpty());

  ASSERT_TRUE(UITest::Click(PM(), L"deleteLikeBtn"));
  EXPECT_EQ(List(L"studyList")->GetCount(), 3);
  EXPECT_EQ(SelectedPatient(), L"B-2");
  EXPECT_TRUE(PM().FindControl(L"likeSearchEdit")->GetText().IsEmpty());
  EXPECT_FALSE(PM().FindControl(L"deleteLikeBtn")->IsVisible());

  // A search that matches nothing: empty lists and counts, nothing selected.
  ASSERT_TRUE(UITest::SetText(PM(), L"likeSearchEdit", L"nobody"));
  ASSERT_TRUE(UITest::Click(PM(), L"searchBtn"));
  EXPECT_EQ(List(L"studyList")->GetCount(), 0);
  EXPECT_EQ(SelectedPatient(), L"");
  EXPECT_EQ(PM().FindControl(L"imageSeriesOpt")->GetText(), L"0");
  EXPECT_EQ(PreviewColours(), 1u);
}

// What is typed is what is searched for, wildcards of the database included; the active search
// text stays readable once the box has lost the focus; series and names show as stored (the
// reference values of the sample file as pydicom reads them: "5.000000", "CompressedSamples^CT1").
TEST_F(StudyWindow, ASearchFindsWhatWasTypedAndStaysReadable) {
  Add({"KT946070", "Kim^Tae", 1, 2});
  Add({"K_9", "Under^Score", 1, 2});
  Add({"P%1", "Per^Cent", 1, 2});
  RunImport({orvanta::test::PydicomFile("CT_small.dcm").string()}, holder.store, nullptr);
  Open();
  const std::pair<const wchar_t*, std::vector<std::wstring>> searches[] = {
      {L"K_9", {L"K_9"}},         {L"_", {L"K_9"}}, {L"%", {L"P%1"}}, {L"k", {L"K_9", L"KT946070"}},
      {L"Compressed", {L"1CT1"}},
  };
  for (const auto& [typed, expected] : searches) {
    ASSERT_TRUE(UITest::SetText(PM(), L"likeSearchEdit", typed));
    ASSERT_TRUE(UITest::Click(PM(), L"searchBtn"));
    std::vector<std::wstring> listed;
    for (int i = 0; i < List(L"studyList")->GetCount(); ++i) listed.push_back(Cell(L"studyList", i, 2));
    EXPECT_EQ(listed, expected) << SOUtil::W2UTF8Str(typed);
  }
  auto* edit = dynamic_cast<CEditUI*>(PM().FindControl(L"likeSearchEdit"));
  EXPECT_FALSE(edit->IsFocused());
  EXPECT_EQ(edit->GetText(), L"Compressed");
  EXPECT_GE(Contrast(edit->GetTextColor(), edit->GetParent()->GetBkColor()), 4.5);
  EXPECT_GE(Contrast(edit->GetTextColor(), edit->GetBkColor()), 4.5);

  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", 0));
  EXPECT_EQ(Cell(L"studyList", 0, 3), L"CompressedSamples^CT1");
  EXPECT_EQ(Cell(L"seriesList", 0, 3), L"5.000000");
}

TEST_F(StudyWindow, StoreChangesFromAnotherThreadReachTheListOnTheUiThread) {
  Add({"A-1", "Alpha", 1, 2});
  Open();
  ASSERT_TRUE(UITest::SetText(PM(), L"likeSearchEdit", L"A-1"));
  ASSERT_TRUE(UITest::Click(PM(), L"searchBtn"));
  ASSERT_EQ(List(L"studyList")->GetCount(), 1);

  // The commit raises the change on the importing thread; the row waits for the UI thread and
  // then comes at the top, although it does not match the search.
  std::string id;
  std::thread importer([&] { id = Add({"N-9", "New", 1, 2}); });
  importer.join();
  EXPECT_EQ(List(L"studyList")->GetCount(), 1);
  ASSERT_TRUE(
      SOWin::PumpUntil([&] { return List(L"studyList")->GetCount() == 2; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(RowOf("N-9"), 0);
  EXPECT_TRUE(dynamic_cast<CListTextElementUI*>(List(L"studyList")->GetItemAt(0))->IsMarked());

  // A change told again updates that row; one of a study gone meanwhile adds nothing.
  window->OnStudyChanged(id);
  std::thread([&] { window->OnStudyChanged("gone_1.2.3"); }).join();
  SOWin::PumpEvents(50);
  EXPECT_EQ(List(L"studyList")->GetCount(), 2);
}

TEST_F(StudyWindow, SelectingAnUnreadStudyClearsItsMarkInTheStore) {
  const std::string id = Add({"U-1", "Unread", 1, 2});
  Add({"R-2", "Read", 1, 2});
  holder.store->SetPatientFlag(id.c_str(), "unread", true);
  Open();
  const int row = RowOf("U-1");
  ASSERT_TRUE(dynamic_cast<CListTextElementUI*>(List(L"studyList")->GetItemAt(row))->IsMarked());
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", row == 0 ? 1 : 0));
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", row));
  SOWin::PumpEvents(30);
  PatientRecord record;
  ASSERT_TRUE(holder.store->GetPatientRecord(id.c_str(), record, false));
  EXPECT_FALSE(record.unread);
  EXPECT_FALSE(dynamic_cast<CListTextElementUI*>(List(L"studyList")->GetItemAt(RowOf("U-1")))->IsMarked());
}

TEST_F(StudyWindow, HandOffsGoThroughTheHost) {
  const std::string id = Add({"H-1", "Hand^Off", 3, 4});
  std::vector<SeriesRecord> stored;
  ASSERT_TRUE(holder.store->GetSeriesRecords(id.c_str(), stored, false));
  ASSERT_EQ(stored.size(), 3u);
  PatientRecord study;
  ASSERT_TRUE(holder.store->GetPatientRecord(id.c_str(), study, false));
  Open();
  ASSERT_TRUE(UITest::ActivateItem(PM(), L"studyList", 0));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Activate Tessaly", BroadcastOf(SOMSG_VIEW_FILES)}));
  EXPECT_EQ(host.viewedFiles.size(), 12u);

  host.calls.clear();
  ASSERT_TRUE(UITest::ActivateItem(PM(), L"seriesList", 1));
  const std::string folder = stored[1].storePath;  // the list shows the series in the store's order
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Command Tessaly LOADDIR " + folder, "Activate Tessaly"}));

  // A viewer that refuses the folder (or is not loaded) is not brought to view.
  host.calls.clear();
  host.commandResult = false;
  ASSERT_TRUE(UITest::SelectItem(PM(), L"seriesList", 1));
  ASSERT_TRUE(UITest::Click(PM(), L"3DBtn"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Command Corvide LOADDIR " + folder}));

  // The remote-diagnosis broadcast carries the whole study.
  host.calls.clear();
  ASSERT_TRUE(UITest::Click(PM(), L"remoteBarBtn"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{BroadcastOf(SOMSG_REMOTE_DIAGNOSIS)}));

  // "Open Containing Folder" hands the study's folder to the desktop as one argument.
  std::vector<std::string> opened;
  SOWin::SetShellOpenHook(
      [&](const std::string&, const std::string& file, const std::string& params, const std::string&) {
        opened = {file, params};
        return true;
      });
  UITest::PopupMenus menus(ui_gettext(L"Open Containing Folder"));
  ASSERT_TRUE(UITest::RightClickItem(PM(), L"studyList", List(L"studyList")->GetCurSel()));
  EXPECT_EQ(opened, (std::vector<std::string>{"explorer.exe", study.storePath}));
  // Where no file manager opens it, a box says so and names the folder.
  SOWin::SetShellOpenHook(
      [](const std::string&, const std::string&, const std::string&, const std::string&) { return false; });
  std::wstring told;
  UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* box) {
    told =
        static_cast<WindowImplBase*>(box)->GetPaintManager()->FindControl(L"textText")->GetText().GetData();
    UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), L"confirmBtn");
  });
  ASSERT_TRUE(UITest::RightClickItem(PM(), L"studyList", List(L"studyList")->GetCurSel()));
  EXPECT_NE(told.find(L"No file manager"), std::wstring::npos) << told;
  EXPECT_NE(told.find(SOUtil::UTF82WStr(study.storePath.c_str())), std::wstring::npos) << told;
  EXPECT_EQ(menus.Picked(), 2);

  EXPECT_FALSE(window->OnCommand(SOCMD_LOADDIR, const_cast<char*>(folder.c_str())));
  EXPECT_FALSE(window->OnMessage(SOMSG_STUDY_REPORT, nullptr, nullptr));
  EXPECT_FALSE(window->OnMessage(SOMSG_STUDY_FILM, nullptr, nullptr));
}

TEST_F(StudyWindow, AReportRequestOpensTheOnlyReportOrLetsTheUserChoose) {
  struct Case {
    const char* patientId;
    int reports;
    std::vector<std::string> calls;  // what the host is asked
    int dialogRows;                  // rows of the report dialog; -1: no dialog
    bool openVerified;               // double-clicks the verified report's row; false: "newBtn" instead
  } cases[] = {
      {"R-0", 0, {"Command Sevrane OPEN_SR_FILEG new", "Activate Sevrane"}, -1, false},
      {"R-1", 1, {"Command Sevrane OPEN_SR_FILEG read-only", "Activate Sevrane"}, -1, false},
      // Several: the dialog lists them; "newBtn" starts a new report from the study's first image,
      // a double-clicked row opens that report (the verified one opens read-only). The two reports'
      // series are listed in no set order, so the row is found by its report.
      {"R-2", 2, {"Command Sevrane OPEN_SR_FILEG new", "Activate Sevrane"}, 2, false},
      {"R-3", 2, {"Command Sevrane OPEN_SR_FILEG read-only", "Activate Sevrane"}, 2, true},
  };
  std::vector<std::string> images;
  for (const Case& c : cases) {
    const std::string id = Add({c.patientId, "Report^Request", 1, 2, c.reports});
    std::vector<SeriesRecord> series;
    ASSERT_TRUE(holder.store->GetSeriesRecords(id.c_str(), series, true));
    for (const SeriesRecord& s : series)
      if (s.modality == "CT") images.push_back(s.instances.at(0).storePath);
  }
  ASSERT_EQ(images.size(), std::size(cases));
  Open();
  EXPECT_FALSE(window->OnMessage(SOMSG_STUDY_REPORT, nullptr, nullptr));
  EXPECT_TRUE(host.calls.empty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].patientId);
    host.calls.clear();
    int rows = -1;
    if (cases[i].dialogRows >= 0)
      UITest::OnModal(L"CReportDialog", [&](CWindowWnd* dialog) {
        CPaintManagerUI& pm = *static_cast<WindowImplBase*>(dialog)->GetPaintManager();
        rows = dynamic_cast<CListUI*>(pm.FindControl(L"seriesList"))->GetCount();
        const auto& reports = static_cast<tabrisk::CReportDialog*>(dialog)->Reports();
        const auto verified =
            std::find_if(reports.begin(), reports.end(), [](const auto& r) { return r.verified; });
        const bool answered =
            !cases[i].openVerified
                ? UITest::Click(pm, L"newBtn")
                : verified != reports.end() &&
                      UITest::ActivateItem(pm, L"seriesList", static_cast<int>(verified - reports.begin()));
        EXPECT_TRUE(answered);
        if (!answered) static_cast<WindowImplBase*>(dialog)->Close(IDCANCEL);
      });
    EXPECT_FALSE(window->OnMessage(SOMSG_STUDY_REPORT, const_cast<char*>(images[i].c_str()), nullptr));
    SOWin::PumpEvents(20);
    EXPECT_EQ(host.calls, cases[i].calls);
    EXPECT_EQ(rows, cases[i].dialogRows);
  }
}

TEST_F(StudyWindow, TheCloudReceiveTimerRunsOnlyWhileTheStationReceives) {
  ConsultFixture service;
  service.Start();
  Web_SetSettings({service.BaseUrl(), 2000, 5000});
  service.AddUser("doctor", "pw", "13800000005");
  service.Admin("SetNode", {{"aeTitle", "CLOUD"}, {"host", "127.0.0.1"}, {"port", 4242}});
  WebError error;
  CloudStation station;
  ASSERT_TRUE(GetJorvel()->Login("doctor", "pw", &error));
  ASSERT_TRUE(Web_EnableCloudStation(true, &station, &error));
  CloudManager& cloud = CloudManager::Instance();
  // KillTimer answers whether the window had the timer (and stops it).
  auto hadTimer = [&] { return KillTimer(window->GetHWND(), tabrisk::kCloudReceiveTimer) == TRUE; };
  auto settle = [&] {
    SOWin::PumpUntil([&] { return !cloud.Busy(); }, orvanta::test::kPatienceMs);
    SOWin::PumpEvents(30);  // the window follows the station on its UI thread
  };

  // Opening refreshes the station: it receives, so the timer runs.
  Open();
  settle();
  ASSERT_TRUE(cloud.Station().enabled);
  EXPECT_TRUE(hadTimer());
  ASSERT_TRUE(cloud.Enable(true));
  settle();
  ASSERT_TRUE(cloud.Enable(false));
  settle();
  EXPECT_FALSE(hadTimer());
  GetJorvel()->Logout();
}

TEST_F(StudyWindow, DeletingAStudyAsksFirstAndThenListsEveryStudy) {
  Add({"D-1", "Delete^Me", 1, 2});
  Add({"K-2", "Keep^Me", 1, 2});
  Open();
  ASSERT_TRUE(UITest::SetText(PM(), L"likeSearchEdit", L"D-1"));
  ASSERT_TRUE(UITest::Click(PM(), L"searchBtn"));
  ASSERT_EQ(List(L"studyList")->GetCount(), 1);
  UITest::PopupMenus menus(ui_gettext(L"Delete"));

  for (const wchar_t* answer : {L"cancelBtn", L"confirmBtn"}) {
    int asked = 0;
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* box) {
      ++asked;
      UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), answer);
    });
    ASSERT_TRUE(UITest::RightClickItem(PM(), L"studyList", 0));
    EXPECT_EQ(asked, 1);
  }
  EXPECT_EQ(menus.Picked(), 2);
  int studies = -1;
  holder.store->GetStudyCount(&studies);
  EXPECT_EQ(studies, 1);
  // Every study is listed afterwards (K-2 too, which the search left out), and the search box is
  // empty to agree.
  ASSERT_EQ(List(L"studyList")->GetCount(), 1);
  EXPECT_EQ(Cell(L"studyList", 0, 2), L"K-2");
  EXPECT_TRUE(PM().FindControl(L"likeSearchEdit")->GetText().IsEmpty());
  EXPECT_FALSE(PM().FindControl(L"deleteLikeBtn")->IsVisible());
}

TEST_F(StudyWindow, APageNameSwitchesTheLowerListAsItsCountDoes) {
  Add({"TS-1", "Tab^Switch", 1, 2, 1});
  Open();
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", 0));
  auto* pages = dynamic_cast<CTabLayoutUI*>(PM().FindControl(L"seriesTabLayout"));
  ASSERT_NE(pages, nullptr);
  struct Step {
    const wchar_t* clicked;
    const wchar_t* shownList;
    const wchar_t* selectedCount;
  };
  for (const Step& step : {Step{L"reportSeriesLabel", L"reportSeriesList", L"reportSeriesOpt"},
                           Step{L"imageSeriesLabel", L"seriesList", L"imageSeriesOpt"},
                           Step{L"reportSeriesOpt", L"reportSeriesList", L"reportSeriesOpt"},
                           Step{L"imageSeriesOpt", L"seriesList", L"imageSeriesOpt"}}) {
    SCOPED_TRACE(SOWin::ToUtf8(step.clicked));
    // On the words (or the number), where the user points.
    const RECT rc = PM().FindControl(step.clicked)->GetPos();
    ASSERT_TRUE(UITest::ClickAt(PM(), POINT{rc.left + 14, (rc.top + rc.bottom) / 2}));
    EXPECT_TRUE(List(step.shownList)->IsVisible());
    EXPECT_EQ(pages->GetItemAt(pages->GetCurSel()), List(step.shownList));
    for (const wchar_t* count : {L"imageSeriesOpt", L"reportSeriesOpt"})
      EXPECT_EQ(static_cast<COptionUI*>(PM().FindControl(count))->IsSelected(),
                std::wstring(count) == step.selectedCount);
  }
}

TEST_F(StudyWindow, DeletingAReportRemovesOnlyItsSeriesAfterConfirmation) {
  const std::string id = Add({"RD-1", "Report^Delete", 1, 2, 2});
  Open();
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", 0));
  ASSERT_EQ(List(L"reportSeriesList")->GetCount(), 2);
  ASSERT_TRUE(UITest::Click(PM(), L"reportSeriesOpt"));
  // A double-clicked report opens in the report plug-in.
  ASSERT_TRUE(UITest::ActivateItem(PM(), L"reportSeriesList", 0));
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].rfind("Command Sevrane OPEN_SR_FILEG", 0), 0u) << host.calls[0];
  EXPECT_EQ(host.calls[1], "Activate Sevrane");
  ASSERT_TRUE(UITest::SelectItem(PM(), L"reportSeriesList", 1));
  // The two reports tell themselves apart by their status column.
  const std::wstring gone = Cell(L"reportSeriesList", 1, 1), kept = Cell(L"reportSeriesList", 0, 1);
  ASSERT_NE(gone, kept);
  auto storedReports = [&] {
    std::vector<SeriesRecord> series;
    holder.store->GetSeriesRecords(id.c_str(), series, false);
    return std::count_if(series.begin(), series.end(),
                         [](const SeriesRecord& s) { return s.modality == "SR"; });
  };
  ASSERT_EQ(storedReports(), 2);
  UITest::PopupMenus menus(ui_gettext(L"Delete"));
  for (const wchar_t* answer : {L"cancelBtn", L"confirmBtn"}) {
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* box) {
      UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), answer);
    });
    ASSERT_TRUE(UITest::RightClickItem(PM(), L"reportSeriesList", 1));
  }
  EXPECT_EQ(menus.Picked(), 2);
  // The list is filled from the store again: the report left there is the one not clicked.
  EXPECT_EQ(storedReports(), 1);
  ASSERT_EQ(List(L"reportSeriesList")->GetCount(), 1);
  EXPECT_EQ(Cell(L"reportSeriesList", 0, 1), kept);
  EXPECT_EQ(PM().FindControl(L"reportSeriesOpt")->GetText(), L"1");
  EXPECT_EQ(List(L"seriesList")->GetCount(), 1);  // the image series stays
  EXPECT_EQ(SelectedPatient(), L"RD-1");
}

TEST_F(StudyWindow, AServiceThatCannotListenShowsWhy) {
  // Something else holds the port.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  SOSCPManager::Instance().Stop();
  ASSERT_TRUE(ArchiveConfig::Instance().SetSCP(port, "Storage"));
  Open();
  CControlUI* error = PM().FindControl(L"storeSCPErrorCtl");
  EXPECT_TRUE(SOWin::PumpUntil([&] { return error->IsVisible(); }, orvanta::test::kPatienceMs));
  EXPECT_NE(std::wstring(error->GetText()).find(std::to_wstring(port)), std::wstring::npos)
      << error->GetText().GetData();

  // Another port and AE title saved in the settings wait for the next start: the service stays
  // where it is, and the dialog and the window's line say what waits.
  const int free = orvanta::test::FreeLoopbackPort();
  std::wstring dialogNote;
  int statusPage = -1;
  UITest::OnModal(L"SOSettingDlg", [&](CWindowWnd* settings) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(settings)->GetPaintManager();
    UITest::SetText(pm, L"portEdit", std::to_wstring(free).c_str());
    UITest::SetText(pm, L"calledTitleEdit", L"MOVED");
    UITest::Click(pm, L"saveSettingBtn");
    statusPage = dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"storeStatusTabLayout"))->GetCurSel();
    CControlUI* note = pm.FindControl(L"serviceNoteLabel");
    if (note->IsVisible()) dialogNote = note->GetText().GetData();
    settings->Close(IDCANCEL);
  });
  UITest::Click(PM(), L"settingBtn");
  EXPECT_EQ(ArchiveConfig::Instance().Port(), free);
  EXPECT_EQ(ArchiveConfig::Instance().AETitle(), "MOVED");
  EXPECT_EQ(statusPage, kServiceStoppedPage);
  EXPECT_FALSE(SOSCPManager::Instance().IsRunning());
  EXPECT_EQ(SOSCPManager::Instance().Port(), port);
  EXPECT_NE(dialogNote.find(L"next start"), std::wstring::npos) << dialogNote;
  ASSERT_TRUE(error->IsVisible());
  const std::wstring line = error->GetText().GetData();
  EXPECT_NE(line.find(std::to_wstring(port)), std::wstring::npos) << line;
  EXPECT_NE(line.find(L"next start"), std::wstring::npos) << line;
  SOEchoSCU early;
  ASSERT_TRUE(early.InitSCP("127.0.0.1", free, "MOVED", "PROBE"));
  EXPECT_FALSE(early.Echo());
  ::close(busy);

  // The next start takes them.
  SOSCPManager::Instance().Start();
  EXPECT_TRUE(SOWin::PumpUntil([&] { return !error->IsVisible(); }, orvanta::test::kPatienceMs));
  SOEchoSCU echo;
  ASSERT_TRUE(echo.InitSCP("127.0.0.1", free, "MOVED", "PROBE"));
  EXPECT_TRUE(echo.Echo());
  SOSCPManager::Instance().Stop();
  ArchiveConfig::Instance().SetSCP(free, "Storage");
}

// A service running on its start's values while others are saved says both; the line is a
// notice, not the error.
TEST_F(StudyWindow, ARunningServiceWithSavedValuesNamesWhatRunsAndWhatWaits) {
  SOSCPManager::Instance().Stop();
  ArchiveConfig::Instance().SetSCP(orvanta::test::FreeLoopbackPort(), "Storage");
  Open();
  ASSERT_TRUE(SOSCPManager::Instance().IsRunning());
  const int running = SOSCPManager::Instance().Port();
  const int saved = orvanta::test::FreeLoopbackPort();
  std::wstring dialogNote;
  UITest::OnModal(L"SOSettingDlg", [&](CWindowWnd* settings) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(settings)->GetPaintManager();
    UITest::SetText(pm, L"portEdit", std::to_wstring(saved).c_str());
    UITest::Click(pm, L"saveSettingBtn");
    EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"storeStatusTabLayout"))->GetCurSel(),
              kServiceRunningPage);
    dialogNote = pm.FindControl(L"serviceNoteLabel")->GetText().GetData();
    settings->Close(IDCANCEL);
  });
  UITest::Click(PM(), L"settingBtn");
  EXPECT_TRUE(SOSCPManager::Instance().IsRunning());
  EXPECT_EQ(SOSCPManager::Instance().Port(), running);
  CControlUI* line = PM().FindControl(L"storeSCPErrorCtl");
  ASSERT_TRUE(line->IsVisible());
  for (const std::wstring& text : {dialogNote, std::wstring(line->GetText().GetData())}) {
    EXPECT_NE(text.find(L"Storage at port " + std::to_wstring(running)), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"next start"), std::wstring::npos) << text;
  }
  // Saving the running values again clears both.
  UITest::OnModal(L"SOSettingDlg", [&](CWindowWnd* settings) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(settings)->GetPaintManager();
    UITest::SetText(pm, L"portEdit", std::to_wstring(running).c_str());
    UITest::Click(pm, L"saveSettingBtn");
    EXPECT_FALSE(pm.FindControl(L"serviceNoteLabel")->IsVisible());
    settings->Close(IDCANCEL);
  });
  UITest::Click(PM(), L"settingBtn");
  EXPECT_FALSE(line->IsVisible());
}

TEST_F(StudyWindow, SendAsksForTheNodeAndQueuesNothingWithoutOne) {
  Add({"S-1", "Send", 1, 2});
  Open();
  std::wstring shown;
  SOWin::SetMessageBoxHook([&](const std::wstring& text, const std::wstring&, UINT) {
    shown = text;
    return IDOK;
  });
  int dialogs = 0;
  UITest::OnModal(L"SOSendDlg", [&](CWindowWnd* dialog) {
    ++dialogs;
    dialog->Close(IDCANCEL);
  });
  window->SendFiles({}, false);
  EXPECT_EQ(shown, L"Can't find the images!");
  EXPECT_EQ(dialogs, 0);

  // The node dialog closed without a choice: no send starts.
  ASSERT_TRUE(UITest::Click(PM(), L"sendBarBtn"));
  EXPECT_EQ(dialogs, 1);
  window->WaitForJobs();
  SOWin::PumpEvents(20);
  EXPECT_EQ(ShownProgressBox(L"Send files"), nullptr);
  EXPECT_TRUE(host.Statuses().empty());
}

TEST_F(StudyWindow, SendDialogReturnsTheSelectedNode) {
  ArchiveConfig& config = ArchiveConfig::Instance();
  const std::vector<RemoteNode> nodes{{"PACS1", "AE1", "10.0.0.1", 104},
                                      {"PACS2", "AE2", "10.0.0.2", 11113},
                                      {"PACS3", "AE3", "10.0.0.3", 4242}};
  for (const RemoteNode& node : nodes) ASSERT_TRUE(config.AddRemote(node));
  UITest::OnModal(L"SOSendDlg", [&](CWindowWnd* dialog) {
    auto& pm = *static_cast<WindowImplBase*>(dialog)->GetPaintManager();
    EXPECT_EQ(dynamic_cast<CListUI*>(pm.FindControl(L"remoteStationList"))->GetCount(), 3);
    UITest::SelectItem(pm, L"remoteStationList", 1);
    UITest::Click(pm, L"sendBtn");
  });
  tabrisk::SOSendDlg dialog;
  dialog.Create(nullptr, L"SOSendDlg", 0x86C80000, 0, 0, 0, 0, 0);
  dialog.ShowModal();
  RemoteNode chosen;
  EXPECT_TRUE(dialog.GetResult(chosen));
  EXPECT_EQ(chosen, nodes[1]);
  while (config.RemoveRemote(0)) {
  }
}

}  // namespace

TEST_F(StudyWindow, FilmingARangeOfATwentyFourSliceSeriesTakesThoseSlices) {
  Add({"F-24", "Film^Range", 1, 24});
  Open();
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", 0));
  UITest::PopupMenus menu(ui_gettext(L"Film"));
  UITest::OnModal(L"CFilmDlg", [](CWindowWnd* dialog) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(dialog)->GetPaintManager();
    UITest::SetText(pm, L"indexStartEdit", L"5");
    UITest::SetText(pm, L"indexEndEdit", L"20");
    UITest::SetText(pm, L"intervalEdit", L"5");
    UITest::KillFocus(pm);
    auto* row = dynamic_cast<CListTextElementUI*>(
        dynamic_cast<CListUI*>(pm.FindControl(L"seriesList"))->GetItemAt(0));
    EXPECT_EQ(std::wstring(row->GetText(4)), L"4/24");
    UITest::Click(pm, L"confirmBtn");
  });
  ASSERT_TRUE(UITest::RightClickItem(PM(), L"studyList", 0));
  // The film gets the slices numbered 5, 10, 15 and 20, in that order.
  std::vector<int> numbers;
  for (const std::string& path : host.viewedFiles) {
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(path.c_str(), true));
    int number = 0;
    file.GetDataset()->GetInt32(0x00200013, number);
    numbers.push_back(number);
  }
  EXPECT_EQ(numbers, (std::vector<int>{5, 10, 15, 20}));
}

// A long store: the list holds rows for what it shows and fills them as the wheel, the bar or the
// keyboard move it; store notifications reach studies with or without a row.
class LongStudyList : public StudyWindow {
 protected:
  static constexpr int kStudies = 300;
  void SetUp() override {
    for (int s = 0; s < kStudies; ++s) {
      PatientRecord record;
      record.patientID = "L-" + std::to_string(s);
      record.patientName = "Long^" + std::to_string(s);
      record.studyUID = "1.2.826.0.1.77." + std::to_string(s);
      record.studyDate = "20240305";
      SeriesRecord series;
      series.seriesUID = record.studyUID + ".1";
      series.seriesNumber = "1";
      series.seriesDescription = "Series of " + record.patientID;
      series.modality = "CT";
      InstanceRecord instance;  // rows are written per instance
      instance.sopClassUID = "1.2.840.10008.5.1.4.1.1.2";
      instance.sopInstanceUID = series.seriesUID + ".1";
      instance.instanceNumber = "1";
      series.instances.push_back(instance);
      record.series.push_back(series);
      ASSERT_TRUE(holder.store->AddPatientRecord(record));
    }
    ASSERT_TRUE(holder.store->GetPatientRecords(listed, nullptr, false));
    ASSERT_EQ(listed.size(), size_t(kStudies));
    Open();
  }
  // The rows in view show the studies at their indexes, in the store's order.
  void ExpectShownRowsInOrder() {
    int first = 0, last = -1;
    List(L"studyList")->GetShownRange(first, last);
    ASSERT_LE(first, last);
    for (int i = first; i <= last; ++i) EXPECT_EQ(Cell(L"studyList", i, 2), PatientAt(i)) << i;
  }
  int ShownRows() {
    int first = 0, last = -1;
    List(L"studyList")->GetShownRange(first, last);
    return last - first + 1;
  }
  // The patient ID of the study at a list index, as its row shows it.
  std::wstring PatientAt(int index) { return SOUtil::UTF82WStr(listed[size_t(index)].patientID.c_str()); }
  std::vector<PatientRecord> listed;
};

TEST_F(LongStudyList, RowsAreHeldForTheViewAndTheBarReachesAFarStudyThatOpensOnDoubleClick) {
  CListUI* list = List(L"studyList");
  EXPECT_EQ(list->GetCount(), kStudies);
  EXPECT_GT(ShownRows(), 5);
  EXPECT_LT(ShownRows(), 60);  // a screenful, not the store
  ExpectShownRowsInOrder();

  // The thumb dragged to the bottom of the bar shows the last study.
  CScrollBarUI* bar = list->GetVerticalScrollBar();
  ASSERT_TRUE(bar && bar->IsVisible());
  const RECT track = bar->GetPos();
  const POINT thumb{(track.left + track.right) / 2, track.top + 5};
  ASSERT_TRUE(UITest::Drag(PM(), thumb, POINT{thumb.x, track.bottom + 40}));
  ASSERT_NE(list->GetItemAt(kStudies - 1), nullptr);
  EXPECT_LT(ShownRows(), 60);
  ExpectShownRowsInOrder();

  // A far row opens its own study.
  const int far = kStudies - 3;
  ASSERT_TRUE(UITest::ActivateItem(PM(), L"studyList", far));
  EXPECT_EQ(list->GetCurSel(), far);
  EXPECT_EQ(SelectedPatient(), PatientAt(far));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Activate Tessaly", BroadcastOf(SOMSG_VIEW_FILES)}));
  ASSERT_EQ(host.viewedFiles.size(), 1u);
  EXPECT_NE(host.viewedFiles[0].find(listed[far].series[0].seriesUID), std::string::npos)
      << host.viewedFiles[0];
}

TEST_F(LongStudyList, AStudyChangedOutOfViewShowsItsNewValuesWhenScrolledIn) {
  // Remote states of a study row, with the icons that show them.
  constexpr int kRemoteUploading = 1, kRemoteCompleted = 3;
  const std::wstring completed = L"<i db\\image\\remote_completed.png>";
  const int deep = 250, near = 1;
  ASSERT_EQ(List(L"studyList")->GetItemAt(deep), nullptr);
  CControlUI* remoteColumn = List(L"studyList")->GetHeader()->GetItemAt(0);
  ASSERT_FALSE(remoteColumn->IsVisible());
  ASSERT_TRUE(holder.store->SetPatientState(listed[deep].id.c_str(), "remoteState", kRemoteCompleted));
  SOWin::PumpEvents(50);
  // Out of view: nothing made for it, but its icon's column shows.
  EXPECT_LT(ShownRows(), 60);
  EXPECT_EQ(List(L"studyList")->GetCount(), kStudies);
  EXPECT_TRUE(remoteColumn->IsVisible());
  // In view: changed in place.
  ASSERT_TRUE(holder.store->SetPatientState(listed[near].id.c_str(), "remoteState", kRemoteUploading));
  SOWin::PumpUntil([&] { return Cell(L"studyList", near, 0) == L"<i db\\image\\remote_uploading.png>"; },
                   orvanta::test::kPatienceMs);
  EXPECT_EQ(Cell(L"studyList", near, 0), L"<i db\\image\\remote_uploading.png>");

  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", deep));
  EXPECT_EQ(Cell(L"studyList", deep, 0), completed);
  // Rows taken over from studies with an icon show none for those without.
  EXPECT_EQ(Cell(L"studyList", deep + 1, 0), L"");
  ExpectShownRowsInOrder();
}

TEST_F(LongStudyList, TheSelectionSurvivesScrollingKeysAndAStudyArrivingOnTop) {
  CListUI* list = List(L"studyList");
  // The list has the keys from the start.
  ASSERT_TRUE(UITest::KeyWindow(PM().GetPaintWindow(), VK_DOWN));
  EXPECT_EQ(list->GetCurSel(), 1);
  ASSERT_TRUE(UITest::SelectItem(PM(), L"studyList", 5));
  for (int turn = 0; turn < 40; ++turn) ASSERT_TRUE(UITest::Wheel(PM(), L"studyList", -3));
  ASSERT_EQ(list->GetItemAt(5), nullptr);  // its row now shows another study
  int first = 0, last = -1;
  list->GetShownRange(first, last);
  for (int i = first; i <= last; ++i)
    EXPECT_FALSE(dynamic_cast<IListItemUI*>(list->GetItemAt(i))->IsSelected()) << i;
  EXPECT_EQ(list->GetCurSel(), 5);
  EXPECT_EQ(Cell(L"seriesList", 0, 4), L"Series of " + PatientAt(5));  // the lower list still shows its study

  // The arrow key (the clicked row kept the focus) moves on from the selected study and brings it
  // back into view.
  ASSERT_TRUE(UITest::KeyWindow(PM().GetPaintWindow(), VK_DOWN));
  EXPECT_EQ(list->GetCurSel(), 6);
  ASSERT_NE(list->GetItemAt(6), nullptr);
  EXPECT_TRUE(dynamic_cast<IListItemUI*>(list->GetItemAt(6))->IsSelected());
  EXPECT_EQ(SelectedPatient(), PatientAt(6));
  EXPECT_EQ(Cell(L"seriesList", 0, 4), L"Series of " + PatientAt(6));

  // A study received meanwhile goes on top; the selection stays with its study.
  PatientRecord arrived;
  arrived.patientID = "NEW-1";
  arrived.studyUID = "1.2.826.0.1.78.1";
  SeriesRecord series;
  series.seriesUID = arrived.studyUID + ".1";
  series.modality = "CT";
  InstanceRecord instance;
  instance.sopInstanceUID = series.seriesUID + ".1";
  series.instances.push_back(instance);
  arrived.series.push_back(series);
  ASSERT_TRUE(holder.store->AddPatientRecord(arrived));
  window->OnStudyChanged(holder.store->GetPatientSID(arrived.patientID, arrived.studyUID));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return list->GetCount() == kStudies + 1; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(list->GetCurSel(), 7);
  EXPECT_EQ(SelectedPatient(), PatientAt(6));
  for (int turn = 0; turn < 60 && !list->GetItemAt(0); ++turn) UITest::Wheel(PM(), L"studyList", 3);
  EXPECT_EQ(Cell(L"studyList", 0, 2), L"NEW-1");
  EXPECT_EQ(Cell(L"studyList", 1, 2), PatientAt(0));
}
