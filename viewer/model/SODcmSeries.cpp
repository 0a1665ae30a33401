/*
 * Keeps a series' objects sorted by Instance Number and owns the parsed files they read, keyed by
 * SOP Instance UID. Each public method takes mutex_ by itself, and GetObjectAt and FindObject
 * return raw pointers to objects that the series still owns. AddFile takes a file and its object
 * together; when a SOP instance arrives a second time, it keeps the file it already has.
 * InsertObject takes an object with no file. Both paths end in InsertLocked, which needs mutex_
 * held and tells each SODcmObject which series holds it.
 */
#include "SODcmSeries.h"

#include <algorithm>
#include <cstring>

#include "SODcmFile.h"
#include "SODcmObject.h"

SODcmSeries::SODcmSeries(ISODcmStudy* study, const char* seriesInstanceUID) : study_(study) {
  SetSeriesInstanceUID(seriesInstanceUID);
}

SODcmSeries::~SODcmSeries() {
  // Objects read their files while they go, so they go first.
  objects_.clear();
  files_.clear();
}

int SODcmSeries::GetObjectCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(objects_.size());
}

ISODcmObject* SODcmSeries::GetObjectAt(int index) {
  std::lock_guard lock(mutex_);
  // Any index out of range, negative ones included, gives null.
  if (index < 0 || index >= static_cast<int>(objects_.size())) return nullptr;
  return objects_[index].get();
}

ISODcmObject* SODcmSeries::FindObject(const char* sopInstanceUID) {
  if (!sopInstanceUID) return nullptr;
  std::lock_guard lock(mutex_);
  for (const auto& object : objects_)
    if (std::strcmp(object->GetSopInstanceUID(), sopInstanceUID) == 0) return object.get();
  return nullptr;
}

bool SODcmSeries::AddFile(std::unique_ptr<SODcmFile>& file, std::unique_ptr<SODcmObject>& object,
                          std::vector<ISODcmObject*>& objects) {
  objects.clear();
  if (!file || !object) return false;
  const std::string sopUID = object->GetSopInstanceUID();
  if (sopUID.empty()) return false;

  std::lock_guard lock(mutex_);
  // try_emplace adds an empty entry only for a new UID; for a duplicate it leaves the kept file in
  // place and reports added as false, so the caller's file is not taken.
  auto [found, added] = files_.try_emplace(sopUID);
  if (added) {
    found->second = std::move(file);
  } else {
    SODcmFile* kept = found->second.get();
    // A duplicate reports the object already bound to the kept file at frame 0 and takes nothing,
    // so the caller keeps both the file and the object.
    for (const auto& existing : objects_) {
      if (existing->GetDcmFile() == kept && existing->GetFrameIndex() == 0) {
        objects.push_back(existing.get());
        return true;
      }
    }
    // When no such object exists, the new object is rebound to the kept file at frame 0, and the
    // caller's own file stays with the caller.
    object->SetDcmFile(kept, 0);
  }
  // The raw pointer is read before the move, which empties object.
  objects.push_back(object.get());
  InsertLocked(std::move(object));
  return true;
}

bool SODcmSeries::InsertObject(std::unique_ptr<ISODcmObject> object) {
  if (!object) return false;
  std::lock_guard lock(mutex_);
  InsertLocked(std::move(object));
  return true;
}

void SODcmSeries::InsertLocked(std::unique_ptr<ISODcmObject> object) {
  // Objects stay sorted, so the first one not below the new number is a binary search; a series
  // arriving in order only appends.
  int number = object->GetInstanceNumber();
  // Equal numbers go before the existing ones, since lower_bound stops at the first that is not
  // below: inserting 5 into 3, 5, 5 fails the back check (5 < 5) and lands at index 1.
  auto at = !objects_.empty() && objects_.back()->GetInstanceNumber() < number
                ? objects_.end()
                : std::lower_bound(objects_.begin(), objects_.end(), number,
                                   [](const auto& o, int n) { return o->GetInstanceNumber() < n; });
  // Only SODcmObjects learn their series; any other ISODcmObject is stored without being told.
  if (auto* dcmObject = dynamic_cast<SODcmObject*>(object.get())) dcmObject->SetDcmSeries(this);
  objects_.insert(at, std::move(object));
}
