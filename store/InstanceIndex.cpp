#include "InstanceIndex.h"

#include <filesystem>

#include "SOLog.h"

namespace {

// Its one row, when there is one, says the index is whole.
constexpr const char* kWholeRow = "SELECT 1 FROM instance_index_whole";
constexpr const char* kMarkWhole =
    "INSERT INTO instance_index_whole SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM instance_index_whole);";

std::function<void()>& FillStep() {
  static std::function<void()> step;
  return step;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;
}

}  // namespace

void InstanceIndex::OnCreate(CppSQLite3DB& db) {
  db.Execute(
      "CREATE TABLE IF NOT EXISTS instance_study (sopInstanceUID TEXT NOT NULL, studyUID TEXT NOT NULL, "
      "PRIMARY KEY (sopInstanceUID, studyUID)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS instance_index_whole (at INTEGER);");
}

void InstanceIndex::Broken(const char* what) {
  ++failures_;
  if (whole_ || failures_ == 1)
    SOLog::Warning("Kelvast: the instance index could not %s; it is filled again at the next opening", what);
  whole_ = false;
  try {
    if (!OpenPath().empty()) db_.Execute("DELETE FROM instance_index_whole;");
  } catch (const CppSQLite3Exception&) {
  }
}

void InstanceIndex::Add(const std::string& path, std::span<const InstanceInfo> list) {
  if (list.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  try {
    if (!Open(path)) return Broken("be opened");
    CppSQLite3Statement& insert = Prepared("INSERT OR IGNORE INTO instance_study VALUES (?, ?);");
    SqlTransaction transaction(db_);
    for (const InstanceInfo& info : list) insert.Execute({&info.sopInstanceUID, &info.studyUID});
    // A store whose index was whole with no file made it now. Kept compiled: every commit runs it.
    if (whole_) Prepared(kMarkWhole).Execute({});
    transaction.Commit();
  } catch (const CppSQLite3Exception&) {
    Broken("take new rows");
  }
}

void InstanceIndex::RemoveStudy(const std::string& path, const std::string& studyUID) {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    SqlText sql;
    if (Open(path))
      db_.Execute(sql.Format("DELETE FROM instance_study WHERE studyUID = %Q;", studyUID.c_str()));
  } catch (const CppSQLite3Exception&) {
    // Rows of a study that is gone only send a lookup to a database that is not there.
  }
}

void InstanceIndex::Clear(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    whole_ = true;
    if (!Exists(path)) return;
    if (!Open(path)) return Broken("be opened");
    SqlTransaction transaction(db_);
    db_.Execute("DELETE FROM instance_study;");
    db_.Execute(kMarkWhole);
    transaction.Commit();
  } catch (const CppSQLite3Exception&) {
    Broken("be emptied");
  }
}

void InstanceIndex::Fill(const std::string& path, const std::vector<std::string>& studies,
                         const std::function<bool(const std::string&, std::vector<std::string>&)>& readUIDs,
                         const std::atomic<bool>& stop) {
  uint64_t failures = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A store with no study has nothing to index; its first rows make the file.
    if (studies.empty() && !Exists(path)) {
      whole_ = true;
      return;
    }
    try {
      if (!Open(path)) return Broken("be opened");
      whole_ = !db_.Query(kWholeRow).Eof();
    } catch (const CppSQLite3Exception&) {
      return Broken("be read");
    }
    if (whole_) return;
    failures = failures_;
  }
  // Stores go on meanwhile: each writes its rows here before its study's, so a study read here
  // before a store's rows reached it has those rows from the store itself.
  std::vector<std::string> uids;
  for (const std::string& studyUID : studies) {
    if (stop) return;
    // Its instances cannot be committed either way: a lookup study by study passes it too.
    if (!readUIDs(studyUID, uids)) {
      SOLog::Warning("Kelvast: the instance index leaves out study %s: its database cannot be read",
                     studyUID.c_str());
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      try {
        if (!Open(path)) return Broken("be opened");
        CppSQLite3Statement& insert = Prepared("INSERT OR IGNORE INTO instance_study VALUES (?, ?);");
        SqlTransaction transaction(db_);
        for (const std::string& uid : uids) insert.Execute({&uid, &studyUID});
        transaction.Commit();
      } catch (const CppSQLite3Exception&) {
        return Broken("take the rows of a study");
      }
    }
    if (FillStep()) FillStep()();
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (failures_ != failures) return;
  try {
    if (!Open(path)) return;
    db_.Execute(kMarkWhole);
    whole_ = true;
  } catch (const CppSQLite3Exception&) {
  }
}

void InstanceIndex::SetFillStep(std::function<void()> step) {
  FillStep() = std::move(step);
}

bool InstanceIndex::Find(const std::string& path, const std::vector<std::string>& uids,
                         std::map<std::string, std::vector<std::string>>& studies) {
  studies.clear();
  std::lock_guard<std::mutex> hold(lock_);
  if (!whole_) return false;
  try {
    if (!Open(path)) return false;
    SqlText sql;
    CppSQLite3Query q =
        db_.Query(sql.Format("SELECT sopInstanceUID, studyUID FROM instance_study WHERE sopInstanceUID IN "
                             "(SELECT value FROM json_each(%Q))",
                             UIDList(uids).c_str()));
    for (; !q.Eof(); q.NextRow()) {
      const char* uid = q.FieldText(0);
      const char* study = q.FieldText(1);
      if (uid && study) studies[study].push_back(uid);
    }
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}
