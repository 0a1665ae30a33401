// The consultation report editor and its content panel, offscreen against the consultation
// service in process, with a receiving node of our own as the order's DICOM node.

#include <atomic>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include "TestSupport.h"

#include <QToolTip>

#include "ClientOrder.h"
#include "Gossamy.h"
#include "HostWindow.h"
#include "IArchiveDB.h"
#include "IKelvast.h"
#include "ISOPlugin.h"
#include "OrderItems.h"
#include "RemoteWebSupport.h"
#include "ReportDlg.h"
#include "ReportEditorFixture.h"
#include "SOCommitSCU.h"
#include "SODcmSCP.h"
#include "SODcmSR.h"
#include "SODcmUtil.h"
#include "SOUtil.h"
#include "SkinTextCheck.h"
#include "TeamOrder.h"
#include "UITestDriver.h"
#include "WrittenReports.h"

using namespace DuiLib;

// The panel on its own: what a fill shows, what the user's changes report and what a single
// value write does.
TEST(ReportContentPanel, FillsByTheRulesReportsOnlyTheUsersEditsAndWritesPlainTexts) {
  UseRuntimeSkins();
  HWND host = MakeHostWindow(900, 700);
  CSRContentWnd panel;
  ASSERT_TRUE(panel.Create(host, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  panel.ShowWindow();
  CPaintManagerUI& pm = *panel.GetPaintManager();
  ASSERT_NE(panel.AttributePanel(), nullptr);
  Reported reported;
  panel.AddListener(&reported);
  panel.AddListener(&reported);  // once only
  panel.BindEvents(panel.AttributePanel());

  SODcmSR sr;
  SODcmDataset* ds = sr.GetDataset();
  ds->SetString(0x00100010, L"Li^Na 李娜");
  ds->SetString(kSex, "F");
  ds->SetString(kAge, "045Y");
  ds->SetString(kStudyDate, "20251210");
  ds->SetString(0x0040A030, "20251211093000");
  sr.SetFinding(L"Nodule in the right upper lobe.");
  sr.SetAuthorObserverName(L"Dr. B");
  ASSERT_TRUE(panel.FillFromSR(panel.AttributePanel(), &sr));
  EXPECT_TRUE(reported.seen.empty()) << "a fill reports nothing";
  EXPECT_EQ(Text(pm, L"patientNameEdit"), L"Li^Na 李娜");
  EXPECT_EQ(static_cast<CComboUI*>(pm.FindControl(L"patientSexCombo"))->GetCurSel(), 1);
  EXPECT_EQ(Text(pm, L"patientAgeEdit"), L"45");
  EXPECT_EQ(static_cast<CComboUI*>(pm.FindControl(L"patientAgeCombo"))->GetCurSel(), 0);
  int y = 0, m = 0, d = 0;
  ASSERT_TRUE(static_cast<CDateTimeUI*>(pm.FindControl(L"studyDateCtrl"))->GetTime(y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20251210);
  EXPECT_EQ(Text(pm, L"findingEdit"), L"Nodule in the right upper lobe.");
  EXPECT_EQ(Text(pm, L"authorEdit"), L"Dr. B");
  EXPECT_EQ(Text(pm, L"verifyTimeLabel"), L"2025-12-11 09:30:00") << "as the report editor shows it";
  EXPECT_EQ(Text(pm, L"conclusionEdit"), L"");

  // The user's edits: typed texts as they are (reported after every key), the age joined, the
  // sex by its code; a date control that loses the focus reports nothing.
  using Report = std::pair<DWORD, std::wstring>;
  ASSERT_TRUE(UITest::SetText(pm, L"patientNameEdit", L"Li^Na"));
  ASSERT_FALSE(reported.seen.empty());
  EXPECT_EQ(reported.seen.back(), Report(0x00100010, L"Li^Na"));
  ASSERT_TRUE(UITest::SetText(pm, L"patientAgeEdit", L"46"));
  EXPECT_EQ(reported.seen.back(), Report(kAge, L"046Y"));
  reported.seen.clear();
  ASSERT_TRUE(UITest::SelectItem(pm, L"patientSexCombo", 0));
  ASSERT_TRUE(UITest::Focus(pm, L"studyDateCtrl"));
  UITest::KillFocus(pm);
  EXPECT_EQ(reported.seen, (std::vector<Report>{{kSex, L"M"}}));

  // Single values: plain texts, a date only when it is one.
  reported.seen.clear();
  auto* sex = static_cast<CComboUI*>(pm.FindControl(L"patientSexCombo"));
  EXPECT_TRUE(panel.SetValue(kSex, L"F"));
  EXPECT_EQ(sex->GetCurSel(), 0) << "the combo's text is set, not its selection";
  EXPECT_EQ(sex->CControlUI::GetText().str(), L"F");
  EXPECT_FALSE(panel.SetValue(kStudyDate, L"not a date"));
  ASSERT_TRUE(static_cast<CDateTimeUI*>(pm.FindControl(L"studyDateCtrl"))->GetTime(y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20251210);
  EXPECT_TRUE(panel.SetValue(kStudyDate, L"20240229"));
  ASSERT_TRUE(static_cast<CDateTimeUI*>(pm.FindControl(L"studyDateCtrl"))->GetTime(y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
  EXPECT_TRUE(panel.SetValue(kConclusion, L"Benign."));
  EXPECT_FALSE(panel.SetValue(0x00321060, L"no such control"));
  EXPECT_FALSE(panel.SetValue(kConclusion, nullptr));
  EXPECT_EQ(reported.seen, (std::vector<std::pair<DWORD, std::wstring>>{{kConclusion, L"Benign."}}));

  panel.EnableUI(panel.AttributePanel(), false);
  for (const wchar_t* name : {L"patientNameEdit", L"patientSexCombo", L"studyDateCtrl", L"findingEdit"})
    EXPECT_FALSE(Enabled(pm, name)) << testing::PrintToString(std::wstring(name));
  panel.Close();
  UITest::ProcessEvents(0);
  DestroyWindow(host);
}


// Writing: the editor takes the lock, signs as the member, sends the report to the node and
// the service, and the lock goes when it closes.
TEST_F(ReportEditorTest, WriterLocksSignsSubmitsAndUnlocksOnClose) {
  StartNode();
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.91.1");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->GetLockState(), 0);
  const DiagnosticRecord record = order->Record();

  CReportDlg* editor = CReportDlg::Open(CReportDlg::kWrite, order, host, L"CReportDlg");
  ASSERT_NE(editor, nullptr);
  const HWND hwnd = editor->GetHWND();
  CPaintManagerUI& pm = *editor->GetPaintManager();
  EXPECT_EQ(std::wstring(editor->GetTitle().str()), L"Submit - [" + RemoteUI::Wide(record.orderNumber) +
                                                         L"] - Li^Na (045Y) - 2025/12/10 - " +
                                                         RemoteUI::Wide(record.titleSuffix));
  EXPECT_EQ(order->GetLockState(), 1);
  EXPECT_TRUE(Visible(pm, L"lockByMe"));
  EXPECT_FALSE(Visible(pm, L"lockByNone"));
  EXPECT_EQ(Text(pm, L"lockerName"), L"Me");
  EXPECT_FALSE(editor->ReadOnly());
  EXPECT_TRUE(editor->Modified()) << "a new report is not stored yet";
  EXPECT_TRUE(Enabled(pm, L"saveBtn"));
  EXPECT_TRUE(Visible(pm, L"submitBtn"));
  EXPECT_FALSE(Visible(pm, L"verifyBtn"));
  EXPECT_FALSE(Visible(pm, L"feedbackBtn"));
  EXPECT_EQ(Text(pm, L"authorEdit"), L"Dr. B");
  EXPECT_EQ(CReportDlg::Open(CReportDlg::kWrite, order, host, L"CReportDlg"), editor) << "one writer per order";

  // The case library appends to what the report says; its texts reach the document.
  ASSERT_TRUE(WaitEditsTaken(pm));
  UITest::SetText(pm, L"findingEdit", L"A");
  const struct {
    bool append;
    const wchar_t* finding;
    const wchar_t* expected;
  } cases[] = {{true, L"B", L"A\nB"}, {false, L"C", L"C"}, {true, L"D", L"C\nD"}};
  for (const auto& c : cases) {
    shell.caseAppend = c.append;
    shell.caseFinding = c.finding;
    shell.caseConclusion = L"";
    UITest::Click(pm, L"caseLibBtn");
    std::wstring finding;
    editor->Document().GetFinding(finding);
    EXPECT_EQ(finding, c.expected);
    EXPECT_EQ(Text(pm, L"findingEdit"), c.expected);
  }
  std::wstring conclusion;
  editor->Document().GetConclusion(conclusion);
  EXPECT_EQ(conclusion, L"") << "an empty case conclusion replaced nothing when appending";

  UITest::Click(pm, L"submitBtn");
  EXPECT_TRUE(editor->Busy());
  ASSERT_TRUE(WaitClosed(hwnd));
  EXPECT_EQ(received.stored.load(), 1);
  const DiagnosticRecord after = order->Record();
  EXPECT_EQ(after.state, "REPORTED");
  EXPECT_EQ(after.reportFinding, "C\nD");
  EXPECT_EQ(after.reportAuthorName, "Dr. B");
  EXPECT_FALSE(after.locked) << "closing the writer released its lock";
  std::string path;
  ASSERT_TRUE(order->GetReportPath(path));
  SODcmSR stored;
  ASSERT_TRUE(stored.LoadFile(path.c_str(), true));
  EXPECT_TRUE(stored.IsCompleted());
  EXPECT_FALSE(order->NeedsReportDownload()) << "the member's own submit is the current report";

  // The sender, with the report fetched into the local store, opens it read-only from the row.
  Login("client");
  MServer::Instance().Poll();
  ASSERT_EQ(MyLink::Instance()->Orders().size(), 1u);
  std::shared_ptr<OrderObject> mine = MyLink::Instance()->Orders()[0];
  IKelvast* local = Gossamy::LocalDB();
  local->QueueFilePath(path.c_str());
  local->CommitQueue();
  const DiagnosticRecord sent = mine->Record();
  local->SetValue(sent.study.reportSeriesUID.c_str(), std::to_string(sent.reportUpdatedTime).c_str());
  ASSERT_FALSE(mine->NeedsReportDownload());
  CSRContentWnd window;  // any skinned window hosts the row's controls
  ASSERT_TRUE(window.Create(host, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  ClientOrderUI row(window.GetPaintManager(), window.GetHWND());
  ASSERT_NE(row.Root(), nullptr);
  window.AttributePanel()->Add(row.Root());
  ASSERT_TRUE(row.SetOrder(mine));
  auto* cells = static_cast<CContainerUI*>(static_cast<CContainerUI*>(row.Root())->GetItemAt(0));
  CControlUI* openReport = static_cast<CContainerUI*>(cells->GetItemAt(10))->GetItemAt(2);
  TNotifyUI click;
  click.sType = L"click";
  click.pSender = openReport;
  openReport->OnNotify(&click);
  const HWND reader = FindWindowW(L"CReportDlg", nullptr);
  ASSERT_NE(reader, nullptr);
  wchar_t title[256] = {};
  GetWindowTextW(reader, title, 256);
  EXPECT_EQ(std::wstring(title).rfind(L"Report - [" + RemoteUI::Wide(sent.orderNumber) + L"]", 0), 0u) << title;
  PostMessageW(reader, WM_CLOSE, 0, 0);  // nothing to store: no question
  ASSERT_TRUE(WaitClosed(reader));
  window.AttributePanel()->Remove(row.Root());
  DestroyWindow(window.GetHWND());
}

// Every road that writes the consultation report (report, verify, revise) stores a file in which
// dciodvfy finds no error, with Latin, Chinese, long and empty values typed; the verified file
// names the team's institution as its verifying organization. A team without an institution
// cannot verify: the editor says why and sends nothing.
TEST_F(ReportEditorTest, EveryRoadWritesAValidConsultationReport) {
  StartNode();
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.96.1");
  ASSERT_TRUE(order);
  auto errorsOfStored = [&](const char* road) {
    std::string path;
    EXPECT_TRUE(order->GetReportPath(path)) << road;
    const std::filesystem::path log = std::filesystem::path(testing::TempDir()) / "consult_dciodvfy.txt";
    orvanta::test::RunCommand("dciodvfy '" + path + "' > '" + log.string() + "' 2>&1");
    std::string errors, line;
    std::istringstream lines(orvanta::test::FileBytes(log));
    while (std::getline(lines, line))
      if (line.find("Error") != std::string::npos) errors += line + "\n";
    return errors;
  };
  // One editor per road, typed into as a user does, submitted, closed by its success.
  auto walk = [&](int mode, const char* user, const wchar_t* button,
                  std::vector<std::pair<const wchar_t*, std::wstring>> typed) {
    order = PollAs(user);
    ASSERT_TRUE(order);
    CReportDlg* editor = CReportDlg::Open(mode, order, host, L"CReportDlg");
    ASSERT_NE(editor, nullptr);
    const HWND hwnd = editor->GetHWND();
    CPaintManagerUI& pm = *editor->GetPaintManager();
    ASSERT_TRUE(WaitEditsTaken(pm));
    for (const auto& [name, text] : typed) ASSERT_TRUE(UITest::SetText(pm, name, text.c_str()));
    ASSERT_TRUE(UITest::Click(pm, button));
    ASSERT_TRUE(WaitClosed(hwnd));
  };
  const std::wstring longText = L"Long finding 很长的所见 " + std::wstring(300, L'x');
  walk(CReportDlg::kWrite, "reporter", L"submitBtn",
       {{L"patientNameEdit", L"Li^Na 李娜"}, {L"findingEdit", longText}, {L"conclusionEdit", L""}});
  EXPECT_EQ(order->Record().state, "REPORTED");
  EXPECT_EQ(errorsOfStored("report"), "");

  walk(CReportDlg::kVerify, "verifier", L"verifyBtn", {{L"conclusionEdit", L"未见异常。 No abnormality."}});
  EXPECT_EQ(order->Record().state, "VERIFIED");
  EXPECT_EQ(errorsOfStored("verify"), "");
  std::string path;
  ASSERT_TRUE(order->GetReportPath(path));
  SODcmSR verified;
  ASSERT_TRUE(verified.LoadFile(path.c_str(), true));
  std::wstring organization;
  EXPECT_TRUE(verified.GetVerifyingOrganization(organization));
  EXPECT_EQ(organization, RemoteUI::Wide(institution));

  walk(CReportDlg::kRevise, "verifier", L"reviseBtn", {{L"findingEdit", L""}, {L"conclusionEdit", longText}});
  EXPECT_EQ(order->Record().state, "REVISED");
  EXPECT_EQ(errorsOfStored("revise"), "");
}

// Every road of the consultation editor that writes a report file, walked with clicks and
// typing, each in an editor of its own: every file in the team's store and at the node passes
// dciodvfy and names a verifier only when verified; a version that was sent or verified is never
// written again (a change makes a new version, in the same series), so the store and the node
// never hold two different documents under one SOP Instance UID.
TEST_F(ReportEditorTest, EveryRoadWritesOneValidFilePerVersionAndNeverRewritesAVerifiedOne) {
  received.keep = orvanta::test::MakeTempDir("node");
  StartNode();
  institution.clear();  // verifying is refused until the team names its institution
  verifierSignedName = "Dr. C";
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.98.1");
  ASSERT_TRUE(order);
  orvanta::test::WrittenReports files({received.keep}, orvanta::test::MakeTempDir("dciodvfy"));
  auto storedReport = [&](SODcmSR& sr) {
    std::string path;
    ASSERT_TRUE(order->GetReportPath(path));
    ASSERT_TRUE(sr.LoadFile(path.c_str(), true));
  };

  CReportDlg* editor = nullptr;
  auto open = [&](int mode, const char* user) {
    editor = OpenEditorAs(mode, user, order);
    ASSERT_NE(editor, nullptr);
  };
  auto pm = [&]() -> CPaintManagerUI& { return *editor->GetPaintManager(); };
  auto type = [&](std::vector<std::pair<const wchar_t*, std::wstring>> values) {
    for (const auto& [name, text] : values) ASSERT_TRUE(UITest::SetText(pm(), name, text.c_str()));
  };
  auto close = [&] {
    const HWND hwnd = editor->GetHWND();
    editor->Close();
    ASSERT_TRUE(WaitClosed(hwnd));
  };
  // A submit closes the editor once the node and the service have the report.
  auto submit = [&](const wchar_t* button) {
    const HWND hwnd = editor->GetHWND();
    ASSERT_TRUE(UITest::Click(pm(), button));
    ASSERT_TRUE(WaitClosed(hwnd));
  };
  std::string verifiedAfter;

  // written: files the road writes: the team's store, and the node when it is sent
  const std::vector<orvanta::test::WrittenReports::Road> roads = {
      {"new, save",
       [&] {
         open(CReportDlg::kWrite, "reporter");
         type({{L"patientNameEdit", L"Li^Na 李娜"},
               {L"modalityEdit", L"CT"},
               {L"findingEdit", L"Nodule 结节."},
               {L"conclusionEdit", L"Follow-up."}});
         ASSERT_TRUE(UITest::Click(pm(), L"saveBtn"));
         close();
         std::string path;
         ASSERT_TRUE(order->GetReportPath(path));
         files.Watch(std::filesystem::path(path).parent_path().parent_path());  // the study's folder
       },
       1, false, true},
      {"emptied fields, save",
       [&] {
         open(CReportDlg::kWrite, "reporter");
         type({{L"modalityEdit", L""}, {L"findingEdit", L""}});
         ASSERT_TRUE(UITest::Click(pm(), L"saveBtn"));
         close();
       },
       1, false, false},
      {"reopen, save again",
       [&] {
         open(CReportDlg::kWrite, "reporter");
         EXPECT_EQ(Text(pm(), L"findingEdit"), L"") << "an emptied field reads back empty";
         type({{L"findingEdit", L"Reopened 再次打开."}});
         ASSERT_TRUE(UITest::Click(pm(), L"saveBtn"));
         ASSERT_TRUE(UITest::Click(pm(), L"reportViewerBtn"));
         EXPECT_FALSE(shell.openedReadOnly) << "a draft is written from the report editor too";
         close();
       },
       1, false, false},
      {"submit",
       [&] {
         open(CReportDlg::kWrite, "reporter");
         submit(L"submitBtn");
         EXPECT_EQ(order->Record().state, "REPORTED");
       },
       2, false, false},
      {"verify refused (no organization), save",
       [&] {
         open(CReportDlg::kVerify, "verifier");
         EXPECT_EQ(Text(pm(), L"verifierEdit"), L"Dr. C") << "the editor shows the prefilled verifier";
         ASSERT_TRUE(UITest::Click(pm(), L"reportViewerBtn"));
         EXPECT_TRUE(shell.openedReadOnly) << "the sent version is only read in the report editor";
         type({{L"conclusionEdit", L"Follow-up in 6 months."}});
         std::wstring box;
         UITest::OnModal(L"CMessageBoxUI", [&box](CWindowWnd* window) {
           CControlUI* text =
               static_cast<WindowImplBase*>(window)->GetPaintManager()->FindControl(L"textText");
           if (text) box = text->GetText().GetData();
           window->Close(IDOK);
         });
         ASSERT_TRUE(UITest::Click(pm(), L"verifyBtn"));
         EXPECT_EQ(box, ui_gettext(L"审核机构未知：请先填写团队的机构名称。"));
         ASSERT_TRUE(UITest::Click(pm(), L"saveBtn"));
         close();
         SODcmSR stored;
         storedReport(stored);
         EXPECT_FALSE(stored.GetDataset()->TagExists(0x0040A073)) << "an unverified file names no verifier";
       },
       1, false, true},
      {"verify with an organization",
       [&] {
         ASSERT_TRUE(PollAs("reporter"));
         TeamRecord team;
         WebError error;
         ASSERT_TRUE(Web_TeamUpdateInstName(LinkManager::Instance().Teams().at(0)->Team().id,
                                            "Reading Centre 阅片中心", &team, &error))
             << error.code;
         open(CReportDlg::kVerify, "verifier");
         submit(L"verifyBtn");
         EXPECT_EQ(order->Record().state, "VERIFIED");
         SODcmSR stored;
         storedReport(stored);
         std::wstring verifier, organization;
         stored.GetVerifyingObserverName(verifier);
         stored.GetVerifyingOrganization(organization);
         EXPECT_EQ(verifier + L" / " + organization, L"Dr. C / Reading Centre 阅片中心");
       },
       2, true, false},
      {"revise, save",
       [&] {
         open(CReportDlg::kRevise, "verifier");
         EXPECT_NE(Text(pm(), L"verifyTimeLabel"), L"");
         type({{L"findingEdit", L"Revised finding 修订."}});
         EXPECT_EQ(Text(pm(), L"verifyTimeLabel"), L"") << "a changed report is verified no more";
         ASSERT_TRUE(UITest::Click(pm(), L"saveBtn"));
         close();
       },
       1, false, true},
      {"reopen the revision, revise",
       [&] {
         open(CReportDlg::kRevise, "verifier");
         EXPECT_EQ(Text(pm(), L"findingEdit"), L"Revised finding 修订.");
         verifiedAfter = SODcmUtil::GetCurrentDcmDate() + SODcmUtil::GetCurrentDcmTime();
         submit(L"reviseBtn");
         EXPECT_EQ(order->Record().state, "REVISED");
         SODcmSR stored;
         storedReport(stored);
         std::wstring at;
         stored.GetVerificationDateTime(at);
         EXPECT_GE(SOUtil::W2UTF8Str(at.c_str()), verifiedAfter) << "the time of this verification";
       },
       2, true, false},
      {"revise, submit",
       [&] {
         open(CReportDlg::kRevise, "verifier");
         type({{L"conclusionEdit", L"Revised again 再次修订."}});
         submit(L"reviseBtn");
       },
       2, true, true},
      {"revise without a change, submit",
       [&] {
         open(CReportDlg::kRevise, "verifier");
         submit(L"reviseBtn");
       },
       2, true, true},
  };
  files.Walk(roads);
  std::cout << files.Table();
}

// A team without an institution names no verifying organization: verifying is refused with the
// reason, and neither the node nor the service hears of it.
TEST_F(ReportEditorTest, VerifyingWithoutAnOrganizationIsRefusedWithTheReason) {
  StartNode();
  institution.clear();
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.97.1");
  ASSERT_TRUE(order);
  order = PollAs("verifier");
  CReportDlg* editor = CReportDlg::Open(CReportDlg::kVerify, order, host, L"CReportDlg");
  ASSERT_NE(editor, nullptr);
  const HWND hwnd = editor->GetHWND();
  std::wstring box;
  UITest::OnModal(L"CMessageBoxUI", [&box](CWindowWnd* window) {
    CControlUI* text = static_cast<WindowImplBase*>(window)->GetPaintManager()->FindControl(L"textText");
    if (text) box = text->GetText().GetData();
    window->Close(IDOK);
  });
  ASSERT_TRUE(UITest::Click(*editor->GetPaintManager(), L"verifyBtn"));
  EXPECT_EQ(box, ui_gettext(L"审核机构未知：请先填写团队的机构名称。"));
  EXPECT_FALSE(editor->Busy());
  EXPECT_FALSE(editor->Document().IsVerified());
  EXPECT_EQ(received.stored.load(), 0);
  EXPECT_NE(order->Record().state, "VERIFIED");
  AnswerSaveBox(L"noBtn");
  editor->Close();
  ASSERT_TRUE(WaitClosed(hwnd));
}

// Verifying under another member's lock is read-only and leaves the lock alone; a failed
// verify keeps the window with the service's text and the verified report stored.
TEST_F(ReportEditorTest, AnotherMembersLockMakesItReadOnlyAndAFailedVerifyKeepsTheWindow) {
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.92.1");
  ASSERT_TRUE(order);
  ASSERT_TRUE(order->Lock());

  // C, the verifier, while B holds the lock.
  order = PollAs("verifier");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->GetLockState(), 2);
  CReportDlg* editor = CReportDlg::Open(CReportDlg::kVerify, order, host, L"CReportDlg");
  ASSERT_NE(editor, nullptr);
  HWND hwnd = editor->GetHWND();
  CPaintManagerUI* pm = editor->GetPaintManager();
  EXPECT_TRUE(editor->ReadOnly());
  EXPECT_TRUE(Visible(*pm, L"lockByOther"));
  EXPECT_EQ(Text(*pm, L"lockerName"), L"Dr. B");
  for (const wchar_t* name : {L"verifyBtn", L"caseLibBtn", L"findingEdit", L"authorEdit", L"patientSexCombo"})
    EXPECT_FALSE(Enabled(*pm, name)) << testing::PrintToString(std::wstring(name));
  g_saveBoxes = 0;
  AnswerSaveBox(L"noBtn");  // the new, unsaved report
  editor->Close();
  ASSERT_TRUE(WaitClosed(hwnd));
  EXPECT_EQ(g_saveBoxes, 1);
  EXPECT_EQ(order->GetLockState(), 2) << "a window that did not take the lock leaves it";

  // B reads the report of the order B has locked: reading leaves the lock too.
  order = PollAs("reporter");
  editor = CReportDlg::Open(CReportDlg::kRead, order, host, L"Report");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->ReadOnly());
  EXPECT_FALSE(Visible(*editor->GetPaintManager(), L"saveBtn"));
  EXPECT_FALSE(Visible(*editor->GetPaintManager(), L"caseLibBtn"));
  hwnd = editor->GetHWND();
  AnswerSaveBox(L"noBtn");
  editor->Close();
  ASSERT_TRUE(WaitClosed(hwnd));
  EXPECT_EQ(order->GetLockState(), 1);
  ASSERT_TRUE(order->UnLock());

  // C again, the order free: the verifier takes the lock; the node is closed, so the verify
  // fails with the upload message, the window stays, and the stored report is verified.
  order = PollAs("verifier");
  editor = CReportDlg::Open(CReportDlg::kVerify, order, host, L"CReportDlg");
  ASSERT_NE(editor, nullptr);
  hwnd = editor->GetHWND();
  pm = editor->GetPaintManager();
  EXPECT_FALSE(editor->ReadOnly());
  EXPECT_EQ(order->GetLockState(), 1);
  UITest::Click(*pm, L"verifyBtn");
  ASSERT_TRUE(WaitUntil([&] {
    UITest::ProcessEvents(5);
    return !editor->Busy();
  }));
  EXPECT_EQ(Text(*pm, L"waitingErrorLabel"), ui_gettext(Gossamy::GetString("20001").c_str()));
  EXPECT_TRUE(WaitUntil([&] {
    UITest::ProcessEvents(5);
    return !Visible(*pm, L"waitingLayout");
  }));
  EXPECT_TRUE(IsWindow(hwnd));
  std::string path;
  ASSERT_TRUE(order->GetReportPath(path));
  SODcmSR stored;
  ASSERT_TRUE(stored.LoadFile(path.c_str(), true));
  EXPECT_TRUE(stored.IsVerified());
  // C has no signed name: the document still names its verifier.
  std::wstring verifiedBy;
  EXPECT_TRUE(stored.GetVerifyingObserverName(verifiedBy));
  EXPECT_EQ(verifiedBy, L"Verifier C");

  // An edit is asked about at close: cancel stays, no closes without storing; the report
  // plug-in gets the stored report, verified, to read.
  UITest::SetText(*pm, L"conclusionEdit", L"Not stored");
  ASSERT_TRUE(editor->Modified());
  AnswerSaveBox(L"noBtn");
  UITest::Click(*pm, L"reportViewerBtn");
  EXPECT_EQ(shell.openedPath, path);
  EXPECT_TRUE(shell.openedReadOnly);
  EXPECT_EQ(shell.activated.back(), SOPLUGIN_SEVRANE);
  g_saveBoxes = 0;
  AnswerSaveBox(L"cancelBtn");
  editor->Close();
  UITest::ProcessEvents(20);
  EXPECT_EQ(g_saveBoxes, 1);
  EXPECT_TRUE(IsWindow(hwnd));
  AnswerSaveBox(L"noBtn");
  editor->Close();
  ASSERT_TRUE(WaitClosed(hwnd));
  EXPECT_EQ(order->GetLockState(), 0);
  ASSERT_TRUE(stored.LoadFile(path.c_str(), true));
  std::wstring conclusion;
  stored.GetConclusion(conclusion);
  EXPECT_EQ(conclusion, L"");
}

namespace {

// An order of no team: the editor opens on it read-only, with every control in place.
class LocalOrder : public OrderObject {
 public:
  LocalOrder() : OrderObject(nullptr) {}
  bool GetReportPath(std::string&) override { return false; }
  void ReceiveReport() override {}
};

class ReportTexts : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    UseRuntimeSkins();
    ui_bindtextdomain("orvanta", (orvanta::test::ProgramFolder() / "locale").c_str());
    ui_textdomain("orvanta");
    ui_setlocal(0, GetParam());
  }
  void TearDown() override { ui_setlocal(0, "en_US"); }
};

}  // namespace

TEST_P(ReportTexts, FitTheirControls) {
  HWND host = MakeHostWindow(900, 700);
  CSRContentWnd panel;
  ASSERT_TRUE(panel.Create(host, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  panel.GetPaintManager()->UpdateLayout();
  EXPECT_EQ(shelltest::OverflowingTexts(*panel.GetPaintManager()), std::vector<std::string>{});
  DestroyWindow(panel.GetHWND());

  CReportDlg* editor = CReportDlg::Open(CReportDlg::kWrite, std::make_shared<LocalOrder>(), host, L"CReportDlg");
  ASSERT_NE(editor, nullptr);
  CPaintManagerUI& pm = *editor->GetPaintManager();
  for (const wchar_t* shown : {L"lockByNone", L"lockByMe", L"lockByOther"}) {
    for (const wchar_t* name : {L"lockByNone", L"lockByMe", L"lockByOther"}) pm.FindControl(name)->SetVisible(name == shown);
    pm.UpdateLayout();
    EXPECT_EQ(shelltest::OverflowingTexts(pm), std::vector<std::string>{}) << testing::PrintToString(std::wstring(shown));
  }
  for (const wchar_t* name : {L"verifyBtn", L"reviseBtn"}) {
    pm.FindControl(name)->SetVisible(true);
    pm.UpdateLayout();
    EXPECT_EQ(shelltest::OverflowingTexts(pm), std::vector<std::string>{}) << testing::PrintToString(std::wstring(name));
  }
  DestroyWindow(editor->GetHWND());
  UITest::ProcessEvents(0);
  DestroyWindow(host);
}

INSTANTIATE_TEST_SUITE_P(Languages, ReportTexts, testing::Values("zh_CN", "zh_TW", "en_US"));

// The team row's buttons open the editor: writing locks the order for a member who may edit;
// one who may not gets the message and no editor.
TEST_F(ReportEditorTest, RowButtonsOpenTheEditorOnlyForAPermittedWriter) {
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.93.1");
  ASSERT_TRUE(order);
  // The images count as downloaded for this test only (the store is the process's).
  order->Store()->SetValue("HasDownload", "true");
  order->RefreshAnswers();  // as the end of a download does
  struct Restore {
    IKelvast* store;
    ~Restore() { store->SetValue("HasDownload", ""); }
  } restore{order->Store()};
  CSRContentWnd window;  // any skinned window hosts the row's controls
  ASSERT_TRUE(window.Create(host, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  auto click = [](OrderUI& row, int button) {
    auto* cells = static_cast<CContainerUI*>(static_cast<CContainerUI*>(row.Root())->GetItemAt(0));
    CControlUI* control = static_cast<CContainerUI*>(cells->GetItemAt(13))->GetItemAt(button);
    TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = control;
    control->OnNotify(&msg);
  };
  std::vector<std::wstring> boxes;
  auto answerBox = [&boxes] {
    UITest::OnModal(L"CMessageBoxUI", [&boxes](CWindowWnd* box) {
      CControlUI* text = static_cast<WindowImplBase*>(box)->GetPaintManager()->FindControl(L"textText");
      boxes.push_back(text ? text->GetText().str() : L"");
      box->Close(IDOK);
    });
  };

  {
    TeamOrderUI row(window.GetPaintManager(), window.GetHWND());
    ASSERT_NE(row.Root(), nullptr);
    window.AttributePanel()->Add(row.Root());  // the window owns the row's controls
    ASSERT_TRUE(row.SetOrder(order));
    EXPECT_EQ(row.DisplayState(), 4) << "the write button shows";
    click(row, 2);
    const HWND editor = FindWindowW(L"CReportDlg", nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(order->GetLockState(), 1);
    click(row, 3);  // continue: only in its own state
    click(row, 4);  // verify: likewise
    EXPECT_EQ(CReportDlg::Open(CReportDlg::kWrite, order, host, L"CReportDlg")->GetHWND(), editor);
    AnswerSaveBox(L"noBtn");
    PostMessageW(editor, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitClosed(editor));
    EXPECT_EQ(order->GetLockState(), 0);
    window.AttributePanel()->Remove(row.Root());
  }

  order = PollAs("verifier");
  ASSERT_TRUE(order);
  TeamOrderUI row(window.GetPaintManager(), window.GetHWND());
  ASSERT_NE(row.Root(), nullptr);
  window.AttributePanel()->Add(row.Root());
  ASSERT_TRUE(row.SetOrder(order));
  answerBox();
  click(row, 2);
  EXPECT_EQ(boxes, std::vector<std::wstring>{ui_gettext(L"You don't have edit permission!")});
  EXPECT_EQ(FindWindowW(L"CReportDlg", nullptr), nullptr);
  EXPECT_EQ(order->GetLockState(), 0);
  DestroyWindow(window.GetHWND());
}

// A team download that fails (the node is not there) leaves the row's button offering it
// again, and the button says why.
TEST_F(ReportEditorTest, AFailedDownloadSaysWhyOnTheRowsButton) {
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.93.9");
  ASSERT_TRUE(order);
  CSRContentWnd window;
  ASSERT_TRUE(window.Create(host, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  RemoteUI::Invoker().Create(window.GetHWND());  // the order's news reach the row through it
  TeamOrderUI row(window.GetPaintManager(), window.GetHWND());
  ASSERT_NE(row.Root(), nullptr);
  window.AttributePanel()->Add(row.Root());
  ASSERT_TRUE(row.SetOrder(order));
  ASSERT_EQ(row.DisplayState(), 2);
  auto* cells = static_cast<CContainerUI*>(static_cast<CContainerUI*>(row.Root())->GetItemAt(0));
  CControlUI* download = static_cast<CContainerUI*>(cells->GetItemAt(13))->GetItemAt(0);
  EXPECT_EQ(std::wstring(download->GetText().GetData()), L"Download");
  EXPECT_TRUE(download->GetToolTip().IsEmpty());

  ASSERT_TRUE(order->DownloadImages(false));
  // The download's end reaches the row in more than one step: its problem, then its state.
  ASSERT_TRUE(WaitUntil([&] {
    UITest::ProcessEvents(5);
    return std::wstring(download->GetText().GetData()) == L"Retry" && download->IsVisible();
  }));
  EXPECT_EQ(std::wstring(download->GetToolTip().GetData()),
            L"The node listed no image of this study, or could not be reached.");
  RemoteUI::Invoker().Release();
  DestroyWindow(window.GetHWND());
}

// A download that brought only part of the study says on the row's button how many images the
// station has of how many the node holds.
TEST_F(ReportEditorTest, APartialDownloadSaysItsCountOnTheRowsButton) {
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.93.12");
  ASSERT_TRUE(order);
  CSRContentWnd window;
  ASSERT_TRUE(window.Create(host, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  RemoteUI::Invoker().Create(window.GetHWND());
  TeamOrderUI row(window.GetPaintManager(), window.GetHWND());
  ASSERT_NE(row.Root(), nullptr);
  window.AttributePanel()->Add(row.Root());
  ASSERT_TRUE(row.SetOrder(order));
  auto* cells = static_cast<CContainerUI*>(static_cast<CContainerUI*>(row.Root())->GetItemAt(0));
  CControlUI* download = static_cast<CContainerUI*>(cells->GetItemAt(13))->GetItemAt(0);

  // A download as the network store reports it: four of the node's ten images were here, five
  // more came, one did not.
  DCMDownload item;
  item.key = order->Record().study.transferKey;
  order->OnDownloadStarted(&item);
  const DCMProgress progress{9, 10};
  order->OnDownloadProgress(&item, &progress);
  DCMFinish finish;
  finish.done = 4;
  finish.total = 10;
  order->OnDownloadFinished(&item, &finish);
  const std::wstring reason =
      std::wstring(ui_gettext(L"Some images could not be fetched from the node.")) + L" (9/10)";
  EXPECT_TRUE(WaitUntil(
      [&] {
        UITest::ProcessEvents(5);
        return std::wstring(download->GetText().GetData()) == L"Retry" &&
               std::wstring(download->GetToolTip().GetData()) == reason;
      }))
      << testing::PrintToString(std::wstring(download->GetToolTip().GetData()));
  RemoteUI::Invoker().Release();
  DestroyWindow(window.GetHWND());
}

// A node that keeps what it is sent and takes every commitment request, but sends its answers
// elsewhere (to another station it knows under this station's AE title): the team's download
// and the client's upload fail, each row offers its transfer again and says why, and the user
// reads it by resting the pointer on the row or on its button.
TEST_F(ReportEditorTest, AnUnansweredCommitmentSaysWhyWhenThePointerRestsOnTheRow) {
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.93.10");
  ASSERT_TRUE(order);
  // It outlives the test's node, which the fixture stops after the test.
  static struct AnswersElsewhere : ISODcmSCPCallback {
    bool OnStore(SODcmAssociationParams&, SODcmFile*) override { return true; }
    bool OnCommit(SODcmAssociationParams&, const std::vector<SODcmReferencedSOP>& refs,
                  SODcmCommitResult& result) override {
      result.success = refs;
      return true;
    }
    bool OnCommitAnswer(SODcmAssociationParams&, const SODcmCommitResult&) override { return true; }
  } elsewhere;
  const int nodePort = orvanta::test::FreeLoopbackPort();
  ASSERT_TRUE(node.InitSCP("PACS", nodePort));
  node.SetCallback(&elsewhere);
  nodeThread = std::thread([this] { node.StartSCP(); });
  ASSERT_TRUE(WaitUntil([this] { return node.IsRunning(); }));
  auto toNode = [nodePort](DiagnosticRecord record) {
    record.study.aeTitle = "PACS";
    record.study.port = uint16_t(nodePort);
    return record;
  };
  order->Update(toNode(order->Record()), false);
  const int listenerPort = orvanta::test::FreeLoopbackPort();
  ASSERT_TRUE(SOCommitSCU::StartStationListener("READER2", listenerPort));
  const std::wstring reason = L"No storage-commitment answer from PACS (127.0.0.1:" +
                              std::to_wstring(nodePort) +
                              L") within 10 s: does the node know this station as READER2 at port " +
                              std::to_wstring(listenerPort) + L"?";

  CSRContentWnd window;
  ASSERT_TRUE(window.Create(nullptr, L"CSRContentWnd", 0x00CF0000, 0, 0, 0, 0, 0));
  ShowWindow(window.GetHWND(), SW_SHOW);
  ::MoveWindow(window.GetHWND(), 0, 0, 1400, 900, TRUE);
  RemoteUI::Invoker().Create(window.GetHWND());
  auto cellsOf = [](OrderUI& row) {
    return static_cast<CContainerUI*>(static_cast<CContainerUI*>(row.Root())->GetItemAt(0));
  };
  auto centre = [](CControlUI* control) {
    const RECT rc = control->GetPos();
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  };
  // The pointer rests on each spot (a cell of the row, the row's button): the reason shows each time.
  auto readReason = [&](std::vector<CControlUI*> spots) {
    UITest::ProcessEvents(50);
    for (CControlUI* spot : spots) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(spot->GetText().GetData())));
      QToolTip::hideText();
      ASSERT_TRUE(UITest::MoveWindowPointer(window.GetHWND(), centre(spot)));
      EXPECT_TRUE(WaitUntil([&] {
        UITest::ProcessEvents(20);
        return QToolTip::isVisible() && QToolTip::text().toStdWString() == reason;
      })) << QToolTip::text().toStdString();
      ASSERT_TRUE(UITest::MoveWindowPointer(window.GetHWND(), POINT{5, 5}));
    }
  };

  {
    SCOPED_TRACE("the team's download");
    TeamOrderUI row(window.GetPaintManager(), window.GetHWND());
    ASSERT_NE(row.Root(), nullptr);
    window.AttributePanel()->Add(row.Root());
    ASSERT_TRUE(row.SetOrder(order));
    CControlUI* download = static_cast<CContainerUI*>(cellsOf(row)->GetItemAt(13))->GetItemAt(0);
    ASSERT_TRUE(UITest::Click(download));
    ASSERT_TRUE(WaitUntil([&] {
      UITest::ProcessEvents(5);
      return std::wstring(download->GetText().GetData()) == L"Retry";
    }));
    readReason({cellsOf(row)->GetItemAt(2), download});
    window.AttributePanel()->Remove(row.Root());
  }
  {
    SCOPED_TRACE("the client's upload");
    Login("client");
    const std::string studyUID = "1.2.826.0.1.3680043.2.1125.93.11";
    StoreLocalStudy(studyUID);
    DiagnosticCreateRequest request;
    request.teamId = order->Record().team.id;
    request.patientID = "P1";
    request.patientName = "Li^Na";
    request.studyUID = studyUID;
    request.seriesUIDs = {studyUID + ".1"};
    DiagnosticRecord created;
    WebError error;
    ASSERT_TRUE(Web_DiagnosticCreate(&request, &created, &error)) << error.code;
    auto client = std::make_shared<ClientOrder>(Gossamy::LocalDB());
    client->Update(toNode(created), false);
    ClientOrderUI row(window.GetPaintManager(), window.GetHWND());
    ASSERT_NE(row.Root(), nullptr);
    window.AttributePanel()->Add(row.Root());
    ASSERT_TRUE(row.SetOrder(client));
    CControlUI* upload = static_cast<CContainerUI*>(cellsOf(row)->GetItemAt(10))->GetItemAt(0);
    ASSERT_TRUE(upload->IsVisible());
    EXPECT_TRUE(upload->GetToolTip().IsEmpty());
    ASSERT_TRUE(UITest::Click(upload));
    ASSERT_TRUE(WaitUntil([&] {
      UITest::ProcessEvents(5);
      return client->UploadFailed() && row.DisplayState() == 2 && upload->IsVisible();
    }));
    readReason({cellsOf(row)->GetItemAt(2), upload});

    // The order as sent before (the team has it) and its images sent again from the row's menu:
    // the failed upload again shows on the row, with its reason.
    DiagnosticRecord sent = client->Record();
    sent.state = "WAITING";
    sent.study.transferStatus = "COMPLETED";
    client->Update(sent, true);
    UITest::PopupMenus menus(L"Reupload Images");
    ASSERT_TRUE(UITest::Click(static_cast<CContainerUI*>(cellsOf(row)->GetItemAt(11))->GetItemAt(1)));
    ASSERT_TRUE(WaitUntil([&] {
      UITest::ProcessEvents(5);
      return menus.Picked() == 1 && row.DisplayState() == 1;
    }));
    ASSERT_TRUE(WaitUntil([&] {
      UITest::ProcessEvents(5);
      return row.DisplayState() != 1;
    }));
    EXPECT_TRUE(client->UploadFailed());
    readReason({cellsOf(row)->GetItemAt(2)});
    window.AttributePanel()->Remove(row.Root());
  }
  SOCommitSCU::StopStationListener();
  RemoteUI::Invoker().Release();
  DestroyWindow(window.GetHWND());
}
