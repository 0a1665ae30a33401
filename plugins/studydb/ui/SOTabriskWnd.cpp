/*
 * Serves as the study database's plugin window: it lists studies from the IKelvast store and shows
 * the selected study's series, reports and an image preview. It also hands studies, series and
 * reports on to other plugins through m_host. The study list is virtual: SetSource gives the
 * count, and MakeRow and FillRow fill rows by index, each row's tag pointing at a StudyItem
 * record; replaced record sets therefore wait in m_retired and are freed a slice at a time by a
 * timer. Store, service and cloud callbacks reach the UI through m_invoke or PostMessage. Import
 * and send run as m_jobs jobs and cloud receive runs on m_cloudThread; posted messages carry heap
 * copies that the UI handlers take over and delete.
 */
#include "SOTabriskWnd.h"

#include "CFilmDlg.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "ISOLumexa.h"
#include "Lumexa.h"
#include "SODcmFile.h"
#include "SOUtil.h"
#include "SettingsDialogs.h"
#include "StoreUtil.h"
#include "StudyDialogs.h"
#include "StudyRows.h"
#include "Zarnet.h"

#include <algorithm>
#include <cwchar>
#include <future>
#include <iterator>
#include <utility>

using namespace DuiLib;

namespace tabrisk {

namespace {

// Replaced study lists go this many records (or index entries) per tick of the retire timer:
// a millisecond or two of freeing, so input waits no longer than that.
constexpr size_t kRetireSlice = 2000;
constexpr UINT kRetireIntervalMs = 5;

std::wstring Wide(const std::string& text) {
  return SOUtil::UTF82WStr(text.c_str());
}
std::wstring Translated(const char* text) {
  return SOUtil::UTF82WStr(ui_gettext(text));
}

// The tag ties a row to the record it shows; 0 means none yet.
CListTextElementUI* NewRow(UINT_PTR tag) {
  auto* row = new CListTextElementUI;
  row->SetTag(tag);
  return row;
}

// Selects a rebuilt list's row without raising "itemselect".
void SelectQuietly(CListUI* list, int index, bool takeFocus = false) {
  // A negative index, as for an empty list, leaves the list without a selection.
  if (index >= 0) list->SelectItem(index, takeFocus, false);
}

}  // namespace

SOTabriskWnd::SOTabriskWnd(IKelvast* store)
    : m_store(store ? store : Gossamy::LocalDB()), m_receiver(m_store), m_sender(this) {}

SOTabriskWnd::~SOTabriskWnd() {
  // The receive is cancelled before its thread is joined, so the destructor does not wait on a
  // receive still asked to run.
  if (m_cloudReceiver) m_cloudReceiver->Cancel();
  if (m_cloudThread.joinable()) m_cloudThread.join();
  m_sender.Cancel();
}

// ---- ISOPlugin -----------------------------------------------------------------------------

const wchar_t* SOTabriskWnd::GetTitle() {
  return m_PaintManager.GetTitle();
}

void SOTabriskWnd::SetExecuter(ISOExecuter* host) {
  m_host = host;
}

HWND SOTabriskWnd::CreateWnd(HWND parent, int x, int y, int cx, int cy) {
  return Create(parent, L"SOTabriskWnd", 0x56000000, WS_EX_ACCEPTFILES, x, y, cx, cy);
}

bool SOTabriskWnd::OnMessage(int id, void* data, HWND owner) {
  // Always returns false, even for handled ids; a null owner means this window.
  if (!data) return false;
  if (!owner) owner = m_hWnd;
  if (id == SOMSG_STUDY_REPORT) {
    HandleStudyReport(static_cast<const char*>(data), owner);
  } else if (id == SOMSG_STUDY_FILM) {
    ShowFilmDialog(*static_cast<PatientRecord*>(data), owner);
  }
  return false;
}

void SOTabriskWnd::HandleStudyReport(const char* path, HWND owner) {
  SODcmFile file;
  std::string studyId;
  // A file that fails to load, or yields no non-empty study id, is dropped without a message.
  if (!file.LoadFile(path, false) || !StoreUtil::GetPatientSID(&file, studyId) || studyId.empty()) return;
  PatientRecord record;
  m_store->GetPatientRecord(studyId.c_str(), record, false);
  std::vector<ReportSummary> reports;
  ListReportSummaries(m_store, studyId, reports);
  // With no report, one is created for the file; with exactly one, it is opened; with several, the
  // user picks one in the report dialog.
  if (reports.empty()) {
    NewReportForFile(m_host, m_store, path);
  } else if (reports.size() == 1) {
    OpenReportRecord(m_host, reports.front());
  } else {
    ShowReportDialog(record, owner);
  }
}

// ---- Window set-up -------------------------------------------------------------------------

void SOTabriskWnd::InitWindow() {
  // m_invoke is created before any listener is added, because the listener callbacks queue their
  // work through it.
  m_invoke.Create(m_hWnd);
  SOSCPManager& service = SOSCPManager::Instance();
  service.AddListener(this);
  service.Start();
  service.ApplyCommitListener();

  m_serviceError = m_PaintManager.FindControl(L"storeSCPErrorCtl");
  m_studyList = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"studyList"));
  m_seriesList = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"seriesList"));
  m_reportList = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"reportSeriesList"));
  m_imageSeriesOpt = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"imageSeriesOpt"));
  m_reportSeriesOpt = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"reportSeriesOpt"));
  m_reportText = dynamic_cast<CRichEditUI*>(m_PaintManager.FindControl(L"reportRichEdit"));
  ShowServiceState(service.IsRunning());

  m_previewPanel = m_PaintManager.FindControl(L"lumexaPanel");
  if (m_previewPanel) {
    m_previewPanel->OnSize += CDelegateBase(
        [this](void*) {
          LayoutPreview();
          return true;
        },
        this, "lumexaPanel");
    m_preview = CreateLumexa();
    const RECT rc = m_previewPanel->GetPos();
    m_preview->Create(m_hWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, true);
    m_preview->ShowSelectedImageBorder(false);
    if (ISOSeriesWnd* first = m_preview->GetSeriesWnd(0)) first->ShowScrollbar(false);
  }

  // A null search text lists every study.
  RefreshStudyList(nullptr);
  m_searchEdit = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(L"likeSearchEdit"));
  m_clearSearchBtn = m_PaintManager.FindControl(L"deleteLikeBtn");

  CloudManager& cloud = CloudManager::Instance();
  cloud.AddListener(this);
  m_store->AddListener(this);
  // m_registered records that the listeners were added, so OnFinalMessage removes them only once.
  m_registered = true;
  cloud.Refresh();
}

void SOTabriskWnd::OnFinalMessage(HWND hWnd) {
  // The window may go before the process ends (tests, the shots tool): nobody calls it then.
  if (m_registered) {
    m_store->RemoveListener(this);
    CloudManager::Instance().RemoveListener(this);
    SOSCPManager::Instance().RemoveListener(this);
    m_registered = false;
  }
  m_invoke.Release();
  if (m_preview) {
    ReleaseLumexa(m_preview);
    m_preview = nullptr;
  }
  WindowImplBase::OnFinalMessage(hWnd);
}

void SOTabriskWnd::LayoutPreview() {
  if (!m_preview || !m_previewPanel) return;
  const RECT rc = m_previewPanel->GetPos();
  m_preview->Move(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

void SOTabriskWnd::WaitForJobs() {
  // Blocks the caller until m_jobs runs this marker job. done lives on this stack frame, and the
  // wait keeps it alive until the job has called set_value.
  std::promise<void> done;
  auto future = done.get_future();
  m_jobs.Queue([&done] { done.set_value(); });
  future.wait();
}

// ---- Notifications -------------------------------------------------------------------------

void SOTabriskWnd::Notify(TNotifyUI& msg) {
  const CDuiString& name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  const CDuiString& type = msg.sType;
  if (type == L"click") {
    if (name == L"searchBtn") return OnSearch();
    if (name == L"deleteLikeBtn") return OnClearSearch();
    if (name == L"downloadBtn") {
      // wParam 1 asks StartCloudReceive for a progress box; the timer posts 0 and receives without
      // one.
      PostMessage(WM_SO_CLOUD_RECEIVE, 1);
      return;
    }
    if (name == L"importBtn") return ImportFolder();
    if (name == L"settingBtn") return ShowSettings();
    // A page's name switches to it as its count does.
    const bool images = name == L"imageSeriesOpt" || name == L"imageSeriesLabel";
    if (images || name == L"reportSeriesOpt" || name == L"reportSeriesLabel") {
      if (COptionUI* option = images ? m_imageSeriesOpt : m_reportSeriesOpt) option->Selected(true, false);
      // Page 0 holds the image series and page 1 the reports.
      if (auto* tabs = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"seriesTabLayout")))
        tabs->SelectItem(images ? 0 : 1);
      return;
    }
    OnToolbar(name);
  } else if (type == L"itemselect") {
    if (msg.pSender == m_studyList) {
      // The unread mark is cleared first; then the series, reports, preview and report text follow
      // the newly selected study.
      ClearUnread();
      RefreshSelection();
    } else if (msg.pSender == m_seriesList) {
      PreviewSeries();
    } else if (msg.pSender == m_reportList) {
      ShowReportText();
    }
  } else if (type == L"itemdbclick" || type == L"menu" || type == L"menu_share") {
    // Rows raise these for their list.
    CControlUI* list = msg.pSender;
    // Double-clicks and menus raised by a row are traced back to the list that owns it.
    if (auto* item = dynamic_cast<IListItemUI*>(msg.pSender)) list = item->GetOwnerControl();
    const bool menu = type == L"menu";
    if (list == m_studyList) {
      if (type == L"menu_share") return ShareSelectedStudy();
      menu ? OnStudyMenu(msg) : ViewSelectedStudy();
    } else if (list == m_seriesList) {
      if (menu) return OnSeriesMenu(msg);
      // wParam carries the clicked row's index, and that row's tag is a SeriesRecord inside
      // m_series.
      auto* row = m_seriesList ? dynamic_cast<CListTextElementUI*>(m_seriesList->GetItemAt(int(msg.wParam)))
                               : nullptr;
      if (!row || !m_host) return;
      const auto* series = reinterpret_cast<const SeriesRecord*>(row->GetTag());
      // The viewer is activated only when it accepted the folder.
      if (m_host->SendCommand(SOPLUGIN_TESSALY, SOCMD_LOADDIR, const_cast<char*>(series->storePath.c_str())))
        m_host->ActivatePlugin(SOPLUGIN_TESSALY);
    } else if (list == m_reportList) {
      menu ? OnReportMenu(msg) : OpenSelectedReport();
    }
  } else if (type == L"setfocus" || type == L"killfocus") {
    if (msg.pSender == m_searchEdit) OnSearchFocus(type == L"setfocus");
  }
}

void SOTabriskWnd::OnToolbar(const CDuiString& name) {
  if (name == L"3DBtn") {
    // The 3D view needs at least one listed series.
    if (m_seriesList && m_seriesList->GetCount() > 0) ViewSeries3D();
  } else if (name == L"2DBtn" || name == L"2DBarBtn") {
    ViewSelectedStudy();
  } else if (name == L"reportBtn" || name == L"reportBarBtn") {
    OpenStudyReport();
  } else if (name == L"remoteBtn" || name == L"remoteBarBtn") {
    RemoteDiagnosis();
  } else if (name == L"filmBarBtn") {
    FilmStudy();
  } else if (name == L"sendBarBtn") {
    SendStudy(false);
  } else if (name == L"supportBtn") {
    ShowSupport();
  }
}

LRESULT SOTabriskWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  switch (uMsg) {
    case WM_SO_CLOUD_RECEIVE:
      StartCloudReceive(wParam != 0);
      break;
    case WM_SO_CLOUD_RECEIVE_DONE:
      FinishCloudReceive(wParam != 0);
      break;
    case WM_SO_DOWNLOAD_PROGRESS:
      OnDownloadProgressUI(reinterpret_cast<TransferProgress*>(wParam));
      break;
    case WM_SO_SEND_START:
      SetStatus("Preparing to send...");
      m_sendBox = OpenProgressBox(m_sendBox, "Send files", "Preparing to send...");
      break;
    case WM_SO_SEND_PROGRESS:
      OnSendProgressUI(reinterpret_cast<TransferProgress*>(wParam));
      break;
    case WM_SO_SEND_DONE:
      OnSendDoneUI(wParam != 0, reinterpret_cast<std::string*>(lParam));
      break;
    case ProgressBoxClosedMessage: {
      auto* box = reinterpret_cast<CProgressBoxUI*>(wParam);
      // A closed box clears whichever pointer held it, so no later update reaches it. These two
      // cases return without setting bHandled.
      if (box && box == m_downloadBox) m_downloadBox = nullptr;
      if (box && box == m_sendBox) m_sendBox = nullptr;
      return 0;
    }
    case ProgressBoxCancelMessage: {
      auto* box = reinterpret_cast<CProgressBoxUI*>(wParam);
      // Cancel on the download box stops a running receive; cancel on the send box stops the
      // sender.
      if (box && box == m_downloadBox && m_cloudReceiver) m_cloudReceiver->Cancel();
      if (box && box == m_sendBox) m_sender.Cancel();
      return 0;
    }
    default:
      // Unknown messages stay unhandled, so the base class sees them.
      return 0;
  }
  bHandled = TRUE;
  return 0;
}

LRESULT SOTabriskWnd::OnTimer(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (wParam == kRetireTimer) {
    // The retire timer keeps running until DropRetiredStudies reports nothing left, and then stops
    // itself.
    if (!DropRetiredStudies()) KillTimer(m_hWnd, kRetireTimer);
    bHandled = TRUE;
    return 0;
  }
  if (wParam != kCloudReceiveTimer) return WindowImplBase::OnTimer(uMsg, wParam, lParam, bHandled);
  // Each tick of the cloud timer posts a receive without a progress box.
  PostMessage(WM_SO_CLOUD_RECEIVE, 0);
  bHandled = TRUE;
  return 0;
}

// ---- Store and receiving service -----------------------------------------------------------

void SOTabriskWnd::OnStudyChanged(std::string studyId) {
  // The id is moved into the queued call, so it stays valid after this callback returns.
  m_invoke.BeginInvoke([this, id = std::move(studyId)] { OnStudyChangedUI(id); });
}

// Every deleting action rebuilds the list itself.
void SOTabriskWnd::OnStudyRemoved(std::string) {}

void SOTabriskWnd::OnStudyChangedUI(const std::string& id) {
  PatientRecord record;
  // A study the store no longer returns leaves the list unchanged.
  if (m_store->GetPatientRecord(id.c_str(), record, false)) UpdateStudyRow(record);
}

bool SOTabriskWnd::OnFileReceived(SODcmAssociationParams& params, SODcmFile* file) {
  // The receiving-service callbacks are passed straight on to m_receiver, on whatever thread the
  // service calls them from.
  return m_receiver.OnFileReceived(params, file);
}

void SOTabriskWnd::OnStoreEnd(SODcmAssociationParams& params) {
  m_receiver.OnStoreEnd(params);
}

bool SOTabriskWnd::OnCommitRequested(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) {
  return m_receiver.OnCommitRequested(refs, result);
}

void SOTabriskWnd::OnStateChanged(bool running) {
  m_invoke.BeginInvoke([this, running] { ShowServiceState(running); });
}

void SOTabriskWnd::ShowServiceState(bool running) {
  if (!m_serviceError) return;
  // A port or AE title saved since the start waits for the next start: the line says so, beside
  // what runs now (or that nothing does).
  const std::wstring nextStart = ServiceNextStartNote();
  std::wstring text;
  if (!running) {
    // When listening fails with no pending change, port 104 gets the administrator hint and port
    // 11112 gets the hint about another program.
    const int port = SOSCPManager::Instance().Port();
    text = SOUtil::UTF82WStr(
        SOUtil::Format(ui_gettext("The receiving service could not listen on port %d."), port).c_str());
    text += L" ";
    text +=
        !nextStart.empty()
            ? nextStart
            : Translated(
                  port < 1024
                      ? "Ports below 1024 need administrator privileges; choose another port in the settings."
                      : "Another program may be using it; choose another port in the settings.");
  } else if (!nextStart.empty()) {
    // When running with a pending change, both notes are shown. Running with no pending change
    // leaves text empty, which hides the line.
    text = ServiceRunningNote() + L" " + nextStart;
  }
  m_serviceError->SetText(text.c_str());
  // Red while nothing listens; a waiting change alone is a notice.
  m_serviceError->SetAttribute(L"bkcolor", running ? L"#FFFFF4E5" : L"#FFFDECEA");
  m_serviceError->SetAttribute(L"textcolor", running ? L"#FF8A5300" : L"#FFB3261E");
  m_serviceError->SetVisible(!text.empty());
}

// ---- Study list ----------------------------------------------------------------------------

StudyItem* SOTabriskWnd::StudyAt(int index) {
  // Out-of-range indexes, -1 included, give null.
  return index >= 0 && static_cast<size_t>(index) < m_studies.size() ? &m_studies[static_cast<size_t>(index)]
                                                                     : nullptr;
}

const StudyItem* SOTabriskWnd::StudyAt(int index) const {
  // The const overload reuses the non-const one.
  return const_cast<SOTabriskWnd*>(this)->StudyAt(index);
}

int SOTabriskWnd::SelectedOrFirst(CListUI* list) {
  if (!list || list->GetCount() == 0) return -1;
  // A missing or empty list gives -1; a list with no selection falls back to row 0.
  return list->GetCurSel() >= 0 ? list->GetCurSel() : 0;
}

const PatientRecord* SOTabriskWnd::SelectedStudy() const {
  // Unlike the series and report lookups, this one needs a real selection: no current row means no
  // study.
  const StudyItem* item = StudyAt(m_studyList ? m_studyList->GetCurSel() : -1);
  return item ? &item->record : nullptr;
}

void SOTabriskWnd::RefreshStudyList(const char* text) {
  // The search text is stored even when the list control is missing.
  m_searchText = text ? text : "";
  if (!m_studyList) return;
  // The old row index is the fallback when the previously selected study is no longer listed.
  int index = m_studyList->GetCurSel();
  std::string selectedId;
  if (const PatientRecord* selected = SelectedStudy()) selectedId = selected->id;
  m_studyList->SetSource(this, 0);  // first: the rows point into the records
  if (!m_studies.empty()) {
    // The old records and their index move into m_retired, and the retire timer frees them a slice
    // at a time. clear() makes the moved-from containers definitely empty.
    m_retired.push_back(RetiredStudies{std::move(m_studies), std::move(m_studyById)});
    m_studies.clear();
    m_studyById.clear();
    SetTimer(m_hWnd, kRetireTimer, kRetireIntervalMs, nullptr);
  }
  std::vector<PatientRecord> records;
  // The search text filters the fetch; an empty text fetches every record.
  m_store->GetPatientRecords(records, m_searchText.empty() ? nullptr : m_searchText.c_str(), false);
  for (PatientRecord& record : records) {
    const bool unread = record.unread;
    m_studies.push_back(StudyItem{std::move(record), unread});
  }
  // The index is built once every record is in place; it is keyed by id and points at each item.
  m_studyById.reserve(m_studies.size());
  for (size_t i = 0; i < m_studies.size(); ++i) {
    StudyItem& item = m_studies[i];
    m_studyById.emplace(item.record.id, &item);
    if (!selectedId.empty() && item.record.id == selectedId) index = static_cast<int>(i);
    // A study with an icon shows the column whether its row is in view or not.
    if (HasRemoteIcon(item.record)) ShowRemoteColumn();
  }
  // The index is kept within the new count before the list is given its rows.
  index = ClampSelection(index, static_cast<int>(m_studies.size()));
  m_studyList->SetSource(this, static_cast<int>(m_studies.size()));
  // Selecting quietly and then calling RefreshSelection once refreshes the detail panes a single
  // time.
  SelectQuietly(m_studyList, index, true);
  RefreshSelection();
}

bool SOTabriskWnd::DropRetiredStudies() {
  // Each call frees at most kRetireSlice entries from the oldest batch, index first, and reports
  // whether any batch remains. A batch of 3000 records and 3000 index entries takes three ticks.
  // The first frees 2000 index entries; the second frees 1000 index entries and 1000 records; the
  // third frees the last 2000 records.
  if (m_retired.empty()) return false;
  RetiredStudies& oldest = m_retired.front();
  size_t dropped = 0;
  // The index first: its keys are strings of its own, its values point into the records.
  for (; dropped < kRetireSlice && !oldest.byId.empty(); ++dropped) oldest.byId.erase(oldest.byId.begin());
  for (; dropped < kRetireSlice && !oldest.studies.empty(); ++dropped) oldest.studies.pop_back();
  if (oldest.byId.empty() && oldest.studies.empty()) m_retired.pop_front();
  return !m_retired.empty();
}

CControlUI* SOTabriskWnd::MakeRow() {
  // Rows of the virtual list start blank; FillRow gives each one its study when it comes into
  // view.
  return NewRow(0);
}

void SOTabriskWnd::FillRow(CControlUI* control, int index) {
  auto* row = dynamic_cast<CListTextElementUI*>(control);
  const StudyItem* item = StudyAt(index);
  if (!row || !item) return;
  // The mark shows the study's unread state as it was when the list was built.
  row->SetMarked(item->marked);
  FillStudyRow(row, &item->record);
}

void SOTabriskWnd::FillStudyRow(CListTextElementUI* row, const PatientRecord* record) {
  // The tag is the record's address, which UpdateStudyRow compares to find a study's visible row.
  row->SetTag(reinterpret_cast<UINT_PTR>(record));
  const StudyRowTexts texts = MakeStudyRow(*record);
  // Last column first: the row sizes its texts once. A reused row shows no icon from the study
  // it showed before.
  for (int column = StudyRowTexts::kColumns - 1; column >= 0; --column) {
    // Column 0 shows only with a remote icon and column 1 only with a report icon; every other
    // column always shows. A study without a report icon gets an empty column 1.
    const bool icon = (column != 0 || texts.hasRemoteIcon) && (column != 1 || texts.hasReportIcon);
    row->SetText(column, icon ? texts.columns[column].c_str() : L"");
  }
}

void SOTabriskWnd::ShowRemoteColumn() {
  // Once shown, the column stays visible; nothing here hides it again.
  if (m_remoteColumnShown || !m_studyList || !m_studyList->GetHeader()) return;
  if (CControlUI* first = m_studyList->GetHeader()->GetItemAt(0)) first->SetVisible(true);
  m_remoteColumnShown = true;
}

// One changed study: its record and, when it is in view, its row; a study new to the list goes on
// top.
void SOTabriskWnd::UpdateStudyRow(const PatientRecord& record) {
  if (!m_studyList) return;
  StudyItem* item = nullptr;
  // A known study is updated in place, so pointers to its record stay valid. Only visible rows
  // tagged with that record are refilled.
  if (auto found = m_studyById.find(record.id); found != m_studyById.end()) {
    item = found->second;
    item->record = record;
    int first = 0, last = -1;
    m_studyList->GetShownRange(first, last);
    for (int i = first; i <= last; ++i)
      if (auto* row = dynamic_cast<CListTextElementUI*>(m_studyList->GetItemAt(i));
          row && row->GetTag() == reinterpret_cast<UINT_PTR>(&item->record))
        FillStudyRow(row, &item->record);
  } else {
    // A new study goes to the front, is added to the index and becomes source row 0.
    m_studies.push_front(StudyItem{record, record.unread});
    item = &m_studies.front();
    m_studyById.emplace(item->record.id, item);
    m_studyList->InsertSourceItem(0);
  }
  if (HasRemoteIcon(item->record)) ShowRemoteColumn();
  // If the changed study is the selected one, its detail panes are redrawn.
  if (StudyAt(m_studyList->GetCurSel()) == item) RefreshSelection();
}

void SOTabriskWnd::ClearUnread() {
  // Acts on the selected study, or on the first one when none is selected.
  const int index = SelectedOrFirst(m_studyList);
  StudyItem* item = StudyAt(index);
  // The local flag and the row mark change only after the store accepts the new flag.
  if (!item || !item->record.unread || !m_store->SetPatientFlag(item->record.id.c_str(), "unread", false))
    return;
  item->record.unread = false;
  item->marked = false;
  if (auto* row = dynamic_cast<CListTextElementUI*>(m_studyList->GetItemAt(index))) row->SetMarked(false);
}

void SOTabriskWnd::RefreshSelection() {
  // The lists are rebuilt before the preview and report text, which read the lists' selections.
  RefreshSeriesList();
  RefreshReportList();
  PreviewSeries();
  ShowReportText();
}

void SOTabriskWnd::RefreshSeriesList() {
  if (!m_seriesList) return;
  const int index = m_seriesList->GetCurSel();
  // Rows are removed before m_series is cleared, because each row's tag points into it.
  m_seriesList->RemoveAll();
  m_series.clear();
  if (const StudyItem* study = StudyAt(SelectedOrFirst(m_studyList)))
    m_store->GetSeriesRecords(study->record.id.c_str(), m_series, false);
  for (const SeriesRecord& series : m_series) {
    if (series.modality == "SR") continue;
    CListTextElementUI* row = NewRow(reinterpret_cast<UINT_PTR>(&series));
    m_seriesList->Add(row);
    row->SetText(0, Wide(series.seriesNumber).c_str());
    // Column 1 counts the files in the series folder on disk, not the store's instances.
    row->SetText(1, std::to_wstring(SOUtil::GetFileCount(series.storePath.c_str())).c_str());
    row->SetText(2, SOUtil::C2WStr(series.modality.c_str()).c_str());
    row->SetText(3, SOUtil::C2WStr(series.sliceThickness.c_str()).c_str());
    row->SetText(4, Wide(series.seriesDescription).c_str());
  }
  SelectQuietly(m_seriesList, ClampSelection(index, m_seriesList->GetCount()));
  // The page option shows the row count, with "SR" series left out.
  if (m_imageSeriesOpt) m_imageSeriesOpt->SetText(std::to_wstring(m_seriesList->GetCount()).c_str());
}

void SOTabriskWnd::RefreshReportList() {
  if (!m_reportList) return;
  const int index = m_reportList->GetCurSel();
  m_reportList->RemoveAll();
  m_reports.clear();
  if (const StudyItem* study = StudyAt(SelectedOrFirst(m_studyList)))
    ListReportSummaries(m_store, study->record.id, m_reports);
  for (const ReportSummary& report : m_reports) {
    // Each row's tag points into m_reports, which stays unchanged until the next rebuild.
    CListTextElementUI* row = NewRow(reinterpret_cast<UINT_PTR>(&report));
    m_reportList->Add(row);
    row->SetText(0, report.seriesNumber.c_str());
    row->SetText(1, Translated(ReportStatus(report)).c_str());
    row->SetText(2, report.contentDate.c_str());
    row->SetText(3, report.author.c_str());
    row->SetText(4, report.verifier.c_str());
    row->SetText(5, report.institution.c_str());
  }
  SelectQuietly(m_reportList, ClampSelection(index, m_reportList->GetCount()));
  if (m_reportSeriesOpt) m_reportSeriesOpt->SetText(std::to_wstring(m_reportList->GetCount()).c_str());
}

const SeriesRecord* SOTabriskWnd::SelectedSeries() const {
  // With no selection the first row is used, so the preview still shows the first series.
  auto* row = m_seriesList
                  ? dynamic_cast<CListTextElementUI*>(m_seriesList->GetItemAt(SelectedOrFirst(m_seriesList)))
                  : nullptr;
  return row ? reinterpret_cast<const SeriesRecord*>(row->GetTag()) : nullptr;
}

const ReportSummary* SOTabriskWnd::SelectedReport() const {
  auto* row = m_reportList
                  ? dynamic_cast<CListTextElementUI*>(m_reportList->GetItemAt(SelectedOrFirst(m_reportList)))
                  : nullptr;
  return row ? reinterpret_cast<const ReportSummary*>(row->GetTag()) : nullptr;
}

void SOTabriskWnd::PreviewSeries() {
  if (!m_preview) return;
  m_preview->CloseAll();
  if (ISOSeriesWnd* active = m_preview->GetActiveSeriesWnd()) active->SetActive(false);
  // Any previously active series window is deactivated before the new folder loads.
  if (const SeriesRecord* series = SelectedSeries()) m_preview->LoadFolder(series->storePath.c_str(), -1);
}

void SOTabriskWnd::ShowReportText() {
  if (!m_reportText) return;
  m_reportText->SetText(L"");
  if (const ReportSummary* report = SelectedReport())
    m_reportText->SetText((report->finding + L"\n" + report->conclusion).c_str());
}

// ---- Search --------------------------------------------------------------------------------

void SOTabriskWnd::OnSearch() {
  if (!m_searchEdit) return;
  const std::string text = SOUtil::W2UTF8Str(m_searchEdit->GetText());
  // Unchanged text does not rebuild the list; empty text lists every study.
  if (text != m_searchText) RefreshStudyList(text.empty() ? nullptr : text.c_str());
}

void SOTabriskWnd::OnClearSearch() {
  if (!m_searchText.empty()) RefreshStudyList(nullptr);
  EmptySearchBox();
}

void SOTabriskWnd::EmptySearchBox() {
  if (m_searchEdit) m_searchEdit->SetText(L"");
  if (m_clearSearchBtn) m_clearSearchBtn->SetVisible(false);
}

void SOTabriskWnd::OnSearchFocus(bool focused) {
  m_searchEdit->SetAttribute(L"textcolor", L"FFF1F1F1");
  m_searchEdit->SetAttribute(L"font", L"14");
  if (!m_clearSearchBtn) return;
  // The clear button shows while the box has focus or still holds text.
  m_clearSearchBtn->SetVisible(focused || !m_searchEdit->GetText().IsEmpty());
}

// ---- Hand-offs -----------------------------------------------------------------------------

void SOTabriskWnd::CollectStudyFiles(const std::string& id, std::vector<std::string>& paths) {
  std::vector<SeriesRecord> series;
  // Paths are appended to what the caller passed in, which is not cleared.
  m_store->GetSeriesRecords(id.c_str(), series, true);
  for (const SeriesRecord& s : series)
    for (const InstanceRecord& instance : s.instances) paths.push_back(instance.storePath);
}

void SOTabriskWnd::CollectSeriesFiles(const std::string& seriesId, std::vector<std::string>& paths) {
  SeriesRecord series;
  if (!m_store->GetSeriesRecord(seriesId.c_str(), series)) return;
  for (const InstanceRecord& instance : series.instances) paths.push_back(instance.storePath);
}

void SOTabriskWnd::ViewSelectedStudy() {
  if (const PatientRecord* record = SelectedStudy()) ViewStudy(*record);
}

void SOTabriskWnd::ViewStudy(const PatientRecord& record) {
  std::vector<std::string> paths;
  CollectStudyFiles(record.id, paths);
  // Nothing happens for a study without files or without a host. Otherwise the viewer is activated
  // before the paths are broadcast.
  if (paths.empty() || !m_host) return;
  m_host->ActivatePlugin(SOPLUGIN_TESSALY);
  m_host->Broadcast(SOMSG_VIEW_FILES, &paths, nullptr);
}

void SOTabriskWnd::ViewSelectedSeries() {
  // A real selection is needed here; the first-row fallback does not count.
  const SeriesRecord* series = m_seriesList && m_seriesList->GetCurSel() >= 0 ? SelectedSeries() : nullptr;
  if (!series || !m_host) return;
  if (m_host->SendCommand(SOPLUGIN_TESSALY, SOCMD_LOADDIR, const_cast<char*>(series->storePath.c_str())))
    m_host->ActivatePlugin(SOPLUGIN_TESSALY);
}

void SOTabriskWnd::ViewSeries3D() {
  const SeriesRecord* series = SelectedSeries();
  if (!series || !m_host) return;
  if (m_host->SendCommand(SOPLUGIN_CORVIDE, SOCMD_LOADDIR, const_cast<char*>(series->storePath.c_str())))
    m_host->ActivatePlugin(SOPLUGIN_CORVIDE);
}

void SOTabriskWnd::ShareSelectedStudy() {
  const PatientRecord* selected = SelectedStudy();
  PatientRecord record;
  // The broadcast carries a record fetched again from the store with true as its third argument,
  // not the list's copy.
  if (selected && m_host && m_store->GetPatientRecord(selected->id.c_str(), record, true))
    m_host->Broadcast(SOMSG_SHARE_STUDY, &record, nullptr);
}

void SOTabriskWnd::RemoteDiagnosis() {
  const PatientRecord* selected = SelectedStudy();
  PatientRecord record;
  if (selected && m_host && m_store->GetPatientRecord(selected->id.c_str(), record, true))
    m_host->Broadcast(SOMSG_REMOTE_DIAGNOSIS, &record, m_hWnd);
}

void SOTabriskWnd::OpenStudyReport() {
  const PatientRecord* selected = SelectedStudy();
  if (!selected) return;
  std::vector<ReportSummary> reports;
  ListReportSummaries(m_store, selected->id, reports);
  // The same three-way choice as for a received file, except that a new report is made for the
  // study.
  if (reports.empty()) {
    NewReportForStudy(m_host, m_store, selected->id);
  } else if (reports.size() == 1) {
    OpenReportRecord(m_host, reports.front());
  } else {
    ShowReportDialog(*selected, m_hWnd);
  }
}

void SOTabriskWnd::OpenSelectedReport() {
  if (const ReportSummary* report = SelectedReport()) OpenReportRecord(m_host, *report);
}

void SOTabriskWnd::ShowReportDialog(const PatientRecord& record, HWND owner) {
  CReportDialog dialog(record, m_store, m_host);
  dialog.Create(owner, L"CReportDialog", 0x80C80000, 0, 0, 0, 0, 0);
  dialog.CenterWindow();
  dialog.ShowModal();
}

void SOTabriskWnd::FilmStudy() {
  const PatientRecord* selected = SelectedStudy();
  if (!selected) return;
  PatientRecord record;
  m_store->GetPatientRecord(selected->id.c_str(), record, true);
  ShowFilmDialog(record, m_hWnd);
}

void SOTabriskWnd::FilmSeries() {
  const PatientRecord* selected = SelectedStudy();
  const SeriesRecord* series = m_seriesList && m_seriesList->GetCurSel() >= 0 ? SelectedSeries() : nullptr;
  if (!selected || !series) return;
  // A copy of the study that carries only the chosen series, fetched again from the store; a
  // failed fetch films a study with no series.
  PatientRecord copy = *selected;
  copy.series.clear();
  SeriesRecord full;
  if (m_store->GetSeriesRecord(series->id.c_str(), full)) copy.series.push_back(std::move(full));
  ShowFilmDialog(copy, m_hWnd);
}

void SOTabriskWnd::ShowFilmDialog(const PatientRecord& record, HWND owner) {
  CFilmDlg dialog(record);
  dialog.Create(owner, L"CFilmDlg", 0x00CF0000, 0, 0, 0, 0, 0);
  dialog.CenterWindow();
  dialog.ShowModal();
  std::vector<std::string> paths = dialog.GetResult();
  // An empty result, for example after cancelling, sends nothing on to the film plugin.
  if (paths.empty() || !m_host) return;
  m_host->ActivatePlugin(SOPLUGIN_BRENVIK);
  m_host->Broadcast(SOMSG_FILM_FILES, &paths, nullptr);
}

// ---- Menus ---------------------------------------------------------------------------------

UINT SOTabriskWnd::TrackMenu(const TNotifyUI& msg, const std::vector<const char*>& entries) {
  HMENU menu = CreatePopupMenu();
  // Command ids are the entry index plus one, because TrackPopupMenu with TPM_RETURNCMD returns 0
  // when the menu is dismissed. The eighth study entry, Delete, comes back as 8.
  for (size_t i = 0; i < entries.size(); ++i)
    AppendMenuW(menu, MF_STRING, i + 1, Translated(entries[i]).c_str());
  POINT point = msg.ptMouse;
  ClientToScreen(m_hWnd, &point);
  const UINT command =
      TrackPopupMenu(menu, TPM_RETURNCMD, point.x, point.y, 0, m_PaintManager.GetPaintWindow(), nullptr);
  DestroyMenu(menu);
  return command;
}

void SOTabriskWnd::OnStudyMenu(const TNotifyUI& msg) {
  const UINT command = TrackMenu(msg, {"Browser", "Film", "Open Report", "New Report", "Send", "Cloud Send",
                                       "云诊断", "Delete", "Open Containing Folder"});
  // The selection is read after the menu closes; with no study selected, the choice is ignored.
  const PatientRecord* selected = SelectedStudy();
  if (!selected) return;
  switch (command) {
    case 1:
      ViewSelectedStudy();
      break;
    case 2:
      FilmStudy();
      break;
    case 3:
      OpenStudyReport();
      break;
    case 4:
      NewReportForStudy(m_host, m_store, selected->id);
      break;
    case 5:
      SendStudy(false);
      break;
    case 6:
      SendStudy(true);
      break;
    case 7:
      RemoteDiagnosis();
      break;
    case 8:
      DeleteSelectedStudy();
      break;
    case 9:
      OpenFolder(selected->storePath);
      break;
    default:
      break;
  }
}

void SOTabriskWnd::OnSeriesMenu(const TNotifyUI& msg) {
  const UINT command =
      TrackMenu(msg, {"Browser", "3D", "Film", "Send", "Cloud Send", "Delete", "Open Containing Folder"});
  const SeriesRecord* series = m_seriesList && m_seriesList->GetCurSel() >= 0 ? SelectedSeries() : nullptr;
  if (!series) return;
  std::vector<std::string> paths;
  switch (command) {
    case 1:
      ViewSelectedSeries();
      break;
    case 2:
      ViewSeries3D();
      break;
    case 3:
      FilmSeries();
      break;
    case 4:
    case 5:
      CollectSeriesFiles(series->id, paths);
      // Send and Cloud Send gather the same paths; command 5 picks the cloud dialog.
      SendFiles(paths, command == 5);
      break;
    case 6:
      DeleteSelectedSeries();
      break;
    case 7:
      OpenFolder(series->storePath);
      break;
    default:
      break;
  }
}

void SOTabriskWnd::OnReportMenu(const TNotifyUI& msg) {
  const UINT command =
      TrackMenu(msg, {"Open Report", "Send", "Cloud Send", "Delete", "Open Containing Folder"});
  const ReportSummary* report = m_reportList && m_reportList->GetCurSel() >= 0 ? SelectedReport() : nullptr;
  if (!report) return;
  switch (command) {
    case 1:
      OpenSelectedReport();
      break;
    case 2:
    case 3:
      // Only the report's own file is sent.
      SendFiles({report->path}, command == 3);
      break;
    case 4:
      DeleteSelectedReport();
      break;
    case 5:
      OpenFolder(report->seriesFolder);
      break;
    default:
      break;
  }
}

void SOTabriskWnd::OpenFolder(const std::string& folder) {
  OpenInFileManager(m_hWnd, folder);
}

bool SOTabriskWnd::ConfirmDelete() {
  return MessageBoxUI(m_hWnd, Translated("Are you sure you want to delete this item?").c_str(), nullptr, 1) ==
         IDOK;
}

void SOTabriskWnd::DeleteSelectedStudy() {
  const PatientRecord* selected = SelectedStudy();
  if (!selected) return;
  // The id is copied first, because selected points into m_studies, which RefreshStudyList
  // retires.
  const std::string id = selected->id;
  if (!ConfirmDelete()) return;
  m_store->DeleteStudy(id.c_str());
  // Every study is listed again, so the search box is emptied to agree with the list.
  RefreshStudyList(nullptr);
  EmptySearchBox();
}

void SOTabriskWnd::DeleteSelectedSeries() {
  const SeriesRecord* series = m_seriesList && m_seriesList->GetCurSel() >= 0 ? SelectedSeries() : nullptr;
  if (!series) return;
  // The id is copied because the row's record is freed when RefreshSelection rebuilds m_series.
  const std::string id = series->id;
  if (!ConfirmDelete()) return;
  m_store->DeleteSeries(id.c_str());
  RefreshSelection();
}

void SOTabriskWnd::DeleteSelectedReport() {
  const ReportSummary* report = m_reportList && m_reportList->GetCurSel() >= 0 ? SelectedReport() : nullptr;
  if (!report) return;
  const std::string seriesId = report->seriesId;
  if (!ConfirmDelete()) return;
  // A report is removed by deleting its series.
  m_store->DeleteSeries(seriesId.c_str());
  RefreshSelection();
}

void SOTabriskWnd::ShowSupport() {
  SupportDlg dialog;
  dialog.Create(m_hWnd, L"SupportDlg", 0x86C80000, 0, 0, 0, 0, 0);
  dialog.CenterWindow();
  dialog.ShowModal();
}

void SOTabriskWnd::ShowSettings() {
  SOSettingDlg dialog;
  dialog.Create(m_hWnd, L"SOSettingDlg", 0x86C80000, 0, 0, 0, 0, 0);
  dialog.CenterWindow();
  dialog.ShowModal();
  // The settings may have changed the port or AE title, so the service line is drawn again.
  ShowServiceState(SOSCPManager::Instance().IsRunning());
}

// ---- Import and send -----------------------------------------------------------------------

void SOTabriskWnd::SetStatus(const char* text) {
  if (m_host) m_host->SetStatusText(text);
}

void SOTabriskWnd::ImportFolder() {
  std::string start;
  // The last chosen folder is stored under DBImportPath and offered as the start next time.
  Gossamy::ReadHKCU("DBImportPath", start);
  std::string folder;
  if (!BrowseForFolder(m_hWnd, ui_gettext("Select folder"), start, folder)) return;
  Gossamy::WriteHKCU("DBImportPath", folder.c_str());
  std::vector<std::string> files;
  // The search goes through subfolders; a missing or empty folder queues nothing.
  if (SOUtil::DirExist(folder.c_str())) SOUtil::FindFiles(folder.c_str(), files, true);
  if (files.empty()) return;
  // The file list moves into the job, which imports on m_jobs and reports through SetStatus.
  m_jobs.Queue([this, files = std::move(files)] {
    RunImport(files, m_store, [this](const std::string& text) { SetStatus(text.c_str()); });
  });
}

void SOTabriskWnd::SendStudy(bool cloud) {
  const PatientRecord* selected = SelectedStudy();
  if (!selected) return;
  std::vector<std::string> paths;
  CollectStudyFiles(selected->id, paths);
  SendFiles(paths, cloud);
}

void SOTabriskWnd::SendFiles(const std::vector<std::string>& paths, bool cloud) {
  if (paths.empty()) {
    MessageBoxW(nullptr, Translated("Can't find the images!").c_str(), L"", MB_OK);
    return;
  }
  SendJob job;
  job.files = paths;
  if (cloud) {
    CloudSendDlg dialog;
    dialog.Create(m_hWnd, L"CloudSendDlg", 0x86C80000, 0, 0, 0, 0, 0);
    dialog.CenterWindow();
    dialog.ShowModal();
    CloudStation station;
    // Closing the dialog without a choice sends nothing.
    if (!dialog.GetResult(station)) return;
    job.name = station.stationID;
    job.calledAE = station.aeTitle;
    job.host = station.host;
    job.port = station.port;
  } else {
    SOSendDlg dialog;
    dialog.Create(m_hWnd, L"SOSendDlg", 0x86C80000, 0, 0, 0, 0, 0);
    dialog.CenterWindow();
    dialog.ShowModal();
    RemoteNode node;
    if (!dialog.GetResult(node)) return;
    job.name = node.name;
    job.calledAE = node.aeTitle;
    job.host = node.ip;
    job.port = node.port;
  }
  QueueSend(std::move(job));
}

void SOTabriskWnd::QueueSend(SendJob job) {
  m_jobs.Queue([this, job = std::move(job)] {
    // The calling AE title comes from ArchiveConfig at the time the job runs.
    m_sender.RunSend(job, ArchiveConfig::Instance().AETitle(),
                     [this](const std::string& text) { SetStatus(text.c_str()); });
  });
}

void SOTabriskWnd::OnSendStart() {
  PostMessage(WM_SO_SEND_START);
}

void SOTabriskWnd::OnSendProgress(const TransferProgress& progress) {
  // The progress is copied to the heap and its pointer posted; OnSendProgressUI takes it over and
  // deletes it.
  PostMessage(WM_SO_SEND_PROGRESS, reinterpret_cast<WPARAM>(new TransferProgress(progress)));
}

void SOTabriskWnd::OnSendDone(bool ok, const std::string& status) {
  PostMessage(WM_SO_SEND_DONE, ok ? 1 : 0, reinterpret_cast<LPARAM>(new std::string(status)));
}

CProgressBoxUI* SOTabriskWnd::OpenProgressBox(CProgressBoxUI* box, const char* title, const char* text) {
  // An open box is reused, so repeated starts share one box; ProgressBoxClosedMessage clears the
  // pointer when the box goes.
  if (box) return box;
  box = new CProgressBoxUI;
  box->EnableTitleBar(true);
  box->Create(m_hWnd, L"ProgressBox", 0x86C80000, 0, 0, 0, 0, 0);
  box->SetTitle(Translated(title).c_str());
  box->CenterWindow();
  box->SetText(Translated(text).c_str());
  box->EnableAutoDelete(true);
  box->SetProgress(0);
  box->ShowWindow(true, false);
  return box;
}

void SOTabriskWnd::OnSendProgressUI(TransferProgress* progress) {
  if (!progress) return;
  std::unique_ptr<TransferProgress> owned(progress);
  if (m_sendBox) {
    m_sendBox->SetProgress(progress->percent);
    m_sendBox->SetText(Wide(progress->text).c_str());
  }
  SetStatus(progress->text.c_str());
}

void SOTabriskWnd::OnSendDoneUI(bool ok, std::string* status) {
  // Takes over the posted status string; with a null one, the generic done text is shown instead.
  std::unique_ptr<std::string> owned(status);
  if (m_sendBox) {
    m_sendBox->SetProgress(100);
    m_sendBox->SetText(Translated(SendDoneText(ok)).c_str());
    m_sendBox->SetAutoClose(true);
  }
  // The status line tells the outcome too, so a failure closed with its box is not missed, with
  // how many files arrived and why the others did not.
  SetStatus(owned ? owned->c_str() : SendDoneText(ok));
}

// ---- Cloud receive -------------------------------------------------------------------------

void SOTabriskWnd::OnCloudStationChanged() {
  m_invoke.BeginInvoke([this] { FollowCloudStation(); });
}

void SOTabriskWnd::FollowCloudStation() {
  // An unusable station is asked for again by the next receive, not here: asking on every answer
  // would ask forever while the service reports one.
  const CloudStation station = CloudManager::Instance().Station();
  if (!IsUsableStation(station)) return;
  if (station.enabled) {
    StartCloudReceiveTimer();
  } else if (m_cloudTimer) {
    KillTimer(m_hWnd, kCloudReceiveTimer);
    m_cloudTimer = 0;
  }
}

void SOTabriskWnd::StartCloudReceiveTimer() {
  const UINT minutes = UINT(ArchiveConfig::Instance().CloudReceiveMinutes());
  // Minutes become milliseconds, so 30 minutes gives 1,800,000 ms; setting the same id again
  // replaces the running timer.
  m_cloudTimer = SetTimer(m_hWnd, kCloudReceiveTimer, minutes * 60000u, nullptr);
}

void SOTabriskWnd::StartCloudReceive(bool showBox) {
  // The periodic timer is stopped while a receive runs; FinishCloudReceive restarts it.
  KillTimer(m_hWnd, kCloudReceiveTimer);
  m_cloudTimer = 0;
  SetStatus("Preparing to download...");
  if (showBox) m_downloadBox = OpenProgressBox(m_downloadBox, "Download files", "Preparing to download...");
  // Only one receive runs at a time: a second request only opens the box.
  if (m_cloudReceiver) return;
  // Assigning to a joinable std::thread would terminate the program, so the finished earlier
  // thread is joined first.
  if (m_cloudThread.joinable()) m_cloudThread.join();
  m_cloudCount.clear();
  m_cloudReceiver = std::make_unique<CloudReceiver>(m_store, static_cast<ICloudReceiveEvents*>(this));
  // The thread holds a raw pointer. m_cloudReceiver keeps the receiver alive until
  // FinishCloudReceive has joined the thread, and the destructor does the same.
  m_cloudThread = std::thread([receiver = m_cloudReceiver.get()] {
    const CloudStation station = CloudManager::Instance().Station();
    // For an unusable station a refresh is requested, and the receive still runs with the station
    // as read.
    if (!IsUsableStation(station)) CloudManager::Instance().Refresh();
    receiver->Run(station);
  });
}

void SOTabriskWnd::OnDownloadProgress(const TransferProgress& progress) {
  PostMessage(WM_SO_DOWNLOAD_PROGRESS, reinterpret_cast<WPARAM>(new TransferProgress(progress)));
}

void SOTabriskWnd::OnCloudReceiveDone(bool ok) {
  PostMessage(WM_SO_CLOUD_RECEIVE_DONE, ok ? 1 : 0);
}

void SOTabriskWnd::OnDownloadProgressUI(TransferProgress* progress) {
  if (!progress) return;
  std::unique_ptr<TransferProgress> owned(progress);
  // The last progress text is kept so that a failed receive can say how many objects came.
  m_cloudCount = progress->text;
  if (m_downloadBox) {
    m_downloadBox->SetProgress(progress->percent);
    m_downloadBox->SetText(Wide(progress->text).c_str());
  }
  SetStatus(progress->text.c_str());
}

void SOTabriskWnd::FinishCloudReceive(bool ok) {
  // The thread is joined before the receiver is destroyed, so it never outlives the object it
  // uses.
  if (m_cloudThread.joinable()) m_cloudThread.join();
  m_cloudReceiver.reset();
  if (m_downloadBox) {
    m_downloadBox->SetProgress(100);
    // A receive that brought only part of the station's objects says how many came.
    std::wstring text = Translated(ok ? "Download finish!" : "Download fail!");
    if (!ok && !m_cloudCount.empty()) text += L" " + Wide(m_cloudCount);
    m_downloadBox->SetText(text.c_str());
    m_downloadBox->SetAutoClose(true);
  }
  // A receive without a usable station has already asked for one as it started.
  const CloudStation station = CloudManager::Instance().Station();
  // The periodic receive resumes only for a usable, enabled station.
  if (IsUsableStation(station) && station.enabled) StartCloudReceiveTimer();
  SetStatus("Cloud receive finish!");
}

}  // namespace tabrisk
