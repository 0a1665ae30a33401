#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CppSQLite3.h"
#include "InstanceInfo.h"
#include "InstanceRecord.h"
#include "KelvastExport.h"
#include "PatientRecord.h"
#include "RowReader.h"
#include "SeriesRecord.h"
#include "StudyRecord.h"

// Base of the store's table classes: one connection kept open on one file until another path is
// asked for, the schema stamp in PRAGMA user_version, the row readers and the shared inserts. Not
// locked, and the connection has no mutex of its own (see CppSQLite3DB): each table class holds
// its lock across every use of db_, of its cached statements and of the queries made from it.
class KELVAST_EXPORT BasicDB {
 public:
  explicit BasicDB(int version = 1) : version_(version) {}
  BasicDB(const BasicDB&) = delete;
  BasicDB& operator=(const BasicDB&) = delete;

  // Makes path the open database, creating its folders and schema when new, also when the file
  // open at path was deleted or replaced since. False (and closed) when the file cannot be opened
  // or is not a database; such a file is left as it is.
  bool Open(const std::string& path);
  // Makes the database at path, which is not there yet, whole in one step: its schema, and the
  // rows fill writes on db_ after it, are built in a file of its own beside it
  // that nobody else opens, flushed once, and given the name only while no file has it. False,
  // and nothing left behind, when it could not be made or a file took the name meanwhile; the
  // caller then opens and writes the file that is there.
  bool CreateWhole(const std::string& path, const std::function<void()>& fill);
  void Close();
  const std::string& OpenPath() const { return path_; }
  // Deletes a closed database's file and the journals beside it.
  static void RemoveFiles(const std::string& path);

  void SetStoreFolder(const std::string& folder) { storeFolder_ = folder; }
  const std::string& StoreFolder() const { return storeFolder_; }

  static int GetUserVersion(CppSQLite3DB& db);
  static void SetUserVersion(CppSQLite3DB& db, int version);

  // Each remaining row of q appended to out; a row without a storePath gets the one the store's
  // layout gives it. Read in place: a record moved into the vector would pass over its strings a second time.
  template <class Record>
  void ReadRows(CppSQLite3Query& q, std::vector<Record>& out) const {
    ReadRowsInto<Record>(q, [&](const CppSQLite3Query&) { return &out; });
  }
  // Each remaining row of q read in place at the end of the vector pick(q) names for it, or
  // skipped when pick answers null; pick sees the row before any of it is copied.
  template <class Record, class Pick>
  void ReadRowsInto(CppSQLite3Query& q, Pick&& pick) const {
    if (q.Eof()) return;
    const RowReader<Record> reader(q);
    for (; !q.Eof(); q.NextRow()) {
      std::vector<Record>* out = pick(static_cast<const CppSQLite3Query&>(q));
      if (!out) continue;
      Record& record = out->emplace_back();
      reader.Read(q, record);
      CompletePath(record);
    }
  }
  // The current row of q; false when there is none.
  template <class Record>
  bool ReadRow(const CppSQLite3Query& q, Record& record) const {
    if (q.Eof()) return false;
    RowReader<Record>(q).Read(q, record);
    CompletePath(record);
    return true;
  }

  // "INSERT OR IGNORE" of the study columns, or the series columns, into table.
  static std::string StudyInsert(const char* table);
  static std::string SeriesInsert(const char* table);

  // Instances grouped by study id + "_" + series key, keys in byte order, each group in list order.
  static void GroupBySeries(std::span<const InstanceInfo> instances,
                            std::map<std::string, std::vector<const InstanceInfo*>>& groups);

 protected:
  ~BasicDB() { Close(); }
  virtual void OnCreate(CppSQLite3DB& db) = 0;
  virtual void OnUpgrade(CppSQLite3DB& db, int oldVersion, int newVersion) = 0;
  // Whether the member connection's close leaves the file's write-ahead log for its next one.
  virtual bool KeepsLogOnClose() const { return false; }

  // Safe UIDs (StoreLayout::IsSafeUID) as one JSON array, for "IN (SELECT value FROM json_each(?))":
  // digits and dots need no escaping, so a list of any length is one statement.
  static std::string UIDList(const std::vector<std::string>& uids);

  // sql (a constant text) compiled on db_ once while the file stays open.
  CppSQLite3Statement& Prepared(const char* sql);

  // The row inserts both kinds of database share, each written once: a study row (id, the
  // study's values, storePath) and a series row, from the statements below.
  static void InsertStudy(CppSQLite3Statement& insert, const InstanceInfo& i, const std::string& id,
                          const std::string& storePath);
  static void InsertSeries(CppSQLite3Statement& insert, const InstanceInfo& i);
  // "UPDATE" of the free texts (patient name, study description; series description, body part,
  // institution) of one study's rows, or one series' rows, in table; and their execution.
  static std::string StudyTextsUpdate(const char* table);
  static std::string SeriesTextsUpdate(const char* table);
  static int UpdateStudyTexts(CppSQLite3Statement& update, const InstanceInfo& i);
  static int UpdateSeriesTexts(CppSQLite3Statement& update, const InstanceInfo& i);

  CppSQLite3DB db_;

 private:
  void CompletePath(StudyRecord& r) const;
  void CompletePath(PatientRecord& r) const;
  void CompletePath(SeriesRecord& r) const;
  void CompletePath(InstanceRecord& r) const;

  std::map<const char*, std::unique_ptr<CppSQLite3Statement>> statements_;  // on db_; Close finalizes them
  std::string path_;
  std::string storeFolder_;
  int version_;
};
