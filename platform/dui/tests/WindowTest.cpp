/*
 * Tests skinned DuiLib windows end to end: a fixture dialog built from a test skin, its paint
 * output, its modal loop, menus, combo drop-downs, input-method editors, timers, frameless moving
 * and resizing, and double-clicks on list rows. CFixtureDlg records the type of each notification
 * in `seen` and the last wParam, so each test drives the window and then checks that log. Modal
 * tests cannot act after ShowModal, because it blocks until the dialog closes, so they register
 * their actions with UITest::OnModal first. The DuiReportTemplate fixture writes an A4 report skin
 * to a temp directory, builds and fills it under its own paint manager, then renders it at two
 * zooms and prints it to a PDF printer.
 */
#include "DuiTestUtil.h"
#include "SOTestPrinters.h"
#include "TestSupport.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDateEdit>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <filesystem>
#include <fstream>

using namespace DuiLib;

namespace {

// Test dialog loaded from dui_test/fixture.xml; it keeps a log of what it is told so that tests
// can check notifications after the fact.
class CFixtureDlg : public WndDialog {
 public:
  // Notification types in arrival order. Several tests clear it after startup so that counts only
  // cover what the test itself did.
  std::vector<std::wstring> seen;
  // wParam of the most recent notification, overwritten on each one.
  WPARAM lastWParam = 0;
  bool initialised = false;
  // Points at a caller's flag that OnFinalMessage sets to true; when null, nothing is reported.
  bool* destroyed = nullptr;

  void InitWindow() override { initialised = true; }
  void Notify(TNotifyUI& msg) override {
    seen.push_back(msg.sType.str());
    lastWParam = msg.wParam;
    // A click on okBtn closes with IDOK before the base class sees the message, which is how the
    // modal test gets IDOK back from ShowModal.
    if (msg.sType == L"click" && msg.pSender->GetName() == L"okBtn") Close(IDOK);
    WndDialog::Notify(msg);
  }
  void OnFinalMessage(HWND hWnd) override {
    WndDialog::OnFinalMessage(hWnd);
    if (destroyed) *destroyed = true;
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return L"dui_test/fixture.xml"; }
  // OnModal finds the dialog by this class name, and subclasses override it to register a separate
  // window class.
  const wchar_t* GetWindowClassName() const override { return L"CFixtureDlg"; }
};

// Puts recognisable data into the fixture so that the saved screenshot shows lists, combos, dates
// and edits with content.
void FillFixture(CPaintManagerUI& pm) {
  auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
  // Three rows of four column texts each; the inner loop writes columns 0 to 3 of one row.
  const wchar_t* rows[][4] = {{L"Zhang Wei 张伟", L"CT", L"2024-03-18", L"312"},
                              {L"Li Na 李娜", L"MR", L"2024-03-17", L"1,024"},
                              {L"Smith^John", L"CR", L"2024-03-15", L"2"}};
  for (auto& r : rows) {
    auto* row = new CListTextElementUI;
    // The row is added to the list before its cells get text.
    list->Add(row);
    for (int c = 0; c < 4; ++c) row->SetText(c, r[c]);
  }
  // Only the second row is marked, while row 0 is the selected one, so both states appear in the
  // picture.
  static_cast<CListTextElementUI*>(list->GetItemAt(1))->SetMarked(true);
  list->SelectItem(0, false, false);
  static_cast<CComboUI*>(pm.FindControl(L"sexCombo"))->SelectItem(1, false, false);
  static_cast<CDateTimeUI*>(pm.FindControl(L"studyDate"))->SetTime(2024, 3, 18);
  pm.FindControl(L"nameEdit")->SetText(L"Zhang Wei 张伟");
}

}  // namespace

TEST(DuiWindow, SkinnedDialogInitialisesPaintsAndAnswersModally) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  auto* dlg = new CFixtureDlg;
  bool destroyed = false;
  dlg->destroyed = &destroyed;
  // The position and size passed are all zero; the checks below expect the 600 by 560 client area
  // from the skin.
  ASSERT_NE(dlg->Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0), nullptr);
  EXPECT_TRUE(dlg->initialised);
  RECT rc;
  ASSERT_TRUE(GetClientRect(*dlg, &rc));
  EXPECT_EQ(rc.right - rc.left, 600);
  EXPECT_EQ(rc.bottom - rc.top, 560);
  EXPECT_STREQ(dlg->m_PaintManager.GetTitle(), L"Skin fixture");
  // "windowinit" arrives once the creating code is done.
  EXPECT_TRUE(dlg->seen.empty());
  // Waits at most kPatienceMs for the first notification; the ASSERT after it fails if none came
  // in that time.
  SOWin::PumpUntil([&] { return !dlg->seen.empty(); }, orvanta::test::kPatienceMs);
  ASSERT_FALSE(dlg->seen.empty());
  EXPECT_EQ(dlg->seen.front(), L"windowinit");
  // SetTitle is expected to reach the skin's titleLabel as well as the paint manager's title.
  dlg->SetTitle(L"Fixture dialog");
  EXPECT_STREQ(dlg->m_PaintManager.FindControl(L"titleLabel")->GetText(), L"Fixture dialog");

  FillFixture(dlg->m_PaintManager);
  std::filesystem::path out = orvanta::test::MakeTempDir("dui") / "fixture.png";
  ASSERT_TRUE(SOWin::SaveWindowImage(*dlg, out.string()));
  QImage shot(QString::fromStdString(out.string()));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(600, 560));
  // The OK button is painted in its skin colour.
  RECT ok = dlg->m_PaintManager.FindControl(L"okBtn")->GetPos();
  // Samples three pixels below the button's top edge at its horizontal centre, inside the button
  // but clear of its text.
  EXPECT_EQ(shot.pixelColor((ok.left + ok.right) / 2, ok.top + 3).rgb(), QColor(0x2F, 0x80, 0xED).rgb());
  // When DUI_KEEP_PNG names a path, the screenshot is copied there for inspection.
  if (const char* keep = std::getenv("DUI_KEEP_PNG"))
    std::filesystem::copy_file(out, keep, std::filesystem::copy_options::overwrite_existing);

  UITest::OnModal(L"CFixtureDlg", [](CWindowWnd* w) {
    UITest::Click(static_cast<CFixtureDlg*>(w)->m_PaintManager, L"okBtn");
  });
  EXPECT_EQ(dlg->ShowModal(), UINT(IDOK));
  // OnFinalMessage has run by the time ShowModal returns; the dialog was made with new, so the
  // test still deletes it itself.
  EXPECT_TRUE(destroyed);
  delete dlg;
}

TEST(DuiWindow, EscapeClosesADialogWithCancel) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  CFixtureDlg dlg;
  ASSERT_NE(dlg.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  UITest::OnModal(L"CFixtureDlg",
                  [](CWindowWnd* w) { SendMessageW(w->GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0); });
  EXPECT_EQ(dlg.ShowModal(), UINT(IDCANCEL));
  // Escape does two things here: ShowModal returns IDCANCEL and the window handle is destroyed.
  EXPECT_FALSE(IsWindow(dlg.GetHWND()));
}

TEST(DuiWindow, MenuChoiceReachesTheOwnerQueued) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  CFixtureDlg dlg;
  ASSERT_NE(dlg.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  UITest::ProcessEvents(5);
  // Drops the startup notifications, such as windowinit, so that the count below only sees the
  // menu.
  dlg.seen.clear();
  auto* menu = new MenuWnd;
  // The menu is opened for okBtn with its own skin at point (100, 100) and gets a window of its
  // own.
  menu->Init(dlg.m_PaintManager.FindControl(L"okBtn"), L"dui_test/menu.xml", POINT{100, 100});
  HWND menuWnd = menu->GetHWND();
  ASSERT_NE(menuWnd, nullptr);
  ASSERT_TRUE(UITest::Click(menu->GetPaintManager(), L"menu_logout"));
  // The choice is only delivered once events are processed, so the menu's closing and the owner's
  // notification are checked after the pump.
  UITest::ProcessEvents(20);
  EXPECT_FALSE(IsWindow(menuWnd));
  // The owner receives exactly one notification, and its type is the name of the chosen menu item.
  ASSERT_EQ(std::count(dlg.seen.begin(), dlg.seen.end(), L"menu_logout"), 1);
  EXPECT_EQ(dlg.lastWParam, WPARAM(0x1A));
}

// A filled A4 report template attached to a paint manager of its own.
class DuiReportTemplate : public testing::Test {
 protected:
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    // The member initialiser for dir has already run when SetUp starts, so the temp directory
    // exists before the file is written.
    std::filesystem::path templ = dir / "report.xml";
    std::ofstream(templ) << R"(<?xml version="1.0" encoding="utf-8"?>
<Window>
  <Font id="0" name="Noto Serif CJK SC" size="14" default="true"/>
  <Font id="1" name="Noto Serif CJK SC" size="24" bold="true"/>
  <VerticalLayout name="page" width="794" height="1123" bkcolor="#FFFFFFFF" inset="60,50,60,50" childpadding="12"
                  template_name="Chest CT" template_pagesize="A4">
    <Label text="影像诊断报告 Imaging Report" font="1" height="40" align="center" textcolor="#FF1F2328"/>
    <Control height="2" bkcolor="#FF1F2328"/>
    <HorizontalLayout height="28" childpadding="8">
      <Label text="Name 姓名" width="80" textcolor="#FF5F6368"/>
      <Edit name="patientName" userdata="0010,0010" width="200" textcolor="#FF1F2328"/>
      <Label text="Sex" width="40" textcolor="#FF5F6368"/>
      <Combo name="sexCombo" userdata="0010,0040" width="80">
        <ListLabelElement text="M" userdata="M"/>
        <ListLabelElement text="F" userdata="F"/>
      </Combo>
      <Label text="Date" width="50" textcolor="#FF5F6368"/>
      <DateTime name="studyDate" userdata="0008,0020"/>
    </HorizontalLayout>
    <HorizontalLayout height="260" childpadding="12">
      <Picture name="image0" bkcolor="#FF101418"/>
      <Picture name="image1" bkcolor="#FF101418"/>
    </HorizontalLayout>
    <Label text="Finding 所见" height="24" font="0" textcolor="#FF5F6368"/>
    <RichEdit name="finding" userdata="0721,1001" height="220" bordercolor="#FFCDD1D6" bordersize="1"/>
    <Label text="Conclusion 结论" height="24" textcolor="#FF5F6368"/>
    <RichEdit name="conclusion" userdata="0721,1002" height="120" bordercolor="#FFCDD1D6" bordersize="1"/>
    <Control/>
    <HorizontalLayout height="28">
      <Control/>
      <Label text="Reporter" width="80" textcolor="#FF5F6368"/>
      <Label name="author" userdata="0721,1004" width="160" textcolor="#FF1F2328"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";
    // A failed build leaves root null; the builder's error message is then printed with the failed
    // ASSERT.
    CDialogBuilder builder;
    root = builder.CreateFromAbsolutePath(templ.wstring().c_str(), nullptr, &pm);
    ASSERT_NE(root, nullptr) << QString::fromWCharArray(builder.GetLastErrorMessage()).toStdString();
    // AttachDialog comes before the controls are filled, because FindControl looks them up through
    // the attached tree.
    pm.AttachDialog(root);
    pm.FindControl(L"patientName")->SetText(L"Zhang Wei 张伟");
    static_cast<CComboUI*>(pm.FindControl(L"sexCombo"))->SelectItem(0, false, false);
    static_cast<CDateTimeUI*>(pm.FindControl(L"studyDate"))->SetTime(2024, 3, 18);
    pm.FindControl(L"finding")
        ->SetText(
            L"Both lungs are clear. No pleural effusion. The heart is of normal "
            L"size.\n双肺清晰，未见胸腔积液，心影大小正常。");
    pm.FindControl(L"conclusion")->SetText(L"No acute cardiopulmonary abnormality. 心肺未见急性异常。");
    pm.FindControl(L"author")->SetText(L"Dr. Wang 王医生");
    // Builds a synthetic grey scan: a 256 by 256 image with a textured disc of radius 100 on a
    // dark ground.
    QImage scan(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        // d is the squared distance from the centre (128, 128). For the pixel (128, 128), d = 0
        // gives v = 60; for (228, 128), d = 10000 is not below 10000, so v = 10.
        int d = (x - 128) * (x - 128) + (y - 128) * (y - 128);
        // Inside the disc v stays between 60 and 156, because d % 97 ranges from 0 to 96.
        int v = d < 100 * 100 ? 60 + (d % 97) : 10;
        scan.setPixel(x, y, qRgb(v, v, v));
      }
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    // Encodes the scan as JPEG at quality 80 in memory, so that SetPicture is tested on encoded
    // bytes rather than on a file.
    scan.save(&buf, "JPEG", 80);
    ASSERT_TRUE(static_cast<CPictureUI*>(pm.FindControl(L"image0"))
                    ->SetPicture(reinterpret_cast<const unsigned char*>(jpeg.data()), long(jpeg.size())));
  }

  // A new temp directory for each test, holding the template and all output images and PDFs.
  std::filesystem::path dir = orvanta::test::MakeTempDir("report");
  CPaintManagerUI pm;
  CControlUI* root = nullptr;
};

TEST_F(DuiReportTemplate, KeepsItsTemplateAttributesAndPaintsThePageAtAnyZoom) {
  EXPECT_STREQ(root->GetCustomAttribute(L"template_name"), L"Chest CT");
  EXPECT_STREQ(root->GetCustomAttribute(L"template_pagesize"), L"A4");
  QImage full = duitest::Render(pm);
  ASSERT_EQ(full.size(), QSize(794, 1123));
  // Rendering at 0.5 expects 397 by 561: 794 × 0.5 = 397 and 1123 × 0.5 = 561.5, with the half
  // dropped.
  pm.SetZoomRatio(0.5);
  EXPECT_EQ(pm.GetZoomRatio(), 0.5);
  QImage half = duitest::Render(pm);
  ASSERT_EQ(half.size(), QSize(397, 561));
  // The rule under the title lies at the same place of the page at both zooms.
  RECT picture = pm.FindControl(L"image0")->GetPos();
  // The sample sits 5 pixels inside the picture's top-left corner, within its #101418 background,
  // at zoom 1.
  QPoint inPicture((picture.left + 5), (picture.top + 5));
  EXPECT_EQ(full.pixelColor(inPicture).rgb(), QColor(0x10, 0x14, 0x18).rgb());
  // At half zoom the same page point is found by halving the coordinates, because QPoint division
  // rounds each component.
  EXPECT_EQ(half.pixelColor(inPicture / 2).rgb(), QColor(0x10, 0x14, 0x18).rgb());
  ASSERT_TRUE(full.save(QString::fromStdString((dir / "report_full.png").string())));
  ASSERT_TRUE(half.save(QString::fromStdString((dir / "report_half.png").string())));
  if (const char* keep = std::getenv("DUI_KEEP_PNG")) {
    full.save(QString::fromUtf8(keep) + ".report.png");
    half.save(QString::fromUtf8(keep) + ".report_half.png");
  }
}

TEST_F(DuiReportTemplate, PrintsOnAPrinterPageScaledToItsWidth) {
  // The same tree on a printer's page, scaled to the page width.
  SOWin::AddPdfPrinterForTest("dui-report-pdf", dir.string());
  // The test printer added above writes its PDF output into dir, where report.pdf is looked for
  // after EndDoc.
  HDC printer = CreateDCA(nullptr, "dui-report-pdf", nullptr, nullptr);
  ASSERT_NE(printer, nullptr);
  DOCINFOW doc;
  doc.lpszDocName = L"report";
  ASSERT_GT(StartDocW(printer, &doc), 0);
  ASSERT_GT(StartPage(printer), 0);
  const int pageWidth = GetDeviceCaps(printer, HORZRES);
  // Scales the 794-pixel page to the printer's width. For example, a width of 4960 gives a zoom of
  // about 6.247 and a layout height of int(7015.2) = 7015.
  pm.SetZoomRatio(double(pageWidth) / 794);
  pm.UpdateLayout(SIZE{pageWidth, int(1123 * pm.GetZoomRatio())});
  pm.Paint(printer);
  EXPECT_GT(EndPage(printer), 0);
  EXPECT_GT(EndDoc(printer), 0);
  DeleteDC(printer);
  std::filesystem::path pdf = dir / "report.pdf";
  ASSERT_TRUE(std::filesystem::exists(pdf));
  // A PDF over 5000 bytes is taken as proof that the page content was drawn, not just an empty
  // document.
  EXPECT_GT(std::filesystem::file_size(pdf), 5000u);
  if (const char* keep = std::getenv("DUI_KEEP_PNG"))
    std::filesystem::copy_file(pdf, std::string(keep) + ".report.pdf",
                               std::filesystem::copy_options::overwrite_existing);
}

TEST(DuiWindow, FocusedEditGetsARealEditorForInputMethods) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  CFixtureDlg dlg;
  ASSERT_NE(dlg.Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0), nullptr);
  UITest::ProcessEvents(5);
  dlg.seen.clear();
  // The Qt widget behind the dialog; the real editors are looked for among its children.
  QWidget* host = SOWin::WidgetOf(dlg);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(UITest::Focus(dlg.m_PaintManager, L"nameEdit"));
  // Once the DuiLib edit has focus, a QLineEdit child must exist and be visible.
  auto* line = host->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  RECT pos = dlg.m_PaintManager.FindControl(L"nameEdit")->GetPos();
  // The editor lies inside the control's rectangle in client coordinates.
  EXPECT_TRUE(
      QRect(pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top).contains(line->geometry()));

  // Simulates an input method committing composed text, with no key presses involved.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("张三"));
  QCoreApplication::sendEvent(line, &commit);
  EXPECT_STREQ(dlg.m_PaintManager.FindControl(L"nameEdit")->GetText(), L"张三");
  // The committed text yields exactly one textchanged notification.
  EXPECT_EQ(std::count(dlg.seen.begin(), dlg.seen.end(), L"textchanged"), 1);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(line, &enter);
  EXPECT_EQ(dlg.seen.back(), L"return");

  // Painting elsewhere (printing, page images) still shows the text under the editor.
  QImage page = duitest::Render(dlg.m_PaintManager);
  // Counts pixels with a grey level under 128 inside the edit, 2 pixels in from each side; more
  // than 20 means text was drawn under the editor.
  int dark = 0;
  for (int y = pos.top + 2; y < pos.bottom - 2; ++y)
    for (int x = pos.left + 2; x < pos.right - 2; ++x) dark += qGray(page.pixel(x, y)) < 128;
  EXPECT_GT(dark, 20);

  // A programmatic text reaches the editor without a notification.
  dlg.m_PaintManager.FindControl(L"nameEdit")->SetText(L"Li Si");
  EXPECT_EQ(line->text(), QStringLiteral("Li Si"));
  // The count is still one, so text set by code raises no textchanged.
  EXPECT_EQ(std::count(dlg.seen.begin(), dlg.seen.end(), L"textchanged"), 1);

  ASSERT_TRUE(UITest::Focus(dlg.m_PaintManager, L"okBtn"));
  EXPECT_EQ(dlg.seen.back(), L"setfocus");
  UITest::ProcessEvents(5);
  // Events are processed first because the editor is gone only after that, not at the moment focus
  // moves.
  EXPECT_EQ(host->findChild<QLineEdit*>(), nullptr);

  // The typed part of an edit combo gets one too.
  ASSERT_TRUE(UITest::Focus(dlg.m_PaintManager, L"unitCombo"));
  // unitCombo has an editable text part, which gets a QLineEdit holding its current text.
  line = host->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("Years"));
  QInputMethodEvent days;
  days.setCommitString(QStringLiteral("天"));
  // selectAll makes the committed text replace Years instead of being inserted into it.
  line->selectAll();
  QCoreApplication::sendEvent(line, &days);
  EXPECT_STREQ(dlg.m_PaintManager.FindControl(L"unitCombo")->GetText(), L"天");
  ASSERT_TRUE(UITest::SelectItem(dlg.m_PaintManager, L"unitCombo", 1));
  // Choosing item 1 from the list also updates the text in the open editor.
  EXPECT_EQ(line->text(), QStringLiteral("Months"));
}

TEST(DuiWindow, ComboDropDownChoosesAndGivesItsItemsBack) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  CFixtureDlg dlg;
  ASSERT_NE(dlg.Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0), nullptr);
  UITest::ProcessEvents(5);
  dlg.seen.clear();
  auto* combo = static_cast<CComboUI*>(dlg.m_PaintManager.FindControl(L"sexCombo"));
  ASSERT_TRUE(UITest::Click(dlg.m_PaintManager, L"sexCombo"));
  ASSERT_TRUE(combo->IsDropped());
  CControlUI* female = combo->GetItemAt(1);
  // While the list is open, the item belongs to another paint manager.
  EXPECT_NE(female->GetManager(), &dlg.m_PaintManager);  // lent to the drop-down
  ASSERT_TRUE(UITest::Click(female));
  UITest::ProcessEvents(20);
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(std::count(dlg.seen.begin(), dlg.seen.end(), L"itemselect"), 1);
  // After the choice, the item is back under the dialog's manager with the combo as its parent.
  EXPECT_EQ(female->GetManager(), &dlg.m_PaintManager);
  EXPECT_EQ(female->GetParent(), combo);
  // Closing the dialog with the list open tears both down cleanly.
  ASSERT_TRUE(UITest::Click(dlg.m_PaintManager, L"sexCombo"));
  ASSERT_TRUE(combo->IsDropped());
  // The dialog is destroyed while the list is open; the test only requires that this and the event
  // pump after it complete.
  DestroyWindow(dlg);
  UITest::ProcessEvents(5);
}

TEST(DuiWindow, ModalBlocksTheOwnerChainOnlyAndControlTimersTick) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  // The owner chain is top, then middle, then the modal dialog; other has no owner and must stay
  // enabled.
  CFixtureDlg top, middle, other;
  ASSERT_NE(top.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  ASSERT_NE(middle.Create(top, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  ASSERT_NE(other.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  auto* modal = new CFixtureDlg;
  ASSERT_NE(modal->Create(middle, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);

  // Counts only the timer events delivered to the label. It returns true for every event.
  struct Ticks {
    int count = 0;
    bool OnEvent(void* p) {
      if (static_cast<TEventUI*>(p)->Type == UIEVENT_TIMER) ++count;
      return true;
    }
  } ticks;
  CControlUI* label = modal->m_PaintManager.FindControl(L"statusLabel");
  label->OnEvent += MakeDelegate(&ticks, &Ticks::OnEvent);
  // A 10 ms timer with id 1 on the label, started before the modal loop runs.
  ASSERT_TRUE(modal->m_PaintManager.SetTimer(label, 1, 10));

  // Each flag starts at the opposite of its expected value, so a callback that never runs makes
  // the checks fail.
  bool topEnabled = true, middleEnabled = true, otherEnabled = false;
  UITest::OnModal(L"CFixtureDlg", [&](CWindowWnd* w) {
    topEnabled = IsWindowEnabled(top);
    middleEnabled = IsWindowEnabled(middle);
    otherEnabled = IsWindowEnabled(other);
    // Waiting for two ticks inside the callback shows that control timers keep firing during the
    // modal loop.
    SOWin::PumpUntil([&] { return ticks.count >= 2; }, orvanta::test::kPatienceMs);
    // The value passed to Close is what ShowModal returns.
    static_cast<CFixtureDlg*>(w)->Close(7);
  });
  EXPECT_EQ(modal->ShowModal(), 7u);
  EXPECT_FALSE(topEnabled);
  EXPECT_FALSE(middleEnabled);
  EXPECT_TRUE(otherEnabled);
  EXPECT_GE(ticks.count, 2);
  // Both owners are enabled again once the modal loop ends.
  EXPECT_TRUE(IsWindowEnabled(top));
  EXPECT_TRUE(IsWindowEnabled(middle));
  delete modal;
}

TEST(DuiWindow, MissingSkinFailsTheCreationAndTabWalksTheFields) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  // Points at a skin file that the test does not create, so Create returns null.
  struct CBrokenDlg : CFixtureDlg {
    CDuiString GetSkinFile() override { return L"dui_test/none.xml"; }
  } broken;
  EXPECT_EQ(broken.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  // InitWindow is never reached when the skin fails to load.
  EXPECT_FALSE(broken.initialised);

  CFixtureDlg dlg;
  ASSERT_NE(dlg.Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0), nullptr);
  CPaintManagerUI& pm = dlg.m_PaintManager;
  ASSERT_TRUE(UITest::Focus(pm, L"nameEdit"));
  // Tab moves from nameEdit to passwordEdit and then to sexCombo.
  SendMessageW(dlg, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"passwordEdit"));
  SendMessageW(dlg, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"sexCombo"));
}

TEST(DuiWindow, DateFieldEditsWithACalendar) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  CFixtureDlg dlg;
  ASSERT_NE(dlg.Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0), nullptr);
  UITest::ProcessEvents(5);
  auto* date = static_cast<CDateTimeUI*>(dlg.m_PaintManager.FindControl(L"studyDate"));
  ASSERT_TRUE(date->SetTime(2024, 3, 18));
  ASSERT_TRUE(UITest::Focus(dlg.m_PaintManager, L"studyDate"));
  // A date that parses gets a QDateEdit editor with a calendar popup.
  auto* edit = SOWin::WidgetOf(dlg)->findChild<QDateEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->calendarPopup());
  dlg.seen.clear();
  // Setting the date in Qt writes the control's text in the form 2024-04-01 and raises one
  // textchanged.
  edit->setDate(QDate(2024, 4, 1));
  EXPECT_STREQ(date->GetText(), L"2024-04-01");
  EXPECT_EQ(std::count(dlg.seen.begin(), dlg.seen.end(), L"textchanged"), 1);
  if (const char* keep = std::getenv("DUI_KEEP_PNG"))
    SOWin::SaveWindowImage(dlg, std::string(keep) + ".date.png");
  // Losing focus raises exactly one killfocus notification.
  UITest::KillFocus(dlg.m_PaintManager);
  EXPECT_EQ(std::count(dlg.seen.begin(), dlg.seen.end(), L"killfocus"), 1);
  UITest::ProcessEvents(5);
  // A text that is no date is edited as text.
  date->SetText(L"unknown");
  ASSERT_TRUE(UITest::Focus(dlg.m_PaintManager, L"studyDate"));
  // For text that does not parse as a date, a plain QLineEdit holding that text appears instead of
  // the date editor.
  EXPECT_EQ(SOWin::WidgetOf(dlg)->findChild<QDateEdit*>(), nullptr);
  ASSERT_NE(SOWin::WidgetOf(dlg)->findChild<QLineEdit*>(), nullptr);
  EXPECT_EQ(SOWin::WidgetOf(dlg)->findChild<QLineEdit*>()->text(), QStringLiteral("unknown"));
}

TEST(DuiWindow, CaptionMovesAndSizeBoxResizesTheFramelessWindow) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  CFixtureDlg dlg;
  // The window is asked for WS_OVERLAPPEDWINDOW, but the style checked next shows the caption bits
  // removed.
  ASSERT_NE(dlg.Create(nullptr, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 0, 0, 0), nullptr);
  EXPECT_EQ(GetWindowLongPtrW(dlg, GWL_STYLE) & WS_CAPTION, 0);
  UITest::ProcessEvents(5);
  // Moves the real cursor to the same screen points as the client coordinates in the messages,
  // then sends a button-down, a single move and a button-up.
  auto drag = [&](POINT from, POINT by) {
    POINT screen = from;
    ClientToScreen(dlg, &screen);
    QCursor::setPos(screen.x, screen.y);
    SendMessageW(dlg, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
    QCursor::setPos(screen.x + by.x, screen.y + by.y);
    SendMessageW(dlg, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(from.x + by.x, from.y + by.y));
    SendMessageW(dlg, WM_LBUTTONUP, 0, MAKELPARAM(from.x + by.x, from.y + by.y));
  };
  RECT before, after;
  GetWindowRect(dlg, &before);
  QCursor::setPos(before.left + 3, before.top + 3);
  // Where the cursor cannot be positioned, the drags mean nothing, so the test is skipped.
  if (QCursor::pos() != QPoint(before.left + 3, before.top + 3)) GTEST_SKIP() << "no settable cursor here";

  // Dragging the title label by (30, 40) moves the window by exactly that much and keeps its width
  // of 600.
  drag(POINT{200, 20}, POINT{30, 40});  // on the title label
  GetWindowRect(dlg, &after);
  EXPECT_EQ(after.left - before.left, 30);
  EXPECT_EQ(after.top - before.top, 40);
  EXPECT_EQ(after.right - after.left, 600);

  // The corner grip at (598, 558) in the 600 by 560 client area gives a width of 600 + 50 = 650.
  // The height would become 560 − 500 = 60 but is held at 300.
  drag(POINT{598, 558}, POINT{50, -500});  // bottom-right corner; the height stops at the minimum
  GetWindowRect(dlg, &after);
  EXPECT_EQ(after.right - after.left, 650);
  EXPECT_EQ(after.bottom - after.top, 300);

  GetWindowRect(dlg, &before);
  // A drag that starts on the close button leaves the window's left edge where it was.
  drag(POINT{590, 22}, POINT{40, 40});  // the close button is no caption
  GetWindowRect(dlg, &after);
  EXPECT_EQ(after.left, before.left);
}

TEST(DuiWindow, RealDoubleClickOnARowReachesTheListOnlyWithTheDoubleClickClassStyle) {
  orvanta::test::EnsureQtApp();
  duitest::UseTestSkins();
  struct CPlainClassDlg : CFixtureDlg {
    // A class name of its own so that the class style 0 is registered separately from the
    // fixture's class.
    const wchar_t* GetWindowClassName() const override { return L"CPlainClassDlg"; }
    UINT GetClassStyle() const override { return 0; }
  };
  // Counts the presses the window itself receives.
  struct Presses : IMessageFilterUI {
    int downs = 0, doubles = 0;
    LRESULT MessageHandler(UINT msg, WPARAM, LPARAM, bool&) override {
      downs += msg == WM_LBUTTONDOWN;
      doubles += msg == WM_LBUTTONDBLCLK;
      return 0;
    }
  };
  for (bool doubleClickStyle : {true, false}) {
    SCOPED_TRACE(doubleClickStyle ? "skinned window class" : "class without double-clicks");
    std::unique_ptr<CFixtureDlg> dlg(doubleClickStyle ? new CFixtureDlg : new CPlainClassDlg);
    ASSERT_NE(dlg->Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0), nullptr);
    CPaintManagerUI& pm = dlg->m_PaintManager;
    UITest::ProcessEvents(5);
    ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 1));
    auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
    // Forty rows, so row 33 starts outside the visible part of the list.
    for (int i = 0; i < 40; ++i) {
      auto* row = new CListTextElementUI;
      list->Add(row);
      row->SetText(0, (L"Patient " + std::to_wstring(i)).c_str());
    }
    UITest::ProcessEvents(5);
    Presses presses;
    // The filter is added only around the activation, so clicks made during setup are not counted.
    pm.AddPreMessageFilter(&presses);
    dlg->seen.clear();
    // The row is far below the list's view: the wheel brings it up first.
    ASSERT_TRUE(UITest::ActivateItem(pm, L"studyList", 33));
    pm.RemovePreMessageFilter(&presses);
    EXPECT_EQ(list->GetCurSel(), 33);
    // Each of the two presses arrives as one message: either two button-downs, or a button-down
    // then a double-click.
    EXPECT_EQ(presses.downs + presses.doubles, 2) << "one message per press";
    // The window only gets WM_LBUTTONDBLCLK when its class has the double-click style, and only
    // then does the list send itemdbclick.
    EXPECT_EQ(presses.doubles, doubleClickStyle ? 1 : 0);
    EXPECT_EQ(std::count(dlg->seen.begin(), dlg->seen.end(), L"itemdbclick"), doubleClickStyle ? 1 : 0);
    if (doubleClickStyle) {
      // The wParam of itemdbclick is the index of the activated row.
      EXPECT_EQ(dlg->lastWParam, WPARAM(33));
    }
  }
}
