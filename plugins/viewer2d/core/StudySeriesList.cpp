/*
 * Keeps a vertical list in which each study row is followed by its series rows. Each row is built
 * from a skin file and tagged with the address of the list's own record, so a notification can be
 * traced back to its study or series. AddSeries finds or makes the study row, inserts the series
 * row after the study's last one and fills its texts. A missing thumbnail is queued to one worker
 * thread, started on the first request, which decodes a 64×64 bitmap from the series' middle file
 * and posts it to the UI thread. A shared queue holds a stop flag, a generation bumped on each
 * clear and a back pointer nulled by the destructor, so late or stale deliveries are discarded.
 */
#include "StudySeriesList.h"
#include "SOLog.h"

#include <algorithm>
#include <utility>

#include "ISODcmObject.h"
#include "Lumexa.h"
#include "SODcmConvert.h"
#include "SODcmUtil.h"
#include "SOGdi.h"
#include "SOTessalyWnd.h"

using namespace DuiLib;

namespace {

// DICOM attribute tags, with the group in the high 16 bits and the element in the low 16, as the
// object attribute getters take them.
constexpr unsigned long kStudyDate = 0x00080020;
constexpr unsigned long kStudyTime = 0x00080030;
constexpr unsigned long kPatientName = 0x00100010;
constexpr unsigned long kSeriesDescription = 0x0008103E;
constexpr unsigned long kImageType = 0x00080008;
constexpr unsigned long kModality = 0x00080060;
constexpr unsigned long kImagePosition = 0x00200032;
constexpr unsigned long kImageOrientation = 0x00200037;
constexpr unsigned long kRows = 0x00280010;
constexpr unsigned long kColumns = 0x00280011;
constexpr unsigned long kPixelData = 0x7FE00010;

// Returns null when the control is null, is not a container, or the container has no item there.
// Nested calls such as Child(Child(row, 2), 0) therefore end in null instead of dereferencing.
CControlUI* Child(CControlUI* control, int index) {
  auto* container = dynamic_cast<CContainerUI*>(control);
  return container ? container->GetItemAt(index) : nullptr;
}

// Series UIDs are kept as UTF-8 and widened here, because they also serve as the paint manager's
// image names.
std::wstring Wide(const std::string& utf8) {
  return SOWin::FromUtf8(utf8);
}

}  // namespace

// Cheap checks come first: at least four objects (three or fewer fail), then the first object must
// carry pixel data, rows, columns, orientation and position. Only after that does the whole-series
// build check run, and only that step can fill `why`.
bool IsVolumeSeries(ISODcmSeries* series, std::string* why) {
  if (!series || series->GetObjectCount() <= 3) return false;
  ISODcmObject* first = series->GetObjectAt(0);
  if (!first) return false;
  for (unsigned long tag : {kPixelData, kRows, kColumns, kImageOrientation, kImagePosition})
    if (!first->AttributeExistsWithValue(tag)) return false;
  // Every image, as the 3D viewer's volume build will look at them.
  return CanBuildVolume(series, why);
}

// Only the first object's modality is read. An empty series or a null first object is not an image
// series, while a missing modality leaves the string empty and so counts as images.
bool IsImageSeries(ISODcmSeries* series) {
  if (!series || series->GetObjectCount() <= 0) return false;
  ISODcmObject* first = series->GetObjectAt(0);
  if (!first) return false;
  std::string modality;
  first->GetAttributeValue(kModality, modality);
  return modality != "SR";
}

namespace {

// A decoded thumbnail on its way to the UI thread; freed unless it was handed over.
struct OwnedBitmap {
  // Held through a shared_ptr by the UI-thread task. If the task finds no list, this destructor
  // frees the GDI bitmap. After Release it holds null and frees nothing.
  explicit OwnedBitmap(HBITMAP b) : bitmap(b) {}
  ~OwnedBitmap() {
    if (bitmap) DeleteObject(bitmap);
  }
  HBITMAP Release() { return std::exchange(bitmap, nullptr); }
  HBITMAP bitmap;
};

}  // namespace

// UI-thread deliveries reach the list only through this back pointer. The worker thread itself
// never reads it.
CStudySeriesListUI::CStudySeriesListUI() {
  m_thumbnails->list = this;
}

CStudySeriesListUI::~CStudySeriesListUI() {
  // Deliveries already queued on the UI thread find no list and free their bitmaps.
  m_thumbnails->list = nullptr;
  {
    // Stop is set and pending jobs are dropped under the mutex, so the worker sees stop before it
    // can take another job.
    std::lock_guard lock(m_thumbnails->mutex);
    m_thumbnails->stop = true;
    m_thumbnails->jobs.clear();
  }
  m_thumbnails->wake.notify_all();
  // The join waits only for a decode already under way. Its delivery is still posted and then
  // finds the list pointer null.
  if (m_thumbnailThread.joinable()) m_thumbnailThread.join();
  // The controls go with the container; only the records are ours.
  for (StudyListItem* study : m_studies) {
    for (SeriesListItem* item : study->series) delete item;
    delete study;
  }
}

// Builds one row from a skin file; its first child is the option control that carries `tag`, the
// address of the StudyListItem or SeriesListItem that OnRowNotify compares against. A skin that
// fails to load or has no first child is logged and yields null, and callers then discard their
// record.
CContainerUI* CStudySeriesListUI::MakeRow(const wchar_t* skin, UINT_PTR tag) {
  CDialogBuilder builder;
  auto* row = dynamic_cast<CContainerUI*>(builder.Create(skin, (unsigned int)0, nullptr, m_pManager));
  CControlUI* option = Child(row, 0);
  if (!option) {
    SOLog::Error("list row skin %ls cannot be used: %ls\n", skin, builder.GetLastErrorMessage());
    delete row;
    return nullptr;
  }
  option->SetTag(tag);
  option->OnNotify += MakeDelegate(this, &CStudySeriesListUI::OnRowNotify);
  return row;
}

SeriesListItem* CStudySeriesListUI::MakeSeriesRow(StudyListItem* study, ISODcmSeries* series) {
  auto* item = new SeriesListItem;
  item->series = series;
  // The UID is copied because refills, deliveries and selection all match on it. A null UID
  // becomes the empty string, so two such series under one study end up sharing one row.
  item->seriesUID = series->GetSeriesInstanceUID() ? series->GetSeriesInstanceUID() : "";
  item->objectCount = series->GetObjectCount();
  item->control = MakeRow(L"2d/2d_series_list_item.xml", reinterpret_cast<UINT_PTR>(item));
  if (!item->control) {
    delete item;
    return nullptr;
  }
  // A series added under a collapsed study starts hidden, like its siblings.
  item->control->SetVisible(!study->collapsed);
  return item;
}

// Studies and series are matched by UID strings, not by pointers. A null study or a study without
// a UID groups under the empty UID.
void CStudySeriesListUI::AddSeries(ISODcmSeries* series) {
  if (!series) return;
  ISODcmStudy* study = series->GetStudy();
  const std::string studyUID = study && study->GetStudyInstanceUID() ? study->GetStudyInstanceUID() : "";
  const std::string seriesUID = series->GetSeriesInstanceUID() ? series->GetSeriesInstanceUID() : "";
  for (StudyListItem* row : m_studies) {
    if (row->studyUID != studyUID) continue;
    for (SeriesListItem* item : row->series) {
      if (item->seriesUID == seriesUID) {
        // A known series only refreshes its count and texts. That refresh may now queue its
        // thumbnail if an earlier attempt found no file path.
        item->objectCount = series->GetObjectCount();
        FillSeriesTexts(item);
        return;
      }
    }
    SeriesListItem* item = MakeSeriesRow(row, series);
    if (!item) return;
    // The new row goes after the study's last series row, or after the study row itself. For
    // example, with rows [study A, a1, study B, b1], adding a2 finds a1 at index 1 and inserts at
    // 2.
    CControlUI* after = row->series.empty() ? row->control : row->series.back()->control;
    AddAt(item->control, GetItemIndex(after) + 1);
    row->series.push_back(item);
    FillSeriesTexts(item);
    return;
  }
  // For a new study, its row and its first series row both go at the end, in that order, so a
  // plain Add is enough for each.
  auto* row = new StudyListItem;
  row->study = study;
  row->studyUID = studyUID;
  row->seriesCount = study ? study->GetSeriesCount() : 0;
  row->control = MakeRow(L"2d/2d_study_list_item.xml", reinterpret_cast<UINT_PTR>(row));
  if (!row->control) {
    delete row;
    return;
  }
  Add(row->control);
  m_studies.push_back(row);
  // Study texts come from the study's first series, whichever series caused the row to be made.
  FillStudyTexts(row);
  SeriesListItem* item = MakeSeriesRow(row, series);
  if (!item) return;
  Add(item->control);
  row->series.push_back(item);
  FillSeriesTexts(item);
}

// Reads the first object of the study's first series; without one, the labels keep their skin
// text.
void CStudySeriesListUI::FillStudyTexts(StudyListItem* row) {
  ISODcmSeries* first = row->study && row->study->GetSeriesCount() > 0 ? row->study->GetSeriesAt(0) : nullptr;
  ISODcmObject* object = first && first->GetObjectCount() > 0 ? first->GetObjectAt(0) : nullptr;
  if (!object) return;
  std::string date, time;
  object->GetAttributeValue(kStudyDate, date);
  object->GetAttributeValue(kStudyTime, time);
  // Child 2 of the study row groups the labels: date and time at 0, patient name at 1.
  CControlUI* texts = Child(row->control, 2);
  if (CControlUI* label = Child(texts, 0))
    label->SetText(Wide(SODcmConvert::DateTimeText(date, time, true)).c_str());
  std::wstring name;
  // The name label is only set when the attribute is present.
  if (object->GetAttributeValue(kPatientName, name))
    if (CControlUI* label = Child(texts, 1)) label->SetText(name.c_str());
}

void CStudySeriesListUI::FillSeriesTexts(SeriesListItem* item) {
  ISODcmSeries* series = item->series;
  const int count = series ? series->GetObjectCount() : 0;
  if (count <= 0) return;
  if (m_pManager) {
    // A thumbnail registered once stays until the list is cleared: no decode on later refills.
    const std::wstring image = Wide(item->seriesUID);
    // Child 1 of a series row is the thumbnail, child 2's first child the description, and child
    // 3's second child the image count.
    if (m_pManager->GetImage(image.c_str())) {
      CControlUI* thumbnail = Child(item->control, 1);
      const wchar_t* shown = thumbnail ? thumbnail->GetBkImage() : nullptr;
      // SetBkImage is only called when the shown image differs, so a refill leaves an already set
      // background alone.
      if (thumbnail && (!shown || image != shown)) thumbnail->SetBkImage(image.c_str());
    } else {
      // RequestThumbnail itself skips UIDs whose decode is already in flight.
      RequestThumbnail(item);
    }
  }
  ISODcmObject* first = series->GetObjectAt(0);
  std::wstring description;
  // Falls back to the third Image Type value (index 2) when there is no Series Description.
  if (first && (first->GetAttributeValue(kSeriesDescription, description) ||
                first->GetAttributeValue(kImageType, description, 2)))
    if (CControlUI* label = Child(Child(item->control, 2), 0)) label->SetText(description.c_str());
  if (CControlUI* label = Child(Child(item->control, 3), 1)) label->SetText(std::to_wstring(count).c_str());
}

// Decodes the middle object: index 2 of 4, or index 0 of 1. A series whose middle object has no
// file path is not recorded in m_requested, so a later refill tries again.
void CStudySeriesListUI::RequestThumbnail(SeriesListItem* item) {
  if (std::find(m_requested.begin(), m_requested.end(), item->seriesUID) != m_requested.end()) return;
  ISODcmSeries* series = item->series;
  ISODcmObject* middle = series && series->GetObjectCount() > 0 ? series->GetObjectAt(series->GetObjectCount() / 2)
                                                                 : nullptr;
  if (!middle || !middle->GetFilePath() || !*middle->GetFilePath()) return;
  // m_requested and m_pendingThumbnails are UI-thread state; only the job itself crosses to the
  // worker, under the mutex.
  m_requested.push_back(item->seriesUID);
  ++m_pendingThumbnails;
  {
    std::lock_guard lock(m_thumbnails->mutex);
    m_thumbnails->jobs.emplace_back(item->seriesUID, middle->GetFilePath());
  }
  m_thumbnails->wake.notify_one();
  // There is one worker per list, started by the first request and kept until the destructor;
  // later requests only wake it.
  if (m_thumbnailThread.joinable()) return;
  // The worker captures the queue by shared_ptr rather than `this`, so the queue outlives the list
  // for tasks still in flight.
  m_thumbnailThread = std::thread([queue = m_thumbnails] {
    for (;;) {
      std::pair<std::string, std::string> job;
      unsigned generation = 0;
      {
        std::unique_lock lock(queue->mutex);
        // Once stop is set the worker exits, even if jobs remain.
        queue->wake.wait(lock, [&] { return queue->stop || !queue->jobs.empty(); });
        if (queue->stop) return;
        job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        // The generation is read together with the job, so a clear made after this point marks the
        // resulting bitmap as stale.
        generation = queue->generation;
      }
      // Decoding runs outside the lock, so requests and clears never wait for it. A null result is
      // still posted, so the pending count still goes down.
      auto bitmap = std::make_shared<OwnedBitmap>(
          reinterpret_cast<HBITMAP>(SODcmUtil::CreateBitmap(job.second.c_str(), 64, 64)));
      SOWin::InvokeOnUiThread(
          [queue, generation, uid = std::move(job.first), bitmap] {
            // Runs on the UI thread, where `list` is read; if there is no list, the bitmap stays
            // in OwnedBitmap and is freed with it.
            if (queue->list) queue->list->OnThumbnail(generation, uid, bitmap->Release());
          },
          false);
    }
  });
}

// The generation is compared under the mutex that RemoveAll bumps it under. A stale bitmap is
// freed without touching the pending count, which the clear already set to zero.
void CStudySeriesListUI::OnThumbnail(unsigned generation, const std::string& seriesUID, HBITMAP bitmap) {
  {
    std::lock_guard lock(m_thumbnails->mutex);
    if (generation != m_thumbnails->generation) {
      // Made for rows that were cleared since.
      if (bitmap) DeleteObject(bitmap);
      return;
    }
  }
  --m_pendingThumbnails;
  if (!bitmap) return;  // not decodable: the row keeps no thumbnail
  const std::wstring image = Wide(seriesUID);
  // A bitmap the manager accepts is not freed here and stays behind its image entry; a refused one
  // is deleted.
  if (!m_pManager || !m_pManager->AddImage(image.c_str(), bitmap, 64, 64, false)) {
    DeleteObject(bitmap);
    return;
  }
  // Every row with this UID gets the image, not only the first.
  for (StudyListItem* study : m_studies)
    for (SeriesListItem* item : study->series)
      if (item->seriesUID == seriesUID)
        if (CControlUI* thumbnail = Child(item->control, 1)) thumbnail->SetBkImage(image.c_str());
}

// Bumping the generation first makes decodes already running for the old rows arrive stale.
// Clearing m_requested lets a re-added series ask again.
void CStudySeriesListUI::RemoveAll() {
  {
    std::lock_guard lock(m_thumbnails->mutex);
    ++m_thumbnails->generation;
    m_thumbnails->jobs.clear();
  }
  m_requested.clear();
  m_pendingThumbnails = 0;
  // Controls go first, through the base class, and then the records their tags point to.
  CVerticalLayoutUI::RemoveAll();
  for (StudyListItem* study : m_studies) {
    for (SeriesListItem* item : study->series) {
      // Registered thumbnails are removed too, so a re-added series decodes afresh.
      if (m_pManager) m_pManager->RemoveImage(Wide(item->seriesUID).c_str());
      delete item;
    }
    delete study;
  }
  m_studies.clear();
}

// Matches by series pointer and removes only the first matching row. It returns right after
// erasing, so the invalidated study iterator is never advanced.
void CStudySeriesListUI::RemoveSeries(ISODcmSeries* series) {
  for (auto study = m_studies.begin(); study != m_studies.end(); ++study) {
    std::vector<SeriesListItem*>& rows = (*study)->series;
    auto found =
        std::find_if(rows.begin(), rows.end(), [&](SeriesListItem* item) { return item->series == series; });
    if (found == rows.end()) continue;
    SeriesListItem* item = *found;
    Remove(item->control);
    if (m_pManager) m_pManager->RemoveImage(Wide(item->seriesUID).c_str());
    delete item;
    rows.erase(found);
    if (rows.empty()) {
      Remove((*study)->control);
      delete *study;
      m_studies.erase(study);
    }
    return;
  }
}

// Checks the option control of each series row. A selected row without a series ends only that
// study's scan, and the search goes on with the next study.
ISODcmSeries* CStudySeriesListUI::GetSelectedSeries() {
  for (StudyListItem* study : m_studies) {
    for (SeriesListItem* item : study->series) {
      auto* option = dynamic_cast<COptionUI*>(Child(item->control, 0));
      if (option && option->IsSelected()) {
        if (item->series) return item->series;
        break;
      }
    }
  }
  return nullptr;
}

// Matches by UID. Within one study only the first matching row is selected, but the scan continues
// through the other studies.
void CStudySeriesListUI::SelectSeries(ISODcmSeries* series) {
  if (!series || !series->GetSeriesInstanceUID()) return;
  const std::string uid = series->GetSeriesInstanceUID();
  for (StudyListItem* study : m_studies) {
    for (SeriesListItem* item : study->series) {
      if (item->seriesUID != uid) continue;
      if (auto* option = dynamic_cast<COptionUI*>(Child(item->control, 0))) option->Selected(true, false);
      break;
    }
  }
}

// Does nothing when the state is unchanged. Child 1 of the study row shows "+" while collapsed and
// "-" while open.
void CStudySeriesListUI::SetCollapsed(StudyListItem* study, bool collapsed) {
  if (!study || study->collapsed == collapsed) return;
  for (SeriesListItem* item : study->series) item->control->SetVisible(!collapsed);
  study->collapsed = collapsed;
  if (CControlUI* sign = Child(study->control, 1)) sign->SetText(collapsed ? L"+" : L"-");
}

// Each row's option notifies here, and its tag is compared with every study record's address and
// then with that study's series records. A study option's selection drives collapsing, a series
// click fires OnSelect with the row's UID, and a right-click offers a single "3D" entry only for
// series that pass IsVolumeSeries. Always returns true, also for senders it does not know.
bool CStudySeriesListUI::OnRowNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (!msg || !msg->pSender) return true;
  CControlUI* option = msg->pSender;
  // Study rows and series rows tell themselves apart by the list that holds their record.
  for (StudyListItem* study : m_studies) {
    if (option->GetTag() == reinterpret_cast<UINT_PTR>(study)) {
      if (msg->sType == L"selectchanged")
        if (auto* o = dynamic_cast<COptionUI*>(option)) SetCollapsed(study, o->IsSelected());
      return true;
    }
    for (SeriesListItem* item : study->series) {
      if (option->GetTag() != reinterpret_cast<UINT_PTR>(item)) continue;
      if (msg->sType == L"click") {
        OnSelect(const_cast<char*>(item->seriesUID.c_str()));
      } else if (msg->sType == L"menu" && IsVolumeSeries(item->series) && m_pManager) {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, L"3D");
        POINT pt = msg->ptMouse;
        // ptMouse is in the paint window's client coordinates, while the popup needs screen
        // coordinates.
        ClientToScreen(m_pManager->GetPaintWindow(), &pt);
        // With TPM_RETURNCMD the call returns the chosen id (1 for the single entry, 0 when
        // dismissed) instead of posting a command.
        const UINT chosen =
            TrackPopupMenu(menu, TPM_RETURNCMD, pt.x, pt.y, 0, m_pManager->GetPaintWindow(), nullptr);
        DestroyMenu(menu);
        if (chosen == 1) SOTessalyWnd::OpenSeriesIn3D(item->series);
      }
      return true;
    }
  }
  return true;
}
