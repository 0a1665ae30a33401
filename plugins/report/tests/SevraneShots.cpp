// The report plug-in's windows and dialogs as users see them, for the shots tool.

#include <QImage>
#include <QPainter>

#include <memory>

#include "CaseDlg.h"
#include "CaseLibDlg.h"
#include "CaseLibrary.h"
#include "Gossamy.h"
#include "IWendrel.h"
#include "Jorvel.h"
#include "ReportDialogs.h"
#include "ReportSettings.h"
#include "ReportTemplateStore.h"
#include "SODcmSR.h"
#include "SOTestPrinters.h"
#include "SOWinQt.h"
#include "SettingWindow.h"
#include "SevraneWnd.h"
#include "Shots.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "WebError.h"
#include "Zarnet.h"

using namespace DuiLib;

namespace {

// Same dialog style as the other tests, used when the case editor shots run SOCaseDlg.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

// A bare top-level window that gives the report window and its dialogs an owner HWND.
struct Host : CWindowWnd {
  const wchar_t* GetWindowClassName() const override { return L"SevraneShotHost"; }
};

// Stores of the shot's own: the shipped templates and a few model cases.
struct Stores {
  // Templates are read from the program's report/Template folder and imported into the shot's
  // scratch space; the case database lives there too, so nothing is shared with a real user.
  explicit Stores(const shots::Context& ctx)
      : templates((ctx.programDir / "report" / "Template").string() + "/", (ctx.scratch / "imported").string() + "/"),
        cases((ctx.scratch / "case.db").string()) {
    // Web settings point at a free port on the loopback address, so any request the window makes
    // stays on this machine.
    Web_SetSettings({"http://127.0.0.1:" + std::to_string(orvanta::test::FreeLoopbackPort()), 300, 300});
    const CaseRecord samples[] = {
        {0, "CT", "CHEST", "Normal chest CT 胸部CT未见异常", "Both lungs are clear; no nodules or effusion. 双肺清晰，未见结节及积液。",
         "No abnormality. 未见异常。"},
        {0, "CT", "CHEST", "Pneumonia 肺炎", "Patchy consolidation in the right lower lobe. 右肺下叶斑片状实变影。",
         "Right lower lobe pneumonia. 右下肺炎。"},
        {0, "CT", "HEAD", "Normal head CT 头颅CT未见异常", "No intracranial haemorrhage or mass. 颅内未见出血及占位。",
         "Normal study. 未见异常。"},
        {0, "MR", "SPINE", "Disc bulge 椎间盘膨出", "L4/5 disc bulges posteriorly. 腰4/5椎间盘向后膨出。",
         "L4/5 disc bulge. 腰4/5椎间盘膨出。"},
    };
    // Each record is copied out of the const array so AddLocalCase receives a modifiable one.
    for (CaseRecord c : samples) cases.AddLocalCase(c);
  }
  ReportTemplateStore templates;
  CaseLibrary cases;
};

// Kept at file scope so the stores, host and window outlive the shot function until its CloseAll
// callback runs.
std::unique_ptr<Stores> g_stores;
std::unique_ptr<Host> g_host;
std::unique_ptr<SOSevraneWnd> g_window;

// Draws a synthetic 320x240 grey scan; seed shrinks the outer ellipse and lowers the bright
// circle, so seed 0 gives an outer radius of 110 with the circle at y 150, and seed 1 gives 100
// and 158.
HBITMAP Scan(int seed) {
  QImage image(320, 240, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 150, 150));
  p.drawEllipse(QPointF(160, 120), 110 - seed * 10, 95);
  p.setBrush(QColor(60, 60, 60));
  p.drawEllipse(QPointF(120, 115), 35, 55);
  p.drawEllipse(QPointF(200, 115), 35, 55);
  p.setBrush(QColor(230, 230, 230));
  p.drawEllipse(QPointF(160, 150 + seed * 8), 18, 18);
  p.end();
  return SOWin::BitmapFromImage(image);
}

// The window goes first, then the host it sits in, then the stores it was given; WaitForFetches
// lets pending case fetches end before the library is destroyed.
void CloseAll() {
  g_window.reset();
  g_host.reset();
  if (g_stores) g_stores->cases.WaitForFetches();
  g_stores.reset();
}

// The report window with one report open, its side panel and its pictures.
SOSevraneWnd* OpenWindow(const shots::Context& ctx) {
  // Clears any earlier shot's objects so each shot starts from new stores and a new window.
  CloseAll();
  g_stores = std::make_unique<Stores>(ctx);
  g_host = std::make_unique<Host>();
  HWND host = g_host->Create(nullptr, L"Report", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1280, 800);
  g_window = std::make_unique<SOSevraneWnd>(&g_stores->templates, &g_stores->cases);
  g_window->CreateWnd(host, 0, 0, 1280, 800);
  IWendrel* wendrel = g_window->GetWendrel();
  const std::filesystem::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  // Without the test DICOM file no report is made, and the window opens with none.
  ISOReport* made = ct.empty() ? nullptr : wendrel->NewReportFromImage(ct.string().c_str());
  if (made) {
    // The SR is copied before CloseReport releases the report it came from, then opened through
    // the same command the host sends.
    SODcmSR copy;
    copy.Copy(*made->GetSR());
    wendrel->CloseReport(made);
    SROpenRequest request{&copy, "", false, true};
    g_window->OnCommand(SOCMD_OPEN_SR_FILEG, &request);
  }
  // Fills two report fields with bilingual sample text so the page has content to show.
  if (ISOReport* report = wendrel->GetActiveReport()) {
    report->SetValue(0x07211001, L"Both lungs are clear; no nodules, consolidation or pleural effusion.\n"
                                 L"双肺清晰，未见结节、实变及胸腔积液。");
    report->SetValue(0x07211002, L"No acute cardiopulmonary abnormality. 心肺未见急性异常。");
    std::wstring uid;
    // 0x0020000D is the DICOM Study Instance UID, which ties each picture to this report's study.
    report->GetValue(0x0020000D, uid);
    for (int i = 0; i < 2; ++i) {
      SRPictureData picture{SOWin::ToUtf8(uid), Scan(i)};
      g_window->OnCommand(SOCMD_SR_PICTURE, &picture);
      // The bitmap from Scan is deleted as soon as the command returns.
      DeleteObject(picture.bitmap);
    }
  }
  // Lets layout and painting settle before the shot is taken.
  SOWin::PumpEvents(30);
  return g_window.get();
}

// The host window is returned together with CloseAll as its close callback.
shots::Window Shown(const shots::Context& ctx, const std::function<void(CPaintManagerUI&)>& act = nullptr) {
  SOSevraneWnd* window = OpenWindow(ctx);
  if (act) act(*window->GetPaintManager());
  SOWin::PumpEvents(30);
  return {g_host->GetHWND(), CloseAll};
}

// Saves a modal dialog from inside its loop, then closes it.
void SaveModal(const shots::Context& ctx, const wchar_t* windowClass,
               const std::function<void(WindowImplBase&)>& act = nullptr) {
  // ctx is taken by reference because it lives for the whole shot; act is copied because the
  // callback runs later, inside the dialog's modal loop.
  UITest::OnModal(windowClass, [&ctx, act](CWindowWnd* w) {
    if (act)
      if (auto* window = dynamic_cast<WindowImplBase*>(w)) act(*window);
    SOWin::PumpEvents(20);
    ctx.save(w->GetHWND());
    // Closing the dialog ends its modal loop, so the click that opened it can return.
    SendMessageW(w->GetHWND(), WM_CLOSE, 0, 0);
  });
}

// The window at a zoom chosen in the zoom chooser (its item's user data).
shots::Window Zoomed(const shots::Context& ctx, const wchar_t* ratio) {
  // Selects the zoom item whose user data equals ratio; if none matches, the zoom stays as it was.
  return Shown(ctx, [ratio](CPaintManagerUI& pm) {
    auto* zoom = dynamic_cast<CComboUI*>(pm.FindControl(L"zoomCombo"));
    for (int i = 0; zoom && i < zoom->GetCount(); ++i)
      if (std::wstring(zoom->GetItemAt(i)->GetUserData()) == ratio) UITest::SelectItem(pm, L"zoomCombo", i);
  });
}

}  // namespace

ORVANTA_SHOT("report/sevrane_window") {
  return Shown(ctx, [](CPaintManagerUI& pm) {
    UITest::Click(pm, L"editModeOpt");
    if (auto* list = dynamic_cast<CListUI*>(pm.FindControl(L"pictureList"))) list->SelectItem(0, false, false);
  });
}

// At 100% the page is taller than the view and scrolls; at 200% it is wider too.
ORVANTA_SHOT("report/sevrane_window_100") { return Zoomed(ctx, L"1"); }
ORVANTA_SHOT("report/sevrane_window_200") { return Zoomed(ctx, L"2"); }

// The dialog is saved from inside its modal loop, so the shot returns no window of its own.
ORVANTA_SHOT("report/complete_dialog") {
  OpenWindow(ctx);
  SaveModal(ctx, L"SOCompleteDlg");
  UITest::Click(*g_window->GetPaintManager(), L"completeBtn");
  CloseAll();
  return {};
}

ORVANTA_SHOT("report/verify_dialog") {
  OpenWindow(ctx);
  // Completing the report and refreshing the buttons lets the verify button open the dialog.
  if (ISOReport* report = g_window->GetWendrel()->GetActiveReport()) report->Complete();
  g_window->UpdateButtons();
  SaveModal(ctx, L"SOVerifyDlg", [](WindowImplBase& dialog) {
    if (CControlUI* edit = dialog.GetPaintManager()->FindControl(L"verifyingObserverNameEdit"))
      edit->SetText(L"Zhao Min 赵敏");
  });
  UITest::Click(*g_window->GetPaintManager(), L"verifyBtn");
  CloseAll();
  return {};
}

// The page after a verification refused for want of an organization: it names no verifier.
ORVANTA_SHOT("report/refused_verify") {
  OpenWindow(ctx);
  // With the institution name cleared, the verification is refused.
  ReportSettings::SetInstitutionName(L"");
  if (ISOReport* report = g_window->GetWendrel()->GetActiveReport()) {
    report->SetValue(0x07211004, L"Wang Wei 王伟");
    report->Complete();
  }
  g_window->UpdateButtons();
  UITest::OnModal(L"SOVerifyDlg", [](CWindowWnd* w) {
    auto* dialog = dynamic_cast<WindowImplBase*>(w);
    if (!dialog) return;
    UITest::SetText(*dialog->GetPaintManager(), L"verifyingObserverNameEdit", L"Zhao Min 赵敏");
    // The refusal's message box is closed with OK so the shot can show the page afterwards.
    UITest::OnModal(L"CMessageBoxUI", [](CWindowWnd* box) { box->Close(IDOK); });
    UITest::Click(*dialog->GetPaintManager(), L"confirmBtn");
  });
  UITest::Click(*g_window->GetPaintManager(), L"verifyBtn");
  SOWin::PumpEvents(30);
  return {g_host->GetHWND(), CloseAll};
}

// A machine without printers: printing goes to a PDF file. (Named to come before the shot that
// adds a printer to the process.)
ORVANTA_SHOT("report/pdf_print_dialog") {
  OpenWindow(ctx);
  SaveModal(ctx, L"SOPrintDlg");
  UITest::Click(*g_window->GetPaintManager(), L"printBtn");
  CloseAll();
  return {};
}

ORVANTA_SHOT("report/print_dialog") {
  OpenWindow(ctx);
  // The only shot that adds a printer; its default is reset to empty afterwards.
  SOWin::AddPdfPrinterForTest("Office PDF", ctx.scratch.string());
  SOWin::SetDefaultPrinterForTest("Office PDF");
  SaveModal(ctx, L"SOPrintDlg");
  UITest::Click(*g_window->GetPaintManager(), L"printBtn");
  SOWin::SetDefaultPrinterForTest("");
  CloseAll();
  return {};
}

ORVANTA_SHOT("report/settings_institution") {
  return Shown(ctx, [](CPaintManagerUI& pm) {
    UITest::Click(pm, L"settingBtn");
    SOSettingWindow* setting = g_window->GetSettingWindow();
    UITest::SetText(*setting->GetPaintManager(), L"editInstitutionName", L"Radiology 放射科");
  });
}

ORVANTA_SHOT("report/settings_templates") {
  return Shown(ctx, [](CPaintManagerUI& pm) {
    UITest::Click(pm, L"settingBtn");
    CPaintManagerUI& setting = *g_window->GetSettingWindow()->GetPaintManager();
    UITest::Click(setting, L"templateOpt");
    SOWin::PumpEvents(20);
    // Clicks the first template tile if one exists, so the page shows a selected tile.
    if (CControlUI* tile = setting.FindControl(L"templateTileOpt")) UITest::Click(setting, L"templateTileOpt"), (void)tile;
  });
}

ORVANTA_SHOT("report/settings_cases") {
  return Shown(ctx, [](CPaintManagerUI& pm) {
    UITest::Click(pm, L"settingBtn");
    UITest::Click(*g_window->GetSettingWindow()->GetPaintManager(), L"caseLibraryOpt");
  });
}

// The service refused a private case's delete: the page says why, in the service's words.
ORVANTA_SHOT("report/case_change_refused") {
  OpenWindow(ctx);
  // Registered before MessageBoxUI opens the box, which is then saved and closed.
  SaveModal(ctx, L"CMessageBoxUI");
  WebError refusal;
  refusal.code = "10018";
  MessageBoxUI(g_host->GetHWND(), ui_gettext(Gossamy::GetString(refusal).c_str()), nullptr, 0);
  CloseAll();
  return {};
}

ORVANTA_SHOT("report/case_library_dialog") {
  OpenWindow(ctx);
  // Clears the remembered choices so the dialog opens on its defaults, as on a first use.
  SOCaseLibDlg::ForgetRememberedChoices();
  SaveModal(ctx, L"SOCaseLibDlg", [](WindowImplBase& dialog) {
    UITest::SelectItem(*dialog.GetPaintManager(), L"localList", 0);
  });
  UITest::Click(*g_window->GetPaintManager(), L"caselibBtn");
  CloseAll();
  return {};
}

ORVANTA_SHOT("report/case_editor") {
  OpenWindow(ctx);
  std::vector<CaseRecord> local;
  g_stores->cases.GetLocalCases(local);
  SaveModal(ctx, L"SOCaseDlg");
  // Edits the last local case, or an empty record if the library has none.
  SOCaseDlg dialog(local.empty() ? CaseRecord{} : local.back());
  RunReportDialog(dialog, g_host->GetHWND(), L"SOCaseDlg", kDialogStyle);
  CloseAll();
  return {};
}

ORVANTA_SHOT("report/case_editor_new") {
  OpenWindow(ctx);
  SaveModal(ctx, L"SOCaseDlg");
  SOCaseDlg dialog;
  RunReportDialog(dialog, g_host->GetHWND(), L"SOCaseDlg", kDialogStyle);
  CloseAll();
  return {};
}
