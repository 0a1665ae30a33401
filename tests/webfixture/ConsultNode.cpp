/*
 * Stores DICOM instances that arrive by C-STORE as files in the folder and answers commitment,
 * C-FIND and C-GET from that list. Each received instance becomes a Kept record in kept_ and a
 * file named after its SOP instance UID. The SCP's callbacks run while tests read the list, so
 * every reader works on a copy taken under mutex_ by Held(). Start must run before any callback
 * arrives, and Stop joins the listening thread.
 */
#include "ConsultNode.h"

#include <algorithm>
#include <chrono>

#include "SODcmDataset.h"
#include "SODcmFile.h"

namespace fs = std::filesystem;

namespace {
constexpr unsigned long kQueryRetrieveLevel = 0x00080052;
constexpr unsigned long kSOPClassUID = 0x00080016;
constexpr unsigned long kSOPInstanceUID = 0x00080018;
constexpr unsigned long kStudyInstanceUID = 0x0020000D;
constexpr unsigned long kSeriesInstanceUID = 0x0020000E;

// Removes trailing space padding. For an all-space value find_last_not_of gives npos, npos + 1
// wraps to 0, and the whole string is erased, so "   " becomes "".
std::string Trimmed(std::string value) {
  value.erase(value.find_last_not_of(' ') + 1);
  return value;
}

// A UID names a file here: digits and dots only.
bool SafeUID(const std::string& uid) {
  // The UID becomes a file name in folder_. Allowing only digits and dots, with no leading dot and
  // at most 64 characters, keeps separators out of it.
  return !uid.empty() && uid.size() <= 64 && uid.find_first_not_of("0123456789.") == std::string::npos &&
         uid.front() != '.';
}

// The values of a multi-valued key.
std::vector<std::string> KeyUIDs(SODcmDataset* keys, unsigned long tag) {
  std::vector<std::string> uids;
  std::string uid;
  // Reads value index 0, 1, 2, … until GetString fails and drops values that are empty after
  // trimming. For example "1.2 " and "" give just {"1.2"}.
  for (unsigned long i = 0; keys->GetString(tag, uid, i); ++i)
    if (!(uid = Trimmed(uid)).empty()) uids.push_back(uid);
  return uids;
}

std::string Level(SODcmDataset* keys) {
  std::string level;
  // The result of GetString is ignored, so a missing level yields "" and the callers refuse the
  // request.
  keys->GetString(kQueryRetrieveLevel, level);
  return Trimmed(level);
}

bool Listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

ConsultNode::ConsultNode(std::string aeTitle, fs::path folder)
    : aeTitle_(std::move(aeTitle)), folder_(std::move(folder)) {
  std::error_code ec;
  // A failure here is not reported; it shows only later, when SaveFile fails in OnStore.
  fs::create_directories(folder_, ec);
}

ConsultNode::~ConsultNode() {
  Stop();
}

bool ConsultNode::Start(int port) {
  // Stopping first lets Start be called again: the earlier thread is joined before a new one is
  // launched.
  Stop();
  port_ = port;
  if (!scp_.InitSCP(aeTitle_.c_str(), port)) return false;
  scp_.SetCallback(this);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Reset before the thread starts, so the wait below sees only the state told by this run's
    // OnStateChanged.
    told_ = false;
  }
  thread_ = std::thread([this] { scp_.StartSCP(); });
  std::unique_lock<std::mutex> hold(mutex_);
  // Waits at most 10 seconds. On timeout it returns whatever running_ last held, without waiting
  // further.
  stateTold_.wait_for(hold, std::chrono::seconds(10), [this] { return told_; });
  return running_;
}

void ConsultNode::Stop() {
  // The joinable check makes repeated calls and the destructor's call harmless once the thread has
  // been joined.
  scp_.Stop();
  if (thread_.joinable()) thread_.join();
}

void ConsultNode::OnStateChanged(bool running) {
  std::lock_guard<std::mutex> hold(mutex_);
  told_ = true;
  running_ = running;
  stateTold_.notify_all();
}

std::vector<ConsultNode::Kept> ConsultNode::Held() const {
  // Returns a copy, so callers can iterate while OnStore keeps appending to kept_ under the lock.
  std::lock_guard<std::mutex> hold(mutex_);
  return kept_;
}

std::vector<fs::path> ConsultNode::Files() const {
  std::vector<fs::path> files;
  for (const Kept& kept : Held()) files.push_back(kept.file);
  return files;
}

bool ConsultNode::OnStore(SODcmAssociationParams&, SODcmFile* file) {
  SODcmDataset* dataset = file ? file->GetDataset() : nullptr;
  Kept kept;
  // Any of the four UIDs missing, or an instance UID that fails SafeUID, refuses the store without
  // writing a file.
  if (!dataset || !dataset->GetString(kStudyInstanceUID, kept.studyUID) ||
      !dataset->GetString(kSeriesInstanceUID, kept.seriesUID) ||
      !dataset->GetString(kSOPClassUID, kept.sopClassUID) ||
      !dataset->GetString(kSOPInstanceUID, kept.sopInstanceUID) || !SafeUID(kept.sopInstanceUID))
    return false;
  // The file is written before the lock is taken. Sending the same instance again overwrites its
  // file and replaces its record in place, so it keeps the position of its first arrival.
  kept.file = folder_ / (kept.sopInstanceUID + ".dcm");
  if (!file->SaveFile(kept.file.c_str())) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  auto same = std::find_if(kept_.begin(), kept_.end(),
                           [&](const Kept& held) { return held.sopInstanceUID == kept.sopInstanceUID; });
  if (same != kept_.end())
    *same = kept;
  else
    kept_.push_back(kept);
  return true;
}

bool ConsultNode::OnCommit(SODcmAssociationParams&, const std::vector<SODcmReferencedSOP>& refs,
                           SODcmCommitResult& result) {
  const std::vector<Kept> held = Held();
  for (const SODcmReferencedSOP& ref : refs) {
    const bool here = std::any_of(held.begin(), held.end(), [&](const Kept& kept) {
      return kept.sopInstanceUID == ref.sopInstanceUID;
    });
    (here ? result.success : result.failed).push_back(ref);
  }
  return true;
}

bool ConsultNode::OnFindMatches(SODcmAssociationParams&, SODcmDataset* keys,
                                std::vector<SODcmFindMatch>& matches) {
  const std::vector<std::string> studies = KeyUIDs(keys, kStudyInstanceUID);
  // Only image-level queries naming at least one study are answered. Each held instance of a
  // listed study yields one match with the five keys.
  if (Level(keys) != "IMAGE" || studies.empty()) return false;
  for (const Kept& kept : Held())
    if (Listed(studies, kept.studyUID))
      matches.push_back({{kQueryRetrieveLevel, "IMAGE"},
                         {kStudyInstanceUID, kept.studyUID},
                         {kSeriesInstanceUID, kept.seriesUID},
                         {kSOPClassUID, kept.sopClassUID},
                         {kSOPInstanceUID, kept.sopInstanceUID}});
  return true;
}

bool ConsultNode::OnGetFiles(SODcmAssociationParams&, SODcmDataset* keys, std::vector<std::string>& files) {
  const std::string level = Level(keys);
  const unsigned long tag = level == "STUDY"    ? kStudyInstanceUID
                            : level == "SERIES" ? kSeriesInstanceUID
                            : level == "IMAGE"  ? kSOPInstanceUID
                                                : 0;
  // A level other than STUDY, SERIES or IMAGE refuses the request. A known level with no UIDs
  // succeeds with no files.
  if (tag == 0) return false;
  const std::vector<std::string> wanted = KeyUIDs(keys, tag);
  for (const Kept& kept : Held()) {
    const std::string& uid = tag == kStudyInstanceUID    ? kept.studyUID
                             : tag == kSeriesInstanceUID ? kept.seriesUID
                                                         : kept.sopInstanceUID;
    if (Listed(wanted, uid)) files.push_back(kept.file.string());
  }
  return true;
}
