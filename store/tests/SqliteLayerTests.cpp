/*
 * Exercises the SQLite wrapper and the store's database base class: the exception's error texts,
 * the errors raised by connections and queries, Guarded's fallback result with its logged line, %Q
 * quoting, transactions, and BasicDB's open, upgrade, whole-file creation and row reading. Each
 * test uses its own in-memory database or temporary folder, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "BasicDB.h"
#include "CppSQLite3.h"
#include "Guarded.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Returns the wrapper exception's text. A body that returns normally gives "no exception", so an
// expected error that never comes fails the comparison. Any other exception type passes through
// uncaught.
std::string MessageOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const CppSQLite3Exception& e) {
    return e.ErrorMessage();
  }
  return "no exception";
}

// The text is NAME[code]: detail. Code 1000 is named CPPSQLITE_ERROR and codes the wrapper knows
// get their SQLite names. Codes it does not name, such as 26 and 99, become UNKNOWN_ERROR. A null
// detail ends the text after the colon and space, just as an empty one does.
TEST(CppSQLite3Exception, TextsNameTheCode) {
  struct Case {
    int code;
    const char* detail;
    const char* text;
  } cases[] = {
      {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
      {5, "locked", "SQLITE_BUSY[5]: locked"},
      {25, nullptr, "SQLITE_RANGE[25]: "},
      {26, "x", "UNKNOWN_ERROR[26]: x"},
      {99, "", "UNKNOWN_ERROR[99]: "},
      {101, "", "SQLITE_DONE[101]: "},
  };
  for (const Case& c : cases) {
    CppSQLite3Exception e(c.code, c.detail);
    EXPECT_STREQ(e.ErrorMessage(), c.text);
    // A copy must keep both the formatted text and the code.
    CppSQLite3Exception copy(e);
    EXPECT_STREQ(copy.ErrorMessage(), c.text);
    EXPECT_EQ(copy.ErrorCode(), c.code);
  }
}

// Errors the wrapper finds itself carry code 1000; errors reported by SQLite carry SQLite's own
// code and text.
TEST(CppSQLite3DB, QueriesRaiseLayerErrors) {
  CppSQLite3DB closed;
  EXPECT_EQ(MessageOf([&] { closed.Execute("SELECT 1"); }), "CPPSQLITE_ERROR[1000]: Database not open");

  CppSQLite3DB db;
  db.Open(":memory:");
  db.Execute("CREATE TABLE t (id TEXT, n TEXT); INSERT INTO t VALUES ('a', NULL), ('b', 'abc');");
  // A scalar query that yields no row throws instead of returning a default.
  EXPECT_EQ(MessageOf([&] { db.QueryInt("SELECT n FROM t WHERE id = 'zz'"); }),
            "CPPSQLITE_ERROR[1000]: Invalid scalar query");
  // A NULL field and a non-numeric text both read as 0, so QueryInt cannot tell them from a real
  // zero.
  EXPECT_EQ(db.QueryInt("SELECT n FROM t WHERE id = 'a'"), 0);
  EXPECT_EQ(db.QueryInt("SELECT n FROM t WHERE id = 'b'"), 0);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 2);

  CppSQLite3Query q = db.Query("SELECT id FROM t");
  // The selected column is named id, and the lookup by "ID" is refused.
  EXPECT_EQ(MessageOf([&] { q.FieldIndex("ID"); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
  // Index 1 is past the single selected column.
  EXPECT_EQ(MessageOf([&] { q.FieldText(1); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  q.Finalize();
  // After Finalize the query holds no statement, so even Eof throws.
  EXPECT_EQ(MessageOf([&] { q.Eof(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");

  // A statement that does not compile carries no detail after the colon.
  EXPECT_EQ(MessageOf([&] { db.Query("SELEC nonsense"); }), "SQLITE_ERROR[1]: ");
}

// A failure crossing the store's interface becomes the failure result, with its text in the log.
TEST(Guarded, FailureResultAndLoggedText) {
  CppSQLite3DB db;
  db.Open(":memory:");
  testing::internal::CaptureStderr();
  // The first body fails inside SQLite and the second throws a standard exception. Both calls
  // return the given fallback, and both texts are written to stderr behind the log prefix.
  EXPECT_FALSE(Guarded(false, [&] { return db.Execute("SELECT * FROM missing") >= 0; }));
  EXPECT_EQ(Guarded(7, [&]() -> int { throw std::runtime_error("disk on fire"); }), 7);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Kelvast: SQLITE_ERROR[1]: no such table: missing"), std::string::npos) << log;
  EXPECT_NE(log.find("Kelvast: disk on fire"), std::string::npos) << log;
}

// The whole hostile string must come back as one stored value, and the table must still exist to
// be queried.
TEST(SqlText, QuotedValuesCannotInject) {
  CppSQLite3DB db;
  db.Open(":memory:");
  db.Execute("CREATE TABLE t (v TEXT);");
  SqlText sql;
  const char* hostile = "x'); DROP TABLE t; --";
  db.Execute(sql.Format("INSERT INTO t VALUES (%Q);", hostile));
  CppSQLite3Query q = db.Query("SELECT v FROM t");
  ASSERT_FALSE(q.Eof());
  EXPECT_STREQ(q.FieldText(0), hostile);
}

// The first transaction leaves scope without Commit, so its insert is rolled back and the count is
// 1.
TEST(SqlTransaction, RollsBackUnlessCommitted) {
  CppSQLite3DB db;
  db.Open(":memory:");
  db.Execute("CREATE TABLE t (v TEXT);");
  { SqlTransaction t(db); db.Execute("INSERT INTO t VALUES ('lost');"); }
  {
    SqlTransaction t(db);
    db.Execute("INSERT INTO t VALUES ('kept');");
    t.Commit();
  }
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 1);
}

// The transaction's statements are compiled once per connection: an error leaves them ready for
// the next transaction, and they go with their connection, which then really closes (its log is
// checkpointed away) and never writes into the file opened after it.
TEST(SqlTransaction, KeptStatementsServeOneConnectionAtATime) {
  const fs::path dir = orvanta::test::MakeTempDir("transaction");
  CppSQLite3DB db;
  // The same connection object is reopened on a second file, so statements kept for the first
  // connection must not serve the second.
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    db.Open(path.c_str());
    // WAL mode creates the side log file. Its presence before Close and absence after Close show
    // whether the connection really closed.
    db.Execute("PRAGMA journal_mode=WAL; CREATE TABLE t (v TEXT);");
    {
      SqlTransaction outer(db);
      db.Execute("INSERT INTO t VALUES ('kept');");
      // A BEGIN inside an open transaction is refused by SQLite, yet the outer transaction must
      // still be able to commit afterwards.
      EXPECT_EQ(MessageOf([&] { SqlTransaction inner(db); }),
                "SQLITE_ERROR[1]: cannot start a transaction within a transaction");
      outer.Commit();
    }
    // Run executes the kept commit statement directly. With no transaction open SQLite refuses it,
    // and the following transactions must still work.
    EXPECT_EQ(MessageOf([&] { db.Run(CppSQLite3DB::TransactionStep::kCommit); }),
              "SQLITE_ERROR[1]: cannot commit - no transaction is active");
    {
      SqlTransaction t(db);
      db.Execute("INSERT INTO t VALUES ('lost');");
    }
    {
      SqlTransaction t(db);
      db.Execute("INSERT INTO t VALUES ('kept');");
      t.Commit();
    }
    // There are two 'kept' rows and no 'lost' one: the first and third transactions committed and
    // the second rolled back.
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t WHERE v = 'kept'"), 2);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM t"), 2);
    EXPECT_TRUE(fs::exists(path.string() + "-wal"));
    db.Close();
    // The side log is gone only if Close really ended the connection.
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  }
}

// Counts the base class's create and upgrade callbacks, so a test can see which path an Open took.
// Stamp reads the version stamp the base class writes, and Insert goes through the base's own
// connection.
class CountingDB : public BasicDB {
 public:
  int creates = 0;
  int upgrades = 0;
  int Stamp() { return GetUserVersion(db_); }
  void Insert(const char* value) {
    SqlText sql;
    db_.Execute(sql.Format("INSERT INTO t VALUES (%Q);", value));
  }

 protected:
  // The table must exist before Insert or CreateWhole's build writes rows.
  void OnCreate(CppSQLite3DB& db) override {
    ++creates;
    db.Execute("CREATE TABLE IF NOT EXISTS t (v TEXT);");
  }
  // Only counts the call; the test expects the stamp to read 1 again afterwards.
  void OnUpgrade(CppSQLite3DB&, int, int) override { ++upgrades; }
};

// Open makes the missing folders a/b, runs OnCreate and stamps version 1. Reopening the same file
// does not run OnCreate again.
TEST(BasicDB, OpenCreatesStampsAndKeepsForeignFiles) {
  fs::path dir = orvanta::test::MakeTempDir("basicdb");
  CountingDB db;
  std::string first = (dir / "a/b/first").string();
  ASSERT_TRUE(db.Open(first));
  EXPECT_EQ(db.creates, 1);
  EXPECT_EQ(db.Stamp(), 1);
  ASSERT_TRUE(db.Open(first));
  EXPECT_EQ(db.creates, 1);

  // Stamp 7 goes through OnUpgrade and comes back as 1.
  {
    CppSQLite3DB raw;
    std::string other = (dir / "seven").string();
    raw.Open(other.c_str());
    // The stamp 7 stays on the file after raw closes, and the next Open of it by the base class
    // runs OnUpgrade.
    raw.Execute("PRAGMA user_version = 7");
  }
  ASSERT_TRUE(db.Open((dir / "seven").string()));
  EXPECT_EQ(db.upgrades, 1);
  EXPECT_EQ(db.Stamp(), 1);

  // Not a database: refused and left byte for byte as it was.
  fs::path text = dir / "notes";
  // 4096 bytes of 'x' are not a database, so Open must fail, leave no open path recorded and leave
  // the file's size unchanged.
  std::ofstream(text) << std::string(4096, 'x');
  EXPECT_FALSE(db.Open(text.string()));
  EXPECT_TRUE(db.OpenPath().empty());
  EXPECT_EQ(fs::file_size(text), 4096u);

  // A folder that cannot be made (a file stands in its place).
  EXPECT_FALSE(db.Open((text / "inside").string()));
  EXPECT_FALSE(db.Open(""));
}

// After CreateWhole the folder must hold only the final file, whether the build succeeded, found
// the name already taken, or threw.
TEST(BasicDB, CreateWholeNamesOnlyAWholeFileAndNeverReplacesOne) {
  const fs::path dir = orvanta::test::MakeTempDir("basicdb") / "DB";
  auto names = [&] {
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      found.insert(entry.path().filename());
    return found;
  };
  const std::string path = (dir / "new").string();
  CountingDB db;
  ASSERT_TRUE(db.CreateWhole(path, [&] { db.Insert("first"); }));
  EXPECT_EQ(names(), std::set<std::string>{"new"});
  auto rows = [&] {
    CppSQLite3DB raw;
    raw.Open(path.c_str(), false);
    EXPECT_EQ(raw.QueryInt("PRAGMA user_version"), 1);
    // The finished file must already carry stamp 1 and be in WAL mode.
    EXPECT_STREQ(raw.Query("PRAGMA journal_mode").FieldText(0), "wal");  // shared like every other
    return std::string(raw.Query("SELECT group_concat(v) FROM t").FieldText(0));
  };
  EXPECT_EQ(rows(), "first");

  // The name taken meanwhile: refused, the file there kept with its rows, nothing left beside it.
  EXPECT_FALSE(db.CreateWhole(path, [&] { db.Insert("second"); }));
  EXPECT_EQ(rows(), "first");
  // A build that fails leaves nothing either.
  EXPECT_FALSE(db.CreateWhole((dir / "other").string(), [] { throw CppSQLite3Exception(SQLITE_FULL, "full"); }));
  std::set<std::string> left = names();
  // The reads in rows() opened new in WAL mode, so its -wal and -shm side files may exist; they
  // are not left by CreateWhole.
  left.erase("new-wal"), left.erase("new-shm");  // the reads' own
  EXPECT_EQ(left, std::set<std::string>{"new"});
}

// ReadRow builds storePath as folder/studyUID/series_id/id, keeps every separator even when a part
// is empty, reads NULL columns as empty strings, and returns false once the query has no row.
TEST(BasicDB, RowReadersFillDefaultsForEmptyColumns) {
  CountingDB db;
  db.SetStoreFolder("/store");
  CppSQLite3DB raw;
  raw.Open(":memory:");
  raw.Execute(
      "CREATE TABLE i (id TEXT, series_id TEXT, patientID TEXT, studyUID TEXT, seriesUID TEXT, sopClassUID TEXT, "
      "sopInstanceUID TEXT, instanceNumber TEXT, storePath TEXT);"
      "INSERT INTO i VALUES ('000001_9', '00000002_8', 'P', '7', '8', '1.2', '9', '1', '');"
      "INSERT INTO i VALUES ('x', 's', 'P', '', '8', NULL, NULL, NULL, NULL);");
  CppSQLite3Query q = raw.Query("SELECT * FROM i");
  InstanceRecord record;
  ASSERT_TRUE(db.ReadRow(q, record));
  // For the first row, '/store' + '7' + '00000002_8' + '000001_9' gives
  // /store/7/00000002_8/000001_9; the empty storePath column does not enter into it.
  EXPECT_EQ(record.storePath, "/store/7/00000002_8/000001_9");
  q.NextRow();
  ASSERT_TRUE(db.ReadRow(q, record));
  // The empty studyUID leaves a double slash, and the NULL sopClassUID reads as "".
  EXPECT_EQ(record.storePath, "/store//s/x");
  EXPECT_EQ(record.sopClassUID, "");
  q.NextRow();
  EXPECT_FALSE(db.ReadRow(q, record));
}

}  // namespace
