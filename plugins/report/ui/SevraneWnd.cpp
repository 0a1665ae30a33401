/*
 * Hosts the report workspace: a child window that owns the report control (m_wendrel), the hidden
 * settings window, an attribute panel bound to the active report, a tab strip with one tab per
 * open report, and a strip of captured pictures. The report control calls back here as reports are
 * added, activated, changed, completed, verified or closed, and these callbacks keep the tabs,
 * attribute panel, buttons and picture strip in step with the active report. Commands from other
 * plug-ins open reports, run the case library dialog or deliver pictures. InitWindow creates the
 * control and the settings window, OnDestroy releases them, and the destructor then removes the
 * template listener and frees the pictures.
 */
#include "SevraneWnd.h"

#include "CaseLibDlg.h"
#include "CaseLibrary.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "ReportDialogs.h"
#include "ReportSettings.h"
#include "ReportTemplate.h"
#include "SODcmSR.h"
#include "SettingWindow.h"
#include "Zarnet.h"

#include <cwchar>

using namespace DuiLib;

namespace {

// DICOM Patient's Name (0010,0010), with the group in the high word; its value titles the tabs.
constexpr DWORD kPatientName = 0x00100010;
// DICOM Study Instance UID (0020,000D); pictures are matched to the active report by its value.
constexpr DWORD kStudyInstanceUID = 0x0020000D;
// The tags that the case library text is written into, as finding and conclusion.
constexpr DWORD kFinding = 0x07211001;
constexpr DWORD kConclusion = 0x07211002;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

// Builds a skin item with this window as the builder callback, so the window creates any custom
// controls the item uses.
CControlUI* BuildItem(const wchar_t* skin, IDialogBuilderCallback* callback, CPaintManagerUI* pm) {
  CDialogBuilder builder;
  return builder.Create(skin, (unsigned int)0, callback, pm);
}

}  // namespace

// m_writingTag marks the tag being written for the duration of SetValue, so the report control's
// OnValueChanged echo for that tag is not pushed back into the panel that produced it.
void SOAttributeWindow::OnControlValueChanged(unsigned int tag, const wchar_t* text) {
  m_writingTag = tag;
  if (m_report) m_report->SetValue(tag, text);
  m_writingTag = 0;
}

SOSevraneWnd::SOSevraneWnd(ReportTemplateStore* templates, CaseLibrary* cases)
    : m_templates(templates), m_cases(cases) {}

SOSevraneWnd::~SOSevraneWnd() {
  // Destroying the window first runs OnDestroy, which releases the report control; only after that
  // is the template listener removed.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  if (m_listening) m_templates->RemoveListener(this);
  FreePictures();
}

// Copies the title into a member so the returned pointer outlives this call; a missing title gives
// an empty string.
const wchar_t* SOSevraneWnd::GetTitle() {
  m_title = m_PaintManager.GetTitle() ? m_PaintManager.GetTitle() : L"";
  return m_title.c_str();
}

HWND SOSevraneWnd::CreateWnd(HWND parent, int x, int y, int cx, int cy) {
  return Create(parent, L"SOSevraneWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                WS_EX_ACCEPTFILES, x, y, cx, cy);
}

void SOSevraneWnd::InitWindow() {
  // The process's stores are made here, on the UI thread, not where the plug-in was made.
  if (!m_templates) m_templates = ReportTemplateStore::GetInstance();
  if (!m_cases) m_cases = CaseLibrary::GetInstance();
  // The report control is a separate window placed over this panel, so it is moved whenever the
  // panel's size changes.
  CControlUI* panel = m_PaintManager.FindControl(L"wendrelPanel");
  if (panel)
    panel->OnSize += CDelegateBase(
        [this](void*) {
          PlaceWendrel();
          return true;
        },
        this, "wendrelPanelSize");

  RECT client{};
  GetClientRect(m_hWnd, &client);
  // The settings window fills the client area but starts hidden; settingBtn raises it and shows
  // it.
  m_setting = std::make_unique<SOSettingWindow>(m_templates, m_cases);
  m_setting->Create(m_hWnd, L"SOSettingWindow", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0,
                    client.right - client.left, client.bottom - client.top);
  m_setting->ShowWindow(false, false);  // hidden until asked for, also when this window shows later

  // The control is placed over the panel's current rectangle, or over the whole client area when
  // the skin has no panel. It exists before SetWendrel so the settings' template page can render
  // its previews.
  m_wendrel = CreateWendrel();
  const RECT rc = panel ? panel->GetPos() : client;
  m_wendrel->Create(m_hWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  m_wendrel->RegisterCallback(this);
  m_setting->SetWendrel(m_wendrel);

  m_tabHeader = dynamic_cast<CContainerUI*>(m_PaintManager.FindControl(L"reportTabHeader"));
  m_completeBtn = m_PaintManager.FindControl(L"completeBtn");
  m_verifyBtn = m_PaintManager.FindControl(L"verifyBtn");
  // The tab strip appears only when the first report is added.
  if (m_tabHeader) m_tabHeader->SetVisible(false);

  m_attribute.m_container = dynamic_cast<CContainerUI*>(m_PaintManager.FindControl(L"attributePanel"));
  wendrel::ReportTemplate::LockStudyIdentity(m_attribute.m_container);
  // The attribute panel starts disabled, with no report bound; OnActiveReportChanged binds it and
  // enables it.
  m_attribute.m_handler->InitUI(m_attribute.m_container, true);
  m_attribute.m_handler->RegisterCallback(&m_attribute);
  m_attribute.m_handler->EnableUI(false);

  FillTemplateCombo();
  // The page starts fitted to the view: the zoom chooser says so.
  if (auto* zoom = dynamic_cast<CComboUI*>(m_PaintManager.FindControl(L"zoomCombo")); zoom && zoom->GetCurSel() < 0)
    zoom->SelectItem(0, false, false);

  // Both picture areas start hidden; RebuildPictureStrip shows them once they have content.
  m_imageBoxPanel = m_PaintManager.FindControl(L"imageBoxPanel");
  m_imageBoxLayout = dynamic_cast<CContainerUI*>(m_PaintManager.FindControl(L"imageBoxLayout"));
  m_pictureList = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"pictureList"));
  if (m_imageBoxPanel) m_imageBoxPanel->SetVisible(false);
  if (m_imageBoxLayout) m_imageBoxLayout->SetVisible(false);

  // The flag lets the destructor remove the listener only when it was actually added.
  if (!m_listening) {
    m_templates->AddListener(this);
    m_listening = true;
  }
  // With no active report yet, both complete and verify start disabled.
  UpdateButtons();
}

void SOSevraneWnd::PlaceWendrel() {
  CControlUI* panel = m_PaintManager.FindControl(L"wendrelPanel");
  // Nothing moves until the control has its own window.
  if (!m_wendrel || !panel || !m_wendrel->GetHWND()) return;
  const RECT rc = panel->GetPos();
  ::MoveWindow(m_wendrel->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

LRESULT SOSevraneWnd::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Keeps the settings window covering the whole client area, hidden or not, before the base
  // layout runs.
  if (m_setting && m_setting->GetHWND()) {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    ::MoveWindow(m_setting->GetHWND(), 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  }
  return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

LRESULT SOSevraneWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The control is unhooked and released here. The settings window then gets null, so its template
  // page no longer holds the released control.
  if (m_wendrel) {
    m_wendrel->UnRegisterCallback(this);
    ReleaseWendrel(m_wendrel);
    m_wendrel = nullptr;
  }
  if (m_setting) {
    m_setting->SetWendrel(nullptr);
    if (m_setting->GetHWND() && IsWindow(m_setting->GetHWND())) DestroyWindow(m_setting->GetHWND());
  }
  m_attribute.m_handler->UnRegisterCallback(&m_attribute);
  m_attribute.m_report = nullptr;
  FreePictures();
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// Each stored bitmap is a copy made in OnCommand, so it is deleted before the list is cleared.
// OnDestroy and the destructor both call this; the second call finds the list empty.
void SOSevraneWnd::FreePictures() {
  for (ReportPicture& p : m_pictures) DeleteObject(p.bitmap);
  m_pictures.clear();
}

// ---- Report control listener --------------------------------------------------------------

void SOSevraneWnd::OnValueChanged(ISOReport* report, DWORD tag, const wchar_t* text) {
  // Values from the report bound to the panel go to the panel, except the tag the panel itself is
  // writing. A patient-name change retitles that report's tab, whichever report it is.
  if (report && report == m_attribute.m_report && tag != m_attribute.m_writingTag)
    m_attribute.m_handler->SetValue(tag, text);
  if (tag == kPatientName) SetTabTitle(report);
}

void SOSevraneWnd::OnActiveReportChanged(ISOReport* report) {
  // The tab option is selected with events off, so its selectchanged handler does not activate the
  // report a second time.
  if (CControlUI* tab = FindTab(report))
    if (auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindSubControlByName(tab, L"reportTabOpt")))
      option->Selected(true, false);
  m_attribute.m_report = report;
  if (report) {
    m_attribute.m_handler->SetDcmSR(report->GetSR());
    m_attribute.m_handler->EnableUI(true);
  } else {
    m_attribute.m_handler->ClearUI();
    m_attribute.m_handler->EnableUI(false);
  }
  UpdateButtons();
}

void SOSevraneWnd::OnReportAdded(ISOReport* report) {
  if (!m_tabHeader) return;
  CControlUI* item = BuildItem(L"sr/report_tab_item.xml", this, &m_PaintManager);
  if (!item) return;
  // The tab's tag holds the report pointer, which FindTab, tab selection and the close button turn
  // back into the report.
  item->SetTag(reinterpret_cast<UINT_PTR>(report));
  m_tabHeader->Add(item);
  SetTabTitle(report);
  m_tabHeader->SetVisible(true);
}

void SOSevraneWnd::OnReportClosed(ISOReport* report) {
  if (CControlUI* tab = FindTab(report)) m_tabHeader->Remove(tab);
  if (m_tabHeader && m_tabHeader->GetCount() == 0) m_tabHeader->SetVisible(false);
  // The read-only mark is dropped with the tab, so a later report at the same address does not
  // inherit it.
  m_readOnly.erase(report);
  if (report == m_attribute.m_report) {
    m_attribute.m_report = nullptr;
    m_attribute.m_handler->ClearUI();
    m_attribute.m_handler->EnableUI(false);
  }
}

void SOSevraneWnd::OnReportCompleted(ISOReport* report) {
  // The buttons are refreshed before saving, so they show the new state even when the save fails
  // and shows its message.
  UpdateButtons();
  SaveReport(report);
}

void SOSevraneWnd::OnReportVerified(ISOReport* report) {
  UpdateButtons();
  SaveReport(report);
}

void SOSevraneWnd::OnModifiedChanged(ISOReport* report) { SetTabTitle(report); }

void SOSevraneWnd::OnTemplateLoaded(ISOReport*) { UpdateButtons(); }

// ---- Tabs -------------------------------------------------------------------------------

CControlUI* SOSevraneWnd::FindTab(ISOReport* report) {
  if (!m_tabHeader || !report) return nullptr;
  for (int i = 0; i < m_tabHeader->GetCount(); ++i) {
    CControlUI* item = m_tabHeader->GetItemAt(i);
    if (item->GetTag() == reinterpret_cast<UINT_PTR>(report)) return item;
  }
  return nullptr;
}

// The title is the patient name plus an asterisk while the report is unsaved; a modified report
// for patient X shows "X*".
void SOSevraneWnd::SetTabTitle(ISOReport* report) {
  CControlUI* tab = FindTab(report);
  if (!tab) return;
  std::wstring title;
  report->GetValue(kPatientName, title);
  if (report->IsModified()) title += L"*";
  if (CControlUI* option = m_PaintManager.FindSubControlByName(tab, L"reportTabOpt")) {
    option->SetText(title.c_str());
    option->SetToolTip(title.c_str());
  }
}

void SOSevraneWnd::CloseTab(ISOReport* report) {
  if (!m_wendrel || !report) return;
  // Only a modified report asks. Any answer but OK closes without saving, OK saves first, and a
  // failed save keeps the tab open.
  if (report->IsModified() &&
      MessageBoxUI(m_hWnd, ui_gettext(L"是否保存对文件的修改？"), nullptr, 1) == IDOK && !SaveReport(report))
    return;  // the changes could not be kept: the tab stays open
  m_wendrel->CloseReport(report);
}

// Asked before the program ends. Each modified report is activated and shown, and the user
// answers: No skips it, Yes saves it, and any other answer or a failed save stops the shutdown by
// returning false.
bool SOSevraneWnd::QueryEnd() {
  if (!m_wendrel) return true;
  for (int i = 0; i < m_wendrel->GetReportCount(); ++i) {
    ISOReport* report = m_wendrel->GetReport(i);
    if (!report || !report->IsModified()) continue;
    // The user sees the report asked about, also when the program was hidden to the tray.
    HWND root = m_hWnd;
    while (HWND parent = GetParent(root)) root = parent;
    if (!IsWindowVisible(root)) ::ShowWindow(root, SW_SHOWNORMAL);
    // Brings this plug-in forward so the activated report is the one on screen.
    if (m_executer) m_executer->ActivatePlugin(SOPLUGIN_SEVRANE);
    m_wendrel->ActivateReport(report);
    const int answer = SaveBoxUI(m_hWnd, nullptr, nullptr);
    if (answer == IDNO) continue;
    // Kept as the tab's Save keeps it; one that could not be kept holds the program.
    if (answer != IDYES || !SaveReport(report)) return false;
  }
  return true;
}

bool SOSevraneWnd::IsReadOnly(ISOReport* report) const { return m_readOnly.count(report) != 0; }

// ---- Saving and buttons ----------------------------------------------------------------

bool SOSevraneWnd::SaveReport(ISOReport* report) {
  // No report, or no SR document behind it, counts as a failed save with no message.
  if (!report || !report->GetSR()) return false;
  SODcmSR* sr = report->GetSR();
  bool saved = false;
  // A known file path is written in place. A report without one is stored in the local database,
  // and with no database the save fails with the message below.
  const std::string path = report->GetFilePath().c_str();
  // A verified report was saved as it was verified; its file is never written again.
  if (report->IsVerified() && !report->IsModified()) {
    saved = true;
  } else if (!path.empty()) {
    saved = sr->SaveFile(path.c_str(), false);
  } else if (IKelvast* store = Gossamy::LocalDB()) {
    InstanceRecord record;
    saved = store->StoreFile(sr, &record);
  }
  if (saved)
    report->SetModified(false);
  else
    MessageBoxUI(m_hWnd, ui_gettext(L"报告保存失败！"), nullptr, 0);
  return saved;
}

// Complete is enabled while the active report is not completed; verify only once it is completed
// and not yet verified. A verified or read-only report has both the report and its attribute panel
// disabled; otherwise the panel follows whether a report is active. The picture strip is rebuilt
// each time, since its buttons depend on the same state.
void SOSevraneWnd::UpdateButtons() {
  ISOReport* active = m_wendrel ? m_wendrel->GetActiveReport() : nullptr;
  if (m_completeBtn) m_completeBtn->SetEnabled(active && !active->IsCompleted());
  if (m_verifyBtn) m_verifyBtn->SetEnabled(active && active->IsCompleted() && !active->IsVerified());
  if (active && (active->IsVerified() || IsReadOnly(active))) {
    active->EnableUI(false);
    if (m_attribute.m_report == active) m_attribute.m_handler->EnableUI(false);
  } else if (m_attribute.m_report == active) {
    m_attribute.m_handler->EnableUI(active != nullptr);
  }
  RebuildPictureStrip(active);
}

// Each item shows the name plus the page size in brackets when there is one, for example "Chest
// (A4)", and carries the template path as user data.
void SOSevraneWnd::FillTemplateCombo() {
  auto* combo = dynamic_cast<CComboUI*>(m_PaintManager.FindControl(L"templateCombo"));
  if (!combo) return;
  combo->RemoveAll();
  const std::wstring stored = ReportSettings::DefaultReportTemplate();
  const std::vector<TemplateInfo> templates = m_templates->GetTemplates();
  int chosen = -1;
  for (const TemplateInfo& t : templates) {
    auto* item = new CListLabelElementUI;
    std::wstring text = t.templateName;
    if (!t.pageSize.empty()) text += L" (" + t.pageSize + L")";
    item->SetText(text.c_str());
    item->SetUserData(t.path.c_str());
    item->SetAttribute(L"height", L"30");
    item->SetAttribute(L"padding", L"8,0,0,0");
    combo->Add(item);
    if (t.path == stored) chosen = combo->GetCount() - 1;
  }
  // The stored default is selected if present, else the first item; events are on, so itemselect
  // applies that template to the control.
  if (combo->GetCount() > 0) combo->SelectItem(chosen >= 0 ? chosen : 0, false, true);
}

// ---- Notifications ------------------------------------------------------------------------

void SOSevraneWnd::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return WindowImplBase::Notify(msg);
  const CDuiString name = msg.pSender->GetName();
  ISOReport* active = m_wendrel ? m_wendrel->GetActiveReport() : nullptr;
  if (msg.sType == L"selectchanged") {
    if (name == L"editModeOpt") {
      if (CControlUI* side = m_PaintManager.FindControl(L"sidePanel"))
        side->SetVisible(static_cast<COptionUI*>(msg.pSender)->IsSelected());
    } else if (name == L"reportTabOpt" && static_cast<COptionUI*>(msg.pSender)->IsSelected()) {
      CControlUI* tab = msg.pSender->GetParent();
      // The tab's tag is turned back into the report pointer set in OnReportAdded.
      if (tab && m_wendrel) m_wendrel->ActivateReport(reinterpret_cast<ISOReport*>(tab->GetTag()));
    }
  } else if (msg.sType == L"itemselect") {
    auto* combo = dynamic_cast<CComboUI*>(msg.pSender);
    // Only a combo box with a current selection is handled.
    CControlUI* item = combo && combo->GetCurSel() >= 0 ? combo->GetItemAt(combo->GetCurSel()) : nullptr;
    if (!item || !m_wendrel) return;
    const std::wstring data = item->GetUserData();
    if (name == L"zoomCombo") {
      // "Auto" fits the page. Any other item is read as a factor, so "1.5" zooms to 1.5, while
      // text that does not parse gives 0 and is ignored.
      if (data == L"Auto") {
        m_wendrel->SetAutoFit(1);
      } else {
        const float zoom = std::wcstof(data.c_str(), nullptr);
        if (zoom > 0) m_wendrel->SetZoom(zoom);
      }
    } else if (name == L"templateCombo") {
      const std::string path = SOWin::ToUtf8(data);
      // The path is applied to the control and given to it as its template path, and the choice
      // becomes the stored default that FillTemplateCombo selects next time.
      m_wendrel->ApplyTemplate(path.c_str());
      m_wendrel->SetTemplatePath(path.c_str());
      ReportSettings::SetDefaultReportTemplate(data);
    }
  } else if (msg.sType == L"click") {
    if (name == L"sideCloseBtn") {
      auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"editModeOpt"));
      // Unselecting with events on lets the editModeOpt handler hide the panel; it is also hidden
      // directly for the case where the option was already off.
      if (option && option->IsSelected()) option->Selected(false, true);
      if (CControlUI* side = m_PaintManager.FindControl(L"sidePanel")) side->SetVisible(false);
    } else if (name == L"saveFileBtn") {
      if (SaveReport(active)) MessageBoxUI(m_hWnd, ui_gettext(L"报告保存成功！"), nullptr, 0);
    } else if (name == L"copyBtn") {
      if (active && m_wendrel) m_wendrel->NewReportFromReport(active);
    } else if (name == L"completeBtn") {
      if (active && active->GetSR()) {
        SOCompleteDlg dialog(active);
        RunReportDialog(dialog, m_hWnd, L"SOCompleteDlg", kDialogStyle);
      }
    } else if (name == L"verifyBtn") {
      if (active && active->GetSR()) {
        SOVerifyDlg dialog(active);
        RunReportDialog(dialog, m_hWnd, L"SOVerifyDlg", kDialogStyle);
      }
    } else if (name == L"printBtn") {
      // The print dialog is opened even with no active report; it receives only the control.
      SOPrintDlg dialog(m_wendrel);
      RunReportDialog(dialog, m_hWnd, L"SOPrintDlg", kDialogStyle);
    } else if (name == L"settingBtn") {
      if (m_setting && m_setting->GetHWND()) {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        // Sized to the client area and placed above the control's window before it is shown.
        SetWindowPos(m_setting->GetHWND(), HWND_TOP, 0, 0, client.right - client.left, client.bottom - client.top, 0);
        m_setting->ShowWindow(true, true);
      }
    } else if (name == L"reportTabCloseBtn") {
      if (CControlUI* tab = msg.pSender->GetParent()) CloseTab(reinterpret_cast<ISOReport*>(tab->GetTag()));
    } else if (name == L"caselibBtn") {
      OnCaseLibraryClick();
    } else if (name == L"imageBoxBtn") {
      OnPictureClick(msg.pSender);
    } else {
      WindowImplBase::Notify(msg);
    }
  }
}

// ---- Commands, pictures and the case library ---------------------------------------------

bool SOSevraneWnd::OnCommand(const char* command, void* data) {
  // A command needs both a name and data. Every command returns false except a successful report
  // open.
  if (!command || !data) return false;
  const std::string cmd = command;
  if (cmd == SOCMD_CASELIB_DIALOG) {
    auto* request = static_cast<CaseLibRequest*>(data);
    // append defaults to false. Result 1 means append, 2 means replace, and any other result
    // leaves finding and conclusion unset.
    request->append = false;
    SOCaseLibDlg dialog(m_cases);
    RunReportDialog(dialog, request->owner ? request->owner : m_hWnd, L"SOCaseLibDlg", WS_OVERLAPPEDWINDOW);
    if (dialog.GetResult() == 1 || dialog.GetResult() == 2) {
      request->append = dialog.GetResult() == 1;
      request->finding = dialog.GetFinding();
      request->conclusion = dialog.GetConclusion();
    }
    return false;
  }
  if (cmd == SOCMD_OPEN_SR_FILEG) {
    auto* request = static_cast<SROpenRequest*>(data);
    if (!request->sr || !m_wendrel) return false;
    // Comparing report counts tells a newly opened report from one already open in a tab.
    const int openBefore = m_wendrel->GetReportCount();
    ISOReport* report = m_wendrel->OpenReport(request->sr);
    if (!report) return false;
    // A report already open in a tab keeps its own text, so its unsaved changes stay marked.
    const bool alreadyOpen = m_wendrel->GetReportCount() == openBefore;
    report->SetModified(request->modified || (alreadyOpen && report->IsModified()));
    // A read-only request disables editing and is remembered, so UpdateButtons keeps the report
    // disabled.
    report->EnableUI(!request->readOnly);
    if (request->readOnly)
      m_readOnly.insert(report);
    else
      m_readOnly.erase(report);
    if (!request->path.empty()) report->SetFilePath(request->path.c_str());
    UpdateButtons();
    return true;
  }
  if (cmd == SOCMD_SR_PICTURE) {
    auto* picture = static_cast<SRPictureData*>(data);
    // The sender's bitmap is copied as a DIB section, so this window owns and frees its own copy.
    auto copy = static_cast<HBITMAP>(CopyImage(picture->bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!copy) return false;
    // The newest picture goes first; past kMaxPictures, the oldest are freed from the back.
    m_pictures.insert(m_pictures.begin(), ReportPicture{picture->text, copy});
    while (m_pictures.size() > kMaxPictures) {
      DeleteObject(m_pictures.back().bitmap);
      m_pictures.pop_back();
    }
    UpdateButtons();
    return false;
  }
  return false;
}

void SOSevraneWnd::RebuildPictureStrip(ISOReport* active) {
  if (m_imageBoxLayout) {
    m_imageBoxLayout->RemoveAll();
    // Image-box buttons are labelled from 1 but tagged with their 0-based index, which
    // OnPictureClick passes to SetImage. They are disabled for verified or read-only reports.
    const bool enabled = active && !active->IsVerified() && !IsReadOnly(active);
    for (int i = 0; active && i < active->GetImageBoxCount(); ++i) {
      CControlUI* button = BuildItem(L"sr/sr_imagebox_btn.xml", this, &m_PaintManager);
      if (!button) break;
      button->SetText(std::to_wstring(i + 1).c_str());
      button->SetTag(static_cast<UINT_PTR>(i));
      button->SetEnabled(enabled);
      m_imageBoxLayout->Add(button);
    }
    m_imageBoxLayout->SetVisible(m_imageBoxLayout->GetCount() > 0);
  }
  if (!m_pictureList) return;
  m_pictureList->RemoveAll();
  if (active) {
    std::wstring uid;
    active->GetValue(kStudyInstanceUID, uid);
    // Only pictures whose text equals the active report's study UID are listed, so each study
    // shows its own captures.
    const std::string study = SOWin::ToUtf8(uid);
    for (const ReportPicture& picture : m_pictures) {
      if (picture.text != study) continue;
      auto* item = dynamic_cast<CContainerUI*>(BuildItem(L"sr/sr_imagebox_item.xml", this, &m_PaintManager));
      if (!item) break;
      if (auto* image = item->GetCount() > 0 ? dynamic_cast<CPictureUI*>(item->GetItemAt(0)) : nullptr)
        image->SetPicture(picture.bitmap);
      m_pictureList->Add(item);
    }
  }
  // The picture panel is visible only while the list has items.
  if (m_imageBoxPanel) m_imageBoxPanel->SetVisible(m_pictureList->GetCount() > 0);
}

// Puts the selected picture into the image box whose index the clicked button carries; without a
// selected picture, nothing happens.
void SOSevraneWnd::OnPictureClick(CControlUI* button) {
  ISOReport* active = m_wendrel ? m_wendrel->GetActiveReport() : nullptr;
  if (!active || !m_pictureList || m_pictureList->GetCurSel() < 0) return;
  auto* item = dynamic_cast<CContainerUI*>(m_pictureList->GetItemAt(m_pictureList->GetCurSel()));
  auto* image = item && item->GetCount() > 0 ? dynamic_cast<CPictureUI*>(item->GetItemAt(0)) : nullptr;
  if (image && image->HasPicture()) active->SetImage(static_cast<int>(button->GetTag()), image->GetImageInfo());
}

// The dialog runs even with no active report, but its result is then dropped. Result 1 appends the
// chosen text to the finding and conclusion, starting a new line when text is already there:
// finding "A" with chosen "B" becomes "A\nB". Result 2 replaces both.
void SOSevraneWnd::OnCaseLibraryClick() {
  SOCaseLibDlg dialog(m_cases);
  RunReportDialog(dialog, m_hWnd, L"SOCaseLibDlg", kDialogStyle);
  ISOReport* active = m_wendrel ? m_wendrel->GetActiveReport() : nullptr;
  if (!active) return;
  if (dialog.GetResult() == 1) {
    std::wstring finding, conclusion;
    active->GetValue(kFinding, finding);
    active->GetValue(kConclusion, conclusion);
    if (!finding.empty()) finding += L"\n";
    if (!conclusion.empty()) conclusion += L"\n";
    finding += dialog.GetFinding();
    conclusion += dialog.GetConclusion();
    active->SetValue(kFinding, finding.c_str());
    active->SetValue(kConclusion, conclusion.c_str());
  } else if (dialog.GetResult() == 2) {
    active->SetValue(kFinding, dialog.GetFinding().c_str());
    active->SetValue(kConclusion, dialog.GetConclusion().c_str());
  }
}
