/*
 * Tests the report plug-in's dialogs and settings window by scripting their DuiLib controls: the
 * case library dialog, the case editor, printing to a PDF file or a printer, and the settings
 * pages for the institution, templates and case library. Each fixture test first calls Open(). It
 * then registers an InModal callback for a window class before the click or RunReportDialog that
 * opens that window, and the callback acts on the dialog while its modal loop runs. File choosers
 * and message boxes are answered by hooks (SetFileChooserHook, AnswerBox) set before the action,
 * and the chooser hook is cleared after it.
 */
#include <fstream>

#include "CaseDlg.h"
#include "CaseLibDlg.h"
#include "IKelvast.h"
#include "ReportDialogs.h"
#include "ReportSettings.h"
#include "ReportWindowTestUtil.h"
#include "SOTestPrinters.h"
#include "SettingWindow.h"
#include "StoreUtil.h"
#include "TemplateCipher.h"
#include "TestSupport.h"

using namespace DuiLib;
using namespace reportwnd;

namespace {

// Popup style with caption and system menu, clipping children and siblings, passed to every
// RunReportDialog call here.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

// The finding and conclusion are derived from the name, so Case("CT", "HEAD", "c") gives finding
// "c finding" and conclusion "c conclusion"; the id starts at 0.
CaseRecord Case(const char* modality, const char* bodyPart, const char* name) {
  return CaseRecord{
      0, modality, bodyPart, name, std::string(name) + " finding", std::string(name) + " conclusion"};
}

// The case names a dialog's case list shows.
std::vector<std::wstring> ListedCases(CPaintManagerUI& pm, const wchar_t* list) {
  std::vector<std::wstring> names;
  // If the list is missing, the failed cast gives null and the vector comes back empty; each row's
  // name is read from its "caseNameLabel" sub-control.
  auto* l = dynamic_cast<CListUI*>(pm.FindControl(list));
  for (int i = 0; l && i < l->GetCount(); ++i)
    names.emplace_back(pm.FindSubControlByName(l->GetItemAt(i), L"caseNameLabel")->GetText().GetData());
  return names;
}

// Index of the tree row whose text (or user data) is `text`.
int Row(CTreeViewUI* tree, const std::wstring& text) {
  // Only each item's text is compared. The result is -1 when no item matches or the tree is null.
  for (int i = 0; tree && i < tree->GetCount(); ++i)
    if (tree->GetItemAt(i)->GetText().GetData() == text) return i;
  return -1;
}

}  // namespace

// "MR"+"SPINE" and "M"+"RSPINE" both spell MRSPINE, so keys made by plain joining would collide;
// equal non-ASCII inputs must still give equal keys.
TEST(CaseTree, BodyPartKeysKeepModalityAndBodyPartApart) {
  EXPECT_NE(CaseTreeKey("MR", "SPINE"), CaseTreeKey("M", "RSPINE"));
  EXPECT_EQ(CaseTreeKey("CT", "胸部"), CaseTreeKey("CT", "胸部"));
}

TEST_F(ReportWindowTest, TheCaseLibraryDialogListsByNodeAndRemembersTabAndNode) {
  // Two of these cases collide under naive key joining, and CT gets two body parts so its node
  // lists more than one case.
  for (CaseRecord c : {Case("MR", "SPINE", "a"), Case("M", "RSPINE", "b"), Case("CT", "HEAD", "c"),
                       Case("CT", "CHEST", "d")})
    ASSERT_TRUE(cases_->AddLocalCase(c));
  Open();
  // Clears the tab and node the dialog remembers across instances, so the first run below starts
  // from the defaults.
  SOCaseLibDlg::ForgetRememberedChoices();
  // Each run builds a fresh dialog, scripts it with act while it is modal over the host window and
  // returns its result, so anything remembered between runs must outlive the dialog object.
  auto run = [&](const std::function<void(CPaintManagerUI&)>& act) {
    SOCaseLibDlg dialog(cases_.get());
    InModal(L"SOCaseLibDlg", [&](WindowImplBase& w) { act(*w.GetPaintManager()); });
    RunReportDialog(dialog, host_->GetHWND(), L"SOCaseLibDlg", kDialogStyle);
    return dialog.GetResult();
  };
  // Newest first: the first modality is CT, opened and selected, listing all its body parts.
  const int closed = run([&](CPaintManagerUI& pm) {
    auto* tree = dynamic_cast<CTreeViewUI*>(pm.FindControl(L"localTree"));
    // CT is row 0 because its cases, d and c, were added last and modalities are ordered newest
    // first.
    EXPECT_EQ(tree->GetCurSel(), 0);
    // The listing is newest first too: d was added after c.
    EXPECT_EQ(ListedCases(pm, L"localList"), (std::vector<std::wstring>{L"d", L"c"}));
    // Nothing in the list is selected yet, so append stays disabled.
    EXPECT_FALSE(pm.FindControl(L"appendBtn")->IsEnabled());
    // A body-part node lists only its cases; MR/SPINE and M/RSPINE stay apart.
    dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(Row(tree, L"M")))->SetExpanded(true);  // the user unfolds M
    // The RSPINE row lists only case b, not a from MR/SPINE, proving the two keys stay apart.
    ASSERT_TRUE(UITest::SelectItem(pm, L"localTree", Row(tree, L"RSPINE")));
    EXPECT_EQ(ListedCases(pm, L"localList"), (std::vector<std::wstring>{L"b"}));
    // Switching to the public tab is the choice the next run should reopen on.
    UITest::Click(pm, L"publicOpt");
  });
  // The run ends without apply or cancel being pressed, and its result is 0; the cancel run below
  // gives 3.
  EXPECT_EQ(closed, 0);

  // The next run opens on the remembered tab, with the remembered node of each source.
  constexpr int kPublicTab = 1;  // after the local cases' tab
  run([&](CPaintManagerUI& pm) {
    EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"switch"))->GetCurSel(), kPublicTab);
    auto* tree = dynamic_cast<CTreeViewUI*>(pm.FindControl(L"localTree"));
    // The local tree's node is remembered even though the public tab was the one showing.
    EXPECT_EQ(tree->GetCurSel(), Row(tree, L"RSPINE"));
    EXPECT_EQ(ListedCases(pm, L"localList"), (std::vector<std::wstring>{L"b"}));
    UITest::Click(pm, L"localOpt");
  });

  // A remembered node that is gone: the first modality is selected again.
  std::vector<CaseRecord> local;
  // Deleting the only M case removes the RSPINE node the dialog remembered.
  cases_->GetLocalCases(local);
  for (const CaseRecord& c : local)
    if (c.modality == "M") {
      ASSERT_TRUE(cases_->DeleteLocalCase(c));
    }
  // With the remembered node gone, selection falls back to row 0; selecting a list row enables
  // apply, and closing with cancel makes the result 3.
  EXPECT_EQ(run([&](CPaintManagerUI& pm) {
              EXPECT_EQ(dynamic_cast<CTreeViewUI*>(pm.FindControl(L"localTree"))->GetCurSel(), 0);
              UITest::SelectItem(pm, L"localList", 0);
              EXPECT_TRUE(pm.FindControl(L"applyBtn")->IsEnabled());
              UITest::Click(pm, L"cancelBtn");
            }),
            3);
}

TEST_F(ReportWindowTest, TheCaseEditorChecksFieldsInOrderAndKeepsAnEditedCasesPlace) {
  Open();
  // The rows fix the order of checks: with every field empty the modality is reported, a missing
  // body part is reported even though a name is set, and a single space counts as a name, so only
  // an empty name is refused.
  struct Row {
    const wchar_t* modality;
    const wchar_t* bodyPart;
    const wchar_t* name;
    std::wstring message;  // empty: accepted
  } rows[] = {
      {L"CT", L"", L"x", L"'Body part' can not be empty!"},
      {L"", L"", L"", L"'Modality' can not be empty!"},
      {L"CT", L"HEAD", L"", L"'Case name' can not be empty!"},
      {L"CT", L"HEAD", L" ", L""},
  };
  // A new dialog per row, so no field or message carries over from one row to the next.
  for (const Row& row : rows) {
    SOCaseDlg dialog;
    std::wstring box;
    InModal(L"SOCaseDlg", [&](WindowImplBase& w) {
      CPaintManagerUI& pm = *w.GetPaintManager();
      UITest::SetText(pm, L"modalityEditCombo", row.modality);
      UITest::SetText(pm, L"bodypartEditCombo", row.bodyPart);
      UITest::SetText(pm, L"nameEdit", row.name);
      pm.FindControl(L"findingRichEdit")->SetText(L"f");
      pm.FindControl(L"conclusionEdit")->SetText(L"c");
      // The next message box's text lands in box; when the case is accepted no box shows and box
      // stays empty, matching the empty message.
      AnswerBox(&box);
      UITest::Click(pm, L"confirmBtn");
    });
    RunReportDialog(dialog, host_->GetHWND(), L"SOCaseDlg", kDialogStyle);
    EXPECT_EQ(box, row.message) << row.name;
    // Confirmed is 1 only for an accepted case; a refused confirm leaves it 0.
    EXPECT_EQ(dialog.GetConfirmed(), row.message.empty() ? 1 : 0);
  }

  // Editing: the id stays, modality and body part cannot change.
  CaseRecord existing{42, "MR", "KNEE", "Tear", "old", "old"};
  // Constructed from an existing record, so the dialog is in edit mode.
  SOCaseDlg edit(existing);
  InModal(L"SOCaseDlg", [&](WindowImplBase& w) {
    CPaintManagerUI& pm = *w.GetPaintManager();
    // In edit mode both keys of the case are locked; only the texts can change.
    EXPECT_FALSE(pm.FindControl(L"modalityEditCombo")->IsEnabled());
    EXPECT_FALSE(pm.FindControl(L"bodypartEditCombo")->IsEnabled());
    EXPECT_EQ(std::wstring(pm.FindControl(L"modalityEditCombo")->GetText().GetData()), L"MR");
    pm.FindControl(L"findingRichEdit")->SetText(L"新的 new");
    UITest::Click(pm, L"confirmBtn");
  });
  RunReportDialog(edit, host_->GetHWND(), L"SOCaseDlg", kDialogStyle);
  ASSERT_EQ(edit.GetConfirmed(), 1);
  // The id and body part come back from the original record, while the finding holds the newly
  // typed text.
  EXPECT_EQ(edit.GetCase().id, 42);
  EXPECT_EQ(edit.GetCase().body_part, "KNEE");
  // The wide text typed into the rich edit comes back in the record's narrow string with the same
  // characters.
  EXPECT_EQ(edit.GetCase().finding, "新的 new");
}

TEST_F(ReportWindowTest, PrintingToAPdfFileWritesTheFileTheUserChose) {
  Open();
  ISOReport* report = OpenNew();
  // Without the test DICOM files no report can be made, so the test is skipped.
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  // A space and non-ASCII characters in the file name check that the chosen path is used as given.
  const fs::path pdf = root_ / "chosen" / "report 报告.pdf";
  fs::create_directories(pdf.parent_path());
  std::string chosen;
  // Only "save" choosers get an answer; while chosen is empty the chooser behaves as if the user
  // cancelled.
  SOWin::SetFileChooserHook(
      [&](const std::string& kind, const std::string&) { return kind == "save" ? chosen : ""; });
  // Decides whether the PDF entry should already be selected or must be picked by hand.
  const bool noPrinters = SOPrintDlg::PrinterNames().empty();
  auto print = [&](bool expectOpen) {
    InModal(L"SOPrintDlg", [&](WindowImplBase& w) {
      CPaintManagerUI& pm = *w.GetPaintManager();
      auto* combo = dynamic_cast<CComboUI*>(pm.FindControl(L"printerCombo"));
      // The PDF file entry is the combo's last item.
      const int last = combo->GetCount() - 1;
      // The file choice comes last and is the one chosen where the system has no printer.
      if (noPrinters)
        EXPECT_EQ(combo->GetCurSel(), last);
      else
        UITest::SelectItem(pm, L"printerCombo", last);
      EXPECT_EQ(std::wstring(combo->GetText().GetData()), L"PDF 文件…");
      UITest::Click(pm, L"printBtn");
      UITest::ProcessEvents(20);
      // With no file chosen the dialog must still be open after the events are processed; once a
      // file is chosen, printing closes it.
      EXPECT_EQ(bool(IsWindow(w.GetHWND())), expectOpen);
    });
    // The main window's print button opens SOPrintDlg, which the InModal callback above then
    // drives.
    ASSERT_TRUE(UITest::Click(PM(), L"printBtn"));
  };
  // No file chosen: nothing is printed and the dialog stays for another choice.
  print(true);
  EXPECT_FALSE(fs::exists(pdf));
  chosen = pdf.string();
  print(false);
  SOWin::SetFileChooserHook(nullptr);
  ASSERT_TRUE(fs::exists(pdf));
  // A PDF starts with the bytes "%PDF-".
  EXPECT_EQ(orvanta::test::FileBytes(pdf).substr(0, 5), "%PDF-");
  EXPECT_GT(fs::file_size(pdf), 10000u);  // the page with its texts, not an empty sheet
}

TEST_F(ReportWindowTest, PrintingMarksTheStudyPrintedOnlyWhenItPrinted) {
  Open();
  ISOReport* report = OpenNew();
  if (!report) GTEST_SKIP() << "pydicom test files missing";
  // Saving first puts the study in the local store, so its print state can be read and changed.
  ASSERT_TRUE(window_->SaveReport(report));  // the study is in the store
  std::string sid;
  ASSERT_TRUE(StoreUtil::GetPatientSID(report->GetSR(), sid));
  // Records every id passed to OnStudyChanged and ignores the other notifications.
  struct Listener : IKelvastListener {
    std::vector<std::string> changed;
    void OnStoreChanged() override {}
    void OnStoreNotify(int) override {}
    void OnStudyChanged(std::string id) override { changed.push_back(id); }
    void OnStudyRemoved(std::string) override {}
  } listener;
  IKelvast* store = Gossamy::LocalDB();
  store->AddListener(&listener);
  // printState values as stored in the patient record.
  constexpr int kNotPrinted = 0, kPrinted = 1;
  auto printState = [&] {
    PatientRecord study;
    // GetPatientRecord fills study from the store; the lambda returns its printState.
    EXPECT_TRUE(store->GetPatientRecord(sid.c_str(), study, false));
    return study.printState;
  };

  const fs::path pdf = root_ / "pdf";
  fs::create_directories(pdf);
  // A test printer that writes PDFs into the pdf folder, so printing leaves a file to check.
  SOWin::AddPdfPrinterForTest("Report PDF", pdf.string());
  // The default printer is preselected only on an exact name match; nothing chosen prints
  // nothing, and says so.
  for (const char* preferred : {"Report PD", "Report PDF"}) {
    // "Report PD" is a prefix of the printer's name and must not be taken for it.
    SOWin::SetDefaultPrinterForTest(preferred);
    const bool matches = std::string(preferred) == "Report PDF";
    std::wstring failure;
    InModal(L"SOPrintDlg", [&](WindowImplBase& w) {
      const CDuiString chosen = w.GetPaintManager()->FindControl(L"printerCombo")->GetText();
      EXPECT_EQ(chosen == L"Report PDF", matches) << preferred;
      // Only the non-matching run expects the failure box, whose text is captured in failure.
      if (!matches) AnswerBox(&failure);
      UITest::Click(*w.GetPaintManager(), L"printBtn");
    });
    ASSERT_TRUE(UITest::Click(PM(), L"printBtn"));
    // With no printer chosen nothing prints and the state stays not printed; the matching run
    // marks it printed.
    EXPECT_EQ(printState(), matches ? kPrinted : kNotPrinted) << preferred;
    EXPECT_EQ(failure, matches ? L"" : L"报告未能打印！") << preferred;
  }
  SOWin::SetDefaultPrinterForTest("");
  // The print mark must reach listeners as a change of this study.
  EXPECT_NE(std::find(listener.changed.begin(), listener.changed.end(), sid), listener.changed.end());
  EXPECT_FALSE(fs::is_empty(pdf));
  // The listener is a local object, so it is removed before the store can call it after the test.
  store->RemoveListener(&listener);
}

TEST_F(ReportWindowTest, SettingsKeepTheInstitutionAndReopenOnTheHomePage) {
  Open();
  SOSettingWindow* setting = window_->GetSettingWindow();
  EXPECT_FALSE(IsWindowVisible(setting->GetHWND()));
  ASSERT_TRUE(UITest::Click(PM(), L"settingBtn"));
  EXPECT_TRUE(IsWindowVisible(setting->GetHWND()));
  CPaintManagerUI& pm = *setting->GetPaintManager();
  ASSERT_TRUE(UITest::SetText(pm, L"editInstitutionName", L"第一医院 Radiology"));
  // The setting takes effect as the text is set, with no save step.
  EXPECT_EQ(ReportSettings::InstitutionName(), L"第一医院 Radiology");
  std::string raw;
  // The value is kept under HKCU as UTF-8 bytes.
  ASSERT_TRUE(Gossamy::ReadHKCU("InstitutionName", raw));
  EXPECT_EQ(raw, "第一医院 Radiology");  // UTF-8
  // Tab indexes of the setting window's "switch" layout.
  enum Page { kHomePage, kTemplatePage, kCaseLibraryPage };
  ASSERT_TRUE(UITest::Click(pm, L"caseLibraryOpt"));
  EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"switch"))->GetCurSel(), kCaseLibraryPage);
  // Exit only hides the window; the same paint manager is used again below.
  ASSERT_TRUE(UITest::Click(pm, L"exitOpt"));
  EXPECT_FALSE(IsWindowVisible(setting->GetHWND()));
  ASSERT_TRUE(UITest::Click(PM(), L"settingBtn"));
  // Reopening always returns to the home page, whatever page was showing when it was hidden.
  EXPECT_TRUE(dynamic_cast<COptionUI*>(pm.FindControl(L"homeOpt"))->IsSelected());
  EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"switch"))->GetCurSel(), kHomePage);

  // Cleared, it stays empty on the next start.
  ASSERT_TRUE(UITest::SetText(pm, L"editInstitutionName", L""));
  // Destroying and reopening the window reads the setting as a fresh start would.
  window_.reset();
  Open();
  EXPECT_TRUE(window_->GetSettingWindow()
                  ->GetPaintManager()
                  ->FindControl(L"editInstitutionName")
                  ->GetText()
                  .IsEmpty());
}

// FitPreview scales by the tighter of the two ratios: 200x300 in 200x150 uses min(1, 0.5) and
// gives 100x150; 400x100 in 200x200 uses 0.5 and gives 200x50; a zero width gives 0x0.
TEST(TemplatePreview, KeepsTheAspectInsideItsBox) {
  struct {
    int w, h, boxW, boxH, outW, outH;
  } rows[] = {{200, 300, 200, 150, 100, 150},
              {200, 300, 200, 400, 200, 300},
              {400, 100, 200, 200, 200, 50},
              {0, 300, 200, 150, 0, 0}};
  for (const auto& r : rows) {
    const SIZE s = SettingTemplatePage::FitPreview(r.w, r.h, r.boxW, r.boxH);
    EXPECT_EQ(s.cx, r.outW) << r.w << "x" << r.h << " in " << r.boxW << "x" << r.boxH;
    EXPECT_EQ(s.cy, r.outH) << r.w << "x" << r.h << " in " << r.boxW << "x" << r.boxH;
  }
}

TEST_F(ReportWindowTest, TemplateTilesImportAndDeleteOnlyImportedTemplates) {
  Open();
  ASSERT_TRUE(UITest::Click(PM(), L"settingBtn"));
  CPaintManagerUI& pm = *window_->GetSettingWindow()->GetPaintManager();
  ASSERT_TRUE(UITest::Click(pm, L"templateOpt"));
  auto* tiles = dynamic_cast<CContainerUI*>(pm.FindControl(L"templateTileLayout"));
  // Before any import the tiles match the built-in templates one to one.
  const int builtIn = static_cast<int>(templates_->GetTemplates().size());
  ASSERT_EQ(tiles->GetCount(), builtIn);
  auto tileOption = [&](int i) {
    // Each tile is a container whose item 0 is its option, item 1 the preview and item 2 a
    // container of labels.
    return dynamic_cast<COptionUI*>(dynamic_cast<CContainerUI*>(tiles->GetItemAt(i))->GetItemAt(0));
  };
  // A built-in tile is selected, and built-in templates cannot be deleted.
  tileOption(0)->Selected(true, true);
  EXPECT_FALSE(pm.FindControl(L"deleteTemplateBtn")->IsEnabled());

  // A plain layout is refused with a message; an encrypted one becomes a new tile.
  const std::string layout =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window><VerticalLayout width=\"200\" height=\"300\" "
      "template_name=\"Mine\" template_pagesize=\"B5\"><Label text=\"x\"/></VerticalLayout></Window>";
  // The unencrypted layout file, which the import must refuse.
  std::ofstream(root_ / "plain.xml") << layout;
  std::string sealed;
  // The same layout sealed with the template key, which the import must accept.
  ASSERT_TRUE(TemplateCipher::Encrypt(layout, TemplateCipher::kTemplateKey, sealed));
  std::ofstream(root_ / "sealed.tpl", std::ios::binary) << sealed;
  std::string chosen;
  SOWin::SetFileChooserHook([&](const std::string&, const std::string&) { return chosen; });
  std::wstring box;
  chosen = (root_ / "plain.xml").string();
  AnswerBox(&box);
  ASSERT_TRUE(UITest::Click(pm, L"importTemplateBtn"));
  EXPECT_EQ(box, L"Import failed! Please confirm the validity of the template file!");
  chosen = (root_ / "sealed.tpl").string();
  ASSERT_TRUE(UITest::Click(pm, L"importTemplateBtn"));
  SOWin::SetFileChooserHook(nullptr);
  ASSERT_EQ(tiles->GetCount(), builtIn + 1);
  auto* last = dynamic_cast<CContainerUI*>(tiles->GetItemAt(builtIn));
  auto* labels = dynamic_cast<CContainerUI*>(last->GetItemAt(2));
  EXPECT_EQ(std::wstring(labels->GetItemAt(0)->GetText().GetData()), L"Mine");
  EXPECT_EQ(std::wstring(labels->GetItemAt(2)->GetText().GetData()), L"B5");
  // The preview's background image carries a dest placed at 0,0 inside the tile's preview.
  EXPECT_NE(std::wstring(last->GetItemAt(1)->GetBkImage()).find(L"dest='0,0,"), std::wstring::npos);
  // The window's template chooser follows the store.
  EXPECT_EQ(dynamic_cast<CComboUI*>(Find(L"templateCombo"))->GetCount(), builtIn + 1);

  // Only an imported tile enables delete, and deleting it removes the tile and disables the button
  // again.
  tileOption(builtIn)->Selected(true, true);
  ASSERT_TRUE(pm.FindControl(L"deleteTemplateBtn")->IsEnabled());
  ASSERT_TRUE(UITest::Click(pm, L"deleteTemplateBtn"));
  EXPECT_EQ(tiles->GetCount(), builtIn);
  EXPECT_FALSE(pm.FindControl(L"deleteTemplateBtn")->IsEnabled());

  // Without a report control the page stays empty.
  window_->GetSettingWindow()->SetWendrel(nullptr);
  window_->GetSettingWindow()->TemplatePage().ReloadTiles();
  EXPECT_EQ(tiles->GetCount(), 0);
}

TEST_F(ReportWindowTest, TheCaseLibraryPageEditsDeletesExportsAndKeepsButtonsInStep) {
  // Both cases share CT/HEAD, so the tree holds one modality node, one body-part node and two case
  // nodes.
  CaseRecord first = Case("CT", "HEAD", "first"), second = Case("CT", "HEAD", "second");
  ASSERT_TRUE(cases_->AddLocalCase(first));
  ASSERT_TRUE(cases_->AddLocalCase(second));
  Open();
  ASSERT_TRUE(UITest::Click(PM(), L"settingBtn"));
  CPaintManagerUI& pm = *window_->GetSettingWindow()->GetPaintManager();
  ASSERT_TRUE(UITest::Click(pm, L"caseLibraryOpt"));
  auto* tree = dynamic_cast<CTreeViewUI*>(pm.FindControl(L"localTree"));
  // CT, HEAD, then the cases; the last case put in ends up selected.
  ASSERT_EQ(tree->GetCount(), 4);
  // A case node's tag holds its case id.
  EXPECT_EQ(tree->GetItemAt(tree->GetCurSel())->GetTag(), static_cast<UINT_PTR>(first.id));
  EXPECT_TRUE(pm.FindControl(L"localEditBtn")->IsEnabled());
  EXPECT_FALSE(pm.FindControl(L"localCopyToPrivateBtn")->IsEnabled());  // nobody logged in
  EXPECT_FALSE(pm.FindControl(L"privateNewBtn")->IsEnabled());
  // Row 1 is the HEAD body-part node; with a non-case node selected, edit and delete are disabled.
  tree->SelectItem(1, false, true);  // a body part
  EXPECT_FALSE(pm.FindControl(L"localEditBtn")->IsEnabled());
  EXPECT_FALSE(pm.FindControl(L"localDeleteBtn")->IsEnabled());

  // An edit updates the node in place.
  const int row = 3;
  tree->SelectItem(row, false, true);
  // Kept so the check below shows the node was updated in place rather than replaced.
  const UINT_PTR editedId = tree->GetItemAt(row)->GetTag();
  InModal(L"SOCaseDlg", [](WindowImplBase& w) {
    w.GetPaintManager()->FindControl(L"nameEdit")->SetText(L"renamed 改名");
    UITest::Click(*w.GetPaintManager(), L"confirmBtn");
  });
  ASSERT_TRUE(UITest::Click(pm, L"localEditBtn"));
  // Lets the edit's update reach the tree before it is read.
  UITest::ProcessEvents(10);
  EXPECT_EQ(tree->GetItemAt(row)->GetTag(), editedId);
  EXPECT_EQ(
      std::wstring(pm.FindSubControlByName(tree->GetItemAt(row), L"caseNameLabel")->GetText().GetData()),
      L"renamed 改名");

  // A delete removes the case's node at once; its parents stay.
  tree->SelectItem(row, false, true);
  // Answers the delete confirmation with OK.
  AnswerBox(nullptr, IDOK);
  ASSERT_TRUE(UITest::Click(pm, L"localDeleteBtn"));
  UITest::ProcessEvents(10);
  // Only the deleted case's node goes; CT, HEAD and the remaining case stay.
  EXPECT_EQ(tree->GetCount(), 3);
  std::vector<CaseRecord> local;
  cases_->LoadLocalCases(local);
  EXPECT_EQ(local.size(), 1u);

  // An imported file's cases reach the tree through the library's notification.
  const fs::path csv = root_ / "cases.csv";
  // One CSV row whose quoted name contains a comma, ended with CRLF.
  std::ofstream(csv, std::ios::binary) << "\"MR\",\"KNEE\",\"Tear, medial\",\"f\",\"c\"\r\n";
  SOWin::SetFileChooserHook([&](const std::string&, const std::string&) { return csv.string(); });
  ASSERT_TRUE(UITest::Click(pm, L"localImportBtn"));
  SOWin::SetFileChooserHook(nullptr);
  // The import shows up in the tree later, so events are pumped until a KNEE row appears or the
  // patience runs out.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return Row(tree, L"KNEE") >= 0; }, orvanta::test::kPatienceMs));

  // An export goes where the user chose, however long its path; the next chooser opens there.
  fs::path folder = orvanta::test::MakeTempDir("export");
  // Four 80-character folder names push the path past 300 characters.
  for (int i = 0; i < 4; ++i) folder /= std::string(80, char('a' + i));
  ASSERT_GT(folder.string().size(), 300u);
  fs::create_directories(folder);
  SOWin::SetFileChooserHook([&](const std::string& kind, const std::string&) {
    return kind == "folder" ? folder.string() : std::string();
  });
  ASSERT_TRUE(UITest::Click(pm, L"localExportBtn"));
  EXPECT_TRUE(fs::exists(folder / "LocalCaseList.csv"));
  // The chosen folder is stored as the export folder setting.
  EXPECT_EQ(ReportSettings::CaselibExportFolder(), folder.wstring());
  ASSERT_TRUE(UITest::Click(pm, L"localExportBtn"));
  SOWin::SetFileChooserHook(nullptr);
  // The second export's folder chooser starts in the folder used last time.
  EXPECT_EQ(SOWin::LastFolderChooserStart(), folder.string());
}
