#include "BasicDB.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "StoreIO.h"
#include "StoreLayout.h"

bool BasicDB::Open(const std::string& path) {
  if (path.empty()) return false;
  // A file deleted under the open connection (the store's folder removed) is made again, as
  // at the store's first write.
  if (path == path_ && !db_.HasMoved()) return true;
  Close();
  try {
    StoreLayout::PrepareDatabaseFile(path);
    db_.Open(path.c_str());
    if (KeepsLogOnClose()) db_.KeepLogOnClose();
    int stamp = GetUserVersion(db_);
    // WAL lets the lists read while an import writes; NORMAL syncs at checkpoints, which keeps
    // the file consistent after a crash (a lost last commit only leaves files without rows).
    // NORMAL first, so that a new file's change of journal is not flushed at once either.
    db_.Execute("PRAGMA synchronous=NORMAL; PRAGMA journal_mode=WAL;");
    if (stamp != version_) {
      // The schema and its stamp in one transaction: one commit for a new study's file instead
      // of one per statement, and never a schema without its stamp.
      SqlTransaction transaction(db_);
      if (stamp == 0) {
        OnCreate(db_);
      } else {
        OnUpgrade(db_, stamp, version_);
      }
      SetUserVersion(db_, version_);
      transaction.Commit();
    }
  } catch (const CppSQLite3Exception&) {
    db_.Close();
    return false;
  }
  path_ = path;
  return true;
}

bool BasicDB::CreateWhole(const std::string& path, const std::function<void()>& fill) {
  if (path.empty()) return false;
  Close();
  // "<name>.part<pid>_...": the name of a save in the making, which the store's opening removes
  // once its process is gone.
  const std::string made = path + ".part" + StoreLayout::UniqueName();
  bool named = false;
  try {
    StoreLayout::PrepareDatabaseFile(made);
    db_.Open(made.c_str());
    // Nobody else knows the file yet: it is held alone (no shared-memory index beside it), and
    // neither journaled nor flushed while it is built; a build cut short is thrown away whole.
    db_.Execute("PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    {
      SqlTransaction transaction(db_);
      OnCreate(db_);
      SetUserVersion(db_, version_);
      transaction.Commit();
    }
    fill();
    // Opened under its name, it is shared through a write-ahead log like every other.
    db_.Execute("PRAGMA journal_mode=WAL;");
    Close();
    // On disk before the name points at it: one flush for the whole file, where writing it in
    // place took one for the change of journal, one for the log and one for the file itself.
    const int fd = storeio::Open(made.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    named = fd >= 0 && storeio::Fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    named = named && ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
  } catch (const CppSQLite3Exception&) {
    named = false;
  }
  Close();
  if (!named) RemoveFiles(made);
  return named;
}

std::string BasicDB::UIDList(const std::vector<std::string>& uids) {
  std::string list = "[";
  for (const std::string& uid : uids) list += (list.size() > 1 ? ",\"" : "\"") + uid + "\"";
  return list + "]";
}

void BasicDB::Close() {
  statements_.clear();
  db_.Close();
  path_.clear();
}

CppSQLite3Statement& BasicDB::Prepared(const char* sql) {
  std::unique_ptr<CppSQLite3Statement>& statement = statements_[sql];
  if (!statement) statement.reset(new CppSQLite3Statement(db_.Prepare(sql)));
  return *statement;
}

void BasicDB::RemoveFiles(const std::string& path) {
  // Its logs before the file: a log outliving its file (a kill between the two) would be taken
  // for the log of a new file made under the same name.
  for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
    std::error_code ec;
    std::filesystem::remove(path + suffix, ec);
  }
}

int BasicDB::GetUserVersion(CppSQLite3DB& db) {
  CppSQLite3Query q = db.Query("PRAGMA user_version");
  return q.Eof() ? 0 : q.FieldInt(0, 0);
}

void BasicDB::SetUserVersion(CppSQLite3DB& db, int version) {
  SqlText sql;
  db.Execute(sql.Format("PRAGMA user_version = %d", version));
}

void BasicDB::CompletePath(StudyRecord& r) const {
  if (r.storePath.empty()) r.storePath = StoreLayout::Join(storeFolder_, StoreLayout::GetStudyPath(r));
}

void BasicDB::CompletePath(PatientRecord& r) const {
  if (r.storePath.empty()) r.storePath = StoreLayout::Join(storeFolder_, StoreLayout::GetStudyPath(r));
}

void BasicDB::CompletePath(SeriesRecord& r) const {
  if (r.storePath.empty()) r.storePath = StoreLayout::Join(storeFolder_, StoreLayout::GetSeriesPath(r));
}

void BasicDB::CompletePath(InstanceRecord& r) const {
  if (r.storePath.empty()) r.storePath = StoreLayout::Join(storeFolder_, StoreLayout::GetInstancePath(r));
}

std::string BasicDB::StudyInsert(const char* table) {
  return std::string("INSERT OR IGNORE INTO ") + table +
         " (id, studyUID, studyID, accessionNumber, studyDate, studyTime, studyDescription, patientName, patientID, "
         "patientBirthDate, patientSex, patientAge, storePath) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
}

std::string BasicDB::SeriesInsert(const char* table) {
  return std::string("INSERT OR IGNORE INTO ") + table +
         " (id, patientID, studyUID, seriesUID, seriesNumber, seriesDate, modality, imageType, bodyPartExamined, "
         "institutionName, sliceThickness, seriesDescription, storePath) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
         "?);";
}

void BasicDB::InsertStudy(CppSQLite3Statement& insert, const InstanceInfo& i, const std::string& id,
                          const std::string& storePath) {
  insert.Execute({&id, &i.studyUID, &i.studyID, &i.accessionNumber, &i.studyDate, &i.studyTime, &i.studyDescription,
                  &i.patientName, &i.patientID, &i.patientBirthDate, &i.patientSex, &i.patientAge, &storePath});
}

void BasicDB::InsertSeries(CppSQLite3Statement& insert, const InstanceInfo& i) {
  insert.Execute({&i.seriesKey, &i.patientID, &i.studyUID, &i.seriesUID, &i.seriesNumber, &i.seriesDate, &i.modality,
                  &i.imageType, &i.bodyPartExamined, &i.institutionName, &i.sliceThickness, &i.seriesDescription,
                  &i.seriesPath});
}

std::string BasicDB::StudyTextsUpdate(const char* table) {
  return std::string("UPDATE ") + table +
         " SET patientName = ?, studyDescription = ? WHERE studyUID = ? AND patientID = ?;";
}

std::string BasicDB::SeriesTextsUpdate(const char* table) {
  return std::string("UPDATE ") + table +
         " SET seriesDescription = ?, bodyPartExamined = ?, institutionName = ? WHERE studyUID = ? AND seriesUID = ?;";
}

int BasicDB::UpdateStudyTexts(CppSQLite3Statement& update, const InstanceInfo& i) {
  return update.Execute({&i.patientName, &i.studyDescription, &i.studyUID, &i.patientID});
}

int BasicDB::UpdateSeriesTexts(CppSQLite3Statement& update, const InstanceInfo& i) {
  return update.Execute({&i.seriesDescription, &i.bodyPartExamined, &i.institutionName, &i.studyUID, &i.seriesUID});
}

void BasicDB::GroupBySeries(std::span<const InstanceInfo> instances,
                            std::map<std::string, std::vector<const InstanceInfo*>>& groups) {
  groups.clear();
  for (const InstanceInfo& info : instances) groups[info.sidSeriesKey].push_back(&info);
}
