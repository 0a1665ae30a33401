/*
 * Keeps a study's series in the order they were first filed and sends each new file to the series
 * named by its object's Series Instance UID, making that series on first sight. mutex_ guards
 * series_ and stays held while a series takes its own lock in FindObject and AddFile, so the locks
 * nest study first, then series. FindSeriesLocked expects the caller to hold mutex_ already.
 */
#include "SODcmStudy.h"

#include <algorithm>
#include <cstring>

#include "SODcmFile.h"
#include "SODcmObject.h"
#include "SODcmSeries.h"

SODcmStudy::SODcmStudy(const char* studyInstanceUID) {
  SetStudyInstanceUID(studyInstanceUID);
}

SODcmStudy::~SODcmStudy() = default;

int SODcmStudy::GetSeriesCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(series_.size());
}

ISODcmSeries* SODcmStudy::GetSeriesAt(int index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(series_.size())) return nullptr;
  return series_[index].get();
}

ISODcmSeries* SODcmStudy::FindSeries(const char* seriesInstanceUID) {
  if (!seriesInstanceUID) return nullptr;
  std::lock_guard lock(mutex_);
  return FindSeriesLocked(seriesInstanceUID);
}

SODcmSeries* SODcmStudy::FindSeriesLocked(const char* seriesInstanceUID) {
  for (auto& series : series_)
    if (std::strcmp(series->GetSeriesInstanceUID(), seriesInstanceUID) == 0) return series.get();
  return nullptr;
}

ISODcmObject* SODcmStudy::FindObject(const char* sopInstanceUID) {
  if (!sopInstanceUID) return nullptr;
  std::lock_guard lock(mutex_);
  // The search goes series by series under both locks, and the first series holding the SOP
  // Instance UID gives the result.
  for (auto& series : series_)
    if (ISODcmObject* object = series->FindObject(sopInstanceUID)) return object;
  return nullptr;
}

bool SODcmStudy::RemoveSeries(ISODcmSeries* series) {
  if (!series) return false;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(series_.begin(), series_.end(), [&](auto& s) { return s.get() == series; });
  // A series not in the list changes nothing, yet true is still returned; an erased series is
  // destroyed together with its objects and files.
  if (found != series_.end()) series_.erase(found);
  return true;
}

bool SODcmStudy::AddFile(std::unique_ptr<SODcmFile>& file, std::unique_ptr<SODcmObject>& object,
                         std::vector<ISODcmObject*>& objects) {
  objects.clear();
  if (!file || !object) return false;
  const char* seriesUID = object->GetSeriesInstanceUID();
  // An empty Series Instance UID returns false before any series is made.
  if (!*seriesUID) return false;
  std::lock_guard lock(mutex_);
  SODcmSeries* series = FindSeriesLocked(seriesUID);
  if (!series) {
    // Appending keeps series_ in order of each series' first file.
    series_.push_back(std::make_unique<SODcmSeries>(this, seriesUID));
    series = series_.back().get();
  }
  // The series call runs under the study lock, with the series lock nested inside it; a series
  // made above stays in the list even when this call returns false for a missing SOP Instance UID.
  return series->AddFile(file, object, objects);
}
