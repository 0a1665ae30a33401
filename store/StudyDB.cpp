/*
 * Keeps one SQLite database per study, with tables of study, series and instance rows, and runs
 * the writes and reads against it. Writes hold lock_ and go through the member connection db_,
 * which Open points at the path given, so consecutive calls on different studies move it from file
 * to file. Reads open a connection of their own for the call and return early when the file is not
 * there. Inserts group the rows by series and write each group's study and series rows before its
 * instances. Every instance list that comes back ordered uses kInstanceOrder.
 */
#include "StudyDB.h"

#include <filesystem>

#include "SOCommitSCU.h"

namespace {

// The error_code overload never throws: a missing path, an unreadable one or a directory all count
// as not existing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// OnCreate walks this array until the nullptr at its end; createdTime is filled by SQLite's column
// default when a row is inserted.
const char* const StudyDB::kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS dcm_study (id TEXT PRIMARY KEY NOT NULL,studyUID TEXT,studyID TEXT ,"
    "accessionNumber TEXT,studyDate TEXT,studyTime TEXT,studyDescription TEXT,patientName TEXT,"
    "patientID TEXT,patientBirthDate TEXT,patientSex TEXT,patientAge TEXT,storePath TEXT,"
    "createdTime TEXT DEFAULT (datetime('now','localtime')));",
    "CREATE TABLE IF NOT EXISTS dcm_series(id TEXT PRIMARY KEY NOT NULL,patientID TEXT,"
    "studyUID TEXT NOT NULL,seriesUID TEXT,seriesNumber TEXT,seriesDate TEXT,modality TEXT,"
    "imageType TEXT,bodyPartExamined TEXT,institutionName TEXT,sliceThickness TEXT,"
    "seriesDescription TEXT,storePath TEXT,createdTime TEXT DEFAULT (datetime('now','localtime')));",
    "CREATE TABLE IF NOT EXISTS dcm_instance(id TEXT PRIMARY KEY NOT NULL,series_id TEXT NOT NULL,"
    "patientID TEXT NOT NULL,studyUID TEXT NOT NULL,seriesUID TEXT NOT NULL,sopClassUID TEXT,"
    "sopInstanceUID TEXT,instanceNumber TEXT,storePath TEXT,createdTime TEXT DEFAULT (datetime('now',"
    "'localtime')));",
    nullptr};

namespace {

// Statement texts stay put while their statements are cached by address.
const std::string kInsertStudy = BasicDB::StudyInsert("dcm_study");
const std::string kInsertSeries = BasicDB::SeriesInsert("dcm_series");
// Instance Number is kept as the text the file carries; series order is its integer value. Text that is
// not an integer (empty, letters, a fraction) comes after every number; equal keys keep arrival order.
#define INSTANCE_NUMBER "trim(coalesce(instanceNumber, ''))"
// A value counts as an integer when its first character is a digit, '+' or '-', the rest are all
// digits, and it is not a lone sign. Examples: "+3" gives 3, "007" gives 7, "12.5" fails because
// "2.5" holds '.', and "" or "abc" give NULL.
#define INSTANCE_VALUE                                                                            \
  "CASE WHEN " INSTANCE_NUMBER " GLOB '[0-9+-]*' AND substr(" INSTANCE_NUMBER                     \
  ", 2) NOT GLOB '*[^0-9]*' AND " INSTANCE_NUMBER " NOT IN ('+', '-') THEN CAST(" INSTANCE_NUMBER \
  " AS INTEGER) END"
// "IS NULL" sorts to 0 for integers and 1 otherwise, so numbers come first, ascending, and rowid
// breaks ties. Example: -2, 2, 2, +3, 007, 10, then abc, "", 12.5 and x in the order their rows
// were inserted.
constexpr const char* kInstanceOrder = " ORDER BY " INSTANCE_VALUE " IS NULL, " INSTANCE_VALUE ", rowid";
#undef INSTANCE_VALUE
#undef INSTANCE_NUMBER
// AttachInstances uses this to read every series' instances in one ordered pass.
const std::string kAllInstancesInOrder = std::string("SELECT * FROM dcm_instance") + kInstanceOrder;

// An instance whose id is already present keeps its existing row, so storing the same file again
// adds no duplicate.
constexpr const char* kInsertInstance =
    "INSERT OR IGNORE INTO dcm_instance (id, series_id, patientID, studyUID, seriesUID, sopClassUID, "
    "sopInstanceUID, instanceNumber, storePath) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";

}  // namespace

// The series_id index serves the per-series instance queries and DeleteSeries' delete.
void StudyDB::OnCreate(CppSQLite3DB& db) {
  for (const char* const* sql = kCreateStatements; *sql; ++sql) db.Execute(*sql);
  db.Execute("CREATE INDEX IF NOT EXISTS dcm_instance_series ON dcm_instance(series_id);");
}

// The prepared statements are fetched once per call. Each series group writes its study row again,
// so a study with three series passes through InsertStudy three times, all inside one transaction.
void StudyDB::InsertRows(std::span<const InstanceInfo> list) {
  std::map<std::string, std::vector<const InstanceInfo*>> groups;
  GroupBySeries(list, groups);
  SqlTransaction transaction(db_);
  CppSQLite3Statement& study = Prepared(kInsertStudy.c_str());
  CppSQLite3Statement& series = Prepared(kInsertSeries.c_str());
  CppSQLite3Statement& instance = Prepared(kInsertInstance);
  for (const auto& [key, group] : groups) {
    // The study and series columns are taken from the group's first instance only.
    const InstanceInfo& i = *group.front();
    InsertStudy(study, i, i.studyUID, i.studyPath);
    InsertSeries(series, i);
    for (const InstanceInfo* f : group)
      instance.Execute({&f->instanceKey, &f->seriesKey, &f->patientID, &f->studyUID, &f->seriesUID,
                        &f->sopClassUID, &f->sopInstanceUID, &f->instanceNumber, &f->filePath});
  }
  transaction.Commit();
}

bool StudyDB::AddInstances(const std::string& path, std::span<const InstanceInfo> list) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A new study's file is made with its first rows in one step.
  if (path != OpenPath() && !FileExists(path) && CreateWhole(path, [&] { InsertRows(list); })) return true;
  if (!Open(path)) return false;
  InsertRows(list);
  return true;
}

bool StudyDB::UpdateTexts(const std::string& path, const InstanceInfo& info) {
  // Built once on the first call and kept at a stable address, since Prepared caches statements by
  // that address.
  static const std::string study = StudyTextsUpdate("dcm_study");
  static const std::string series = SeriesTextsUpdate("dcm_series");
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!Open(path)) return false;
  SqlTransaction transaction(db_);
  UpdateStudyTexts(Prepared(study.c_str()), info);
  UpdateSeriesTexts(Prepared(series.c_str()), info);
  transaction.Commit();
  return true;
}

bool StudyDB::DeleteSeries(const std::string& path, const char* seriesId) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!Open(path)) return false;
  SqlText sql;
  SqlTransaction transaction(db_);
  // The series row and its instance rows go together in one transaction, so neither is left behind
  // without the other.
  db_.Execute(sql.Format("DELETE FROM dcm_series WHERE id = %Q;", seriesId));
  db_.Execute(sql.Format("DELETE FROM dcm_instance WHERE series_id = %Q;", seriesId));
  transaction.Commit();
  return true;
}

bool StudyDB::DeleteIfEmpty(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A missing file answers false before Open is reached.
  if (!FileExists(path) || !Open(path)) return false;
  // Only series and instance rows keep the file; a study row on its own does not.
  if (db_.QueryInt("SELECT (SELECT count(*) FROM dcm_series) + (SELECT count(*) FROM dcm_instance)") != 0)
    return false;
  // The connection is closed first so it no longer holds the file being removed.
  Close();
  RemoveFiles(path);
  return true;
}

// Each instance row's series_id is matched linearly against the series ids. A row with a NULL
// series_id or an unknown series is dropped when the callback returns nullptr. Within each series,
// rows keep kInstanceOrder.
void StudyDB::AttachInstances(CppSQLite3DB& db, std::vector<SeriesRecord>& series) const {
  CppSQLite3Query q = db.Query(kAllInstancesInOrder.c_str());
  const int seriesColumn = q.FieldIndex("series_id");
  ReadRowsInto<InstanceRecord>(q, [&](const CppSQLite3Query& row) -> std::vector<InstanceRecord>* {
    const char* seriesId = row.FieldText(seriesColumn);
    for (SeriesRecord& s : series)
      if (seriesId && s.id == seriesId) return &s.instances;
    return nullptr;
  });
}

bool StudyDB::GetAllSeries(const std::string& path, std::vector<SeriesRecord>& out,
                           bool withInstances) const {
  out.clear();
  if (!FileExists(path)) return true;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  CppSQLite3Query q = db.Query("SELECT * FROM dcm_series ORDER BY id ASC");
  ReadRows(q, out);
  // The series query is finalized before AttachInstances runs a second query on the same
  // connection.
  q.Finalize();
  if (withInstances) AttachInstances(db, out);
  return true;
}

bool StudyDB::GetSeriesInstances(const std::string& path, const char* seriesId,
                                 std::vector<InstanceRecord>& out) const {
  out.clear();
  if (!seriesId || !FileExists(path)) return false;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  SqlText sql;
  CppSQLite3Query q =
      db.Query(sql.Format("SELECT * FROM dcm_instance WHERE series_id = %Q%s", seriesId, kInstanceOrder));
  ReadRows(q, out);
  return true;
}

bool StudyDB::GetSeries(const std::string& path, const char* seriesId, SeriesRecord& record) const {
  if (!seriesId || !FileExists(path)) return false;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  SqlText sql;
  {
    CppSQLite3Query q = db.Query(sql.Format("SELECT * FROM dcm_series WHERE id = %Q", seriesId));
    if (!ReadRow(q, record)) return false;
  }
  CppSQLite3Query q = db.Query(
      sql.Format("SELECT * FROM dcm_instance WHERE series_id = %Q%s", record.id.c_str(), kInstanceOrder));
  ReadRows(q, record.instances);
  return true;
}

bool StudyDB::GetInstance(const std::string& path, const char* instanceId, InstanceRecord& record) const {
  if (!instanceId || !FileExists(path)) return false;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  SqlText sql;
  CppSQLite3Query q = db.Query(sql.Format("SELECT * FROM dcm_instance WHERE id = %Q", instanceId));
  return ReadRow(q, record);
}

bool StudyDB::GetStudySeries(const std::string& path, const char* patientID, const char* studyUID,
                             std::vector<SeriesRecord>& out, bool withInstances) const {
  // Null arguments leave out untouched. A missing file clears out and answers false, unlike
  // GetAllSeries, which answers true.
  if (!patientID || !studyUID) return false;
  out.clear();
  if (!FileExists(path)) return false;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  SqlText sql;
  CppSQLite3Query q =
      db.Query(sql.Format("SELECT * FROM dcm_series WHERE studyUID = %Q and patientID = %Q ORDER BY id ASC",
                          studyUID, patientID));
  ReadRows(q, out);
  q.Finalize();
  if (withInstances) AttachInstances(db, out);
  return true;
}

namespace {

// Hands `read` the query over one study's instance rows (every study's without a UID) of the
// database at path; true with nothing read when the database does not exist yet.
template <typename Read>
bool ReadInstanceRows(const std::string& path, const char* studyUID, Read read) {
  if (!FileExists(path)) return true;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  SqlText sql;
  CppSQLite3Query q =
      db.Query(studyUID ? sql.Format("SELECT * FROM dcm_instance WHERE studyUID = %Q;", studyUID)
                        : "SELECT * FROM dcm_instance");
  read(q);
  return true;
}

}  // namespace

bool StudyDB::GetInstances(const std::string& path, std::vector<InstanceRecord>& out,
                           const char* studyUID) const {
  out.clear();
  return ReadInstanceRows(path, studyUID, [&](CppSQLite3Query& q) { ReadRows(q, out); });
}

bool StudyDB::GetReferencedSOPs(const std::string& path, std::vector<SODcmReferencedSOP>& out,
                                const char* studyUID) const {
  out.clear();
  return ReadInstanceRows(path, studyUID, [&](CppSQLite3Query& q) {
    // An empty result returns before FieldIndex is asked. NULL column texts become empty strings.
    if (q.Eof()) return;
    const int classColumn = q.FieldIndex("sopClassUID");
    const int instanceColumn = q.FieldIndex("sopInstanceUID");
    for (; !q.Eof(); q.NextRow()) {
      const char* sopClass = q.FieldText(classColumn);
      const char* sopInstance = q.FieldText(instanceColumn);
      SODcmReferencedSOP sop;
      sop.sopClassUID = sopClass ? sopClass : "";
      sop.sopInstanceUID = sopInstance ? sopInstance : "";
      out.push_back(std::move(sop));
    }
  });
}

bool StudyDB::FindInstances(const std::string& path, const std::vector<std::string>& sopInstanceUIDs,
                            std::vector<InstanceRecord>& out) const {
  out.clear();
  // An empty list answers true with no query run.
  if (sopInstanceUIDs.empty() || !FileExists(path)) return true;
  CppSQLite3DB db;
  db.Open(path.c_str(), false);
  SqlText sql;
  // json_each expands the JSON array text into one row per UID, so the whole list is matched in a
  // single query.
  CppSQLite3Query q = db.Query(sql.Format(
      "SELECT * FROM dcm_instance WHERE sopInstanceUID IN (SELECT value FROM json_each(%Q))",
      UIDList(sopInstanceUIDs).c_str()));
  ReadRows(q, out);
  return true;
}
