/*
 * Drives the report window the way a user does, with clicks, typed keys, wheel turns and modal
 * dialogs answered by registered callbacks, and checks what reaches the open report, its tab, the
 * side panel and the local store. Each test calls Open() before touching the window and OpenNew()
 * to get a new report. OpenedReport and ReportPage extend ReportWindowTest with a report already
 * open, caching its side-panel name control or its page fields. Files written to the store are
 * read back with SODcmSR and run through the dciodvfy validator, whose log lines containing
 * "Error" mark a file as invalid.
 */
#include <sys/stat.h>

#include "IKelvast.h"
#include "ReportSettings.h"
#include "ReportTags.h"
#include "ReportWindowTestUtil.h"
#include "SOReportWindow.h"
#include "SOWinQt.h"
#include "StoreUtil.h"
#include "TestSupport.h"
#include "WrittenReports.h"

#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <fstream>
#include <iostream>
#include <sstream>

using namespace DuiLib;
using namespace reportwnd;

namespace {

// Tags passed to ISOReport::GetValue and SetValue for the fields most tests read or write.
constexpr DWORD kName = ReportTag::PatientName;
constexpr DWORD kFinding = ReportTag::Finding;
constexpr DWORD kConclusion = ReportTag::Conclusion;
// Looked up with TagExists on a copied report's dataset, to show that the copy carries no
// verifying observer sequence.
constexpr unsigned long kVerifyingObserverSequence = 0x0040A073;

// Makes a 64x48 bitmap of one colour, so a picture can be recognised by its pixels after it passes
// through the window. The caller owns the HBITMAP and frees it with DeleteObject.
HBITMAP Solid(QRgb colour) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(colour);
  return SOWin::BitmapFromImage(image);
}

// dciodvfy's errors about a file, one a line; empty for a valid file.
std::string DicomErrors(const std::string& path, const fs::path& scratch) {
  // The validator's stdout and stderr both go to one log in the scratch folder, which is
  // overwritten on each call.
  const fs::path log = scratch / "dciodvfy.txt";
  orvanta::test::RunCommand("dciodvfy '" + path + "' > '" + log.string() + "' 2>&1");
  std::string errors, line;
  // Only lines containing "Error" are kept, so warnings do not fail a test. For example, a log of
  // one warning line and one error line yields just the error line followed by a newline.
  std::istringstream lines(orvanta::test::FileBytes(log));
  while (std::getline(lines, line))
    if (line.find("Error") != std::string::npos) errors += line + "\n";
  return errors;
}

// The text box open over a field of the window, null when none is.
QWidget* OpenEditor(HWND window) {
  // Searches every descendant widget of the window's Qt widget, at any depth, and returns the
  // first visible single-line or multi-line text editor. Hidden editors do not count as open.
  for (QWidget* child : SOWin::WidgetOf(window)->findChildren<QWidget*>())
    if (child->isVisible() && (qobject_cast<QLineEdit*>(child) || qobject_cast<QPlainTextEdit*>(child)))
      return child;
  return nullptr;
}

// Returns an empty vector when LocalDB() gives null, which the tests then read as nothing having
// been saved.
std::vector<InstanceRecord> StoredInstances() {
  std::vector<InstanceRecord> rows;
  if (IKelvast* store = Gossamy::LocalDB()) store->GetAllInstanceRecords(rows);
  return rows;
}

}  // namespace

// The tab header is hidden until a report opens. The new tab is titled with the report's patient
// name followed by '*', the unsaved mark.
TEST_F(ReportWindowTest, AnOpenedReportGetsATabNamedAfterItsPatientAndMarkedUnsaved) {
  Open();
  EXPECT_FALSE(Find(L"reportTabHeader")->IsVisible());
  ISOReport* report = OpenNew();
  // OpenNew returns null when its sample files are absent, and the test is then skipped rather
  // than failed.
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  EXPECT_TRUE(Find(L"reportTabHeader")->IsVisible());
  std::wstring name;
  report->GetValue(kName, name);
  EXPECT_EQ(TabTitle(0), name + L"*");
}

// A new report open in the window, the side panel shown.
class OpenedReport : public ReportWindowTest {
 protected:
  void SetUp() override {
    ReportWindowTest::SetUp();
    // After a fatal failure in the base setup there is nothing to open, so the rest of the setup
    // is not run.
    if (HasFatalFailure()) return;
    Open();
    report = OpenNew();
    if (!report) GTEST_SKIP() << "pydicom test files missing";
    // The side panel's controls are edited only in edit mode. SideControl then finds the panel
    // control for tag 0010,0010 and names it sideNameEdit, so UITest::SetText can reach it by that
    // name.
    ASSERT_TRUE(UITest::Click(PM(), L"editModeOpt"));
    sideName = SideControl(PM(), L"0010,0010", L"sideNameEdit");
    ASSERT_NE(sideName, nullptr);
  }
  // Reads the side-panel name control's current text, to compare it with the report's value.
  std::wstring SideName() { return sideName->GetText().GetData(); }

  ISOReport* report = nullptr;
  CControlUI* sideName = nullptr;
};

// Typing in the side panel writes the report; the typed control keeps what was typed, and once
// the typing is done the panel follows the page again.
TEST_F(OpenedReport, TypingInTheSidePanelWritesTheReportAndNamesItsTabWithoutEcho) {
  // The panel must be shown and enabled before typing; otherwise SetText below would have nothing
  // to write into.
  EXPECT_TRUE(Find(L"sidePanel")->IsVisible());
  EXPECT_TRUE(sideName->IsEnabled());
  ASSERT_TRUE(UITest::SetText(PM(), L"sideNameEdit", L"Li Lei 李雷"));
  std::wstring name;
  report->GetValue(kName, name);
  // The typed text reaches the report, stays unchanged in the control, and puts the name plus '*'
  // on the tab.
  EXPECT_EQ(name, L"Li Lei 李雷");
  EXPECT_EQ(SideName(), L"Li Lei 李雷");
  EXPECT_EQ(TabTitle(0), L"Li Lei 李雷*");
  // A value set on the report itself, not through the panel, must be reflected back into the panel
  // control.
  report->SetValue(kName, L"Han Meimei 韩梅梅");
  EXPECT_EQ(SideName(), L"Han Meimei 韩梅梅");
}

TEST_F(OpenedReport, AChangeMadeOnThePageShowsInTheSidePanel) {
  // The finding, set on the report, shows in the side-panel control for tag 0721,1001 without any
  // typing.
  report->SetValue(kFinding, L"No nodules. 未见结节。");
  EXPECT_EQ(std::wstring(SideControl(PM(), L"0721,1001")->GetText().GetData()), L"No nodules. 未见结节。");
}

// Not a report, or nothing: refused, no tab.
TEST_F(OpenedReport, WhatIsNoReportOpensNoTab) {
  // An SR object holding only an image modality and a UID, used as the thing to refuse.
  SODcmSR image;
  image.GetDataset()->SetString(ReportTag::Modality, "CT");
  image.GetDataset()->SetString(ReportTag::SopInstanceUid, "1.2.3.4.5");
  SROpenRequest refused;
  refused.sr = &image;
  // The CT object is refused, then a request whose sr is null, then a null request; the same
  // request sent under a string command name also returns false.
  EXPECT_FALSE(window_->OnCommand(SOCMD_OPEN_SR_FILEG, &refused));
  refused.sr = nullptr;
  EXPECT_FALSE(window_->OnCommand(SOCMD_OPEN_SR_FILEG, &refused));
  EXPECT_FALSE(window_->OnCommand(SOCMD_OPEN_SR_FILEG, nullptr));
  EXPECT_FALSE(window_->OnCommand("open_sr_fileg", &refused));
  // Only the report opened in SetUp is still open.
  EXPECT_EQ(window_->GetWendrel()->GetReportCount(), 1);
}

// Closing the last tab (discarding its changes) hides the header and empties the side panel.
TEST_F(OpenedReport, ClosingTheLastTabHidesTheHeaderAndEmptiesTheSidePanel) {
  // Typing marks the report modified, so closing asks whether to save; AnswerBox answers that box
  // with IDCANCEL, which here discards the changes.
  ASSERT_TRUE(UITest::SetText(PM(), L"sideNameEdit", L"Li Lei 李雷"));
  AnswerBox(nullptr, IDCANCEL);
  auto* header = dynamic_cast<CContainerUI*>(Find(L"reportTabHeader"));
  ASSERT_TRUE(UITest::Click(PM(), L"reportTabCloseBtn"));
  EXPECT_EQ(window_->GetWendrel()->GetReportCount(), 0);
  EXPECT_EQ(header->GetCount(), 0);
  EXPECT_FALSE(header->IsVisible());
  EXPECT_FALSE(sideName->IsEnabled());
  EXPECT_TRUE(SideName().empty());
  // Nothing was saved, so the store holds no rows.
  EXPECT_TRUE(StoredInstances().empty());
}

TEST_F(ReportWindowTest, CompleteThenVerifySavesIntoTheStoreAsOneValidDocument) {
  // An institution is named so that verification is not refused; the test further down shows the
  // refusal when it is empty.
  ReportSettings::SetInstitutionName(L"Radiology 放射科");
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  // A new report can be completed but not yet verified.
  EXPECT_TRUE(Find(L"completeBtn")->IsEnabled());
  EXPECT_FALSE(Find(L"verifyBtn")->IsEnabled());

  // An empty author is refused with a message, the dialog staying open; then a name completes.
  std::wstring box;
  // The dialog's actions are registered first, because the click that opens the modal dialog
  // returns only after the dialog closes.
  InModal(L"SOCompleteDlg", [&](WindowImplBase& dialog) {
    CPaintManagerUI& pm = *dialog.GetPaintManager();
    UITest::SetText(pm, L"authorEdit", L"");
    // AnswerBox records the text of the message box raised by the empty author, so it can be
    // checked after the dialog closes.
    AnswerBox(&box);
    UITest::Click(pm, L"confirmBtn");
    // After the refused confirm the dialog must still exist, so the user can type an author.
    EXPECT_TRUE(IsWindow(dialog.GetHWND()));
    UITest::SetText(pm, L"authorEdit", L"Wang Wei 王伟");
    UITest::Click(pm, L"confirmBtn");
  });
  ASSERT_TRUE(UITest::Click(PM(), L"completeBtn"));
  // The recorded message is the one for an empty author.
  EXPECT_EQ(box, L"报告作者不能为空！");
  EXPECT_TRUE(report->IsCompleted());
  EXPECT_FALSE(report->IsModified());  // saved at once
  EXPECT_FALSE(Find(L"completeBtn")->IsEnabled());
  // Completion enables verification and disables completing again.
  EXPECT_TRUE(Find(L"verifyBtn")->IsEnabled());

  InModal(L"SOVerifyDlg", [&](WindowImplBase& dialog) {
    UITest::SetText(*dialog.GetPaintManager(), L"verifyingObserverNameEdit", L"Zhao Min 赵敏");
    UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
  });
  ASSERT_TRUE(UITest::Click(PM(), L"verifyBtn"));
  EXPECT_TRUE(report->IsVerified());
  EXPECT_FALSE(Find(L"verifyBtn")->IsEnabled());
  // The page shows when it was verified, as a date and a time.
  std::function<CControlUI*(CControlUI*)> verifiedOn = [&](CControlUI* c) -> CControlUI* {
    if (std::wstring(c->GetUserData()) == L"0040,A030") return c;
    auto* container = dynamic_cast<CContainerUI*>(c);
    for (int i = 0; container && i < container->GetCount(); ++i)
      if (CControlUI* found = verifiedOn(container->GetItemAt(i))) return found;
    return nullptr;
  };
  auto* page = dynamic_cast<wendrel::SOReportWindow*>(report);
  ASSERT_NE(page, nullptr);
  CControlUI* stamp = verifiedOn(page->GetPaintManager()->FindControl(L"pagePanel"));
  ASSERT_NE(stamp, nullptr);
  std::wstring when;
  report->GetValue(ReportTag::VerificationDateTime, when);
  // The stored value must hold at least 14 digits; characters 0-3, 4-5 and 6-7 are shown joined by
  // '-', then a space, then characters 8-9, 10-11 and 12-13 joined by ':'.
  ASSERT_GE(when.size(), 14u);
  EXPECT_EQ(std::wstring(stamp->GetText().GetData()),
            when.substr(0, 4) + L"-" + when.substr(4, 2) + L"-" + when.substr(6, 2) + L" " +
                when.substr(8, 2) + L":" + when.substr(10, 2) + L":" + when.substr(12, 2));
  // A verified report's side panel no longer lets the name be edited.
  EXPECT_FALSE(SideControl(PM(), L"0010,0010")->IsEnabled());

  // Two saves, one row; the stored file reads back completed and verified, and is valid.
  const std::vector<InstanceRecord> rows = StoredInstances();
  // Completing and verifying each saved the report, yet the store holds a single row for it.
  ASSERT_EQ(rows.size(), 1u);
  SODcmSR back;
  ASSERT_TRUE(back.LoadFile(rows[0].storePath.c_str()));
  EXPECT_TRUE(back.IsCompleted());
  EXPECT_TRUE(back.IsVerified());
  std::wstring author, verifier;
  back.GetAuthorObserverName(author);
  back.GetVerifyingObserverName(verifier);
  EXPECT_EQ(author, L"Wang Wei 王伟");
  EXPECT_EQ(verifier, L"Zhao Min 赵敏");
  // Any "Error" in the validator's log fails the test, and the whole log is printed with the
  // failure.
  const fs::path log = root_ / "dciodvfy.txt";
  orvanta::test::RunCommand("dciodvfy '" + rows[0].storePath + "' > '" + log.string() + "' 2>&1");
  EXPECT_EQ(orvanta::test::FileBytes(log).find("Error"), std::string::npos) << orvanta::test::FileBytes(log);
}

// Every road that writes a report here (save a new one, complete, verify, copy the verified one
// and save the copy, complete and verify the copy) gives a file in which dciodvfy finds no error,
// whatever was typed: Latin and Chinese text, long texts, a body part too long for a code, empty
// fields. The copy is a draft: it names no verifier and no verification time.
TEST_F(ReportWindowTest, EveryRoadWritesAValidReportWhateverWasTyped) {
  ReportSettings::SetInstitutionName(L"Radiology 放射科");
  // 40 characters, a space, five Chinese characters, a space and 200 more characters: 247 in all,
  // mixing Latin and Chinese.
  const std::wstring longText = std::wstring(40, L'x') + L" 很长的所见 " + std::wstring(200, L'y');
  const struct {
    const char* label;
    std::wstring name, bodyPart, finding, conclusion;
  } cases[] = {{"latin", L"Li Lei", L"chest", L"No nodules.", L"Normal."},
               {"chinese", L"李雷", L"胸部", L"未见结节。", L"正常。"},
               {"long", L"Li^Lei", L"ABDOMEN AND PELVIS WITH CONTRAST", longText, longText},
               {"empty", L"", L"", L"", L""}};
  Open();
  // Edit mode is chosen once, before the loop; each case then opens its own new report.
  ASSERT_TRUE(UITest::Click(PM(), L"editModeOpt"));
  for (const auto& c : cases) {
    // Failures inside the loop are labelled with the case's label.
    SCOPED_TRACE(c.label);
    // Earlier cases' files stay in the store, so each report's file is found by its SOP Instance
    // UID rather than by row count.
    ISOReport* report = OpenNew();
    if (!report) GTEST_SKIP() << "pydicom test files missing";
    const struct {
      const wchar_t* tag;
      const wchar_t* name;
      const std::wstring& text;
    } fields[] = {{L"0010,0010", L"sideName", c.name},
                  {L"0018,0015", L"sideBodyPart", c.bodyPart},
                  {L"0721,1001", L"sideFinding", c.finding},
                  {L"0721,1002", L"sideConclusion", c.conclusion}};
    for (const auto& f : fields) {
      // SideControl must find the panel control for the tag and name it, so that SetText can type
      // into it by that name.
      ASSERT_NE(SideControl(PM(), f.tag, f.name), nullptr);
      ASSERT_TRUE(UITest::SetText(PM(), f.name, f.text.c_str()));
    }
    // Looks up the active report's current SOP Instance UID in the store and validates that row's
    // file. An absent row fails with the road's label. The active report is read afresh each time,
    // because the copy becomes the active one.
    auto checkFile = [&](const char* road) {
      ISOReport* active = window_->GetWendrel()->GetActiveReport();
      std::string uid;
      active->GetSR()->GetDataset()->GetString(ReportTag::SopInstanceUid, uid);
      std::string path;
      for (const InstanceRecord& row : StoredInstances())
        if (row.sopInstanceUID == uid) path = row.storePath;
      ASSERT_FALSE(path.empty()) << road;
      EXPECT_EQ(DicomErrors(path, root_), "") << road;
    };
    // Answers the save's message box without recording its text.
    AnswerBox(nullptr);
    ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
    checkFile("new");
    // Completes, then verifies, the active report, validating its file after each step. It is
    // reused for the copy, so it works on whatever report is active.
    auto completeAndVerify = [&](const char* road) {
      InModal(L"SOCompleteDlg", [](WindowImplBase& dialog) {
        UITest::SetText(*dialog.GetPaintManager(), L"authorEdit", L"Wang Wei 王伟");
        UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
      });
      ASSERT_TRUE(UITest::Click(PM(), L"completeBtn"));
      checkFile(road);
      InModal(L"SOVerifyDlg", [](WindowImplBase& dialog) {
        UITest::SetText(*dialog.GetPaintManager(), L"verifyingObserverNameEdit", L"Zhao Min 赵敏");
        UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
      });
      ASSERT_TRUE(UITest::Click(PM(), L"verifyBtn"));
      ASSERT_TRUE(window_->GetWendrel()->GetActiveReport()->IsVerified()) << road;
      checkFile(road);
    };
    completeAndVerify("complete, verify");

    // Copying opens a different report as the active one: a draft, neither completed nor verified.
    ASSERT_TRUE(UITest::Click(PM(), L"copyBtn"));
    ISOReport* copy = window_->GetWendrel()->GetActiveReport();
    ASSERT_NE(copy, report);
    EXPECT_FALSE(copy->IsVerified());
    EXPECT_FALSE(copy->IsCompleted());
    std::wstring verifier, verifiedOn;
    copy->GetValue(ReportTag::VerifyingObserverName, verifier);
    copy->GetValue(ReportTag::VerificationDateTime, verifiedOn);
    // The two values are joined so that one comparison checks both are empty.
    EXPECT_EQ(verifier + verifiedOn, L"");
    // The verifying observer sequence itself is gone from the copy, not just its name and time.
    EXPECT_FALSE(copy->GetSR()->GetDataset()->TagExists(kVerifyingObserverSequence));
    std::wstring finding;
    copy->GetValue(kFinding, finding);
    // The finding is carried over into the copy.
    EXPECT_EQ(finding, c.finding);
    AnswerBox(nullptr);
    ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
    checkFile("copy");
    // The copy can itself be completed and verified, and its files must validate as well.
    completeAndVerify("revise");
  }
}

TEST_F(ReportWindowTest, AFailedSaveKeepsTheChangesMarkedAndSaysSo) {
  Open();
  // Saving writes back to the report's own file, here one that cannot be written.
  ISOReport* report = OpenNew(false, (root_ / "missing" / "report.dcm").string());
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  std::wstring box;
  AnswerBox(&box);
  ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
  // The recorded message is the save-failed one.
  EXPECT_EQ(box, L"报告保存失败！");
  EXPECT_TRUE(report->IsModified());
  // The tab keeps its '*' because the report is still modified.
  EXPECT_EQ(TabTitle(0).back(), L'*');

  // Confirming "save" on close when the save fails keeps the tab open.
  std::wstring failure;
  // The close question is answered IDOK, meaning save. The callback then arms AnswerBox again to
  // record the failure message shown by the save that follows.
  AnswerBox(nullptr, IDOK, [&] { AnswerBox(&failure); });
  ASSERT_TRUE(UITest::Click(PM(), L"reportTabCloseBtn"));
  EXPECT_EQ(failure, L"报告保存失败！");
  // The failed save keeps the tab open.
  EXPECT_EQ(window_->GetWendrel()->GetReportCount(), 1);

  // Once the folder exists the same button saves to that file.
  fs::create_directories(root_ / "missing");
  AnswerBox(&box);
  ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
  EXPECT_EQ(box, L"报告保存成功！");
  // The successful save clears the modified flag and writes to that path.
  EXPECT_FALSE(report->IsModified());
  EXPECT_TRUE(fs::exists(root_ / "missing" / "report.dcm"));
  // Saving to the report's own path leaves the store without rows.
  EXPECT_TRUE(StoredInstances().empty());
}

TEST_F(ReportWindowTest, AReadOnlyReportStaysReadOnlyInThePageAndTheSidePanel) {
  Open();
  // OpenNew(true) opens the report read-only, so the side panel's name control is disabled.
  ISOReport* readOnly = OpenNew(true);
  if (!readOnly) GTEST_SKIP() << "pydicom test files missing";
  EXPECT_FALSE(SideControl(PM(), L"0010,0010")->IsEnabled());
  ISOReport* editable = OpenNew(false);
  ASSERT_NE(editable, nullptr);
  // A second, editable report makes the panel editable, since the panel follows the active report.
  EXPECT_TRUE(SideControl(PM(), L"0010,0010")->IsEnabled());
  // Switching back to the read-only report disables the panel again.
  window_->GetWendrel()->ActivateReport(readOnly);
  EXPECT_FALSE(SideControl(PM(), L"0010,0010")->IsEnabled());
  EXPECT_TRUE(Find(L"completeBtn")->IsEnabled());  // still the workflow's to decide
}

TEST_F(ReportWindowTest, TheStoredTemplateIsMatchedByPathElseTheFirstBecomesTheDefault) {
  const auto& list = templates_->GetTemplates();
  ASSERT_GE(list.size(), 2u);
  struct {
    std::wstring stored;
    int selected;
  } cases[] = {{list[1].path, 1}, {list[1].path + L"x", 0}, {L"", 0}};
  for (const auto& c : cases) {
    ReportSettings::SetDefaultReportTemplate(c.stored);
    Open();
    auto* combo = dynamic_cast<CComboUI*>(Find(L"templateCombo"));
    EXPECT_EQ(combo->GetCurSel(), c.selected);
    // The chosen template is written back as the stored default, so after a mismatch the setting
    // becomes the first template's path.
    EXPECT_EQ(ReportSettings::DefaultReportTemplate(), list[size_t(c.selected)].path);
    // Items read as the template name followed by its page size in parentheses; a template "Basic"
    // of page size "A4" would read "Basic (A4)".
    EXPECT_EQ(std::wstring(combo->GetItemAt(0)->GetText().GetData()),
              list[0].templateName + L" (" + list[0].pageSize + L")");
    // Destroys the window, so that the next Open() reads the setting afresh.
    window_.reset();
  }
  // A template without a page size shows its name alone.
  fs::create_directories(root_ / "builtin2");
  // A template with a template_name but no page size attribute.
  std::ofstream(root_ / "builtin2" / "plain.xml")
      << "<Window><VerticalLayout width=\"100\" height=\"100\" template_name=\"Plain\"/></Window>";
  // The template store is rebuilt over a folder holding only that file, so the file becomes item
  // 0.
  templates_ = std::make_unique<ReportTemplateStore>((root_ / "builtin2").string() + "/",
                                                     (root_ / "imp2").string() + "/");
  Open();
  EXPECT_EQ(std::wstring(dynamic_cast<CComboUI*>(Find(L"templateCombo"))->GetItemAt(0)->GetText().GetData()),
            L"Plain");
}

TEST_F(ReportWindowTest, ZoomChoicesFitOrScaleAndIgnoreNonPositiveRatios) {
  Open();
  if (!OpenNew()) GTEST_SKIP() << "pydicom test files missing";
  IWendrel* wendrel = window_->GetWendrel();
  auto* combo = dynamic_cast<CComboUI*>(Find(L"zoomCombo"));
  // An extra item is appended whose user data gives the ratio 0.
  auto* zero = new CListLabelElementUI;
  zero->SetUserData(L"0");
  combo->Add(zero);
  const int count = combo->GetCount();
  // The 1.5 item is found by its user data, not by its position.
  for (int i = 0; i < count; ++i)
    if (std::wstring(combo->GetItemAt(i)->GetUserData()) == L"1.5") UITest::SelectItem(PM(), L"zoomCombo", i);
  EXPECT_FLOAT_EQ(wendrel->GetZoom(), 1.5f);
  // count - 1 is the added zero item. Choosing it leaves the zoom at 1.5, so ratios that are not
  // positive are ignored.
  UITest::SelectItem(PM(), L"zoomCombo", count - 1);
  EXPECT_FLOAT_EQ(wendrel->GetZoom(), 1.5f);
  // Item 0 turns fitting on.
  UITest::SelectItem(PM(), L"zoomCombo", 0);
  EXPECT_EQ(wendrel->GetAutoFit(), 1);
}

TEST_F(ReportWindowTest, PicturesOfTheActiveStudyComeNewestFirstAndGoIntoImageBoxes) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  std::wstring uid;
  report->GetValue(ReportTag::StudyInstanceUid, uid);
  // Pictures are matched to the report by study UID, so the report's UID is converted to UTF-8 for
  // the picture data.
  const std::string study = SOWin::ToUtf8(uid);
  SRPictureData older{study, Solid(qRgb(200, 0, 0))}, newer{study, Solid(qRgb(0, 0, 200))},
      other{"1.2.3.999", Solid(qRgb(0, 200, 0))};
  // Sent in the order older, other study, newer. The command returns false even when it takes the
  // picture.
  for (SRPictureData* p : {&older, &other, &newer}) {
    EXPECT_FALSE(window_->OnCommand(SOCMD_SR_PICTURE, p));
    DeleteObject(p->bitmap);  // the sender's own
  }
  auto* list = dynamic_cast<CListUI*>(Find(L"pictureList"));
  // The other study's picture is dropped, and the rest are listed newest first.
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_TRUE(Find(L"imageBoxPanel")->IsVisible());
  // Reads the pixel at (10,10) of the picture in a list row's first child, to tell the pictures
  // apart by colour.
  auto colourOf = [&](int row) {
    auto* picture =
        dynamic_cast<CPictureUI*>(dynamic_cast<CContainerUI*>(list->GetItemAt(row))->GetItemAt(0));
    return SOWin::ImageOf(picture->GetImageInfo())->pixel(10, 10);
  };
  // Row 0 is the newer, blue picture and row 1 the older, red one.
  EXPECT_EQ(colourOf(0), qRgb(0, 0, 200));
  EXPECT_EQ(colourOf(1), qRgb(200, 0, 0));

  // One button per image box of the template; the chosen picture goes into that box.
  auto* boxes = dynamic_cast<CContainerUI*>(Find(L"imageBoxLayout"));
  // The layout holds one button per image box of the report's template.
  ASSERT_EQ(boxes->GetCount(), report->GetImageBoxCount());
  ASSERT_GT(boxes->GetCount(), 0);
  // Row 1 holds the older, red picture, and it goes into the first box.
  ASSERT_TRUE(UITest::SelectItem(PM(), L"pictureList", 1));
  ASSERT_TRUE(UITest::Click(boxes->GetItemAt(0)));
  // Inserting the picture may finish after the click returns, so events are pumped until the
  // report is marked modified or the wait runs out.
  SOWin::PumpUntil([&] { return report->IsModified(); }, orvanta::test::kPatienceMs);
  EXPECT_TRUE(report->IsModified());
  SODcmDataset item;
  const unsigned char* bytes = nullptr;
  unsigned long length = 0;
  // The picture lands in the first item of the referenced image sequence, with its bytes in the
  // encapsulated document element; a length above 2 shows that data was written.
  ASSERT_TRUE(report->GetSR()->GetDataset()->GetSequenceItem(ReportTag::ReferencedImageSequence, 0, item));
  ASSERT_TRUE(item.GetUint8Array(ReportTag::EncapsulatedDocument, bytes, length));
  EXPECT_GT(length, 2u);

  // The strip holds a bounded number of pictures.
  for (size_t i = 0; i < SOSevraneWnd::kMaxPictures + 5; ++i) {
    SRPictureData p{study, Solid(qRgb(10, 10, 10))};
    window_->OnCommand(SOCMD_SR_PICTURE, &p);
    DeleteObject(p.bitmap);
  }
  EXPECT_EQ(window_->GetPictures().size(), SOSevraneWnd::kMaxPictures);

  // A verified report's image box buttons are disabled.
  report->Verify();
  window_->UpdateButtons();
  EXPECT_FALSE(boxes->GetItemAt(0)->IsEnabled());
}

TEST_F(ReportWindowTest, ACaseIsAppendedAfterOneLineBreakOrReplacesTheTexts) {
  CaseRecord c{0, "CT", "CHEST", "Normal chest", "Lungs clear.", "Normal."};
  // The case must be in the local library before the dialog can list it.
  ASSERT_TRUE(cases_->AddLocalCase(c));
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  // Registers the dialog's actions, which select the first local case and press the given button,
  // then clicks caselibBtn to open it.
  auto pick = [&](const wchar_t* button) {
    InModal(L"SOCaseLibDlg", [button](WindowImplBase& dialog) {
      CPaintManagerUI& pm = *dialog.GetPaintManager();
      UITest::SelectItem(pm, L"localList", 0);
      UITest::Click(pm, button);
    });
    UITest::Click(PM(), L"caselibBtn");
  };
  struct {
    std::wstring before;
    const wchar_t* button;
    std::wstring after;
  } rows[] = {{L"", L"appendBtn", L"Lungs clear."},
              {L"Old.", L"appendBtn", L"Old.\nLungs clear."},
              {L"Old.", L"applyBtn", L"Lungs clear."},
              {L"Old.", L"cancelBtn", L"Old."}};
  // Each row first sets the finding it starts from, so the rows do not depend on one another.
  for (const auto& row : rows) {
    report->SetValue(kFinding, row.before.c_str());
    pick(row.button);
    std::wstring finding;
    report->GetValue(kFinding, finding);
    EXPECT_EQ(finding, row.after) << row.button;
  }

  // The command answers through the request; closing leaves it untouched.
  CaseLibRequest request;
  request.append = true;
  request.finding = L"keep";
  // The dialog is closed without a choice. The command then sets append to false and leaves the
  // finding as "keep".
  InModal(L"SOCaseLibDlg", [](WindowImplBase&) {});
  EXPECT_FALSE(window_->OnCommand(SOCMD_CASELIB_DIALOG, &request));
  EXPECT_FALSE(request.append);
  EXPECT_EQ(request.finding, L"keep");
  pick(L"appendBtn");
  InModal(L"SOCaseLibDlg", [](WindowImplBase& dialog) {
    UITest::SelectItem(*dialog.GetPaintManager(), L"localList", 0);
    UITest::Click(*dialog.GetPaintManager(), L"appendBtn");
  });
  // When append is chosen, the command fills the request with append true and the case's finding
  // and conclusion.
  EXPECT_FALSE(window_->OnCommand(SOCMD_CASELIB_DIALOG, &request));
  EXPECT_TRUE(request.append);
  EXPECT_EQ(request.finding, L"Lungs clear.");
  EXPECT_EQ(request.conclusion, L"Normal.");
}

// A new report's page open in the window, with its fields.
class ReportPage : public ReportWindowTest {
 protected:
  void SetUp() override {
    ReportWindowTest::SetUp();
    if (HasFatalFailure()) return;
    Open();
    report = OpenNew();
    if (!report) GTEST_SKIP() << "pydicom test files missing";
    page = dynamic_cast<wendrel::SOReportWindow*>(report);
    ASSERT_NE(page, nullptr);
    hwnd = page->GetHWND();
    // Collects the page's fields under pagePanel; the zoom and typing tests need at least eight.
    PageFields(PagePM().FindControl(L"pagePanel"), fields);
    ASSERT_GE(fields.size(), 8u);
  }
  CPaintManagerUI& PagePM() { return *page->GetPaintManager(); }
  // Chooses the zoom whose item carries `zoom` and returns the page's client rectangle.
  RECT Zoom(const wchar_t* zoom) {
    auto* zoomCombo = dynamic_cast<CComboUI*>(Find(L"zoomCombo"));
    // Every item whose user data equals the zoom is selected.
    for (int i = 0; i < zoomCombo->GetCount(); ++i)
      if (std::wstring(zoomCombo->GetItemAt(i)->GetUserData()) == zoom) {
        EXPECT_TRUE(UITest::SelectItem(PM(), L"zoomCombo", i));
      }
    // Processes events so the page can relayout at the new zoom before its client rectangle is
    // read.
    UITest::ProcessEvents(20);
    RECT client{};
    GetClientRect(hwnd, &client);
    return client;
  }

  ISOReport* report = nullptr;
  wendrel::SOReportWindow* page = nullptr;
  HWND hwnd = nullptr;
  // The page fields, in the order PageFields collected them; the scroll-bar test uses the last one
  // as the field nearest the page's end.
  std::vector<CControlUI*> fields;
};

// Fitted, the whole page is in view; at 100% it is not, at 200% not even its width.
TEST_F(ReportPage, AClickOnAFieldTypesIntoThatFieldAloneAtEveryZoomAndTheWheelReachesTheRest) {
  // Each field gets the next number typed (11, 12, and so on), so typed text is unique across
  // fields and zooms.
  int typed = 10;
  for (const wchar_t* zoom : {L"Auto", L"0.5", L"0.75", L"1", L"2"}) {
    SCOPED_TRACE(testing::Message() << SOWin::ToUtf8(zoom));
    const RECT client = Zoom(zoom);
    int wheeled = 0, sideways = 0;
    for (CControlUI* field : fields) {
      const DWORD tag = TagOf(field);
      // A field out of view (clear of the view's margins and bars) is scrolled to with the wheel
      // over the view's top margin, sideways with Shift.
      const int edge = int(24 * PagePM().GetZoomRatio()) + 16;
      // Wheel events go to a point 4 pixels in from the left at mid-height, over the view's margin
      // rather than over a field.
      const POINT margin{4, client.bottom / 2};
      // At most 40 notches each way; a negative delta scrolls down or right. Only downward and
      // rightward turns are counted, for the checks made after each zoom.
      for (int i = 0; i < 40 && Centre(field).y > client.bottom - edge; ++i, ++wheeled)
        UITest::WheelWindow(hwnd, margin, -1);
      for (int i = 0; i < 40 && Centre(field).y < edge; ++i) UITest::WheelWindow(hwnd, margin, 1);
      for (int i = 0; i < 40 && Centre(field).x > client.right - edge; ++i, ++sideways)
        UITest::WheelWindow(hwnd, margin, -1, MK_SHIFT);
      for (int i = 0; i < 40 && Centre(field).x < edge; ++i) UITest::WheelWindow(hwnd, margin, 1, MK_SHIFT);
      ASSERT_LE(Centre(field).y, client.bottom - edge) << std::hex << tag;
      ASSERT_LE(Centre(field).x, client.right - edge) << std::hex << tag;
      ASSERT_GE(Centre(field).x, edge) << std::hex << tag;
      std::vector<std::wstring> before;
      for (CControlUI* f : fields) before.push_back(f->GetText().GetData());
      std::wstring valueBefore;
      report->GetValue(tag, valueBefore);

      // Patient ID files the report with its study: it is shown, not edited.
      auto* edit = static_cast<CEditUI*>(field->GetInterface(L"Edit"));
      const bool editable = !(edit && edit->IsReadOnly());
      // Patient ID is the only field that may not be edited.
      EXPECT_EQ(editable, tag != ReportTag::PatientId);
      const std::string digits = std::to_string(++typed);
      ASSERT_TRUE(UITest::ClickWindow(hwnd, Centre(field)));
      UITest::TypeWindow(hwnd, SOWin::FromUtf8(digits).c_str());
      // After typing, the clicked field holds the digits. Every field with another tag, and every
      // field when the clicked one was read-only, keeps its earlier text. Other fields sharing the
      // clicked tag are not compared.
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::wstring now = fields[i]->GetText().GetData();
        if (fields[i] == field && editable)
          EXPECT_NE(now.find(SOWin::FromUtf8(digits)), std::wstring::npos) << std::hex << tag;
        else if (TagOf(fields[i]) != tag || !editable) {
          EXPECT_EQ(now, before[i]) << std::hex << tag << " typed into " << TagOf(fields[i]);
        }
      }
      std::wstring value;
      report->GetValue(tag, value);
      // The report's value changes exactly when the field was editable.
      EXPECT_EQ(value != valueBefore, editable) << std::hex << tag;
    }
    // When fitted, no field needed scrolling. At 1 some fields needed the wheel turned down, and
    // at 2 some needed scrolling sideways.
    if (std::wstring(zoom) == L"Auto") {
      EXPECT_EQ(wheeled + sideways, 0);
    }
    if (std::wstring(zoom) == L"1") {
      EXPECT_GT(wheeled, 0);
    }
    if (std::wstring(zoom) == L"2") {
      EXPECT_GT(sideways, 0);
    }
  }
}

// At 100% the bar's thumb dragged to its end shows the end of the page, and dragged back its top.
TEST_F(ReportPage, TheScrollBarThumbDraggedToItsEndShowsThePageEndAndBackItsTop) {
  const RECT client = Zoom(L"1");
  auto* view = static_cast<CContainerUI*>(PagePM().FindControl(L"pageView"));
  CScrollBarUI* bar = view->GetVerticalScrollBar();
  ASSERT_TRUE(bar && bar->IsVisible());
  // The bar must start at 0 so that the drag below starts on the thumb near the track's top.
  for (int i = 0; i < 60 && bar->GetScrollPos() > 0; ++i)
    UITest::WheelWindow(hwnd, POINT{4, client.bottom / 2}, 1);
  const RECT track = bar->GetPos();
  const LONG x = (track.left + track.right) / 2;
  // Drags from 5 pixels below the track's top, where the thumb lies at position 0, to the track's
  // last pixel.
  ASSERT_TRUE(UITest::Drag(PagePM(), POINT{x, track.top + 5}, POINT{x, track.bottom - 1}));
  EXPECT_EQ(bar->GetScrollPos(), bar->GetScrollRange());
  // The last field is then in view, at least 20 pixels above the bottom.
  EXPECT_LT(Centre(fields.back()).y, client.bottom - 20);
  // Dragging back from near the bottom to the track's top returns the position to 0.
  ASSERT_TRUE(UITest::Drag(PagePM(), POINT{x, track.bottom - 5}, POINT{x, track.top + 1}));
  EXPECT_EQ(bar->GetScrollPos(), 0);
}

// Ctrl+A in a text box selects its whole text: what is typed next replaces it.
TEST_F(ReportPage, CtrlAInATextBoxSelectsItsWholeTextForWhatIsTypedNext) {
  CControlUI* conclusion = nullptr;
  for (CControlUI* field : fields)
    if (TagOf(field) == kConclusion) conclusion = field;
  ASSERT_NE(conclusion, nullptr);
  // The click opens a text box over the conclusion field, so the keys below go into it.
  ASSERT_TRUE(UITest::ClickWindow(hwnd, Centre(conclusion)));
  UITest::KeyWindow(hwnd, 'A', MK_CONTROL);
  UITest::TypeWindow(hwnd, L"77");
  std::wstring text;
  report->GetValue(kConclusion, text);
  // The old text is gone: only the typed "77" remains.
  EXPECT_EQ(text, L"77");
}

TEST_F(ReportWindowTest, ATabKeepsTheUnsavedMarkInSightHoweverLongTheName) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  ASSERT_TRUE(UITest::Click(PM(), L"editModeOpt"));
  ASSERT_NE(SideControl(PM(), L"0010,0010", L"sideNameEdit"), nullptr);
  // A long Latin name and a long Chinese name, both too long for the tab to show whole.
  for (const wchar_t* name : {L"Wolfeschlegelsteinhausenbergerdorff^Hubertus Blaine",
                              L"欧阳宇文轩辕皇甫司马上官慕容诸葛东方长孙令狐"}) {
    SCOPED_TRACE(SOWin::ToUtf8(name));
    ASSERT_TRUE(UITest::SetText(PM(), L"sideNameEdit", name));
    ASSERT_EQ(TabTitle(0), std::wstring(name) + L"*");
    auto* header = dynamic_cast<CContainerUI*>(Find(L"reportTabHeader"));
    // The tab's option control, found inside the first tab of the header.
    CControlUI* option = PM().FindSubControlByName(header->GetItemAt(0), L"reportTabOpt");
    // The text's right end, short of the close button.
    const RECT pos = option->GetPos();
    // A strip 50 pixels wide ending 30 pixels short of the option's right edge, where the '*' must
    // still be drawn. An option spanning x 100 to 300 gives a strip from x 220 to 269.
    const QRect end(pos.right - 80, pos.top, 50, pos.bottom - pos.top);
    // Renders the whole window, copies that strip, and frees the rendered bitmap.
    auto shot = [&] {
      HBITMAP bitmap = PM().RenderToBitmap();
      const QImage part = SOWin::ImageOf(bitmap)->copy(end);
      DeleteObject(bitmap);
      return part;
    };
    const QImage marked = shot();
    report->SetModified(false);  // as saving does
    ASSERT_EQ(TabTitle(0), name);
    // Clearing the mark must change those pixels, which shows the '*' was drawn rather than cut
    // off.
    EXPECT_NE(marked, shot()) << "the mark is not drawn";
    // Restores the mark, so the next name starts from a modified report.
    report->SetModified(true);
  }
}

TEST_F(ReportWindowTest, AnOpenTextBoxTakesTheFontOfEveryNewZoom) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  auto* page = dynamic_cast<wendrel::SOReportWindow*>(report);
  ASSERT_NE(page, nullptr);
  CPaintManagerUI& pagePm = *page->GetPaintManager();
  std::vector<CControlUI*> fields;
  PageFields(pagePm.FindControl(L"pagePanel"), fields);
  CControlUI* name = nullptr;  // near the page's top, in view at every zoom
  for (CControlUI* field : fields)
    if (TagOf(field) == kName) name = field;
  ASSERT_NE(name, nullptr);
  auto* zoomCombo = dynamic_cast<CComboUI*>(Find(L"zoomCombo"));
  // Selects the zoom item whose user data matches, then lets the page relayout.
  auto zoomTo = [&](const wchar_t* zoom) {
    for (int i = 0; i < zoomCombo->GetCount(); ++i)
      if (std::wstring(zoomCombo->GetItemAt(i)->GetUserData()) == zoom) {
        ASSERT_TRUE(UITest::SelectItem(PM(), L"zoomCombo", i));
      }
    UITest::ProcessEvents(20);
  };
  // The box the click opens; its text size is what the user reads while typing.
  auto openBox = [&]() -> QWidget* {
    EXPECT_TRUE(UITest::ClickWindow(page->GetHWND(), Centre(name)));
    return OpenEditor(page->GetHWND());
  };
  // The box is first opened at 0.5 and kept open through the zoom changes that follow.
  zoomTo(L"0.5");
  QWidget* box = openBox();
  ASSERT_NE(box, nullptr);
  for (const wchar_t* zoom : {L"2", L"0.75", L"1"}) {
    SCOPED_TRACE(testing::Message() << SOWin::ToUtf8(zoom));
    zoomTo(zoom);
    // Changing the zoom must not close the open box.
    ASSERT_EQ(OpenEditor(page->GetHWND()), box);  // still open
    // The font size of the box that stayed open across the zoom change.
    const int kept = box->font().pixelSize();
    // Closed by a click on the field's caption, then opened again at this zoom.
    const POINT caption = Centre(name);
    // Clicks 40 page units to the left of the field, scaled by the zoom ratio, at the field's
    // height; this closes the box.
    ASSERT_TRUE(UITest::ClickWindow(
        page->GetHWND(), POINT{LONG((name->GetPos().left - 40) * pagePm.GetZoomRatio()), caption.y}));
    ASSERT_EQ(OpenEditor(page->GetHWND()), nullptr);
    box = openBox();
    ASSERT_NE(box, nullptr);
    // A box opened fresh at this zoom must match the one kept open, which shows the open box took
    // the new zoom's font.
    EXPECT_EQ(kept, box->font().pixelSize());
  }
}

TEST_F(ReportWindowTest, TypingInTheSidePanelLeavesTheEditAsTheUserLeftIt) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  ASSERT_TRUE(UITest::Click(PM(), L"editModeOpt"));
  // Lets the side panel rebuild after the switch to edit mode, before its control is looked up.
  UITest::ProcessEvents(10);
  CControlUI* sideName = SideControl(PM(), L"0010,0010");
  ASSERT_NE(sideName, nullptr);
  std::wstring name;
  report->GetValue(kName, name);
  // A non-empty name is needed, so that the caret's place decides where the typed digits go.
  ASSERT_FALSE(name.empty());
  // The caret goes to the start and stays there while typing: a value written back into the
  // edit would move it to the end after the first key.
  ASSERT_TRUE(UITest::ClickWindow(window_->GetHWND(), Centre(sideName)));
  UITest::KeyWindow(window_->GetHWND(), VK_HOME);
  UITest::TypeWindow(window_->GetHWND(), L"12");
  // The digits are at the front in both the control and the report.
  EXPECT_EQ(std::wstring(sideName->GetText().GetData()), L"12" + name);
  std::wstring value;
  report->GetValue(kName, value);
  EXPECT_EQ(value, L"12" + name);
}

TEST_F(ReportWindowTest, ReopeningAnOpenModifiedReportKeepsItsUnsavedTextAndTheQuestionOnClose) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  AnswerBox(nullptr);
  // After the save the report is unmodified, so the change below is its only unsaved text.
  ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
  ASSERT_FALSE(report->IsModified());
  report->SetValue(kConclusion, L"Unsaved 未保存");

  // The study database opens the stored report again, as unmodified.
  const std::vector<InstanceRecord> rows = StoredInstances();
  ASSERT_EQ(rows.size(), 1u);
  SODcmSR stored;
  ASSERT_TRUE(stored.LoadFile(rows[0].storePath.c_str()));
  SROpenRequest request;
  request.sr = &stored;
  // The request says the file is unmodified, as the store's copy is.
  request.modified = false;
  // The request succeeds, but it reuses the open tab rather than opening a second one.
  ASSERT_TRUE(window_->OnCommand(SOCMD_OPEN_SR_FILEG, &request));
  EXPECT_EQ(window_->GetWendrel()->GetReportCount(), 1);
  // The reopened report keeps its unsaved text and the '*' on its tab.
  EXPECT_TRUE(report->IsModified());
  EXPECT_EQ(TabTitle(0).back(), L'*');
  std::wstring conclusion;
  report->GetValue(kConclusion, conclusion);
  EXPECT_EQ(conclusion, L"Unsaved 未保存");

  std::wstring question;
  // Cancelling the close question records its text; the expected text is the question about saving
  // changes.
  AnswerBox(&question, IDCANCEL);
  ASSERT_TRUE(UITest::Click(PM(), L"reportTabCloseBtn"));
  EXPECT_EQ(question, L"是否保存对文件的修改？");
}

TEST_F(ReportWindowTest, SavedReportsAreValidWhateverIsTypedAndAreVerifiedOnlyWithAnOrganization) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  // Saves, expects the store to hold one row (the same report saved again), and validates that
  // file.
  auto saveAndCheck = [&](const char* what) {
    AnswerBox(nullptr);
    ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
    const std::vector<InstanceRecord> rows = StoredInstances();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(DicomErrors(rows[0].storePath, root_), "") << what;
  };
  // Body part is a code: Latin text becomes one; other text is kept as free text.
  const struct {
    const wchar_t* typed;
    const wchar_t* shown;
  } bodyParts[] = {{L"Chest", L"CHEST"},
                   {L"胸部 left", L"胸部 left"},
                   {L"Left knee, medial", L"Left knee, medial"},
                   {L"abdomen", L"ABDOMEN"}};
  for (const auto& part : bodyParts) {
    ASSERT_TRUE(report->SetValue(ReportTag::BodyPartExamined, part.typed));
    saveAndCheck(SOWin::ToUtf8(part.typed).c_str());
    SODcmSR back;
    ASSERT_TRUE(back.LoadFile(StoredInstances()[0].storePath.c_str()));
    // The report is closed and reopened from its saved file, so the value read is what the file
    // holds, not what was typed.
    window_->GetWendrel()->CloseReport(report);
    SROpenRequest request;
    request.sr = &back;
    ASSERT_TRUE(window_->OnCommand(SOCMD_OPEN_SR_FILEG, &request));
    report = window_->GetWendrel()->GetActiveReport();
    std::wstring shown;
    report->GetValue(ReportTag::BodyPartExamined, shown);
    EXPECT_EQ(shown, part.shown);
  }

  InModal(L"SOCompleteDlg", [&](WindowImplBase& dialog) {
    UITest::SetText(*dialog.GetPaintManager(), L"authorEdit", L"Wang Wei 王伟");
    UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
  });
  ASSERT_TRUE(UITest::Click(PM(), L"completeBtn"));
  ASSERT_TRUE(report->IsCompleted());

  // Neither the settings nor the images name the institution: the user is told, nothing is verified.
  auto verify = [&](std::wstring* box) {
    InModal(L"SOVerifyDlg", [&](WindowImplBase& dialog) {
      UITest::SetText(*dialog.GetPaintManager(), L"verifyingObserverNameEdit", L"Zhao Min 赵敏");
      if (box) AnswerBox(box);
      UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
    });
    ASSERT_TRUE(UITest::Click(PM(), L"verifyBtn"));
  };
  // The institution setting is empty here, so verification has no institution to name.
  ASSERT_TRUE(ReportSettings::InstitutionName().empty());
  std::wstring box;
  verify(&box);
  // The refusal message must be the one that asks for an institution name in the settings.
  EXPECT_EQ(box, L"审核机构未知：请先在设置中填写机构名称。");
  EXPECT_FALSE(report->IsVerified());
  // The report is not verified, and the verify button stays enabled for a second try.
  EXPECT_TRUE(Find(L"verifyBtn")->IsEnabled());

  ReportSettings::SetInstitutionName(L"Radiology 放射科");
  verify(nullptr);
  // With an institution set, the same steps verify the report.
  ASSERT_TRUE(report->IsVerified());
  const std::vector<InstanceRecord> rows = StoredInstances();
  ASSERT_EQ(rows.size(), 1u);
  // The verified file, still the single row, passes the validator.
  EXPECT_EQ(DicomErrors(rows[0].storePath, root_), "");
}

// Every road of the report window that writes a report file, walked with clicks and typing:
// each file it writes passes dciodvfy, names a verifier only when verified, keeps its SOP
// Instance UID only while it is an unverified draft, and a verified file is never written again.
TEST_F(ReportWindowTest, EveryRoadWritesOneValidFilePerVersionAndNeverRewritesAVerifiedOne) {
  Open();
  if (!OpenNew()) GTEST_SKIP() << "pydicom test files missing";
  // A report is opened only to check that the sample files exist, then closed, so the walk starts
  // with no report open.
  window_->GetWendrel()->CloseReport(window_->GetWendrel()->GetActiveReport());
  ASSERT_TRUE(UITest::Click(PM(), L"editModeOpt"));
  ASSERT_TRUE(ReportSettings::InstitutionName().empty());
  // Built over the store folder and a scratch folder; Walk runs the roads below, and Table()
  // prints what it recorded.
  orvanta::test::WrittenReports files({Gossamy::GetStorePath()}, orvanta::test::MakeTempDir("dciodvfy"));

  auto active = [&] { return window_->GetWendrel()->GetActiveReport(); };
  // For each tag, the side-panel control is named typedInto and given its text, then the name is
  // cleared, so the next tag's control can take it.
  auto type = [&](std::vector<std::pair<const wchar_t*, std::wstring>> values) {
    for (const auto& [tag, text] : values) {
      ASSERT_NE(SideControl(PM(), tag, L"typedInto"), nullptr);
      ASSERT_TRUE(UITest::SetText(PM(), L"typedInto", text.c_str()));
      SideControl(PM(), tag, L"");
    }
  };
  auto save = [&] {
    AnswerBox(nullptr);
    ASSERT_TRUE(UITest::Click(PM(), L"saveFileBtn"));
  };
  auto complete = [&] {
    InModal(L"SOCompleteDlg", [](WindowImplBase& dialog) {
      UITest::SetText(*dialog.GetPaintManager(), L"authorEdit", L"Wang Wei 王伟");
      UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
    });
    ASSERT_TRUE(UITest::Click(PM(), L"completeBtn"));
  };
  std::wstring refusal;
  auto verify = [&] {
    // Cleared first, so that a message from an earlier verification is not read again.
    refusal.clear();
    InModal(L"SOVerifyDlg", [&](WindowImplBase& dialog) {
      UITest::SetText(*dialog.GetPaintManager(), L"verifyingObserverNameEdit", L"Zhao Min 赵敏");
      AnswerBox(&refusal);
      UITest::Click(*dialog.GetPaintManager(), L"confirmBtn");
    });
    ASSERT_TRUE(UITest::Click(PM(), L"verifyBtn"));
  };
  // What the page shows beside "Verified by".
  auto verifiedBy = [&]() -> std::wstring {
    auto* page = dynamic_cast<wendrel::SOReportWindow*>(active());
    std::vector<CControlUI*> shown;
    std::function<void(CControlUI*)> walk = [&](CControlUI* c) {
      if (std::wstring(c->GetUserData()) == L"0040,A075") shown.push_back(c);
      if (auto* container = dynamic_cast<CContainerUI*>(c))
        for (int i = 0; i < container->GetCount(); ++i) walk(container->GetItemAt(i));
    };
    walk(page->GetPaintManager()->FindControl(L"pagePanel"));
    // A page without the field gives "<no field>", which differs from a field whose text is empty.
    return shown.empty() ? L"<no field>" : std::wstring(shown[0]->GetText().GetData());
  };
  // Opens the stored file of the active report again, as the study database does.
  SODcmSR reopened;
  auto reopen = [&] {
    std::string uid, path;
    active()->GetSR()->GetDataset()->GetString(ReportTag::SopInstanceUid, uid);
    // The tab is closed before reloading, so the file opens as a new report.
    ASSERT_TRUE(UITest::Click(PM(), L"reportTabCloseBtn"));
    for (const InstanceRecord& row : StoredInstances())
      if (row.sopInstanceUID == uid) path = row.storePath;
    ASSERT_TRUE(reopened.LoadFile(path.c_str(), true));
    SROpenRequest request;
    request.sr = &reopened;
    // A verified file is reopened read-only.
    request.readOnly = reopened.IsVerified();
    ASSERT_TRUE(window_->OnCommand(SOCMD_OPEN_SR_FILEG, &request));
  };

  const std::vector<orvanta::test::WrittenReports::Road> roads = {
      {"new, save",
       [&] {
         ASSERT_NE(OpenNew(), nullptr);
         type({{L"0010,0010", L"Li Lei 李雷"},
               {L"0008,0060", L"CT"},
               {L"0018,0015", L"胸部 left"},
               {L"0008,0090", L"Dr. Referrer"},
               {L"0721,1001", L"No nodules 未见结节."},
               {L"0721,1002", L"Normal."}});
         save();
       },
       1, false, true},
      {"emptied fields, save",
       [&] {
         // Clears modality, body part, referrer and finding, leaving the name and conclusion.
         type({{L"0008,0060", L""}, {L"0018,0015", L""}, {L"0008,0090", L""}, {L"0721,1001", L""}});
         save();
       },
       1, false, false},
      {"reopen, save again",
       [&] {
         reopen();
         // The finding emptied on the earlier road reads back empty after the reopen.
         EXPECT_EQ(std::wstring(SideControl(PM(), L"0721,1001")->GetText().GetData()), L"")
             << "an emptied field reads back empty";
         std::wstring region;
         EXPECT_FALSE(reopened.GetTargetRegion(region)) << "the emptied body part's free text went with it";
         type({{L"0721,1001", L"Reopened 再次打开."}});
         save();
       },
       1, false, false},
      {"complete", [&] { complete(); }, 1, false, false},
      {"refused verify (no organization), save",
       [&] {
         verify();
         // Without an institution, verification is refused with the message that asks for one.
         EXPECT_EQ(refusal, L"审核机构未知：请先在设置中填写机构名称。");
         EXPECT_FALSE(active()->IsVerified());
         EXPECT_EQ(verifiedBy(), L"") << "no verifier after a refused verification";
         save();
       },
       1, false, false},
      {"verify with an organization",
       [&] {
         // Naming the institution lets the same verification succeed.
         ReportSettings::SetInstitutionName(L"Radiology 放射科");
         verify();
         EXPECT_EQ(refusal, L"");
         EXPECT_EQ(verifiedBy(), L"Zhao Min 赵敏");
       },
       1, true, false},
      {"save the verified report", [&] { save(); }, 0, true, false},
      {"reopen the verified report, save",
       [&] {
         reopen();
         save();
       },
       0, true, false},
      {"copy of the verified report, save",
       [&] {
         // The copy starts without a verifier, though the report it was copied from had one.
         ASSERT_TRUE(UITest::Click(PM(), L"copyBtn"));
         EXPECT_EQ(verifiedBy(), L"");
         type({{L"0721,1002", L"Revised conclusion 修订."}});
         save();
       },
       1, false, true},
      {"revise: complete the copy", [&] { complete(); }, 1, false, false},
      {"revise: verify the copy", [&] { verify(); }, 1, true, false},
  };
  files.Walk(roads);
  std::cout << files.Table();
}
