#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "IKelvast.h"
#include "InstanceIndex.h"
#include "KelvastExport.h"
#include "PatientDB.h"
#include "QueueJournal.h"
#include "SOError.h"
#include "StudyDB.h"
#include "ValueDB.h"

// One study store on a folder. Files are written into the folder tree at once; their index rows
// go into the study databases first and the patients database last, each in one transaction, so
// a listed study always has its instances and a crash leaves at most files without rows.
// A queued file is in the store's journal before QueueFile answers, and the store opened after a
// crash commits what the journal holds, so a file once queued gets its rows.
class KELVAST_EXPORT Kelvast : public IKelvast {
 public:
  explicit Kelvast(const std::string& folder);
  // Pending records are written (silently) so no queued file is left unindexed.
  ~Kelvast() override;

  bool AddPatientRecord(const PatientRecord& study) override;
  bool StoreFile(SODcmFile* file, InstanceRecord* record) override;
  bool QueueFile(SODcmFile* file) override;
  bool QueueFilePath(const char* path) override;
  bool CommitQueue() override;
  void SetSaveMode(int mode) override;
  bool GetPatientRecords(std::vector<PatientRecord>& out, const char* like, bool withInstances) override;
  bool GetStudyRecords(std::vector<StudyRecord>& out, const char* like, bool withInstances) override;
  bool GetAllSeriesRecords(std::vector<SeriesRecord>& out, bool withInstances) override;
  bool GetReferencedSOPs(std::vector<SODcmReferencedSOP>& out) override;
  bool GetAllInstanceRecords(std::vector<InstanceRecord>& out) override;
  bool CheckCommitment(const std::vector<SODcmReferencedSOP>& requested, SODcmCommitResult& result) override;
  bool GetStudyInstanceRecords(const std::vector<std::string>& studyUIDs, std::vector<InstanceRecord>& out) override;
  bool GetSeriesInstanceRecords(const std::vector<std::string>& seriesUIDs, std::vector<InstanceRecord>& out) override;
  bool GetSeriesRecords(const char* studyId, std::vector<SeriesRecord>& out, bool withInstances) override;
  bool GetPatientRecord(const char* studyId, PatientRecord& out, bool withInstances) override;
  bool GetSeriesPatientRecord(const char* seriesId, PatientRecord& out) override;
  bool GetSeriesRecord(const char* seriesId, SeriesRecord& out) override;
  bool GetSeriesRecordByUID(const char* seriesUID, SeriesRecord& out) override;
  bool DeleteStudy(const char* studyId) override;
  bool DeleteSeries(const char* seriesId) override;
  bool GetStudyCount(int* count) override;
  void AddListener(IKelvastListener* listener) override;
  void RemoveListener(IKelvastListener* listener) override;
  std::string GetPatientSID(const std::string& patientID, const std::string& studyUID) override;
  bool GetValue(const char* name, std::string& value) override;
  bool SetValue(const char* name, const char* value) override;
  bool SetPatientFlag(const char* studyId, const char* column, bool value) override;
  bool SetPatientState(const char* studyId, const char* column, int value) override;
  bool SetPatientText(const char* studyId, const char* column, const char* value) override;
  bool GetStoreFilePath(SODcmFile* file, std::string& path) override;
  int GetFreeSeriesNumber(const char* studyUID, int first) override;
  bool ClearStore() override;

  const std::string& Folder() const { return folder_; }

  // A kStore* code and a text naming the file or the step and the system's reason. Each failure
  // is written to the log once, as it is kept.
  SOError GetError() const override;
  // The file cannot be stored (no usable UIDs, unreadable); a save, the journal or a flush
  // failed; index rows were not written (their files stay queued).
  static constexpr const char* kStoreUnfit = "unfit";
  static constexpr const char* kStoreIO = "io";
  static constexpr const char* kStoreIndex = "index";

  // What ReindexTexts did: series looked at, series rewritten, series none of whose files could
  // be read (their rows are left as they were).
  struct ReindexResult {
    int series = 0;
    int rewritten = 0;
    int unreadable = 0;
  };
  // Reads the free texts (patient name, study and series descriptions, body part, institution)
  // again from one stored file of each series, through the file's character set, and rewrites
  // them in every table that holds them. Corrects stores indexed when texts were taken as UTF-8
  // whatever their character set. False when the store's databases cannot be read or written.
  bool ReindexTexts(ReindexResult& result, const std::function<void(int done, int total)>& progress = {});

 private:
  // A record waiting for its commit; saved: its file is the store's own copy, written but perhaps
  // not yet on disk. Once a series' study rows are written ahead only its first record stays
  // queued (WriteAhead).
  struct Queued {
    InstanceInfo info;
    bool saved = false;
    bool inStudy = false;  // its file is on disk and its study database's rows are written
  };

  std::string PatientsPath() const;
  std::string ValuesPath() const;
  std::string IndexPath() const;
  // False for a Study UID that cannot name a file.
  bool StudyDBPath(const std::string& studyUID, std::string& path) const;
  // The file's record when its UIDs may name files and folders of the store.
  bool GetStorableInfo(SODcmFile* file, InstanceInfo& info) const;
  // A file saved by StoreFile, on disk, waiting for its rows.
  struct StoredFile {
    InstanceInfo info;
    bool done = false;  // guarded by storedLock_
    bool ok = false;
  };
  // Writes the rows of a stored file together with those of the files other threads store
  // meanwhile; true when its rows are in.
  bool CommitStored(StoredFile& stored);
  // Makes a series folder exist; durable: with its entry, and its study folder's, on disk too,
  // once per folder while it stays, so a file stored at once need only flush the series folder.
  bool PrepareSeriesFolder(const std::string& folder, bool durable);
  // Saves the file into the store: on disk when this returns if durable, else written to the
  // system only (a replaced file is still on disk before its rename).
  // size, when given, gets the saved file's size.
  bool SaveDcmFile(const InstanceInfo& info, SODcmFile* file, bool durable, uint64_t* size = nullptr);
  // The record of a file registered where it lies; false when it cannot be.
  bool GetInPlaceInfo(const char* path, InstanceInfo& info) const;
  // The journal line of a record, and the record again from a line.
  static std::string JournalEntry(const InstanceInfo& info);
  // kTaken: queued holds the line's record; kNone: the line has none to give (its file is gone
  // or holds no instance of that path); kUnread: its file could not be read now.
  enum class Entry { kTaken, kNone, kUnread };
  Entry FromJournalEntry(const std::string& line, Queued& queued) const;
  // The error that keeps path from being opened, and with whole from being read to its end;
  // 0 when none does.
  static int ReadError(const std::string& path, bool whole);
  // Journals and queues a record; false when the journal cannot take it.
  // size: the bytes of its saved file, if known.
  bool Enqueue(Queued queued, uint64_t size = 0);
  // Queues what journals of stores that ended without their commit hold, and commits it. A
  // journal stays, for the next opening, while it or a file it names could not be read, or an
  // entry could not be queued again.
  void ReplayJournals();
  // Every file of the store's filesystem on disk, in one flush; false when the system reports
  // a write error since the last one.
  bool SyncSaved();
  // Has the files saved since the last write-out written to disk, on the thread ahead, while
  // the receiver goes on (see savedToWriteOut_).
  void StartWriteOut();
  // The store's folder, opened on first use; -1 when it cannot be. Called under foldersLock_.
  int StoreFolderFd();
  // Writes the rows of list; what could not be written goes to failed, the study ids written
  // (in order of first appearance) to written.
  // inStudy: records whose study rows are written already, listed with the others.
  void WriteRows(std::vector<InstanceInfo> list, std::vector<InstanceInfo>& failed, std::vector<std::string>& written,
                 std::vector<InstanceInfo> inStudy = {});
  // The study databases' part of WriteRows: what was written goes to listed, the rest to failed.
  void WriteStudyRows(std::vector<InstanceInfo> list, std::vector<InstanceInfo>& listed,
                      std::vector<InstanceInfo>& failed);
  // While an association brings many files, their files are flushed and their study rows
  // written ahead of the commit, every kAheadBatch files or kAheadBytes of them, whichever comes
  // first, on a thread of the store's own; the
  // patients database still lists a study only at the commit. Rows are kept once, so a commit
  // that overtakes the thread only writes some rows twice over.
  // batch: a batch to write ahead; otherwise only files to start writing (StartWriteOut).
  void WakeAhead(bool batch);
  // Waits until the thread ahead has written one more batch (or cannot), so a receiver faster
  // than the disk keeps at most kMostUnwritten records waiting in memory.
  void WaitAhead();
  void RunAhead();
  bool WriteAhead();
  // The saved files made durable, the records' rows, then failed records back to the front of
  // the queue, the notifications, and the journal of the list gone once nothing of it waits
  // there. When the files could not be made durable no row is written and the journal is left
  // for the next opening of the store, which takes only the files that still load.
  bool WriteInstances(std::vector<Queued> list, QueueJournal::Segment journal = {});
  // The saved files of list made durable, then the rows of all; false, with no row written, when
  // the files could not be made durable.
  bool WriteQueued(std::vector<Queued> list, std::vector<InstanceInfo>& failed, std::vector<std::string>& written);
  // Back to the front of the queue, journaled again; false when the journal did not take them all.
  bool Requeue(std::vector<InstanceInfo>& failed);
  // The whole queue and its journal, for one commit.
  std::vector<Queued> TakePending(QueueJournal::Segment& journal);
  void AttachInstances(std::vector<SeriesRecord>& series, const std::string& studyUID);
  // Moves a folder of the store into the trash and deletes it there in the background; paths
  // outside the store (files registered in place) are left alone.
  void RemoveFolder(const std::string& folder);
  // Removes a folder of the store only when it is empty.
  void RemoveEmptyFolder(const std::string& folder);
  void PurgeTrash();
  // Fills the instance index on sweepThread_ when it is not whole, then removes the temporary
  // files of saves that a kill cut short, and the store's files that no row or journal names
  // (StoreSweep).
  void RemovePartialSaves();
  // Fills the instance index from every study database unless it is whole (InstanceIndex).
  void FillIndex();

  // Keeps and logs a failure: text, and the system's words for error when not 0. False.
  bool Fail(const char* code, const std::string& text, int error = 0);
  std::string InstancePath(const InstanceInfo& info) const;

  std::vector<IKelvastListener*> Listeners() const;
  void NotifyStudyChanged(const std::string& sid);
  void NotifyStudyRemoved(const std::string& sid);
  void NotifyStoreChanged();

  const std::string folder_;
  mutable std::mutex errorLock_;  // guards lastError_
  SOError lastError_;
  StudyDB studyDB_;
  PatientDB patientDB_;
  ValueDB valueDB_;
  InstanceIndex instanceIndex_;
  std::atomic<int> saveMode_{0};
  std::mutex foldersLock_;  // guards readyFolders_ and storeFd_
  // Series folders made, each with whether its entries are on disk.
  std::unordered_map<std::string, bool> readyFolders_;
  // The store's folder, open from the first save on, so a flush through it reports every write
  // error of its filesystem since.
  int storeFd_ = -1;

  std::mutex storedLock_;  // guards stored_, storedLeader_ and the StoredFile flags
  std::condition_variable storedDone_;
  std::vector<StoredFile*> stored_;
  bool storedLeader_ = false;

  // guards pending_, journal_, pendingGeneration_, savedSinceAhead_, bytesSinceAhead_,
  // unwritten_, savedToWriteOut_ and bytesToWriteOut_
  std::mutex pendingLock_;
  std::vector<Queued> pending_;
  QueueJournal journal_;
  uint64_t pendingGeneration_ = 0;  // moves on whenever pending_ is taken or reordered
  size_t savedSinceAhead_ = 0;
  uint64_t bytesSinceAhead_ = 0;
  // Each flush ahead holds up the receiver a little (the filesystem's blocks it writes out are
  // held meanwhile), so a few large batches cost it less than many small ones; the bytes bound
  // keeps what a commit still has to flush small when the objects are large.
  static constexpr size_t kAheadBatch = 500;
  static constexpr uint64_t kAheadBytes = uint64_t(64) << 20;
  // Saved records in pending_ whose study rows are not written yet.
  size_t unwritten_ = 0;
  static constexpr size_t kMostUnwritten = 4 * kAheadBatch;
  // Between batches the store's filesystem is flushed every kWriteOutBatch files or
  // kWriteOutBytes of them, on the thread ahead and without holding up the receiver: the flushes
  // of a batch and of the commit at the end of an association then find little left to write,
  // and the association's last answer is not held up by the data of hundreds of files.
  size_t savedToWriteOut_ = 0;  // saved files not written out yet
  uint64_t bytesToWriteOut_ = 0;
  int writeOutFd_ = -1;  // the store's folder, for those flushes alone; used by the thread ahead
  static constexpr size_t kWriteOutBatch = 64;
  static constexpr uint64_t kWriteOutBytes = uint64_t(8) << 20;

  // guards aheadWanted_, writeOutWanted_, aheadStop_, aheadBusy_, aheadDone_ and the start of
  // aheadThread_
  std::mutex aheadLock_;
  std::condition_variable aheadWake_;
  bool aheadWanted_ = false;
  bool writeOutWanted_ = false;
  bool aheadStop_ = false;
  bool aheadBusy_ = false;  // a batch is being written
  uint64_t aheadDone_ = 0;  // batches written so far
  std::condition_variable aheadIdle_;
  std::thread aheadThread_;

  mutable std::mutex listenerLock_;  // guards listeners_; never held while a listener runs
  std::vector<IKelvastListener*> listeners_;

  // The sweep started by the constructor, stopped and joined by the destructor unless it ended
  // (and let go of its thread) before, so no thread of the store outlives it.
  std::atomic<bool> sweepStop_{false};
  std::mutex sweepLock_;  // guards sweepThread_
  std::thread sweepThread_;
};
