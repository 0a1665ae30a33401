/*
 * Film layout control: DICOM loading runs on the data centre's loader thread, and SOLoaderLink
 * turns its events into blocking sends to this window. HandleCustomerMessage takes ownership of
 * each event copy, and OnFileLoaded files each object with pixel data into the session for its
 * study, creating a session window for a new study. Control-wide settings (tool, header,
 * background) are kept here, pushed to every session and given to each new one in AddSession.
 * Selection and removal keep current_ pointing at the shown session or -1. ExportFilms takes a
 * snapshot on the UI thread, renders it on the calling thread and can be stopped through exports_
 * and CancelExport.
 */
#include "SOMainWindow.h"

#include "SOLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ISOGraphic.h"
#include "SODcmFile.h"
#include "SOFilmWindowPaint.h"
#include "SOImageObject.h"

// The control's end of its data centre. The loader thread's events become blocking sends to
// the control's window, each with a copy of the event that the window frees; a send the window
// does not take (no window yet, or gone) frees its copy here. Shared by the control and its
// export snapshots: the last one to let go releases the data centre (and so its objects).
class SOLoaderLink : public ISODcmDataCenterCallback, public ISODcmDataCenterFilter {
 public:
  // The data centre is created with the link and released in its destructor, so whoever holds the
  // last shared_ptr to the link decides when the data centre's objects go.
  SOLoaderLink() : center(CreateDcmDataCenter()) {
    center->RegisterCallback(this);
    center->SetFilter(this);
  }
  // Unregisters before releasing, the reverse of the constructor's steps.
  ~SOLoaderLink() {
    center->UnRegisterCallback(this);
    ReleaseDcmDataCenter(center);
  }

  // withPath is passed, but Forward copies the same fields for both event kinds.
  void OnFileLoadedEvent(const SODcmLoadEvent* event) override { Forward(SO_MSG_DCM_FILE_LOADED, event, true); }
  void OnLoadFinishedEvent(const SODcmLoadEvent* event) override {
    Forward(SO_MSG_DCM_LOAD_FINISHED, event, false);
  }
  // A cleared event carries no copy: wParam is 0 and the handler frees nothing for it.
  void OnClearedEvent() override {
    if (HWND hwnd = target.load()) SendMessageW(hwnd, SO_MSG_DCM_CLEARED, 0, 0);
  }
  // Objects without pixels (reports, key object notes) are no films' images.
  bool AcceptObject(ISODcmObject* object) override { return object && object->AttributeExistsWithValue(0x7FE00010); }

  ISODcmDataCenter* const center;
  // The control's window while it takes events; written on the UI thread, read on the loader's.
  std::atomic<HWND> target{nullptr};

 private:
  void Forward(UINT msg, const SODcmLoadEvent* event, bool withPath) {
    HWND hwnd = target.load();
    if (!hwnd || !event) return;
    // The copy lets the event outlive the loader's call; the window wraps it in a unique_ptr and
    // frees it.
    auto* copy = new SODcmLoadEvent;
    copy->id = event->id;
    copy->total = event->total;
    copy->done = event->done;
    copy->stamp = event->stamp;
    copy->objects = event->objects;
    // SendMessageW returns the handler's result, and HandleCustomerMessage returns 1 for these
    // messages; 0 means no window took it, so the copy would otherwise leak.
    if (!SendMessageW(hwnd, msg, reinterpret_cast<WPARAM>(copy), 0)) delete copy;
  }
};

SOMainWindow::SOMainWindow() : link_(std::make_shared<SOLoaderLink>()) {}

SOMainWindow::~SOMainWindow() {
  // The window goes first: a loader blocked in a send to it is released, and later events
  // find no window.
  link_->target.store(nullptr);
  DestroyOwnWindow();
  // Sessions are cleared before link_ is reset because each session holds the link as its object
  // keeper, so the data centre goes only when the last session or snapshot lets go.
  sessions_.clear();
  link_.reset();
}

HWND SOMainWindow::Create(HWND parent, int x, int y, int cx, int cy) {
  HWND hwnd = SOWindowBase::Create(parent, x, y, cx, cy);
  // The target is set only once the window exists, so no event is sent before Create.
  link_->target.store(hwnd);
  return hwnd;
}

bool SOMainWindow::Move(int x, int y, int cx, int cy) {
  if (!GetWindow()) return false;
  MoveWindow(x, y, cx, cy);
  return true;
}

bool SOMainWindow::LoadDir(const char* folder) {
  // Before Create no window could take the results.
  if (!GetWindow() || !folder) return false;
  link_->center->LoadFolderAsync(folder);
  return true;
}

bool SOMainWindow::LoadFiles(SOPtrArray* paths) {
  if (!GetWindow() || !paths) return false;
  // Null entries are skipped; the paths are copied so the asynchronous load does not depend on the
  // caller's array.
  SOArray<SOString> copies;
  for (int i = 0; i < paths->GetLength(); ++i)
    if (auto* path = static_cast<SOString*>(paths->GetValue(i))) copies.Add(*path);
  link_->center->LoadFilesAsync(copies);
  return true;
}

int SOMainWindow::StopLoading(int) {
  // OnFileLoaded adds images only from events stamped above loadStamp_: with loadStamp_ = 5, an
  // event stamped 5 is dropped and one stamped 6 is kept. Progress is still reported for dropped
  // events.
  loadStamp_ = link_->center->NextStamp();
  return 0;
}

int SOMainWindow::GetSessionCount() {
  return static_cast<int>(sessions_.size());
}

SOFilmSessionWindow* SOMainWindow::GetSessionWindow(int index) {
  // current_ is -1 when nothing is selected, and this maps it to null.
  return index >= 0 && index < GetSessionCount() ? sessions_[index].get() : nullptr;
}

ISOFilmSession* SOMainWindow::GetSession(int index) {
  SOFilmSessionWindow* window = GetSessionWindow(index);
  return window ? &window->GetSession() : nullptr;
}

SOFilmSessionWindow* SOMainWindow::Current() {
  return GetSessionWindow(current_);
}

ISOFilmSession* SOMainWindow::GetCurrentSession() {
  return GetSession(current_);
}

bool SOMainWindow::SelectSessionByStudyUID(const char* studyInstanceUID) {
  return SelectSessionAt(FindSessionByStudyUID(studyInstanceUID));
}

bool SOMainWindow::SelectSession(ISOFilmSession* session) {
  return SelectSessionAt(GetSessionIndex(session));
}

// Selecting the index already shown still notifies OnSessionSelected.
bool SOMainWindow::SelectSessionAt(int index) {
  if (index < 0 || index >= GetSessionCount()) return false;
  if (SOFilmSessionWindow* shown = Current()) shown->ShowWindow(false);
  current_ = index;
  sessions_[index]->ShowWindow(true);
  ISOFilmSession* session = &sessions_[index]->GetSession();
  Notify([session](ISOOstrelCallback* c) { c->OnSessionSelected(session); });
  return true;
}

int SOMainWindow::FindSessionByStudyUID(const char* studyInstanceUID) {
  if (!studyInstanceUID) return -1;
  for (int i = 0; i < GetSessionCount(); ++i)
    if (sessions_[i]->GetSession().GetStudyInstanceUID().str() == studyInstanceUID) return i;
  return -1;
}

int SOMainWindow::GetSessionIndex(ISOFilmSession* session) {
  for (int i = 0; i < GetSessionCount(); ++i)
    if (&sessions_[i]->GetSession() == session) return i;
  return -1;
}

void SOMainWindow::RemoveSessionAt(int index) {
  if (index < 0 || index >= GetSessionCount()) return;
  // Moved out before erase so the session stays alive while callbacks hear of its removal; it is
  // destroyed only after Notify.
  std::unique_ptr<SOFilmSessionWindow> removed = std::move(sessions_[index]);
  sessions_.erase(sessions_.begin() + index);
  ISOFilmSession* session = &removed->GetSession();
  Notify([session](ISOOstrelCallback* c) { c->OnSessionRemoved(session); });
  removed.reset();
  // Removing the current session selects its successor, or the new last one. Example: with 3
  // sessions and current 2, removing 2 sets current_ to -1 and then selects min(2, 1) = 1.
  // Removing index 0 while current is 2 only shifts current_ to 1.
  if (index == current_) {
    current_ = -1;
    if (!sessions_.empty()) SelectSessionAt(std::min(index, GetSessionCount() - 1));
  } else if (index < current_) {
    --current_;
  }
}

void SOMainWindow::RemoveCurrentSession() {
  RemoveSessionAt(current_);
}

void SOMainWindow::RemoveSession(ISOFilmSession* session) {
  RemoveSessionAt(GetSessionIndex(session));
}

bool SOMainWindow::SetDefaultImageLayout(int rows, int cols) {
  // Zero or negative sizes are refused and the defaults kept.
  if (rows < 1 || cols < 1) return false;
  defaultRows_ = rows;
  defaultCols_ = cols;
  return true;
}

void SOMainWindow::GetDefaultImageLayout(int* rows, int* cols) {
  if (rows) *rows = defaultRows_;
  if (cols) *cols = defaultCols_;
}

void SOMainWindow::SetImageLayout(int rows, int cols, bool allFilms) {
  if (SOFilmSessionWindow* window = Current()) window->GetSession().SetImageLayout(rows, cols, allFilms);
}

void SOMainWindow::SetCurrentFilmOrientation(int orientation) {
  SetOrientation(orientation, false);
}

void SOMainWindow::SetOrientation(int orientation, bool allFilms) {
  if (SOFilmSessionWindow* window = Current()) window->GetSession().SetOrientation(orientation, allFilms);
}

void SOMainWindow::DeleteFilm() {
  if (SOFilmSessionWindow* window = Current()) window->GetSession().DeleteFilm();
}

void SOMainWindow::DeleteImage() {
  if (SOFilmSessionWindow* window = Current()) window->GetSession().DeleteImage();
}

void SOMainWindow::RecoverFilm() {
  if (SOFilmSessionWindow* window = Current()) window->GetSession().RecoverFilm();
}

void SOMainWindow::SetMouseTool(int tool) {
  tool_ = tool;
  for (auto& window : sessions_) window->SetMouseTool(tool);
}

void SOMainWindow::ClearGraphics() {
  SOFilmSessionWindow* window = Current();
  if (!window) return;
  SOFilmSession& session = window->GetSession();
  for (int i = 0; i < session.GetImageCount(); ++i)
    if (ISOGraphicMgr* graphics = session.GetImage(i)->GetGraphicMgr()) graphics->ClearAll();
  window->UpdateWindow();
}

void SOMainWindow::SetHeaderVisible(bool visible) {
  // An unchanged value returns early, so sessions are not told again.
  if (visible == headerVisible_) return;
  headerVisible_ = visible;
  for (auto& window : sessions_) window->GetSession().SetHeaderVisible(visible);
}

bool SOMainWindow::SetHeaderRatio(float ratio) {
  // Written as a negation so that NaN, which fails both comparisons, is refused too; the range is
  // open, so 0 and 1 are refused.
  if (!(ratio > 0 && ratio < 1)) return false;
  headerRatio_ = ratio;
  for (auto& window : sessions_) window->GetSession().SetHeaderRatio(ratio);
  return true;
}

bool SOMainWindow::SetFilmLayout(int rows, int cols) {
  SOFilmSessionWindow* window = Current();
  return window && window->SetFilmLayout(rows, cols);
}

void SOMainWindow::SetBackgroundColor(DWORD argb) {
  background_ = argb;
  for (auto& window : sessions_) window->SetBackgroundColor(argb);
}

bool SOMainWindow::ExportFilms(SODcmFile* out, bool allFilms, const char* caption, SOError* why) {
  SOError failure;
  // why is optional: failures go into a local SOError when the caller passes none.
  SOError& kept = why ? *why : failure;
  kept.Clear();
  // A null out fails with why left cleared.
  if (!out) return false;
  // Taken on the UI thread; what follows reads only the snapshot, so the session may be edited
  // or closed meanwhile.
  std::unique_ptr<SOFilmSnapshot> snapshot;
  ISOFilmSession* session = nullptr;
  std::vector<ISOOstrelCallback*> callbacks;
  SOWin::InvokeOnUiThread(
      [&] {
        SOFilmSessionWindow* window = Current();
        if (!window) return;
        session = &window->GetSession();
        snapshot = window->GetSession().TakeSnapshot(allFilms);
        callbacks = callbacks_;
      },
      true);
  // Fails only when no session is current.
  if (!snapshot) {
    kept.Keep(SOLog::Level::Error, filmexport::kNothing, "film export: no session to export");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(exportsLock_);
    // Registers the export with its stop flag clear, so CancelExport can find it by out.
    exports_[out] = false;
  }
  const bool exported = snapshot->Export(
      out, caption,
      [&](int done, int total, bool finished) {
        {
          std::lock_guard<std::mutex> lock(exportsLock_);
          // The lock covers only the flag: callbacks run unlocked, and the final report (finished)
          // is never stopped. Returning false ends the export at its next progress step.
          if (!finished && exports_[out]) return false;
        }
        for (ISOOstrelCallback* callback : callbacks) {
          if (finished)
            callback->OnExportFinished(session, out, done, total);
          else
            callback->OnExportProgress(session, out, done, total);
        }
        return true;
      },
      kept);
  std::lock_guard<std::mutex> lock(exportsLock_);
  // The entry lasts only as long as the export, so a later CancelExport cannot stop a later export
  // to the same out.
  exports_.erase(out);
  return exported;
}

void SOMainWindow::CancelExport(SODcmFile* out) {
  // A null out stops every running export.
  std::lock_guard<std::mutex> lock(exportsLock_);
  for (auto& [file, stop] : exports_)
    if (!out || file == out) stop = true;
}

void SOMainWindow::RegisterCallback(ISOOstrelCallback* callback) {
  // Null and duplicate callbacks are ignored.
  if (callback && std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
    callbacks_.push_back(callback);
}

void SOMainWindow::UnRegisterCallback(ISOOstrelCallback* callback) {
  std::erase(callbacks_, callback);
}

template <typename Call>
void SOMainWindow::Notify(Call call) {
  // Iterates a copy, so a callback may register or unregister during a notification without
  // invalidating the loop.
  for (ISOOstrelCallback* callback : std::vector(callbacks_)) call(callback);
}

// The session takes the study UID and patient name (DICOM 0010,0010) of the object that opens it,
// then the control's current settings and the link as keeper of its objects.
SOFilmSessionWindow* SOMainWindow::AddSession(ISODcmObject* object) {
  auto window = std::make_unique<SOFilmSessionWindow>();
  SOFilmSession& session = window->GetSession();
  session.SetStudyInstanceUID(object->GetStudyInstanceUID());
  std::string name;
  object->GetAttributeValue(0x00100010, name);
  session.SetTitle(name);
  session.SetHeaderVisible(headerVisible_);
  session.SetHeaderRatio(headerRatio_);
  session.SetObjectKeeper(link_);
  session.RegisterCallback(this);
  RECT client{};
  GetClientRect(GetWindow(), &client);
  // The window is placed at the control's client size; the 1 x 1 film layout is set only when it
  // was created.
  if (window->Create(GetWindow(), 0, 0, client.right, client.bottom)) window->SetFilmLayout(1, 1);
  window->SetMouseTool(tool_);
  window->SetBackgroundColor(background_);
  SOFilmSessionWindow* added = window.get();
  sessions_.push_back(std::move(window));
  Notify([&session](ISOOstrelCallback* c) { c->OnSessionAdded(&session); });
  // A newly added study always becomes the shown session.
  SelectSessionAt(GetSessionCount() - 1);
  return added;
}

void SOMainWindow::OnFileLoaded(const SODcmLoadEvent& event) {
  if (event.stamp > loadStamp_) {
    for (int i = 0; i < event.objects.GetLength(); ++i) {
      ISODcmObject* object = event.objects.GetValue(i);
      // Only objects with pixel data become images; a study is created or found per object, so one
      // event may feed several sessions.
      if (!link_->AcceptObject(object)) continue;
      int index = FindSessionByStudyUID(object->GetStudyInstanceUID());
      SOFilmSessionWindow* window = index >= 0 ? sessions_[index].get() : AddSession(object);
      window->GetSession().AddImage(object);
    }
  }
  Notify([&event](ISOOstrelCallback* c) { c->OnLoadProgress(event.done, event.total); });
}

LRESULT SOMainWindow::HandleCustomerMessage(UINT msg, WPARAM wParam, LPARAM, BOOL& handled) {
  // Other messages are left unhandled (0) for the base window.
  if (msg != SO_MSG_DCM_FILE_LOADED && msg != SO_MSG_DCM_LOAD_FINISHED && msg != SO_MSG_DCM_CLEARED) return 0;
  handled = TRUE;
  if (msg == SO_MSG_DCM_CLEARED) return 1;
  // Takes ownership of the copy made in SOLoaderLink::Forward; returning 1 tells Forward not to
  // free it again.
  std::unique_ptr<SODcmLoadEvent> event(reinterpret_cast<SODcmLoadEvent*>(wParam));
  if (!event) return 1;
  if (msg == SO_MSG_DCM_FILE_LOADED)
    OnFileLoaded(*event);
  else
    Notify([&event](ISOOstrelCallback* c) { c->OnLoadFinished(event->done, event->total); });
  return 1;
}

LRESULT SOMainWindow::OnPaint(WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  // The control paints only its background colour; the sessions' child windows are clipped out
  // through WS_CLIPCHILDREN.
  PaintBuffered(GetWindow(), [this](HDC hdc, const RECT& client) { FillArgb(hdc, client, background_); });
  return 0;
}

LRESULT SOMainWindow::OnSize(WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  RECT client{};
  if (GetClientRect(GetWindow(), &client))
    for (auto& window : sessions_) window->MoveWindow(0, 0, client.right, client.bottom);
  UpdateWindow();
  return 0;
}

ISOOstrel* CreateOstrel() {
  // Where frame files have names, a run that ended mid-export left its own.
  static std::once_flag swept;
  // call_once makes the sweep happen once per process, however many controls are created.
  std::call_once(swept, SOFilmSnapshot::RemoveLeftovers);
  return new SOMainWindow();
}

void ReleaseOstrel(ISOOstrel* ostrel) {
  delete ostrel;
}

extern "C" ISOOstrel* CreateOstrel_C() {
  return CreateOstrel();
}

extern "C" void ReleaseOstrel_C(ISOOstrel* ostrel) {
  ReleaseOstrel(ostrel);
}
