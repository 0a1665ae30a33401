/*
 * Hosts the open reports as child page windows inside a content panel and serves them through the
 * IWendrel interface. Each report is an SOReportWindow owned by m_pages; activating one makes it
 * m_pActive, sizes it to the content panel, shows it, makes this window its listener and hides the
 * other pages. Opening a report goes NewPage, then a document copy into the page, then AddPage,
 * which loads the current template, tells listeners and activates the page. Zoom and fit are kept
 * as window-wide settings and pushed onto each page as it becomes active. Page events reach
 * registered IWendrelCallback listeners through Tell, and printing and template rendering go
 * through a hidden SOPrintWindow made in InitWindow.
 */
#include "SOMainWindow.h"

#include "ReportDocument.h"
#include "ReportTags.h"
#include "SODcmFile.h"
#include "SODcmUtil.h"
#include "SOUtil.h"

#include <algorithm>

using namespace DuiLib;

namespace wendrel {

namespace {

// Style shared by this window and every page window: visible children that clip their siblings and
// children, so stacked pages do not paint over one another.
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// A report's own identity: modality "SR" (exactly) and a SOP Instance UID.
bool IsReport(const SODcmDataset& ds, std::string& sopInstance) {
  // Both reads must succeed and the modality must match exactly, so "sr" or "SR " is not a report;
  // sopInstance is filled even when the modality check then fails.
  std::string modality;
  return ds.GetString(ReportTag::Modality, modality) && ds.GetString(ReportTag::SopInstanceUid, sopInstance) &&
         modality == "SR";
}

}  // namespace

// Both paths start at the default template under the module's skin folder; m_sDefaultTemplatePath
// keeps it so that SetTemplatePath(nullptr) and ApplyTemplate(nullptr) can go back to it.
SOMainWindow::SOMainWindow()
    : m_sTemplatePath(SOUtil::GetModulePath() + "skin/srctrl/default_template.xml"),
      m_sDefaultTemplatePath(m_sTemplatePath) {}

// The active pointer is cleared before the pages are destroyed, then the pages and the print
// window go, and this window is destroyed last if it still exists.
SOMainWindow::~SOMainWindow() {
  m_pActive = nullptr;
  m_pages.clear();
  m_pPrintWindow.reset();
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

// Creates the host as a child window that accepts dropped files.
HWND SOMainWindow::Create(HWND parent, int x, int y, int cx, int cy) {
  return CWindowWnd::Create(parent, L"SOMainWindow", kChildStyle, WS_EX_ACCEPTFILES, x, y, cx, cy);
}

// False before Create has made the window; otherwise the window is moved and repainted, and the
// resize that follows moves the active page through OnSize.
bool SOMainWindow::MoveWindow(int x, int y, int cx, int cy) {
  if (!m_hWnd) return false;
  ::MoveWindow(m_hWnd, x, y, cx, cy, TRUE);
  return true;
}

// Hooks the content panel's size event so the active page follows the panel, then makes the hidden
// print window that Print and RenderTemplate use.
void SOMainWindow::InitWindow() {
  if (CControlUI* content = m_PaintManager.FindControl(L"contentPanel"))
    content->OnSize += MakeDelegate(this, &SOMainWindow::OnContentSize);
  m_pPrintWindow = std::make_unique<SOPrintWindow>();
  m_pPrintWindow->CreatePrintWindow();
}

// A layout pass comes first so that the panel's position matches the window's current size rather
// than the last painted one; an empty rectangle when the skin has no contentPanel.
RECT SOMainWindow::ContentRect() {
  CControlUI* content = m_PaintManager.FindControl(L"contentPanel");
  if (!content) return RECT{};
  m_PaintManager.UpdateLayout();
  return content->GetPos();
}

LRESULT SOMainWindow::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The active page follows at once, not at the next paint: until then it would reach past
  // the frame, its lower part out of sight.
  if (m_pActive) {
    const RECT rc = ContentRect();
    ::MoveWindow(m_pActive->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  }
  return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

// Fired by the content panel after it is resized; param is the panel, whose new position the
// active page takes.
bool SOMainWindow::OnContentSize(void* param) {
  if (m_pActive && param) {
    const RECT rc = static_cast<CControlUI*>(param)->GetPos();
    ::MoveWindow(m_pActive->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  }
  return true;
}

template <class F>
void SOMainWindow::Tell(F&& call) {
  // A listener may unregister while it is told.
  std::vector<IWendrelCallback*> callbacks = m_callbacks;
  // Each listener in the snapshot is checked against the live list, so one unregistered by an
  // earlier call is skipped, and one registered during the loop is not told this time.
  for (IWendrelCallback* callback : callbacks)
    if (std::find(m_callbacks.begin(), m_callbacks.end(), callback) != m_callbacks.end()) call(callback);
}

// Null without a window or a contentPanel, or when the page window cannot be created; the page
// starts at the content rectangle and is not yet in m_pages.
std::unique_ptr<SOReportWindow> SOMainWindow::NewPage() {
  if (!m_hWnd || !m_PaintManager.FindControl(L"contentPanel")) return nullptr;
  const RECT rc = ContentRect();
  auto page = std::make_unique<SOReportWindow>();
  if (!page->CWindowWnd::Create(m_hWnd, L"SOSRDOcWindow", kChildStyle, WS_EX_ACCEPTFILES, rc.left, rc.top,
                                rc.right - rc.left, rc.bottom - rc.top))
    return nullptr;
  return page;
}

// The template is loaded and the modified flag set before listeners hear of the page; activation
// comes last, so OnActiveReportChanged always follows OnReportAdded.
ISOReport* SOMainWindow::AddPage(std::unique_ptr<SOReportWindow> page, bool modified) {
  page->LoadTemplate(m_sTemplatePath.c_str());
  SOReportWindow* added = page.get();
  m_pages.push_back(std::move(page));
  added->SetModified(modified);
  Tell([added](IWendrelCallback* c) { c->OnReportAdded(added); });
  ActivateReport(added);
  return added;
}

// Maps an interface pointer back to the page that owns it by comparing each page's ISOReport base;
// null when the report is not open here.
SOReportWindow* SOMainWindow::PageOf(ISOReport* report) {
  for (auto& page : m_pages)
    if (static_cast<ISOReport*>(page.get()) == report) return page.get();
  return nullptr;
}

// Pages whose document has no SOP Instance UID never match.
SOReportWindow* SOMainWindow::FindBySopInstance(const std::string& uid) {
  for (auto& page : m_pages) {
    std::string open;
    if (page->GetSR()->GetDataset()->GetString(ReportTag::SopInstanceUid, open) && open == uid) return page.get();
  }
  return nullptr;
}

// A report that is already open is only activated, so opening it again adds no second page; a
// newly opened page starts unmodified.
ISOReport* SOMainWindow::OpenCopy(const SODcmSR& document) {
  std::string uid;
  if (!IsReport(*document.GetDataset(), uid)) return nullptr;
  if (SOReportWindow* open = FindBySopInstance(uid)) {
    ActivateReport(open);
    return open;
  }
  auto page = NewPage();
  if (!page || !page->CopyDocument(document)) return nullptr;
  return AddPage(std::move(page), false);
}

// The file is loaded into a temporary document; the page keeps its own copy through OpenCopy.
ISOReport* SOMainWindow::OpenReportFile(const char* path) {
  SODcmSR file;
  if (!path || !file.LoadFile(path, true)) return nullptr;
  return OpenCopy(file);
}

// The caller keeps the document; only a copy is opened.
ISOReport* SOMainWindow::OpenReport(SODcmSR* document) {
  return document ? OpenCopy(*document) : nullptr;
}

ISOReport* SOMainWindow::NewReportFromReport(ISOReport* source) {
  if (!source || !source->GetSR()) return nullptr;
  SODcmSR copy;
  copy.Copy(*source->GetSR());
  SODcmDataset& ds = *copy.GetDataset();
  // Fresh series and instance UIDs make the copy a report of its own, which FindBySopInstance does
  // not match with its source.
  const std::string seriesUid = SODcmUtil::GenerateUID();
  const std::string instanceUid = SODcmUtil::GenerateUID();
  // The copy is a draft: whoever verified the source has not verified it.
  const bool renewed = ds.SetString(ReportTag::CompletionFlag, "PARTIAL") && copy.ClearVerification() &&
                       ds.SetString(ReportTag::InstanceNumber, "1") && ds.SetString(ReportTag::SeriesNumber, "8001") &&
                       ds.SetString(ReportTag::SeriesInstanceUid, seriesUid) &&
                       ds.SetString(ReportTag::SopInstanceUid, instanceUid);
  // A failure while renewing the identity makes no page; the new page is marked modified, unlike
  // the pages OpenCopy makes.
  auto page = renewed ? NewPage() : nullptr;
  if (!page || !page->CopyDocument(copy)) return nullptr;
  return AddPage(std::move(page), true);
}

// The image must load and carry a Study Instance UID, or no report is made.
ISOReport* SOMainWindow::NewReportFromImage(const char* dicomFilePath) {
  SODcmFile image;
  std::string studyUid;
  if (!dicomFilePath || !image.LoadFile(dicomFilePath, false) ||
      !image.GetDataset()->GetString(ReportTag::StudyInstanceUid, studyUid))
    return nullptr;
  auto page = NewPage();
  if (!page) return nullptr;
  SODcmDataset& ds = *page->GetSR()->GetDataset();
  const SODcmDataset& source = *image.GetDataset();
  // The character set is written before any of the values below.
  ds.SetString(ReportTag::SpecificCharacterSet, "ISO_IR 192");
  // Values missing from the image are skipped; these are copied as narrow strings, while the names
  // and free texts in the next loop go through wide strings.
  for (unsigned long tag : {ReportTag::StudyInstanceUid, ReportTag::StudyDate, ReportTag::StudyTime,
                            ReportTag::PatientAge, ReportTag::PatientSex, ReportTag::PatientBirthDate}) {
    std::string value;
    if (source.GetString(tag, value)) ds.SetString(tag, value);
  }
  for (unsigned long tag : {ReportTag::PatientName, ReportTag::PatientId, ReportTag::BodyPartExamined,
                            ReportTag::InstitutionalDepartmentName, ReportTag::ReferringPhysicianName}) {
    std::wstring value;
    if (source.GetString(tag, value)) ds.SetString(tag, value);
  }
  // Adds the root container, the empty type 2 attributes and the image reference from the image
  // file; the page is added whatever this returns.
  ReportDocument::AddDocumentStructure(*page->GetSR(), dicomFilePath);
  return AddPage(std::move(page), true);
}

// Null for an index outside the open pages.
ISOReport* SOMainWindow::GetReport(int index) {
  return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)].get() : nullptr;
}

// -1 when the report is not open here.
int SOMainWindow::IndexOfReport(ISOReport* report) {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (static_cast<ISOReport*>(m_pages[i].get()) == report) return int(i);
  return -1;
}

void SOMainWindow::CloseReport(ISOReport* report) {
  CloseReportAt(IndexOfReport(report));
}

// The page leaves m_pages before listeners are told, so a listener listing the reports no longer
// sees it, while the pointer it gets stays valid until the reset below.
void SOMainWindow::CloseReportAt(int index) {
  if (index < 0 || index >= int(m_pages.size())) return;
  std::unique_ptr<SOReportWindow> page = std::move(m_pages[size_t(index)]);
  m_pages.erase(m_pages.begin() + index);
  Tell([&page](IWendrelCallback* c) { c->OnReportClosed(page.get()); });
  // Only the active page is unhooked here; inactive pages were unhooked when they lost activation.
  const bool wasActive = page.get() == m_pActive;
  if (wasActive) {
    page->SetListener(nullptr);
    m_pActive = nullptr;
  }
  page.reset();
  // The page that moved into the closed one's index becomes active, or the last page when the
  // closed one was last: closing index 2 of 3 pages leaves 2 and activates min(2, 1) = 1.
  if (wasActive && !m_pages.empty()) ActivateReportAt(std::min(index, int(m_pages.size()) - 1));
}

void SOMainWindow::ActivateReportAt(int index) {
  if (index >= 0 && index < int(m_pages.size())) ActivateReport(m_pages[size_t(index)].get());
}

// Does nothing for a report not open here or already active.
void SOMainWindow::ActivateReport(ISOReport* report) {
  SOReportWindow* page = PageOf(report);
  if (!page || page == m_pActive) return;
  if (m_pActive) m_pActive->SetListener(nullptr);
  m_pActive = page;
  page->SetListener(this);
  // Fit is off while the remembered zoom is applied, laid out and redrawn; the remembered fit mode
  // is then put back and laid out again.
  page->SetFit(0);
  page->SetZoom(m_fZoom);
  page->UpdateLayout();
  page->RefreshPage();
  page->SetFit(m_nFit);
  page->UpdateLayout();
  const RECT rc = ContentRect();
  // The other pages are hidden before this one is moved and shown, and listeners are told only
  // once it is visible.
  for (auto& other : m_pages)
    if (other.get() != page) ::ShowWindow(other->GetHWND(), SW_HIDE);
  ::MoveWindow(page->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  ::ShowWindow(page->GetHWND(), SW_SHOW);
  Tell([page](IWendrelCallback* c) { c->OnActiveReportChanged(page); });
}

// Null restores the default path and still returns false; a path to no existing file leaves the
// current one. Only pages added later use the new path.
bool SOMainWindow::SetTemplatePath(const char* path) {
  if (!path) {
    m_sTemplatePath = m_sDefaultTemplatePath;
    return false;
  }
  if (!SOUtil::FileExist(path)) return false;
  m_sTemplatePath = path;
  return true;
}

// Reloads only the active page, null meaning the default template; m_sTemplatePath stays as it is.
bool SOMainWindow::ApplyTemplate(const char* path) {
  if (!m_pActive) return false;
  return m_pActive->LoadTemplate(path ? path : m_sDefaultTemplatePath.c_str());
}

// The active page's own zoom when there is one; otherwise the value the next activated page will
// get.
float SOMainWindow::GetZoom() {
  return m_pActive ? float(m_pActive->GetZoom()) : m_fZoom;
}

// The value is kept even with no active page so that the next activated page takes it; the page's
// fit is switched off, but m_nFit is left, so a later activation restores the fit mode.
void SOMainWindow::SetZoom(float zoom) {
  m_fZoom = zoom;
  if (!m_pActive) return;
  m_pActive->SetFit(0);
  m_pActive->SetZoom(zoom);
  m_pActive->UpdateLayout();
  m_pActive->RefreshPage();
}

int SOMainWindow::GetAutoFit() {
  return m_pActive ? m_pActive->GetFit() : m_nFit;
}

// Kept for pages activated later; the active page gets a layout pass but no RefreshPage.
void SOMainWindow::SetAutoFit(int fit) {
  m_nFit = fit;
  if (!m_pActive) return;
  m_pActive->SetFit(fit);
  m_pActive->UpdateLayout();
}

// False when no page is active.
bool SOMainWindow::SetValue(DWORD tag, const wchar_t* text) {
  return m_pActive && m_pActive->SetValue(tag, text);
}

bool SOMainWindow::GetValue(DWORD tag, std::wstring& text) {
  return m_pActive && m_pActive->GetValue(tag, text);
}

// Null and already registered callbacks are ignored.
void SOMainWindow::RegisterCallback(IWendrelCallback* callback) {
  if (callback && std::find(m_callbacks.begin(), m_callbacks.end(), callback) == m_callbacks.end())
    m_callbacks.push_back(callback);
}

// An unregistered callback is ignored.
void SOMainWindow::UnRegisterCallback(IWendrelCallback* callback) {
  auto it = std::find(m_callbacks.begin(), m_callbacks.end(), callback);
  if (it != m_callbacks.end()) m_callbacks.erase(it);
}

// Prints the active page on one sheet of the named printer; true only when the page was drawn and
// both the page and the document were ended by the spooler.
bool SOMainWindow::Print(const char* printerName) {
  if (!printerName || !m_pActive) return false;
  HDC dc = CreateDCA(nullptr, printerName, nullptr, nullptr);
  if (!dc) return false;
  DOCINFOW doc;
  doc.lpszDocName = L"SOPRINTNAME";
  bool printed = false;
  // StartDoc returns a positive job identifier on success.
  if (StartDocW(dc, &doc) >= 1) {
    if (StartPage(dc) > 0) {
      const bool drawn = m_pActive->PrintTo(dc);
      printed = EndPage(dc) > 0 && drawn;
    }
    // A document the spooler could not finish is no print.
    if (EndDoc(dc) <= 0) printed = false;
  }
  // The DC is deleted on every path once it has been created.
  DeleteDC(dc);
  return printed;
}

// Null when there is no print window, that is before InitWindow.
HBITMAP SOMainWindow::RenderTemplate(const char* templatePath, int* width, int* height, int maxWidth,
                                     int maxHeight) {
  return m_pPrintWindow ? m_pPrintWindow->RenderTemplate(templatePath, width, height, maxWidth, maxHeight)
                        : nullptr;
}

// These relay events from the active page, the only page with this window as listener, to every
// registered IWendrel listener.
void SOMainWindow::OnValueChanged(ISOReport* report, DWORD tag, const wchar_t* text) {
  Tell([&](IWendrelCallback* c) { c->OnValueChanged(report, tag, text); });
}

void SOMainWindow::OnCompleted(ISOReport* report) {
  Tell([report](IWendrelCallback* c) { c->OnReportCompleted(report); });
}

void SOMainWindow::OnVerified(ISOReport* report) {
  Tell([report](IWendrelCallback* c) { c->OnReportVerified(report); });
}

void SOMainWindow::OnModifiedChanged(ISOReport* report) {
  Tell([report](IWendrelCallback* c) { c->OnModifiedChanged(report); });
}

void SOMainWindow::OnTemplateLoaded(ISOReport* report) {
  Tell([report](IWendrelCallback* c) { c->OnTemplateLoaded(report); });
}

}  // namespace wendrel

// The caller owns the returned object and hands it back to ReleaseWendrel, which deletes it
// through the IWendrel pointer.
IWendrel* CreateWendrel() {
  return new wendrel::SOMainWindow;
}

void ReleaseWendrel(IWendrel* wendrel) {
  delete wendrel;
}
