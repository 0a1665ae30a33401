/*
 * Holds the user's cloud station record as one process-wide object, replaced by a synchronous
 * Enable call or by a Refresh on a detached thread, and tells listeners after each replacement.
 * CloudReceiver runs one C-GET against a station, queues each received file into the store, and
 * commits the store once when the retrieve ends.
 */
#include "CloudManager.h"

#include "IKelvast.h"
#include "Jorvel.h"
#include "SODcmDataset.h"
#include "StudyJobs.h"
#include "WebError.h"

#include <algorithm>

bool IsUsableStation(const CloudStation& station) {
  return !station.stationKey.empty() && !station.aeTitle.empty() && !station.host.empty();
}

CloudManager& CloudManager::Instance() {
  static CloudManager* manager = new CloudManager;
  return *manager;
}

CloudManager::~CloudManager() {
  std::unique_lock<std::mutex> lock(threadMutex_);
  // Blocks until a detached refresh thread has set refreshing_ back to false, because that thread
  // still uses this object.
  refreshed_.wait(lock, [this] { return !refreshing_; });
}

CloudStation CloudManager::Station() const {
  std::lock_guard<std::mutex> lock(stationMutex_);
  return station_;
}

void CloudManager::Replace(const CloudStation& station) {
  {
    std::lock_guard<std::mutex> lock(stationMutex_);
    station_ = station;
  }
  // stationMutex_ is released before listeners run, so a listener that calls Station() does not
  // block.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  for (ICloudManagerCallback* listener : listeners_) listener->OnCloudStationChanged();
}

bool CloudManager::Enable(bool on) {
  CloudStation station;
  WebError error;
  // On failure station_ is left as it was and no listener is told.
  if (!Web_EnableCloudStation(on, &station, &error)) return false;
  Replace(station);
  return true;
}

void CloudManager::Refresh() {
  bool idle = false;
  // Only the caller that flips busy_ from false to true starts a thread; concurrent callers return
  // at once.
  if (!busy_.compare_exchange_strong(idle, true)) return;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // refreshing_ is set before the thread exists, so a destructor that runs right after Refresh
    // still waits for it.
    refreshing_ = true;
  }
  std::thread([this] {
    CloudStation station;
    WebError error;
    if (Web_GetCloudStation(&station, &error)) Replace(station);
    // Cleared whether or not the web call succeeded. A failed fetch leaves the previous station in
    // place.
    busy_ = false;
    std::lock_guard<std::mutex> lock(threadMutex_);
    refreshing_ = false;
    refreshed_.notify_all();
  }).detach();
}

void CloudManager::AddListener(ICloudManagerCallback* listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void CloudManager::RemoveListener(ICloudManagerCallback* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

CloudReceiver::CloudReceiver(IKelvast* store, ICloudReceiveEvents* events) : store_(store), events_(events) {}

bool CloudReceiver::Run(const CloudStation& station) {
  bool ok = false;
  if (IsUsableStation(station)) {
    const char* ae = station.aeTitle.c_str();
    if (scu_.Init(station.host.c_str(), station.port, ae, ae, nullptr)) {
      scu_.SetCallback(this);
      SODcmDataset keys;
      keys.SetString(0x07212001, "TRANSFER");  // an unknown private tag is written as LO
      std::vector<SODcmReferencedSOP> received;
      ok = scu_.RequestGet(SODcmQRModel_StudyRoot, &keys, received);
    }
  }
  // The commit and the done event run even when the station was unusable or Init failed, so the
  // event fires once per Run.
  if (store_) store_->CommitQueue();
  if (events_) events_->OnCloudReceiveDone(ok);
  return ok;
}

// For example, completed 8, failed 1 and remaining 1 reports 8 of 10.
void CloudReceiver::OnProgress(void*, const SODcmGetProgress* counters) {
  if (!counters || !events_) return;
  // What came of all the station names: a failed object is not counted as received.
  events_->OnDownloadProgress(MakeTransferProgress(
      counters->completed, counters->completed + counters->failed + counters->remaining));
}

bool CloudReceiver::OnFileReceived(SODcmFile* file) {
  // Returns false when there is no store, no file, or queueing fails.
  return store_ && file && store_->QueueFile(file);
}
