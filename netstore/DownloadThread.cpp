/*
 * Runs each queued download on the worker thread: it asks the node which instances it holds of the
 * item's studies (by storage commitment, or by C-FIND when that answer is empty), subtracts the
 * instances the caller already has, then fetches the rest by IMAGE-level C-GET in parts of 500
 * UIDs. current_ and finish_ hold the running item between Run and the SCU callbacks, which report
 * progress and files to the manager. GetSeriesNow is a separate synchronous path that uses its own
 * SCU and CallbackProxy.
 */
#include "DownloadThread.h"

#include <algorithm>
#include <iostream>
#include <unordered_map>
#include <unordered_set>

#include "SODcmDataset.h"
#include "SOFindSCU.h"

namespace {
constexpr unsigned long kQueryRetrieveLevel = 0x00080052;
constexpr unsigned long kSOPInstanceUID = 0x00080018;
constexpr unsigned long kSeriesInstanceUID = 0x0020000E;
constexpr size_t kUidsPerGet = 500;

void Print(const char* text) {
  std::cout << text << std::flush;
}

// The backslash is the DICOM multi-value separator; order is kept and an empty list gives an empty
// string.
std::string Join(const std::vector<std::string>& values) {
  std::string joined;
  for (const std::string& value : values) {
    if (!joined.empty()) joined += '\\';
    joined += value;
  }
  return joined;
}

// One C-GET with the two keys; received lists what arrived.
bool RequestGet(SOGetSCU& scu, const DCMDownload& peer, const char* level, unsigned long tag,
                const std::vector<std::string>& uids, std::vector<SODcmReferencedSOP>& received) {
  // Init runs before every request, so one getSCU_ serves all the parts of a run; a failed Init
  // sends nothing.
  if (!scu.Init(peer.host.c_str(), peer.port, peer.calledAE.c_str(), peer.callingAE.c_str(),
                peer.extra.c_str()))
    return false;
  SODcmDataset keys;
  keys.SetString(kQueryRetrieveLevel, level);
  keys.SetString(tag, Join(uids));
  return scu.RequestGet(SODcmQRModel_StudyRoot, &keys, received);
}
}  // namespace

DownloadThread::DownloadThread(DownloadBlockingQueue* queue, IDownloadThreadCallback* manager)
    : TransferThread<DCMDownload>(queue), manager_(manager) {
  getSCU_.SetCallback(this);
}

DownloadThread::~DownloadThread() {
  Shutdown();
}

void DownloadThread::Run(DCMDownload& item) {
  BeginItem(item.key);
  // The callbacks point at this copy, and finish_ is reset so that no counts carry over from the
  // previous item.
  current_ = item;
  finish_ = DCMFinish{};
  manager_->OnStarted(&current_);

  std::vector<SODcmReferencedSOP> held;
  if (!ListHeld(held)) {
    if (!Cancelled()) Print("First Commit Failed!");
  } else {
    std::unordered_set<std::string> existing;
    for (const DCMUploadFile& file : current_.existing) existing.insert(file.sopInstanceUID);
    std::unordered_set<std::string> listed;
    std::vector<std::string> missing;
    // A UID the node lists twice counts once, and only listed UIDs the caller lacks are fetched.
    for (const SODcmReferencedSOP& sop : held) {
      if (!listed.insert(sop.sopInstanceUID).second) continue;
      if (existing.count(sop.sopInstanceUID) == 0) missing.push_back(sop.sopInstanceUID);
    }
    // Example: the node lists 5 distinct UIDs and the caller holds 3 of them, so total is 5,
    // missing is 2 and done is 3; UIDs the caller holds but the node does not list are not
    // counted.
    finish_.total = static_cast<int>(listed.size());
    finish_.done = finish_.total - static_cast<int>(missing.size());
    if (listed.empty()) {
      // A node that lists nothing for the studies has nothing we could fetch: not a success.
      Print("Get Failed!");
    } else if (missing.empty()) {
      finish_.success = 1;
    } else {
      finish_.success = Fetch(missing);
    }
  }

  manager_->OnFinished(&current_, &finish_);
  EndItem();
}

bool DownloadThread::ListHeld(std::vector<SODcmReferencedSOP>& held) {
  auto call = std::make_shared<CommitCall>(
      CommitPeer{current_.host, current_.port, current_.calledAE, current_.callingAE, current_.extra},
      Join(current_.studyUIDs), std::vector<SODcmReferencedSOP>());
  SODcmCommitResult listed;
  if (!WaitCommit(call, listed)) {
    // Only a request the node took but never answered records its wait time in finish_.
    if (call->Unanswered()) finish_.unansweredSeconds = call->WaitSeconds();
    return false;
  }
  if (!listed.success.empty()) {
    held = std::move(listed.success);
    return true;
  }
  // A standard node answers a commitment query that names only studies with an empty list:
  // it is asked by C-FIND.
  if (Cancelled()) return false;
  // Any failure of Init or of the find makes the whole listing fail.
  SOFindSCU find;
  return find.Init(current_.host.c_str(), current_.port, current_.calledAE.c_str(), current_.callingAE.c_str()) &&
         find.FindInstances(current_.studyUIDs, held);
}

int DownloadThread::Fetch(const std::vector<std::string>& missing) {
  // A UI value is at most 64 KiB in explicit VR, about a thousand UIDs: long lists go in
  // several requests, each a part of one run. A request that brought only part of its objects
  // leaves the next ones to be asked; one that broke or was cancelled ends the run.
  std::vector<SODcmReferencedSOP> received;
  // Example: 1200 missing UIDs go as parts 0-499, 500-999 and 1000-1199; cancellation is checked
  // before each part.
  for (size_t first = 0; first < missing.size() && !Cancelled(); first += kUidsPerGet) {
    std::vector<std::string> part(missing.begin() + first,
                                  missing.begin() + std::min(missing.size(), first + kUidsPerGet));
    // This is set before each request, so OnProgress can add the arrivals of the earlier parts.
    fetchedBefore_ = static_cast<int>(received.size());
    std::vector<SODcmReferencedSOP> arrived;
    const bool ok = RequestGet(getSCU_, current_, "IMAGE", kSOPInstanceUID, part, arrived);
    received.insert(received.end(), arrived.begin(), arrived.end());
    // A partial result still goes on to the next part; any other error ends the run.
    if (!ok && getSCU_.GetError().code != SODcmNetError::kPartial) break;
  }
  std::unordered_map<std::string, int> outstanding;
  // Each requested UID offsets at most as many arrivals as it was requested, so duplicate or
  // unrequested arrivals do not lower left.
  for (const std::string& uid : missing) ++outstanding[uid];
  size_t left = missing.size();
  for (const SODcmReferencedSOP& sop : received) {
    auto it = outstanding.find(sop.sopInstanceUID);
    if (it != outstanding.end() && it->second > 0) {
      --it->second;
      --left;
    }
  }
  if (left == 0) return 1;
  Print(left == missing.size() ? "Get Failed!" : "Some File Get Failed!");
  return 0;
}

void DownloadThread::OnProgress(void*, const SODcmGetProgress* counters) {
  // Example: with total 5, done 3, 0 from earlier parts and 1 completed, the manager sees 4 of 5.
  DCMProgress progress{finish_.done + fetchedBefore_ + counters->completed, finish_.total};
  manager_->OnProgress(&current_, &progress);
}

bool DownloadThread::OnFileReceived(SODcmFile* file) {
  manager_->OnFile(&current_, file);
  return true;
}

// Only the key and the connection are copied, and the file lists stay empty.
CallbackProxy::CallbackProxy(ISTORECallback* callback, const DCMDownload& download) : callback_(callback) {
  download_.key = download.key;
  download_.host = download.host;
  download_.port = download.port;
  download_.callingAE = download.callingAE;
  download_.calledAE = download.calledAE;
  download_.extra = download.extra;
}

bool CallbackProxy::OnFileReceived(SODcmFile* file) {
  callback_->OnStoreFile(&download_, file);
  return true;
}

bool GetSeriesNow(const DCMDownload& download, const std::vector<std::string>& seriesUIDs,
                  ISTORECallback* callback) {
  // This SCU and proxy are local to the calling thread, so nothing is shared with a download
  // thread.
  SOGetSCU scu;
  CallbackProxy proxy(callback, download);
  scu.SetCallback(&proxy);
  std::vector<SODcmReferencedSOP> received;
  return RequestGet(scu, download, "SERIES", kSeriesInstanceUID, seriesUIDs, received);
}
