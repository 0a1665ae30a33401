#include "Kelvast.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "Guarded.h"
#include "SOCommitSCU.h"
#include "SODcmFile.h"
#include "SOFile.h"
#include "StoreIO.h"
#include "StoreLayout.h"
#include "StoreSweep.h"
#include "StoreUtil.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrashFolder = ".trash";
constexpr const char* kJournalFolder = ".queue";
// A store file no row or journal names is removed at the next opening once it is this old: a save
// under way in another store on the same folder gets its journal entry long before.
constexpr std::chrono::seconds kUnnamedMinAge(60);

// Flushes a folder's entries; a folder renamed away meanwhile (its study deleted) has nothing
// left to flush.
bool SyncFolder(const std::string& path) {
  int fd = storeio::Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool ok = storeio::Fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The store's folder heads a tree of unrelated studies. Flagged so (ext4's top-directory flag,
// as for /home), the filesystem spreads new study folders, and so their files, over its emptier
// groups instead of packing them into the groups of the folder the store sits in, where other
// programs' files come and go; there each new file costs a search past the recently freed slots.
// Best effort: other filesystems have no such flag.
void MarkTopFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && !(flags & FS_TOPDIR_FL)) {
    flags |= FS_TOPDIR_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

void RemoveAllQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void RemoveDetached(fs::path path) {
  try {
    std::thread([path = std::move(path)] { RemoveAllQuietly(path); }).detach();
  } catch (const std::system_error&) {
    RemoveAllQuietly(path);
  }
}

void RemoveStalePartialSaves(const fs::path& folder, const std::atomic<bool>& stop) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && !stop && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == kTrashFolder) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code statError;
    if (it->is_regular_file(statError) && SOFile::IsLeftByEndedSave(it->path().string()))
      fs::remove(it->path(), statError);
  }
}

}  // namespace

Kelvast::Kelvast(const std::string& folder)
    : folder_(folder), journal_(StoreLayout::Join(folder, kJournalFolder)) {
  studyDB_.SetStoreFolder(folder_);
  patientDB_.SetStoreFolder(folder_);
  valueDB_.SetStoreFolder(folder_);
  instanceIndex_.SetStoreFolder(folder_);
  StoreLayout::MakePrivate(folder_);
  PurgeTrash();
  ReplayJournals();
  RemovePartialSaves();
}

Kelvast::~Kelvast() {
  sweepStop_ = true;
  std::thread sweep;
  {
    std::lock_guard<std::mutex> hold(sweepLock_);
    sweep.swap(sweepThread_);
  }
  if (sweep.joinable()) sweep.join();
  {
    std::lock_guard<std::mutex> hold(aheadLock_);
    aheadStop_ = true;
  }
  aheadWake_.notify_all();
  aheadIdle_.notify_all();
  if (aheadThread_.joinable()) aheadThread_.join();
  try {
    QueueJournal::Segment journal;
    std::vector<Queued> list = TakePending(journal);
    std::vector<InstanceInfo> failed;
    std::vector<std::string> written;
    if (!list.empty() && WriteQueued(std::move(list), failed, written) && failed.empty()) journal.Remove();
  } catch (const std::exception&) {
    // Nothing to report to: the journal stays for the next opening of the store.
  }
  if (storeFd_ >= 0) ::close(storeFd_);
  if (writeOutFd_ >= 0) ::close(writeOutFd_);
}

std::string Kelvast::PatientsPath() const { return StoreLayout::Join(folder_, "DB/patients"); }

std::string Kelvast::ValuesPath() const { return StoreLayout::Join(folder_, "DB/values"); }

std::string Kelvast::IndexPath() const { return StoreLayout::Join(folder_, "DB/instances"); }

bool Kelvast::StudyDBPath(const std::string& studyUID, std::string& path) const {
  if (!StoreLayout::IsSafeUID(studyUID)) return false;
  path = StoreLayout::Join(folder_, "DB/" + studyUID);
  return true;
}

bool Kelvast::GetStorableInfo(SODcmFile* file, InstanceInfo& info) const {
  return GetInstanceInfo(file, info) && StoreLayout::IsSafeUID(info.studyUID) &&
         StoreLayout::IsSafeUID(info.seriesUID) && StoreLayout::IsSafeUID(info.sopInstanceUID);
}

bool Kelvast::PrepareSeriesFolder(const std::string& folder, bool durable) {
  // Held through the flushes: a caller that finds the folder flushed knows its entries are on disk.
  std::lock_guard<std::mutex> hold(foldersLock_);
  auto ready = readyFolders_.find(folder);
  if (ready != readyFolders_.end() && (ready->second || !durable)) return true;
  if (ready == readyFolders_.end()) {
    std::error_code ec;
    if (!fs::exists(folder_, ec) && StoreLayout::CreatePrivateFolders(folder_)) MarkTopFolder(folder_);
    const int storeFd = StoreFolderFd();
    if (!StoreLayout::CreatePrivateFolders(folder) || storeFd < 0) return false;
    ready = readyFolders_.emplace(folder, false).first;
  }
  // A queued file's folders reach the disk with the flush before its rows; two flushes of folders
  // (each a wait for the disk) per new series would hold the sender's acknowledgement.
  if (!durable) return true;
  std::string study = StoreLayout::ParentOf(folder);
  if (!SyncFolder(study) || !SyncFolder(StoreLayout::ParentOf(study))) return false;
  ready->second = true;
  return true;
}

bool Kelvast::SaveDcmFile(const InstanceInfo& info, SODcmFile* file, bool durable, uint64_t* size) {
  std::string path = InstancePath(info);
  std::string folder = StoreLayout::ParentOf(path);
  const bool keepTransferSyntax = saveMode_.load() != 2;
  auto save = [&] {
    if (!PrepareSeriesFolder(folder, durable)) return false;
    // A file replacing one is written beside it and renamed, so a failed save never tears an
    // earlier copy. Durable: a new file is written in place (one that a kill leaves torn has no
    // row, and goes with the sweep), the data are flushed before the rename and the folder after,
    // here, and the flushes of threads storing at the same time run side by side.
    if (durable)
      return file->SaveFile(path.c_str(), keepTransferSyntax, SODcmFile::Flush::kAlwaysNewInPlace, true) &&
             SyncFolder(folder);
    // A file replacing one a row may already point at is flushed before its rename; a new one is
    // flushed with its whole commit, before its row is written. Saved for its owner alone, so it
    // needs no look afterwards.
    return file->SaveFile(path.c_str(), keepTransferSyntax, SODcmFile::Flush::kWhenReplacing, true, size);
  };
  if (save()) return true;
  // A series folder made earlier may have been deleted since (the store's folder removed while
  // the program runs): the folders are made again, as at the first save, and the save tried once more.
  const int error = errno;
  std::error_code ec;
  if (fs::exists(folder, ec) || ec) {
    errno = error;
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(foldersLock_);
    readyFolders_.clear();
  }
  return save();
}

int Kelvast::StoreFolderFd() {
  if (storeFd_ < 0) storeFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return storeFd_;
}

bool Kelvast::SyncSaved() {
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(foldersLock_);
    fd = StoreFolderFd();
  }
  // One flush of the filesystem writes every file of the commit and their folders' entries in a
  // single pass, where a flush per file would wait for the disk once per file.
  return fd >= 0 && storeio::Syncfs(fd) == 0;
}

void Kelvast::StartWriteOut() {
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    if (savedToWriteOut_ == 0) return;
    savedToWriteOut_ = 0;
    bytesToWriteOut_ = 0;
  }
  // The kernel's own writeback threads write the files out, as they do every program's that
  // leaves its files to them; this thread only waits. Through a descriptor of its own: a write
  // error it meets is reported again to the next flush through the store's descriptor, which
  // alone decides whether files are on disk.
  if (writeOutFd_ < 0) writeOutFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (writeOutFd_ >= 0) ::syncfs(writeOutFd_);
}

std::string Kelvast::JournalEntry(const InstanceInfo& info) {
  return info.filePath.empty() ? "S " + StoreLayout::GetInstancePath(info) : "P " + info.filePath;
}

Kelvast::Entry Kelvast::FromJournalEntry(const std::string& line, Queued& queued) const {
  if (line.size() < 3 || line[1] != ' ' || (line[0] != 'P' && line[0] != 'S')) return Entry::kNone;
  const bool inPlace = line[0] == 'P';
  const std::string path = line.substr(2);
  const std::string full = inPlace ? path : StoreLayout::Join(folder_, path);
  // A file gone since (its study deleted) or not an instance (torn by a write error) has no rows
  // to get; one that cannot be read now may be at the next opening.
  auto unread = [](int error) {
    return error == 0 || error == ENOENT || error == ENOTDIR ? Entry::kNone : Entry::kUnread;
  };
  if (const int error = ReadError(full, false)) return unread(error);
  bool loaded = false;
  if (inPlace) {
    loaded = GetInPlaceInfo(path.c_str(), queued.info);
  } else {
    SODcmFile file;
    loaded = file.LoadFile(full.c_str(), false) && GetStorableInfo(&file, queued.info);
  }
  if (!loaded) return unread(ReadError(full, true));
  queued.saved = !inPlace;
  // A store's file holds the instance its path names, or another instance's record would point
  // at a path that holds nothing.
  return inPlace || StoreLayout::GetInstancePath(queued.info) == path ? Entry::kTaken : Entry::kNone;
}

int Kelvast::ReadError(const std::string& path, bool whole) {
  const int fd = storeio::Open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  char buffer[1 << 16];
  for (ssize_t n = 1; whole && n != 0;) {
    n = storeio::Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  return error;
}

bool Kelvast::Enqueue(Queued queued, uint64_t size) {
  const std::string entry = JournalEntry(queued.info);
  if (entry.find('\n') != std::string::npos) return false;
  bool ahead = false, behind = false, writeOut = false;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    if (!journal_.Append(entry)) return false;
    bytesSinceAhead_ += size;
    if (queued.saved && (++savedSinceAhead_ >= kAheadBatch || bytesSinceAhead_ >= kAheadBytes)) {
      savedSinceAhead_ = 0;
      bytesSinceAhead_ = 0;
      ahead = true;
    }
    if (queued.saved) {
      behind = ++unwritten_ > kMostUnwritten;
      bytesToWriteOut_ += size;
      writeOut = ++savedToWriteOut_ >= kWriteOutBatch || bytesToWriteOut_ >= kWriteOutBytes;
    }
    pending_.push_back(std::move(queued));
  }
  if (ahead || behind || writeOut) WakeAhead(ahead || behind);
  if (behind) WaitAhead();
  return true;
}

void Kelvast::WaitAhead() {
  std::unique_lock<std::mutex> hold(aheadLock_);
  const uint64_t done = aheadDone_;
  aheadIdle_.wait(hold, [&] { return aheadStop_ || !aheadThread_.joinable() || aheadDone_ != done; });
}

void Kelvast::WakeAhead(bool batch) {
  std::lock_guard<std::mutex> hold(aheadLock_);
  if (aheadStop_) return;
  if (!aheadThread_.joinable()) {
    try {
      aheadThread_ = std::thread([this] { RunAhead(); });
    } catch (const std::system_error&) {
      return;  // the commit does it all
    }
  }
  (batch ? aheadWanted_ : writeOutWanted_) = true;
  aheadWake_.notify_one();
}

void Kelvast::RunAhead() {
  std::unique_lock<std::mutex> hold(aheadLock_);
  for (;;) {
    aheadWake_.wait(hold, [&] { return aheadStop_ || aheadWanted_ || writeOutWanted_; });
    if (aheadStop_) return;
    writeOutWanted_ = false;
    if (!aheadWanted_) {
      hold.unlock();
      Guarded(false, [&] {
        StartWriteOut();
        return true;
      });
      hold.lock();
      continue;
    }
    aheadWanted_ = false;
    aheadBusy_ = true;
    hold.unlock();
    Guarded(false, [&] { return WriteAhead(); });
    hold.lock();
    aheadBusy_ = false;
    ++aheadDone_;
    aheadIdle_.notify_all();
  }
}

bool Kelvast::WriteAhead() {
  std::vector<InstanceInfo> infos;
  uint64_t generation = 0;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    generation = pendingGeneration_;
    count = pending_.size();
    infos.reserve(count);
    for (const Queued& queued : pending_)
      if (queued.saved && !queued.inStudy) infos.push_back(queued.info);
  }
  // The same order as a commit: files on disk before rows point at them. Most were written out
  // since their save (StartWriteOut), and the flush finds little left.
  if (infos.empty() || !SyncSaved()) return false;
  std::vector<InstanceInfo> listed, failed;
  WriteStudyRows(std::move(infos), listed, failed);
  std::set<std::string> studies;
  for (const InstanceInfo& info : listed) studies.insert(info.studyUID);
  std::lock_guard<std::mutex> hold(pendingLock_);
  // A commit took the queue meanwhile and wrote these rows itself (again: rows are kept once).
  if (pendingGeneration_ != generation) return true;
  // Of the records whose study rows are in, the commit needs the first of each series only, for
  // the patients database's rows (the journal still names every file): a long association then
  // holds a record per series in memory, not one per object.
  std::unordered_set<std::string> series;
  size_t kept = 0;
  unwritten_ = 0;
  for (size_t i = 0; i < pending_.size(); ++i) {
    Queued& queued = pending_[i];
    if (i < count && queued.saved && studies.count(queued.info.studyUID)) queued.inStudy = true;
    unwritten_ += queued.saved && !queued.inStudy;
    if (queued.inStudy && !series.insert(queued.info.sidSeriesKey).second) continue;
    if (kept != i) pending_[kept] = std::move(queued);
    ++kept;
  }
  pending_.erase(pending_.begin() + kept, pending_.end());
  ++pendingGeneration_;
  return true;
}

std::vector<Kelvast::Queued> Kelvast::TakePending(QueueJournal::Segment& journal) {
  std::vector<Queued> list;
  std::lock_guard<std::mutex> hold(pendingLock_);
  list.swap(pending_);
  ++pendingGeneration_;
  savedSinceAhead_ = 0;
  bytesSinceAhead_ = 0;
  unwritten_ = 0;
  // The commit's flush writes them.
  savedToWriteOut_ = 0;
  bytesToWriteOut_ = 0;
  journal = journal_.Take();
  return list;
}

void Kelvast::ReplayJournals() {
  Guarded(false, [&] {
    for (QueueJournal::Segment& orphan : journal_.TakeOrphans()) {
      // Into this store's own journal before the orphan goes, so no moment holds them nowhere.
      // An orphan not read whole, or with an entry not taken, stays for the next opening.
      std::vector<std::string> lines;
      bool taken = orphan.Lines(lines);
      for (const std::string& line : lines) {
        Queued queued;
        const Entry entry = FromJournalEntry(line, queued);
        if (entry == Entry::kTaken) taken = Enqueue(std::move(queued)) && taken;
        if (entry == Entry::kUnread) taken = false;
      }
      if (taken) orphan.Remove();
    }
    return CommitQueue();
  });
}

void Kelvast::WriteStudyRows(std::vector<InstanceInfo> list, std::vector<InstanceInfo>& listed,
                             std::vector<InstanceInfo>& failed) {
  // Each study's records are written from where they lie, a run of the list: a receiver's come
  // study by study already; others are put so first, each study's in their order.
  auto sameStudy = [&](size_t a, size_t b) { return list[a].studyUID == list[b].studyUID; };
  std::unordered_set<std::string_view> ended;
  for (size_t i = 1; i < list.size(); ++i) {
    if (sameStudy(i - 1, i)) continue;
    ended.insert(list[i - 1].studyUID);
    if (ended.count(list[i].studyUID)) {
      std::stable_sort(list.begin(), list.end(),
                       [](const InstanceInfo& a, const InstanceInfo& b) { return a.studyUID < b.studyUID; });
      break;
    }
  }
  // Indexed before their rows are in, so that a fill of the index under way misses none.
  instanceIndex_.Add(IndexPath(), list);
  std::vector<std::pair<size_t, size_t>> failedRuns;
  for (size_t begin = 0, end = 0; begin < list.size(); begin = end) {
    for (end = begin + 1; end < list.size() && sameStudy(begin, end);) ++end;
    const std::span<const InstanceInfo> records(list.data() + begin, end - begin);
    std::string path;
    if (!StudyDBPath(records.front().studyUID, path) ||
        !Guarded(false, [&] { return studyDB_.AddInstances(path, records); }))
      failedRuns.emplace_back(begin, end);
  }
  // Only the records of a study that failed move apart; the listed ones go over whole, into
  // whichever list is larger (listed is in no order).
  for (const auto& [begin, end] : failedRuns)
    failed.insert(failed.end(), std::make_move_iterator(list.begin() + begin),
                  std::make_move_iterator(list.begin() + end));
  for (auto run = failedRuns.rbegin(); run != failedRuns.rend(); ++run)
    list.erase(list.begin() + run->first, list.begin() + run->second);
  if (listed.size() < list.size()) listed.swap(list);
  listed.insert(listed.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

void Kelvast::WriteRows(std::vector<InstanceInfo> list, std::vector<InstanceInfo>& failed,
                        std::vector<std::string>& written, std::vector<InstanceInfo> inStudy) {
  if (list.empty() && inStudy.empty()) return;
  std::vector<std::pair<std::string, std::string>> studyIds;  // (sid, studyUID) in queue order
  for (const std::vector<InstanceInfo>* part : {&inStudy, &list})
    for (const InstanceInfo& info : *part)
      if (std::none_of(studyIds.begin(), studyIds.end(), [&](const auto& s) { return s.first == info.sid; }))
        studyIds.emplace_back(info.sid, info.studyUID);

  // Study databases first: the patients database lists only studies whose instances are in.
  std::vector<InstanceInfo> listed = std::move(inStudy);
  WriteStudyRows(std::move(list), listed, failed);
  if (listed.empty()) return;
  std::set<std::string> studiesWritten;
  for (const InstanceInfo& info : listed) studiesWritten.insert(info.studyUID);
  if (!Guarded(false, [&] { return patientDB_.AddInstances(PatientsPath(), listed); })) {
    failed.insert(failed.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    return;
  }
  for (const auto& [sid, studyUID] : studyIds)
    if (studiesWritten.count(studyUID)) written.push_back(sid);
}

bool Kelvast::Requeue(std::vector<InstanceInfo>& failed) {
  if (failed.empty()) return true;
  // Their files are on disk already: nothing left to flush.
  std::vector<Queued> again;
  bool journaled = true;
  std::lock_guard<std::mutex> hold(pendingLock_);
  ++pendingGeneration_;
  for (InstanceInfo& info : failed) {
    journaled = journal_.Append(JournalEntry(info)) && journaled;
    again.push_back({std::move(info), false, false});
  }
  pending_.insert(pending_.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  return journaled;
}

bool Kelvast::WriteQueued(std::vector<Queued> list, std::vector<InstanceInfo>& failed,
                          std::vector<std::string>& written) {
  const bool anySaved = std::any_of(list.begin(), list.end(), [](const Queued& q) { return q.saved; });
  if (anySaved && !SyncSaved()) return false;
  std::vector<InstanceInfo> infos, inStudy;
  infos.reserve(list.size());
  for (Queued& queued : list) {
    // A saved file gone since (the store's folder removed under it) would be listed with nothing.
    std::error_code ec;
    if (queued.saved && !queued.inStudy && !fs::exists(InstancePath(queued.info), ec) && !ec) continue;
    (queued.inStudy ? inStudy : infos).push_back(std::move(queued.info));
  }
  WriteRows(std::move(infos), failed, written, std::move(inStudy));
  return true;
}

bool Kelvast::WriteInstances(std::vector<Queued> list, QueueJournal::Segment journal) {
  std::vector<InstanceInfo> failed;
  std::vector<std::string> written;
  errno = 0;
  if (!WriteQueued(std::move(list), failed, written))
    return Fail(kStoreIO, "the flush of the saved files before their rows failed", errno);
  bool ok = failed.empty();
  if (!ok)
    Fail(kStoreIndex,
         "the index rows of " + std::to_string(failed.size()) + " files were not written; they stay queued");
  if (Requeue(failed)) journal.Remove();
  for (const std::string& sid : written) NotifyStudyChanged(sid);
  if (ok || !written.empty()) NotifyStoreChanged();
  return ok;
}

bool Kelvast::AddPatientRecord(const PatientRecord& study) {
  return Guarded(false, [&] {
    std::vector<InstanceInfo> infos;
    GetInstanceInfos(study, infos);
    // Rows name study databases by their UID; a record that cannot name a file is refused whole.
    std::vector<Queued> list;
    for (InstanceInfo& info : infos) {
      if (!StoreLayout::IsSafeUID(info.studyUID) || !StoreLayout::IsSafeUID(info.seriesUID) ||
          !StoreLayout::IsSafeUID(info.sopInstanceUID))
        return false;
      list.push_back({std::move(info), false, false});
    }
    return WriteInstances(std::move(list));
  });
}

bool Kelvast::StoreFile(SODcmFile* file, InstanceRecord* record) {
  return Guarded(false, [&] {
    StoredFile stored;
    // No row for a file that may not be on disk.
    if (!GetStorableInfo(file, stored.info))
      return Fail(kStoreUnfit, "a file without UIDs that can name store files");
    errno = 0;
    if (!SaveDcmFile(stored.info, file, true))
      return Fail(kStoreIO, "cannot save " + InstancePath(stored.info), errno);
    if (!CommitStored(stored)) {
      Fail(kStoreIndex,
           "the index rows of " + InstancePath(stored.info) + " were not written; it stays queued");
      std::vector<InstanceInfo> failed{std::move(stored.info)};
      Requeue(failed);
      return false;
    }
    NotifyStudyChanged(stored.info.sid);
    NotifyStoreChanged();
    // The row as stored: an earlier row of the same instance is kept.
    std::string path;
    return !record || (StudyDBPath(stored.info.studyUID, path) &&
                       studyDB_.GetInstance(path, stored.info.instanceKey.c_str(), *record));
  });
}

bool Kelvast::CommitStored(StoredFile& stored) {
  std::unique_lock<std::mutex> hold(storedLock_);
  stored_.push_back(&stored);
  while (!stored.done) {
    if (storedLeader_) {
      storedDone_.wait(hold);
      continue;
    }
    // Leads one commit for every file stored meanwhile: one transaction per database for all.
    storedLeader_ = true;
    std::vector<StoredFile*> batch;
    batch.swap(stored_);
    hold.unlock();
    std::vector<InstanceInfo> list, failed;
    std::vector<std::string> written;
    try {
      for (const StoredFile* s : batch) list.push_back(s->info);
      WriteRows(std::move(list), failed, written);
    } catch (const std::exception&) {
      written.clear();
    }
    hold.lock();
    for (StoredFile* s : batch) {
      s->ok = std::find(written.begin(), written.end(), s->info.sid) != written.end();
      s->done = true;
    }
    storedLeader_ = false;
    storedDone_.notify_all();
  }
  return stored.ok;
}

bool Kelvast::QueueFile(SODcmFile* file) {
  return Guarded(false, [&] {
    Queued queued;
    queued.saved = true;
    uint64_t size = 0;
    if (!GetStorableInfo(file, queued.info))
      return Fail(kStoreUnfit, "a file without UIDs that can name store files");
    const std::string path = InstancePath(queued.info);
    errno = 0;
    if (!SaveDcmFile(queued.info, file, false, &size)) return Fail(kStoreIO, "cannot save " + path, errno);
    errno = 0;
    if (!Enqueue(std::move(queued), size))
      return Fail(kStoreIO, "the queue's journal did not take " + path, errno);
    return true;
  });
}

bool Kelvast::GetInPlaceInfo(const char* path, InstanceInfo& info) const {
  if (!path || !*path || std::strlen(path) >= PATH_MAX) return false;
  // Rows carry absolute folders: the deletes judge them against the store's own folder.
  std::string filePath = fs::absolute(path).lexically_normal().string();
  std::string seriesPath = StoreLayout::ParentOf(filePath);
  std::string studyPath = StoreLayout::ParentOf(seriesPath);
  // A study folder of "/" or none would make the study's rows point at the whole disk.
  if (seriesPath.empty() || studyPath.empty() || studyPath == "/") return false;
  SODcmFile file;
  if (!file.LoadFile(filePath.c_str(), false)) return false;
  file.ConvertToUTF8();
  if (!GetStorableInfo(&file, info)) return false;
  info.filePath = filePath;
  info.seriesPath = seriesPath;
  info.studyPath = studyPath;
  info.archivePath = studyPath;
  return true;
}

bool Kelvast::QueueFilePath(const char* path) {
  return Guarded(false, [&] {
    Queued queued;
    const std::string named = path ? path : "";
    if (!GetInPlaceInfo(path, queued.info))
      return Fail(kStoreUnfit, named + " is no DICOM file the store can list");
    errno = 0;
    if (!Enqueue(std::move(queued)))
      return Fail(kStoreIO, "the queue's journal did not take " + named, errno);
    return true;
  });
}

bool Kelvast::CommitQueue() {
  return Guarded(false, [&] {
    {
      // A batch being written ahead is let finish (that one only, however many follow): the
      // commit then has its rows already, instead of flushing the same files and writing the
      // same rows beside it.
      std::unique_lock<std::mutex> hold(aheadLock_);
      const uint64_t done = aheadDone_;
      aheadIdle_.wait(hold, [&] { return !aheadBusy_ || aheadDone_ != done; });
    }
    QueueJournal::Segment journal;
    std::vector<Queued> list = TakePending(journal);
    return list.empty() || WriteInstances(std::move(list), std::move(journal));
  });
}

void Kelvast::SetSaveMode(int mode) { saveMode_ = mode; }

SOError Kelvast::GetError() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return lastError_;
}

bool Kelvast::Fail(const char* code, const std::string& text, int error) {
  std::string message = "Kelvast: " + text;
  if (error) message += std::string(": ") + std::strerror(error);
  std::lock_guard<std::mutex> hold(errorLock_);
  const SOLog::Level level =
      std::strcmp(code, kStoreUnfit) == 0 ? SOLog::Level::Warning : SOLog::Level::Error;
  lastError_.Keep(level, code, std::move(message));
  return false;
}

std::string Kelvast::InstancePath(const InstanceInfo& info) const {
  return StoreLayout::Join(folder_, StoreLayout::GetInstancePath(info));
}

bool Kelvast::ReindexTexts(ReindexResult& result, const std::function<void(int, int)>& progress) {
  result = {};
  std::vector<SeriesRecord> all;
  if (!GetAllSeriesRecords(all, true)) return false;
  bool ok = true;
  for (const SeriesRecord& series : all) {
    ++result.series;
    InstanceInfo info;
    bool read = false;
    for (const InstanceRecord& instance : series.instances) {
      SODcmFile file;
      if (file.LoadFile(instance.storePath.c_str(), false) && file.ConvertToUTF8() && GetStorableInfo(&file, info) &&
          info.studyUID == series.studyUID && info.seriesUID == series.seriesUID) {
        read = true;
        break;
      }
    }
    if (!read) {
      ++result.unreadable;
    } else {
      std::string path;
      bool written = Guarded(false, [&] {
        return StudyDBPath(info.studyUID, path) && studyDB_.UpdateTexts(path, info) &&
               patientDB_.UpdateTexts(PatientsPath(), info);
      });
      if (written) ++result.rewritten;
      ok = ok && written;
    }
    if (progress) progress(result.series, static_cast<int>(all.size()));
  }
  if (result.rewritten) NotifyStoreChanged();
  return ok;
}

void Kelvast::AttachInstances(std::vector<SeriesRecord>& series, const std::string& studyUID) {
  std::string path;
  if (!StudyDBPath(studyUID, path)) return;
  for (SeriesRecord& s : series) studyDB_.GetSeriesInstances(path, s.id.c_str(), s.instances);
}

bool Kelvast::GetPatientRecords(std::vector<PatientRecord>& out, const char* like, bool withInstances) {
  return Guarded(false, [&] {
    if (!patientDB_.GetPatients(PatientsPath(), out, like)) return false;
    if (withInstances)
      for (PatientRecord& record : out) AttachInstances(record.series, record.studyUID);
    return true;
  });
}

bool Kelvast::GetStudyRecords(std::vector<StudyRecord>& out, const char* like, bool withInstances) {
  return Guarded(false, [&] {
    if (!patientDB_.GetStudies(PatientsPath(), out, like, true)) return false;
    if (withInstances)
      for (StudyRecord& record : out) AttachInstances(record.series, record.studyUID);
    return true;
  });
}

bool Kelvast::GetAllSeriesRecords(std::vector<SeriesRecord>& out, bool withInstances) {
  out.clear();
  std::vector<StudyRecord> studies;
  if (!GetStudyRecords(studies, nullptr, withInstances)) return false;
  for (StudyRecord& study : studies)
    out.insert(out.end(), std::make_move_iterator(study.series.begin()), std::make_move_iterator(study.series.end()));
  return true;
}

bool Kelvast::GetStudyCount(int* count) {
  if (!count) return false;
  return Guarded(false, [&] { return patientDB_.GetStudyCount(PatientsPath(), count); });
}

bool Kelvast::GetPatientRecord(const char* studyId, PatientRecord& out, bool withInstances) {
  return Guarded(false, [&] {
    if (!studyId || !patientDB_.GetPatient(PatientsPath(), studyId, out)) return false;
    std::string path;
    return StudyDBPath(out.studyUID, path) &&
           studyDB_.GetStudySeries(path, out.patientID.c_str(), out.studyUID.c_str(), out.series, withInstances);
  });
}

bool Kelvast::GetSeriesRecords(const char* studyId, std::vector<SeriesRecord>& out, bool withInstances) {
  return Guarded(false, [&] {
    PatientRecord study;
    if (!studyId || !patientDB_.GetPatient(PatientsPath(), studyId, study)) return false;
    std::string path;
    return StudyDBPath(study.studyUID, path) &&
           studyDB_.GetStudySeries(path, study.patientID.c_str(), study.studyUID.c_str(), out, withInstances);
  });
}

bool Kelvast::GetSeriesPatientRecord(const char* seriesId, PatientRecord& out) {
  return Guarded(false, [&] {
    SeriesRecord series;
    if (!seriesId || !patientDB_.GetSeries(PatientsPath(), seriesId, series)) return false;
    if (!patientDB_.GetPatientByStudy(PatientsPath(), series.patientID.c_str(), series.studyUID.c_str(), out))
      return false;
    out.series.clear();
    SeriesRecord full;
    std::string path;
    if (!StudyDBPath(series.studyUID, path) || !studyDB_.GetSeries(path, seriesId, full)) return false;
    out.series.push_back(std::move(full));
    return true;
  });
}

bool Kelvast::GetSeriesRecord(const char* seriesId, SeriesRecord& out) {
  return Guarded(false, [&] {
    if (!seriesId || !patientDB_.GetSeries(PatientsPath(), seriesId, out)) return false;
    out.instances.clear();
    std::string path;
    return StudyDBPath(out.studyUID, path) && studyDB_.GetSeries(path, seriesId, out);
  });
}

bool Kelvast::GetSeriesRecordByUID(const char* seriesUID, SeriesRecord& out) {
  return Guarded(false, [&] {
    if (!seriesUID || !patientDB_.GetSeriesByUID(PatientsPath(), seriesUID, out)) return false;
    out.instances.clear();
    std::string path;
    std::string key = out.id;
    return StudyDBPath(out.studyUID, path) && studyDB_.GetSeries(path, key.c_str(), out);
  });
}

bool Kelvast::GetAllInstanceRecords(std::vector<InstanceRecord>& out) {
  return Guarded(false, [&] {
    out.clear();
    std::vector<StudyRecord> studies;
    if (!patientDB_.GetStudies(PatientsPath(), studies, nullptr, false)) return false;
    std::vector<InstanceRecord> rows;
    for (const StudyRecord& study : studies) {
      std::string path;
      if (!StudyDBPath(study.studyUID, path)) continue;
      studyDB_.GetInstances(path, rows, nullptr);
      out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return true;
  });
}

bool Kelvast::GetStudyInstanceRecords(const std::vector<std::string>& studyUIDs, std::vector<InstanceRecord>& out) {
  return Guarded(false, [&] {
    out.clear();
    std::vector<InstanceRecord> rows;
    for (const std::string& uid : studyUIDs) {
      std::string path;
      if (!StudyDBPath(uid, path)) continue;
      studyDB_.GetInstances(path, rows, nullptr);
      out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return true;
  });
}

bool Kelvast::GetSeriesInstanceRecords(const std::vector<std::string>& seriesUIDs, std::vector<InstanceRecord>& out) {
  return Guarded(false, [&] {
    out.clear();
    std::vector<SeriesRecord> all;
    if (!patientDB_.GetAllSeries(PatientsPath(), all)) return false;
    std::vector<InstanceRecord> rows;
    for (const std::string& uid : seriesUIDs) {
      auto found = std::find_if(all.begin(), all.end(), [&](const SeriesRecord& s) { return s.seriesUID == uid; });
      std::string path;
      if (found == all.end() || !StudyDBPath(found->studyUID, path)) continue;
      if (studyDB_.GetSeriesInstances(path, found->id.c_str(), rows))
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return true;
  });
}

bool Kelvast::GetReferencedSOPs(std::vector<SODcmReferencedSOP>& out) {
  return Guarded(false, [&] {
    out.clear();
    std::vector<StudyRecord> studies;
    if (!patientDB_.GetStudies(PatientsPath(), studies, nullptr, false)) return false;
    std::vector<SODcmReferencedSOP> rows;
    for (const StudyRecord& study : studies) {
      std::string path;
      if (!StudyDBPath(study.studyUID, path)) continue;
      studyDB_.GetReferencedSOPs(path, rows, nullptr);
      out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return true;
  });
}

bool Kelvast::CheckCommitment(const std::vector<SODcmReferencedSOP>& requested, SODcmCommitResult& result) {
  return Guarded(false, [&] {
    // The instances asked for that may be the store's (no other UID names a stored file).
    std::unordered_set<std::string> sought;
    for (const SODcmReferencedSOP& sop : requested) {
      const std::string uid = StoreLayout::TrimUID(sop.sopInstanceUID);
      if (StoreLayout::IsSafeUID(uid)) sought.insert(uid);
    }
    // Looked up in the studies the index names for them; while it is not whole, study by study,
    // newest first (a node mostly asks about what it has just sent), until every one was found.
    std::map<std::string, std::vector<std::string>> indexed;
    std::vector<std::string> studies;
    const bool byIndex =
        !sought.empty() && instanceIndex_.Find(IndexPath(), {sought.begin(), sought.end()}, indexed);
    for (const auto& [studyUID, uids] : indexed) studies.push_back(studyUID);
    if (!byIndex && !sought.empty() && !patientDB_.GetStudyUIDs(PatientsPath(), studies)) return false;
    // The SOP Classes each instance found is stored with, of rows whose file is really here: a
    // peer deletes its copy of what we commit to.
    std::map<std::string, std::set<std::string>> held;
    std::vector<InstanceRecord> rows;
    for (const std::string& studyUID : studies) {
      std::string path;
      if (sought.empty()) break;
      // A study whose database cannot be read commits none of its instances, and the others go on.
      const std::vector<std::string> uids =
          byIndex ? indexed[studyUID] : std::vector<std::string>(sought.begin(), sought.end());
      if (!StudyDBPath(studyUID, path) ||
          !Guarded(false, [&] { return studyDB_.FindInstances(path, uids, rows); }))
        continue;
      for (const InstanceRecord& row : rows) {
        std::error_code ec;
        if (!fs::is_regular_file(row.storePath, ec)) continue;
        held[row.sopInstanceUID].insert(StoreLayout::TrimUID(row.sopClassUID));
        sought.erase(row.sopInstanceUID);
      }
    }
    // An instance asked for under another SOP Class than it was stored with is not committed.
    for (const SODcmReferencedSOP& sop : requested) {
      const auto found = held.find(StoreLayout::TrimUID(sop.sopInstanceUID));
      if (found != held.end() && found->second.count(StoreLayout::TrimUID(sop.sopClassUID))) {
        result.success.push_back(sop);
        continue;
      }
      SODcmReferencedSOP failed = sop;
      failed.failureReason = found != held.end() ? SODcmReferencedSOP::kClassInstanceConflict
                                                 : SODcmReferencedSOP::kNoSuchObjectInstance;
      result.failed.push_back(std::move(failed));
    }
    return true;
  });
}

void Kelvast::RemoveFolder(const std::string& folder) {
  if (!StoreLayout::IsDeletableInStore(folder_, folder)) return;
  // Together with the rename: a folder made again later has its entries flushed again.
  std::lock_guard<std::mutex> hold(foldersLock_);
  readyFolders_.clear();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  // Renamed away before returning, so a re-import of the same study meanwhile is never hit.
  fs::path trash = fs::path(StoreLayout::Join(folder_, kTrashFolder));
  StoreLayout::CreatePrivateFolders(trash.string());
  fs::path target = trash / StoreLayout::UniqueName();
  fs::rename(folder, target, ec);
  if (ec) {
    RemoveAllQuietly(folder);
    return;
  }
  RemoveDetached(target);
}

void Kelvast::RemovePartialSaves() {
  // The walk takes a while in a large store; nothing waits for it but the store's end, which
  // stops it. Files saved from now on are younger than the sweep looks at.
  std::lock_guard<std::mutex> hold(sweepLock_);
  try {
    sweepThread_ = std::thread([this] {
      FillIndex();
      RemoveStalePartialSaves(fs::path(folder_), sweepStop_);
      StoreSweep::RemoveUnnamedFiles(folder_, kUnnamedMinAge, sweepStop_);
      // Done: nobody need wait for it, and a process that ends without closing the store has
      // no thread of it left to join. The store is not touched after this.
      std::lock_guard<std::mutex> done(sweepLock_);
      if (sweepThread_.joinable()) sweepThread_.detach();
    });
  } catch (const std::system_error&) {
  }
}

void Kelvast::FillIndex() {
  // Every study database there is: a study's rows are written ahead of its listing.
  std::vector<std::string> studies;
  std::error_code ec;
  for (fs::directory_iterator it(StoreLayout::Join(folder_, "DB"), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (StoreLayout::IsSafeUID(name)) studies.push_back(name);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return;
  std::vector<SODcmReferencedSOP> sops;
  instanceIndex_.Fill(
      IndexPath(), studies,
      [&](const std::string& studyUID, std::vector<std::string>& uids) {
        std::string path;
        uids.clear();
        if (!StudyDBPath(studyUID, path) ||
            !Guarded(false, [&] { return studyDB_.GetReferencedSOPs(path, sops, nullptr); }))
          return false;
        for (SODcmReferencedSOP& sop : sops) uids.push_back(std::move(sop.sopInstanceUID));
        return true;
      },
      sweepStop_);
}

void Kelvast::PurgeTrash() {
  std::error_code ec;
  fs::path trash = fs::path(StoreLayout::Join(folder_, kTrashFolder));
  if (!fs::is_directory(fs::symlink_status(trash, ec))) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(trash, ec)) RemoveDetached(entry.path());
}

void Kelvast::RemoveEmptyFolder(const std::string& folder) {
  if (!StoreLayout::IsDeletableInStore(folder_, folder)) return;
  std::lock_guard<std::mutex> hold(foldersLock_);
  readyFolders_.clear();
  std::error_code ec;
  fs::remove(folder, ec);  // fails, harmlessly, for a folder that is not empty
}

bool Kelvast::DeleteStudy(const char* studyId) {
  return Guarded(false, [&] {
    PatientRecord study;
    if (!studyId || !patientDB_.GetPatient(PatientsPath(), studyId, study)) return false;
    if (!patientDB_.DeletePatient(PatientsPath(), studyId)) return false;
    // Only this patient's series: a Study UID shared with another patient keeps that patient's
    // series folders and rows.
    bool ok = true;
    for (const SeriesRecord& series : study.series) {
      std::string path;
      bool rowsGone = StudyDBPath(series.studyUID, path) &&
                      Guarded(false, [&] { return studyDB_.DeleteSeries(path, series.id.c_str()); });
      if (rowsGone) {
        RemoveFolder(series.storePath);
      } else {
        ok = false;
      }
    }
    // The study's database and folder go with its last series: another patient's series under
    // the same Study UID, or one being imported, keep them.
    std::string path;
    if (ok && StudyDBPath(study.studyUID, path) && Guarded(false, [&] { return studyDB_.DeleteIfEmpty(path); })) {
      instanceIndex_.RemoveStudy(IndexPath(), study.studyUID);
      RemoveEmptyFolder(StoreLayout::Join(folder_, StoreLayout::GetStudyPath(study)));
    }
    NotifyStudyRemoved(studyId);
    return ok;
  });
}

bool Kelvast::DeleteSeries(const char* seriesId) {
  return Guarded(false, [&] {
    SeriesRecord series;
    if (!seriesId || !patientDB_.GetSeries(PatientsPath(), seriesId, series)) return false;
    patientDB_.DeleteSeries(PatientsPath(), seriesId);
    std::string path;
    if (!StudyDBPath(series.studyUID, path) || !studyDB_.DeleteSeries(path, seriesId)) return false;
    RemoveFolder(series.storePath);
    // A viewer showing the series learns that its files are gone, as it does of a deleted study.
    NotifyStudyChanged(StoreLayout::StudyId(series.patientID, series.studyUID));
    return true;
  });
}

bool Kelvast::ClearStore() {
  return Guarded(false, [&] {
    // Both locks throughout: a writer must never write into files being unlinked.
    std::lock_guard<std::recursive_mutex> holdStudy(studyDB_.Lock());
    std::lock_guard<std::recursive_mutex> holdPatients(patientDB_.Lock());
    studyDB_.CloseLocked();
    std::vector<StudyRecord> studies;
    if (!patientDB_.GetStudies(PatientsPath(), studies, nullptr, false)) return false;
    // Unlisted first, as DeleteStudy does: a crash midway leaves unlisted files, never listed
    // studies whose instances are gone.
    patientDB_.CloseLocked();
    BasicDB::RemoveFiles(PatientsPath());
    for (const StudyRecord& study : studies) {
      std::string path;
      if (StudyDBPath(study.studyUID, path)) BasicDB::RemoveFiles(path);
      RemoveFolder(study.storePath);
    }
    instanceIndex_.Clear(IndexPath());
    return true;
  });
}

bool Kelvast::GetValue(const char* name, std::string& value) {
  if (!name) return false;
  return Guarded(false, [&] { return valueDB_.GetValue(ValuesPath(), name, value); });
}

bool Kelvast::SetValue(const char* name, const char* value) {
  if (!name || !value) return false;
  return Guarded(false, [&] { return valueDB_.SetValue(ValuesPath(), name, value); });
}

bool Kelvast::SetPatientFlag(const char* studyId, const char* column, bool value) {
  bool ok = Guarded(false, [&] { return patientDB_.SetFlag(PatientsPath(), studyId, column, value); });
  if (ok) NotifyStudyChanged(studyId);
  return ok;
}

bool Kelvast::SetPatientState(const char* studyId, const char* column, int value) {
  bool ok = Guarded(false, [&] { return patientDB_.SetState(PatientsPath(), studyId, column, value); });
  if (ok) NotifyStudyChanged(studyId);
  return ok;
}

bool Kelvast::SetPatientText(const char* studyId, const char* column, const char* value) {
  bool ok = Guarded(false, [&] { return patientDB_.SetText(PatientsPath(), studyId, column, value); });
  if (ok) NotifyStudyChanged(studyId);
  return ok;
}

std::string Kelvast::GetPatientSID(const std::string& patientID, const std::string& studyUID) {
  return StoreLayout::StudyId(patientID, studyUID);
}

bool Kelvast::GetStoreFilePath(SODcmFile* file, std::string& path) {
  return Guarded(false, [&] {
    InstanceInfo info;
    if (!GetStorableInfo(file, info)) return false;
    path = InstancePath(info);
    return true;
  });
}

int Kelvast::GetFreeSeriesNumber(const char* studyUID, int first) {
  std::vector<SeriesRecord> series;
  std::string path;
  if (studyUID && StudyDBPath(studyUID, path))
    Guarded(false, [&] { return studyDB_.GetAllSeries(path, series, false); });
  int n = first;
  for (bool moved = true; moved;) {
    moved = false;
    for (const SeriesRecord& s : series) {
      if (!s.seriesNumber.empty() && std::atoi(s.seriesNumber.c_str()) == n) {
        ++n;
        moved = true;
      }
    }
  }
  return n;
}

void Kelvast::AddListener(IKelvastListener* listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> hold(listenerLock_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void Kelvast::RemoveListener(IKelvastListener* listener) {
  std::lock_guard<std::mutex> hold(listenerLock_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

std::vector<IKelvastListener*> Kelvast::Listeners() const {
  std::lock_guard<std::mutex> hold(listenerLock_);
  return listeners_;
}

void Kelvast::NotifyStudyChanged(const std::string& sid) {
  for (IKelvastListener* listener : Listeners()) listener->OnStudyChanged(sid);
}

void Kelvast::NotifyStudyRemoved(const std::string& sid) {
  for (IKelvastListener* listener : Listeners()) listener->OnStudyRemoved(sid);
}

void Kelvast::NotifyStoreChanged() {
  for (IKelvastListener* listener : Listeners()) listener->OnStoreChanged();
}

IKelvast* BuildDB(const char* storeFolder) {
  if (!storeFolder) return nullptr;
  try {
    return new Kelvast(storeFolder);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void ReleaseDB(IKelvast* store) { delete store; }
