/*
 * The 2D viewer window hosts the view control, fills the study/series list from the control's data
 * centre while files load, and turns toolbar clicks into calls on the control. Files arrive
 * through the LOADDIR command, the view-files message, drops and the open buttons, and each path
 * closes what is shown before loading. Load progress asks for list refills, which m_invoke runs on
 * a later UI turn. Store events post CloseDeletedSeries the same way, and it waits through a
 * running load by setting m_closePending. InitWindow creates the control that almost every handler
 * needs, and OnFinalMessage unhooks from the store and frees the control.
 */
#include "SOTessalyWnd.h"
#include "SOLog.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "CCaptureDlg.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "ISODcmObject.h"
#include "Lumexa.h"
#include "PatientRecord.h"
#include "SODcmFile.h"
#include "SODialog.h"
#include "SOUtil.h"
#include "StoreUtil.h"
#include "StudySeriesList.h"
#include "ViewerLayout.h"

using namespace DuiLib;

// Declared here so that posix_spawn can hand the tag viewer this process's own environment.
extern char** environ;

namespace {

// The host of this plug-in library, for the 3D hand-off and the capture dialog.
ISOExecuter* g_host = nullptr;

// The series a series window shows; null when it is empty.
ISODcmSeries* SeriesShownIn(ISOSeriesWnd* window) {
  // The loop condition checks the window too, so a null window returns null; the first image
  // window whose image has a DICOM object decides the series.
  for (int k = 0; window && k < window->GetImageWndCount(); ++k) {
    ISOImageWnd* imageWnd = window->GetImageWnd(k);
    ISOImageObject* image = imageWnd ? imageWnd->GetImageObject() : nullptr;
    if (ISODcmObject* object = image ? image->GetDcmObject() : nullptr) return object->GetSeries();
  }
  return nullptr;
}

// A null path, a failed stat or a path that is not a directory all give false.
bool IsFolder(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Null and every notification type other than a click give null, so each handler can reject them
// with one check.
TNotifyUI* ClickOf(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  return msg && msg->sType == L"click" ? msg : nullptr;
}

// Half-open: with rc {0,0,10,10}, x 9 is inside and x 10 is outside, and the same holds for y.
bool Inside(const RECT& rc, POINT pt) {
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

// Example: "/a/b.dcm" gives {"ORVANTA_DICOM_TAGS", "/a/b.dcm"}; an empty path gives only the first
// element.
std::vector<std::string> TagViewerArguments(const std::string& path) {
  std::vector<std::string> args{"ORVANTA_DICOM_TAGS"};
  if (!path.empty()) args.push_back(path);
  return args;
}

bool StartTagViewer(const std::string& program, const std::string& path) {
  // The X_OK check comes before the spawn, so a missing or non-executable program gets its own log
  // line.
  if (::access(program.c_str(), X_OK) != 0) {
    SOLog::Error("tag viewer %s cannot be started: it is missing or not executable\n", program.c_str());
    return false;
  }
  std::vector<std::string> args = TagViewerArguments(path);
  // The program path goes first, as argv[0].
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive and unchanged until
  // posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawn needs the argument array to end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string folder = std::filesystem::path(program).parent_path().string();
  // The change of directory happens only in the child; a bare program name has no folder part, and
  // then the child starts in the current directory.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so strerror is given error.
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    SOLog::Error("tag viewer %s cannot be started: %s\n", program.c_str(), std::strerror(error));
    return false;
  }
  // Reaped in the background so no finished viewer lingers.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

std::string PluginFolder() {
  Dl_info info{};
  // dladdr on this function's own address names the shared object that holds it, which is the
  // plug-in library. When dladdr fails or the name has no folder part, the module path is used
  // instead.
  if (dladdr(reinterpret_cast<void*>(&PluginFolder), &info) && info.dli_fname) {
    std::string folder = std::filesystem::path(info.dli_fname).parent_path().string();
    return folder.empty() ? SOUtil::GetModulePath() : folder + "/";
  }
  return SOUtil::GetModulePath();
}

const std::vector<WindowPreset>& WindowPresets() {
  // A function-local static is built once, on the first call. Ids 3 to 8 must not clash with 1
  // (Default window) and 9 (Negative) in the OnWWClick menu.
  static const std::vector<WindowPreset> presets{
      {3, L"CT Abdomen", 40, 300}, {4, L"CT Angio", 60, 300}, {5, L"CT Bone", 300, 2000},
      {6, L"CT Brain", 35, 90},    {7, L"CT Chest", 40, 350}, {8, L"CT Lung", -500, 1500},
  };
  return presets;
}

SOTessalyWnd::SOTessalyWnd() = default;

// When OnFinalMessage has already released the viewer, m_lumexa is null and this does nothing.
SOTessalyWnd::~SOTessalyWnd() { ReleaseViewer(); }

void SOTessalyWnd::ReleaseViewer() {
  // std::exchange nulls the member before the release, so a second call finds nothing to release.
  // The callback is unregistered before the viewer is freed.
  if (ISOLumexa* lumexa = std::exchange(m_lumexa, nullptr)) {
    lumexa->UnRegisterCallback(this);
    ReleaseLumexa(lumexa);
  }
}

void SOTessalyWnd::SetExecuter(ISOExecuter* host) {
  m_host = host;
  // The global copy lets the static OpenSeriesIn3D and the capture dialog reach the host without a
  // window instance.
  g_host = host;
}

HWND SOTessalyWnd::CreateWnd(HWND parent, int x, int y, int cx, int cy) {
  // WS_EX_ACCEPTFILES makes the window receive WM_DROPFILES, which HandleCustomMessage passes to
  // OnDropFiles.
  return Create(parent, L"SOTessalyWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_ACCEPTFILES,
                x, y, cx, cy);
}

CControlUI* SOTessalyWnd::CreateControl(const wchar_t* className) {
  // Only the StudySeriesList class of the skin is built here; any other name returns null.
  if (className && std::wstring(className) == L"StudySeriesList") return new CStudySeriesListUI;
  return nullptr;
}

// A control the skin lacks is logged and skipped, so its button has no handler but the window
// still opens.
void SOTessalyWnd::Subscribe(const wchar_t* name, bool (SOTessalyWnd::*handler)(void*)) {
  if (CControlUI* control = m_PaintManager.FindControl(name))
    control->OnNotify += MakeDelegate(this, handler);
  else
    SOLog::Error("2D viewer skin lacks the control %ls\n", name);
}

void SOTessalyWnd::InitWindow() {
  // m_invoke is bound to this window, which lets the store callbacks and the progress events post
  // work to the UI thread.
  m_invoke.Create(m_hWnd);
  // The listener added here is removed in OnFinalMessage from whatever store LocalDB returns at
  // that time.
  if (IKelvast* store = Gossamy::LocalDB()) store->AddListener(this);
  m_list = dynamic_cast<CStudySeriesListUI*>(m_PaintManager.FindControl(L"studySeriesList"));
  if (m_list) m_list->OnSelect += MakeDelegate(this, &SOTessalyWnd::OnSeriesSelected);
  Subscribe(L"openFolderBtn", &SOTessalyWnd::OnOpenFolderClick);
  Subscribe(L"openFileBtn", &SOTessalyWnd::OnOpenFileClick);
  Subscribe(L"3DBtn", &SOTessalyWnd::On3DClick);
  Subscribe(L"reportBtn", &SOTessalyWnd::OnReportClick);
  Subscribe(L"filmBtn", &SOTessalyWnd::OnFilmClick);
  // These cached pointers may be null when the skin lacks the buttons; UpdateButtons checks each
  // one.
  m_3dBtn = m_PaintManager.FindControl(L"3DBtn");
  m_reportBtn = m_PaintManager.FindControl(L"reportBtn");
  m_filmBtn = m_PaintManager.FindControl(L"filmBtn");
  Subscribe(L"seriesLayoutDownBtn", &SOTessalyWnd::OnSeriesLayoutClick);
  Subscribe(L"imageLayoutDownBtn", &SOTessalyWnd::OnImageLayoutClick);
  Subscribe(L"tagDownBtn", &SOTessalyWnd::OnTagClick);
  Subscribe(L"rotateDownBtn", &SOTessalyWnd::OnRotateClick);
  Subscribe(L"wwDownBtn", &SOTessalyWnd::OnWWClick);
  Subscribe(L"panBtn", &SOTessalyWnd::OnPanClick);
  Subscribe(L"zoomBtn", &SOTessalyWnd::OnZoomClick);
  Subscribe(L"valueBtn", &SOTessalyWnd::OnValueClick);
  Subscribe(L"graphicDownBtn", &SOTessalyWnd::OnGraphicClick);
  Subscribe(L"cameraDownBtn", &SOTessalyWnd::OnCaptureClick);

  CControlUI* panel = m_PaintManager.FindControl(L"lumexaPanel");
  if (panel) panel->OnSize += MakeDelegate(this, &SOTessalyWnd::OnLumexaPanelSize);
  // Without the panel the control gets a zero rectangle and no size subscription, so nothing ever
  // moves it.
  const RECT rc = panel ? panel->GetPos() : RECT{};
  m_panel = rc;
  m_lumexa = CreateLumexa();
  m_lumexa->Create(m_hWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, true);
  m_lumexa->RegisterCallback(this);
  // A null uid makes the buttons follow the list's selection.
  UpdateButtons(nullptr);
}

void SOTessalyWnd::OnFinalMessage(HWND hWnd) {
  // The store in use now: one released meanwhile (a test's own store) went with its listeners.
  if (IKelvast* store = Gossamy::LocalDB()) store->RemoveListener(this);
  // The invoke helper is released before the viewer, in this order.
  m_invoke.Release();
  // The plug-in lives as long as the process: the viewer, and with it its data centre's loader
  // thread, goes with the window, so no loader runs on into the program's exit.
  ReleaseViewer();
  WindowImplBase::OnFinalMessage(hWnd);
  m_list = nullptr;  // the tree is gone
  // These pointers are cleared together with m_list because the controls belonged to the tree that
  // is now gone.
  m_3dBtn = m_reportBtn = m_filmBtn = nullptr;
}

bool SOTessalyWnd::OnLumexaPanelSize(void* param) {
  auto* panel = static_cast<CControlUI*>(param);
  if (!m_lumexa || !panel) return true;
  // A relayout of the window (a new list row) leaves the panel where it was: moving the control
  // to the same place would lay out and repaint all its views again.
  const RECT rc = panel->GetPos();
  // RECT has no equality operator, so the four edges are compared one by one.
  if (rc.left == m_panel.left && rc.top == m_panel.top && rc.right == m_panel.right && rc.bottom == m_panel.bottom)
    return true;
  m_panel = rc;
  m_lumexa->Move(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  return true;
}

void SOTessalyWnd::Load(SOArray<SOString>& paths) {
  if (!m_lumexa) return;
  // Every loading path goes through this or closes everything itself. m_loading takes the result
  // of LoadFiles, so a load that fails to start leaves m_loading false, and store deletions then
  // close at once.
  m_lumexa->CloseAll();
  m_loading = m_lumexa->LoadFiles(&paths);
}

bool SOTessalyWnd::OnCommand(const char* command, void* data) {
  // Any other command returns false, which marks it as not handled.
  if (!command || std::string(command) != SOCMD_LOADDIR) return false;
  const char* folder = static_cast<const char*>(data);
  // A path that is not a folder, or a missing viewer, returns false, and then nothing already
  // shown is closed.
  if (!IsFolder(folder) || !m_lumexa) return false;
  SOArray<SOString> paths;
  SOUtil::FindFiles(folder, paths, true);
  Load(paths);
  return true;
}

bool SOTessalyWnd::OnMessage(int id, void* data, HWND) {
  if (id != SOMSG_VIEW_FILES) return false;
  auto* files = static_cast<std::vector<std::string>*>(data);
  // An empty list counts as handled and leaves the current images in place.
  if (!files || files->empty()) return true;
  SOArray<SOString> paths;
  for (const auto& f : *files) paths.Add(SOString(f.c_str()));
  Load(paths);
  return true;
}

void SOTessalyWnd::OnDropFiles(HDROP drop) {
  SOArray<SOString> paths;
  // The index 0xFFFFFFFF asks for the number of dropped items rather than for a name.
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The whole path, however long.
    std::string path(DragQueryFileA(drop, i, nullptr, 0), '\0');
    // The first query, made with a null buffer, returns the length without the terminator, and the
    // string is sized to it. The buffer size passed here adds 1 because std::string keeps room for
    // the terminator after its last character.
    DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
    if (IsFolder(path.c_str()))
      SOUtil::FindFiles(path.c_str(), paths, true);
    else
      paths.Add(SOString(path.c_str()));
  }
  // DragFinish frees the drop handle, so it must come after the last DragQueryFileA.
  DragFinish(drop);
  Load(paths);
}

bool SOTessalyWnd::OnOpenFolderClick(void* param) {
  if (!ClickOf(param) || !m_lumexa) return true;
  std::string start, folder;
  // The folder chosen last time is the dialog's start; a failed read leaves start empty.
  Gossamy::ReadHKCU("FolderOpenPath", start);
  if (!SODialog::BrowseForFolder(m_hWnd, ui_gettext(L"Select folder"), start, folder)) return true;
  Gossamy::WriteHKCU("FolderOpenPath", folder.c_str());
  m_lumexa->CloseAll();
  // LoadFolder does not go through Load, so the CloseAll and the m_loading update are repeated
  // here.
  m_loading = m_lumexa->LoadFolder(folder.c_str(), -1);
  return true;
}

bool SOTessalyWnd::OnOpenFileClick(void* param) {
  if (!ClickOf(param) || !m_lumexa) return true;
  std::vector<std::string> chosen;
  // The filter is a Windows filter string: pairs of strings separated by nulls and ended by two
  // nulls.
  if (!SODialog::ChooseFiles(m_hWnd, L"DICOM \0*.*\0\0", 41600, chosen)) return true;
  SOArray<SOString> paths;
  for (const std::string& path : chosen) paths.Add(SOString(path.c_str()));
  Load(paths);
  return true;
}

void SOTessalyWnd::Refill() {
  ISODcmDataCenter* center = m_lumexa ? m_lumexa->GetDataCenter() : nullptr;
  if (!center || !m_list) return;
  // m_refills counts every call that reaches the data centre and the list.
  ++m_refills;
  for (int i = 0; i < center->GetStudyCount(); ++i) {
    ISODcmStudy* study = center->GetStudyAt(i);
    if (!study) continue;
    // AddSeries is called for every series of every study on each refill, not only for series that
    // are new since the last refill.
    for (int j = 0; j < study->GetSeriesCount(); ++j) m_list->AddSeries(study->GetSeriesAt(j));
  }
  // The first images show, and their window became active, before the list had their rows.
  SelectShownSeries(m_lumexa->GetActiveSeriesWnd());
}

void SOTessalyWnd::OnFileLoaded(const SOViewerFileEvent* event) {
  // Only every tenth file asks for a refill: done 9, 19, 29. The first request of a batch posts
  // one call, and later requests only raise the count. For example, three requests before the next
  // UI turn give one posted call that runs Refill three times.
  if (!event || event->done % 10 != 9) return;
  // The events come in the turn that painted their images, the first one included: the rows and
  // thumbnails wait for the next turn, so that image reaches the screen before them.
  if (m_owedRefills++ == 0) m_invoke.BeginInvoke([this] { PayOwedRefills(); });
}

void SOTessalyWnd::PayOwedRefills() {
  // The count falls to zero, so a posted call that arrives after OnLoadFinished has already paid
  // runs no refill.
  for (; m_owedRefills > 0; --m_owedRefills) Refill();
}

void SOTessalyWnd::OnLoadFinished(const SOViewerFinishEvent*) {
  // The owed refills are paid first, so a call still queued finds nothing owed. The extra refill
  // then covers the files loaded after the last tenth.
  PayOwedRefills();
  Refill();
  m_loading = false;
  // std::exchange clears the flag, and the deferred close runs on a later turn, after the load
  // state has been reset here.
  if (std::exchange(m_closePending, false)) m_invoke.BeginInvoke([this] { CloseDeletedSeries(); });
}

void SOTessalyWnd::OnCleared() {
  m_owedRefills = 0;  // they were the closed load's
  if (m_list) m_list->RemoveAll();
  UpdateButtons(nullptr);
}

void SOTessalyWnd::OnSeriesActivated(ISOSeriesWnd* seriesWnd) {
  SelectShownSeries(seriesWnd);
}

void SOTessalyWnd::SelectShownSeries(ISOSeriesWnd* seriesWnd) {
  ISODcmSeries* series = SeriesShownIn(seriesWnd);
  // The list selection changes only when the window shows a series, but the buttons are updated
  // either way.
  if (series && m_list) m_list->SelectSeries(series);
  UpdateButtons(nullptr);
}

bool SOTessalyWnd::OnSeriesSelected(void* param) {
  const char* uid = static_cast<const char*>(param);
  // The viewer shows the chosen series, and the buttons follow that uid rather than waiting for
  // the list.
  if (uid && m_lumexa) m_lumexa->ShowSeries(uid);
  UpdateButtons(uid);
  return true;
}

void SOTessalyWnd::UpdateButtons(const char* uid) {
  ISODcmSeries* series = nullptr;
  ISODcmDataCenter* center = m_lumexa ? m_lumexa->GetDataCenter() : nullptr;
  // A uid the data centre does not know falls back to the list's selection, the same as a null
  // uid.
  if (uid && center) series = center->FindSeries(uid);
  if (!series && m_list) series = m_list->GetSelectedSeries();
  std::string why;
  if (m_3dBtn) {
    // When series is null, IsVolumeSeries is not called and why stays empty. Otherwise its refusal
    // text becomes the translated tooltip.
    m_3dBtn->SetEnabled(series && IsVolumeSeries(series, &why));
    m_3dBtn->SetToolTip(SOWin::FromUtf8(TranslateVolumeRefusal(why, ui_gettext)).c_str());
  }
  if (m_reportBtn) m_reportBtn->SetEnabled(series != nullptr);
  // The report needs only a series; film also needs IsImageSeries to accept it.
  if (m_filmBtn) m_filmBtn->SetEnabled(series && IsImageSeries(series));
}

void SOTessalyWnd::OnStudyChanged(std::string) {
  // A deleted series tells its study changed.
  m_invoke.BeginInvoke([this] { CloseDeletedSeries(); });
}

void SOTessalyWnd::OnStudyRemoved(std::string) {
  // Store events may come on any thread, so the close is posted to the UI thread.
  m_invoke.BeginInvoke([this] { CloseDeletedSeries(); });
}

void SOTessalyWnd::CloseDeletedSeries() {
  ISODcmDataCenter* center = m_lumexa ? m_lumexa->GetDataCenter() : nullptr;
  if (!center) return;
  // While a load runs, the close is only noted. OnLoadFinished posts it again once m_loading is
  // false.
  if (m_loading) {
    m_closePending = true;
    return;
  }
  std::vector<ISODcmSeries*> deleted;
  for (int i = 0; i < center->GetStudyCount(); ++i) {
    ISODcmStudy* study = center->GetStudyAt(i);
    for (int j = 0; study && j < study->GetSeriesCount(); ++j) {
      ISODcmSeries* series = study->GetSeriesAt(j);
      // Only the first file of each series is checked; a series whose first file still exists is
      // kept.
      ISODcmObject* first = series && series->GetObjectCount() > 0 ? series->GetObjectAt(0) : nullptr;
      const char* path = first ? first->GetFilePath() : nullptr;
      // When exists reports an error, the state is unknown and the series is kept; only a clean
      // "does not exist" marks it deleted.
      std::error_code error;
      // Its images would stay black and go to 3D as black panes.
      if (path && *path && !std::filesystem::exists(path, error) && !error) deleted.push_back(series);
    }
  }
  if (deleted.empty()) return;
  size_t all = 0;
  for (int i = 0; i < center->GetStudyCount(); ++i)
    if (ISODcmStudy* study = center->GetStudyAt(i)) all += size_t(study->GetSeriesCount());
  // When the deleted series are all the series, everything is closed at once instead of emptying
  // windows one by one.
  if (deleted.size() == all) {
    m_lumexa->CloseAll();
    return;
  }
  auto isDeleted = [&](ISODcmSeries* series) {
    return std::find(deleted.begin(), deleted.end(), series) != deleted.end();
  };
  // Only what was deleted closes: the windows showing it are emptied and its row goes before the
  // viewer forgets it; the other series keep their page, their settings and their measurements.
  std::vector<int> emptied;
  // The surviving series still shown are collected, so that emptied windows prefer series no
  // window shows yet.
  std::vector<ISODcmSeries*> shown;
  for (int i = 0; i < m_lumexa->GetSeriesWndCount(); ++i) {
    ISOSeriesWnd* window = m_lumexa->GetSeriesWnd(i);
    ISODcmSeries* series = SeriesShownIn(window);
    if (!series) continue;
    if (!isDeleted(series)) {
      shown.push_back(series);
      continue;
    }
    // The window is cleared before its series leaves the list and its study.
    window->Clear();
    emptied.push_back(i);
  }
  for (ISODcmSeries* series : deleted) {
    if (m_list) m_list->RemoveSeries(series);
    if (ISODcmStudy* study = series->GetStudy()) study->RemoveSeries(series);
  }
  // A window emptied takes a series that is left, one no other window shows while there is one.
  std::vector<ISODcmSeries*> left;
  // The list is built after the removal above, so it holds only surviving series.
  for (int i = 0; i < center->GetStudyCount(); ++i)
    for (int j = 0; center->GetStudyAt(i) && j < center->GetStudyAt(i)->GetSeriesCount(); ++j)
      left.push_back(center->GetStudyAt(i)->GetSeriesAt(j));
  ISOSeriesWnd* active = m_lumexa->GetActiveSeriesWnd();
  for (int i : emptied) {
    auto unshown = [&](ISODcmSeries* s) { return std::find(shown.begin(), shown.end(), s) == shown.end(); };
    auto next = std::find_if(left.begin(), left.end(), unshown);
    // When every survivor is already shown, the first one is used again. For example, with two
    // windows and one survivor shown in one of them, the emptied window shows it too.
    if (next == left.end()) next = left.begin();
    // With no series left at all, the emptied windows stay empty.
    if (next == left.end()) break;
    // ShowSeries is given no window, so each emptied window is made active before the call.
    m_lumexa->ActivateSeriesWnd(i);
    m_lumexa->ShowSeries((*next)->GetSeriesInstanceUID());
    shown.push_back(*next);
  }
  // The window that was active before the refill is made active again, found by pointer.
  for (int i = 0; active && i < m_lumexa->GetSeriesWndCount(); ++i)
    if (m_lumexa->GetSeriesWnd(i) == active) m_lumexa->ActivateSeriesWnd(i);
  SelectShownSeries(m_lumexa->GetActiveSeriesWnd());
}

bool SOTessalyWnd::OpenSeriesIn3D(ISODcmSeries* series) {
  if (!g_host || !series) return false;
  std::string text;
  // The paths keep the series' object order, and objects without a path are skipped.
  for (int i = 0; i < series->GetObjectCount(); ++i) {
    ISODcmObject* object = series->GetObjectAt(i);
    const char* path = object ? object->GetFilePath() : nullptr;
    if (!path || !*path) continue;
    // The receiver splits at '|': a path holding one cannot travel in this list.
    if (std::strchr(path, '|')) {
      SOLog::Warning("3D hand-off skips %s: '|' separates the paths\n", path);
      continue;
    }
    if (!text.empty()) text += '|';
    text += path;
  }
  // The 3D plug-in is brought forward only when SendCommand reports that it took the list. True is
  // returned even when no path was sent.
  if (!text.empty() && g_host->SendCommand(SOPLUGIN_CORVIDE, SOCMD_LOADFILES, text.data()))
    g_host->ActivatePlugin(SOPLUGIN_CORVIDE);
  return true;
}

bool SOTessalyWnd::On3DClick(void* param) {
  if (!ClickOf(param) || !m_list) return true;
  // The series comes from the list's selection, not from the active view window.
  if (ISODcmSeries* series = m_list->GetSelectedSeries()) OpenSeriesIn3D(series);
  return true;
}

bool SOTessalyWnd::OnReportClick(void* param) {
  if (!ClickOf(param) || !m_list || !m_host) return true;
  ISODcmSeries* series = m_list->GetSelectedSeries();
  ISODcmObject* object = series && series->GetObjectCount() > 0 ? series->GetObjectAt(0) : nullptr;
  if (!object || !object->GetFilePath()) return true;
  // Broadcast takes a non-const pointer, hence the const_cast; the receiver gets the first file's
  // path.
  m_host->Broadcast(SOMSG_STUDY_REPORT, const_cast<char*>(object->GetFilePath()), m_hWnd);
  return true;
}

bool SOTessalyWnd::OnFilmClick(void* param) {
  if (!ClickOf(param) || !m_list || !m_host) return true;
  ISODcmSeries* series = m_list->GetSelectedSeries();
  ISODcmObject* first = series && series->GetObjectCount() > 0 ? series->GetObjectAt(0) : nullptr;
  SODcmFile* file = first ? first->GetDcmFile() : nullptr;
  if (!file) return true;
  PatientRecord patient;
  SeriesRecord record;
  // When either record cannot be read, nothing is broadcast.
  if (!StoreUtil::GetPatientRecord(file, patient) || !StoreUtil::GetSeriesRecord(file, record)) return true;
  for (int i = 0; i < series->GetObjectCount(); ++i) {
    ISODcmObject* object = series->GetObjectAt(i);
    SODcmFile* own = object ? object->GetDcmFile() : nullptr;
    InstanceRecord instance;
    // Objects with no file or no readable instance record are skipped without a log line.
    if (!own || !StoreUtil::GetInstanceRecord(own, instance)) continue;
    instance.storePath = own->GetFilePath();
    record.instances.push_back(std::move(instance));
  }
  patient.series.push_back(std::move(record));
  m_host->Broadcast(SOMSG_STUDY_FILM, &patient, m_hWnd);
  return true;
}

LRESULT SOTessalyWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  switch (uMsg) {
    case WM_DROPFILES:
      // The HDROP travels in wParam; OnDropFiles frees it with DragFinish.
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      bHandled = TRUE;
      return 0;
    case WM_SO_SERIES_LAYOUT:
      // The layout picker posts this message with the rows in wParam and the columns in lParam.
      ApplySeriesLayout(static_cast<int>(wParam), static_cast<int>(lParam));
      bHandled = TRUE;
      return 0;
    case WM_SO_IMAGE_LAYOUT:
      if (ISOSeriesWnd* target = ActiveOrFirstSeriesWnd())
        target->SetImageLayout(static_cast<int>(wParam), static_cast<int>(lParam));
      bHandled = TRUE;
      return 0;
    default:
      return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }
}

// ---- Toolbar ------------------------------------------------------------------------------

void SOTessalyWnd::ApplySeriesLayout(int rows, int columns) {
  // When SetSeriesLayout fails, the active window and the list are left as they were.
  if (!m_lumexa || !m_lumexa->SetSeriesLayout(rows, columns)) return;
  ISOSeriesWnd* active = m_lumexa->GetActiveSeriesWnd();
  // The assignment inside the condition makes window 0 active only when no window is active and
  // window 0 exists.
  if (!active && (active = m_lumexa->GetSeriesWnd(0))) active->SetActive(true);
  SelectShownSeries(active);
}

ISOSeriesWnd* SOTessalyWnd::ActiveOrFirstSeriesWnd() {
  if (!m_lumexa) return nullptr;
  ISOSeriesWnd* active = m_lumexa->GetActiveSeriesWnd();
  return active ? active : m_lumexa->GetSeriesWnd(0);
}

int SOTessalyWnd::SplitChoice(void* param, const wchar_t* icon,
                              const std::vector<std::pair<UINT, const wchar_t*>>& entries) {
  TNotifyUI* msg = ClickOf(param);
  if (!msg) return 0;
  CControlUI* consulted = m_PaintManager.FindControl(icon);
  if (!consulted) return 0;
  // A click that lands on the icon part of the split button is the direct action, and no menu
  // opens.
  if (Inside(consulted->GetPos(), msg->ptMouse)) return -1;
  HMENU menu = CreatePopupMenu();
  // Entries with id 0 become separators; every other text is translated.
  for (const auto& [id, text] : entries)
    AppendMenuW(menu, id ? MF_STRING : MF_SEPARATOR, id, id ? ui_gettext(text) : nullptr);
  // The button's position is offset by the window's screen origin, so the menu opens under the
  // button.
  const RECT button = msg->pSender->GetPos();
  RECT window{};
  GetWindowRect(m_hWnd, &window);
  // TPM_RETURNCMD makes the menu return the chosen id instead of posting WM_COMMAND; it returns 0
  // when the menu is dismissed.
  const UINT chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD, window.left + button.left, window.top + button.bottom, 0, m_hWnd, nullptr);
  DestroyMenu(menu);
  return static_cast<int>(chosen);
}

void SOTessalyWnd::OpenLayoutPicker(CControlUI* button, UINT message) {
  RECT window{};
  GetWindowRect(m_hWnd, &window);
  const RECT rc = button->GetPos();
  // The picker is deleted here only when Create fails.
  auto* picker = new ViewerLayout;
  const HWND owner = m_hWnd;
  if (!picker->Create(owner, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, window.left + rc.left,
                      window.top + rc.bottom, 100, 120)) {
    delete picker;
    return;
  }
  // The callback captures the window handle and the message id, not this, and posts the grid back.
  // HandleCustomMessage applies it later.
  picker->OnPick += CDelegateBase(
      [owner, message](void* param) {
        const auto* grid = static_cast<const ViewerLayout::Grid*>(param);
        PostMessageW(owner, message, static_cast<WPARAM>(grid->rows), static_cast<LPARAM>(grid->columns));
        return true;
      },
      picker, "pick");
}

bool SOTessalyWnd::OnSeriesLayoutClick(void* param) {
  // Menu ids 1 to 4 index the table below as choice - 1; for example, choice 3 gives {1, 3}, the
  // "1x3" entry.
  const int choice = SplitChoice(param, L"seriesLayoutIcon", {{1, L"1x1"}, {2, L"1x2"}, {3, L"1x3"}, {4, L"2x2"}});
  if (choice == -1) {
    OpenLayoutPicker(static_cast<TNotifyUI*>(param)->pSender, WM_SO_SERIES_LAYOUT);
  } else if (choice >= 1 && choice <= 4) {
    static const int grids[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}};
    ApplySeriesLayout(grids[choice - 1][0], grids[choice - 1][1]);
  }
  return true;
}

bool SOTessalyWnd::OnImageLayoutClick(void* param) {
  const int choice =
      SplitChoice(param, L"imageLayoutIcon", {{1, L"1x1"}, {2, L"2x2"}, {3, L"2x3"}, {4, L"3x3"}, {5, L"4x4"}});
  if (choice == -1) {
    OpenLayoutPicker(static_cast<TNotifyUI*>(param)->pSender, WM_SO_IMAGE_LAYOUT);
  } else if (choice >= 1 && choice <= 5) {
    // Same mapping for images: choice 5 gives {4, 4}, the "4x4" entry.
    static const int grids[][2] = {{1, 1}, {2, 2}, {2, 3}, {3, 3}, {4, 4}};
    if (ISOSeriesWnd* target = ActiveOrFirstSeriesWnd())
      target->SetImageLayout(grids[choice - 1][0], grids[choice - 1][1]);
  }
  return true;
}

std::string SOTessalyWnd::ShownFilePath() {
  if (!m_lumexa) return {};
  ISOSeriesWnd* series = m_lumexa->GetActiveSeriesWnd();
  // When the active window is missing or has no image objects, window 0 is used.
  if (!series || series->GetImageObjectCount() < 1) series = m_lumexa->GetSeriesWnd(0);
  ISOImageWnd* imageWnd = series ? series->GetImageWnd(0) : nullptr;
  ISOImageObject* image = imageWnd ? imageWnd->GetImageObject() : nullptr;
  ISODcmObject* object = image ? image->GetDcmObject() : nullptr;
  const char* path = object ? object->GetFilePath() : nullptr;
  // With nothing shown the path is empty, and the tag viewer gets only its first argument.
  return path ? path : "";
}

bool SOTessalyWnd::OnTagClick(void* param) {
  const int choice = SplitChoice(param, L"tagIcon", {{1, L"Annotations"}, {2, L"Show DICOM tags"}});
  // The icon click and entry 1 both toggle the annotations. m_annotations starts true, so the
  // first toggle hides them.
  if (choice == -1 || choice == 1) {
    m_annotations = !m_annotations;
    if (m_lumexa) m_lumexa->ShowOverInfo(m_annotations);
  } else if (choice == 2) {
    // PluginFolder ends in '/', so the program name is simply appended.
    StartTagViewer(PluginFolder() + "Velstrom", ShownFilePath());
  }
  return true;
}

bool SOTessalyWnd::OnRotateClick(void* param) {
  const int choice = SplitChoice(param, L"rotateIcon",
                                 {{1, L"Rotate 90°CCW"},
                                  {2, L"Rotate 90°CW"},
                                  {0, nullptr},
                                  {3, L"Flip horizontal"},
                                  {4, L"Flip vertical"},
                                  {0, nullptr},
                                  {5, L"Clear transformations"}});
  // The menu still opens without a viewer; the choice is then ignored.
  if (!m_lumexa) return true;
  switch (choice) {
    // The icon click does the same as entry 1, a counter-clockwise turn.
    case -1:
    case 1:
      m_lumexa->Rotate(true);
      break;
    case 2:
      m_lumexa->Rotate(false);
      break;
    case 3:
      m_lumexa->FlipX();
      break;
    case 4:
      m_lumexa->FlipY();
      break;
    case 5:
      m_lumexa->ResetTransfer();
      break;
    default:
      break;
  }
  return true;
}

void SOTessalyWnd::ToggleTool(const wchar_t* icon, SOMouseMode2D mode) {
  auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(icon));
  if (!option || !m_lumexa) return;
  // The option is toggled with notification, and the mode is read after the toggle.
  option->Selected(!option->IsSelected(), true);
  m_lumexa->SetMouseMode2D(option->IsSelected() ? mode : SOMouseModeNone);
}

bool SOTessalyWnd::OnWWClick(void* param) {
  // Ids: 1 is Default window, 3 to 8 are the presets, 9 is Negative, and 0 is a separator.
  std::vector<std::pair<UINT, const wchar_t*>> entries{{1, L"Default window"}, {0, nullptr}};
  for (const auto& preset : WindowPresets()) entries.emplace_back(preset.id, preset.text);
  entries.emplace_back(0, nullptr);
  entries.emplace_back(9, L"Negative");
  const int choice = SplitChoice(param, L"wwIcon", entries);
  if (choice == -1) {
    ToggleTool(L"wwIcon", SOMouseModeWW);
  } else if (m_lumexa && choice == 1) {
    m_lumexa->ResetWW();
  } else if (m_lumexa && choice == 9) {
    m_lumexa->Inverse();
  } else if (m_lumexa) {
    // Any other choice is matched against the preset ids; 0, a dismissed menu, matches none and
    // does nothing.
    for (const auto& preset : WindowPresets())
      if (static_cast<int>(preset.id) == choice) m_lumexa->WW(preset.center, preset.width);
  }
  return true;
}

bool SOTessalyWnd::OnZoomClick(void* param) {
  if (ClickOf(param)) ToggleTool(L"zoomIcon", SOMouseModeZoom);
  return true;
}

bool SOTessalyWnd::OnValueClick(void* param) {
  if (ClickOf(param)) ToggleTool(L"valueIcon", SOMouseModeValue);
  return true;
}

bool SOTessalyWnd::OnPanClick(void* param) {
  if (ClickOf(param)) ToggleTool(L"panIcon", SOMouseModePan);
  return true;
}

bool SOTessalyWnd::OnGraphicClick(void* param) {
  // The tab page, and the menu entry minus one, index this table, so its order must match both.
  static const SOMouseMode2D kModes[] = {SOMouseModeLength, SOMouseModeEllipse, SOMouseModeRectangle,
                                         SOMouseModeAngle};
  const int choice = SplitChoice(
      param, L"graphicTab",
      {{1, L"Length"}, {2, L"Ellipse"}, {3, L"Rectangle"}, {4, L"Angle"}, {0, nullptr}, {5, L"Remove all"}});
  auto* tab = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"graphicTab"));
  if (!tab || !m_lumexa) return true;
  if (choice == -1) {
    const int page = tab->GetCurSel();
    auto* option = dynamic_cast<COptionUI*>(tab->GetItemAt(page));
    // The page must be 0 to 3 to index kModes.
    if (!option || page < 0 || page > 3) return true;
    option->Selected(!option->IsSelected(), true);
    m_lumexa->SetMouseMode2D(option->IsSelected() ? kModes[page] : SOMouseModeNone);
  } else if (choice >= 1 && choice <= 4) {
    tab->SelectItem(choice - 1);
    // The page is switched and its option selected with notification before the mode is set.
    if (auto* option = dynamic_cast<COptionUI*>(tab->GetItemAt(choice - 1))) option->Selected(true, true);
    m_lumexa->SetMouseMode2D(kModes[choice - 1]);
  } else if (choice == 5) {
    m_lumexa->ClearGraphics();
  }
  return true;
}

bool SOTessalyWnd::OnCaptureClick(void* param) {
  const int choice = SplitChoice(
      param, L"cameraIcon", {{1, L"Capture Image"}, {2, L"Capture Series"}, {3, L"Capture All"}});
  if (choice == 0 || !m_lumexa) return true;
  // The icon click gives kind 0, the same as "Capture Image"; menu entries 1 to 3 give kinds 0 to
  // 2.
  const int kind = choice == -1 ? 0 : choice - 1;
  ISOImageObject* image = nullptr;
  HBITMAP bitmap = m_lumexa->Capture(kind, &image);
  if (!bitmap) return true;
  CCaptureDlg::Run(m_hWnd, bitmap, image ? image->GetDcmObject() : nullptr, g_host, L"2d/capture_dlg.xml");
  // The bitmap is deleted once Run returns.
  DeleteObject(bitmap);
  return true;
}
