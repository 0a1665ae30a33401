/*
 * A thin sqlite3 wrapper, made of an exception holding an sqlite3_mprintf text, a query, a
 * reusable statement, a connection and a transaction guard. CppSQLite3DB::Query compiles the text
 * and takes the first step, so a CppSQLite3Query starts on its first row or already at end, and
 * NextRow moves it on. The connection caches the three transaction statements and finalizes only
 * those on Close; every other statement made from it must be finalized first, or sqlite3_close
 * leaves the connection open. SqlTransaction begins through Run(kBegin) and checks HasMoved after
 * beginning and again after committing.
 */
#include "CppSQLite3.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kNotOpen = "Database not open";
constexpr const char* kMoved = "the database file was deleted or replaced while open";
constexpr const char* kNullVm = "Null Virtual Machine pointer";
constexpr const char* kBadIndex = "Invalid field index requested";
constexpr const char* kBadName = "Invalid field name requested";
constexpr const char* kBadScalar = "Invalid scalar query";

}  // namespace

// The text reads "<name>[<code>]: <detail>", with a null detail taken as empty; kLayerError with
// kNotOpen gives "CPPSQLITE_ERROR[1000]: Database not open".
CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : code_(code), message_(sqlite3_mprintf("%s[%d]: %s", ErrorCodeName(code), code, detail ? detail : "")) {}

// throw e copies a named local, so each copy owns its own text; sharing one pointer would free it
// twice.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : code_(other.code_), message_(other.message_ ? sqlite3_mprintf("%s", other.message_) : nullptr) {}

CppSQLite3Exception::~CppSQLite3Exception() {
  sqlite3_free(message_);
}

const char* CppSQLite3Exception::ErrorCodeName(int code) {
  static const char* const kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
      "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
      "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
      "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
      "SQLITE_RANGE"};
  // Only codes 0..25, 100, 101 and kLayerError have names; any other code, such as an extended
  // result code, gives UNKNOWN_ERROR.
  if (code >= 0 && code <= 25) return kNames[code];
  if (code == 100) return "SQLITE_ROW";
  if (code == 101) return "SQLITE_DONE";
  if (code == kLayerError) return "CPPSQLITE_ERROR";
  return "UNKNOWN_ERROR";
}

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof)
    : db_(db), stmt_(stmt), eof_(eof), columnCount_(sqlite3_column_count(stmt)) {}

// The members start at their defaults (stmt_ null), so the assignment finalizes nothing here.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept {
  *this = std::move(other);
}

// The statement held before is finalized first. The source keeps db_ but loses stmt_, so its
// destructor does nothing.
CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    eof_ = other.eof_;
    columnCount_ = other.columnCount_;
    other.stmt_ = nullptr;
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void CppSQLite3Query::CheckStatement() const {
  if (!stmt_) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kNullVm);
}

void CppSQLite3Query::CheckIndex(int index) const {
  CheckStatement();
  if (index < 0 || index >= columnCount_)
    throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kBadIndex);
}

// Linear search in which the first column with an equal name wins. A null name or no match throws
// kBadName.
int CppSQLite3Query::FieldIndex(const char* name) const {
  CheckStatement();
  if (name) {
    for (int i = 0; i < columnCount_; ++i) {
      const char* column = sqlite3_column_name(stmt_, i);
      if (column && std::strcmp(column, name) == 0) return i;
    }
  }
  throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kBadName);
}

int CppSQLite3Query::FieldType(int index) const {
  CheckIndex(index);
  return sqlite3_column_type(stmt_, index);
}

const char* CppSQLite3Query::FieldText(int index, size_t* length) const {
  CheckIndex(index);
  if (!length) return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Text and size from one column value, the size after the text as sqlite3 asks: one call into
  // the statement instead of two. The value is safe to read while the owner's lock is held.
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  *length = text ? size_t(sqlite3_value_bytes(value)) : 0;
  return text;
}

int CppSQLite3Query::FieldInt(int index, int nullValue) const {
  // The type is checked first so that a NULL can map to any value: FieldInt(0, -1) on a NULL gives
  // -1, not 0.
  if (FieldType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int(stmt_, index);
}

long long CppSQLite3Query::FieldInt64(int index, long long nullValue) const {
  // sqlite3 reads NULL as 0 itself: one call less per field of every row listed.
  if (nullValue == 0) {
    // The index is still checked even though the type lookup is skipped.
    CheckIndex(index);
    return sqlite3_column_int64(stmt_, index);
  }
  if (FieldType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int64(stmt_, index);
}

bool CppSQLite3Query::Eof() const {
  CheckStatement();
  return eof_;
}

void CppSQLite3Query::NextRow() {
  CheckStatement();
  int rc = sqlite3_step(stmt_);
  // On an error the statement is finalized and dropped before the throw. The exception's code is
  // the one that finalize returns, and any later Eof throws kNullVm.
  if (rc == SQLITE_DONE) {
    eof_ = true;
  } else if (rc != SQLITE_ROW) {
    rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  }
}

// Unlike the destructor, this reports a failing finalize as an exception.
void CppSQLite3Query::Finalize() {
  if (!stmt_) return;
  int rc = sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

CppSQLite3DB::~CppSQLite3DB() {
  Close();
}

void CppSQLite3DB::Open(const char* file, bool create) {
  // Closes first, so opening again on the same member never leaks the previous handle.
  Close();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file, &db_, flags, nullptr);
  // sqlite3_open_v2 may hand back a handle even on failure. Its message is read here, and the
  // handle stays in db_ until the next Close.
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, db_ ? sqlite3_errmsg(db_) : "");
  // Another connection's lock is waited on for up to 60000 ms before SQLITE_BUSY.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

void CppSQLite3DB::KeepLogOnClose() {
  if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void CppSQLite3DB::Close() {
  // A statement left unfinalized keeps sqlite3_close from closing the connection.
  for (sqlite3_stmt*& step : steps_) {
    sqlite3_finalize(step);
    step = nullptr;
  }
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

bool CppSQLite3DB::HasMoved() const {
  int moved = 0;
  // False when closed or when the file control fails; only a move that is reported counts.
  return db_ && sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

int CppSQLite3DB::Execute(const char* sql) {
  if (!db_) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kNotOpen);
  char* error = nullptr;
  // sqlite3_exec runs every statement in the text. The count returned is that of the most recent
  // INSERT, UPDATE or DELETE.
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception e(rc, error);
    sqlite3_free(error);
    throw e;
  }
  return sqlite3_changes(db_);
}

sqlite3_stmt* CppSQLite3DB::Compile(const char* sql) {
  if (!db_) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kNotOpen);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  // The detail is null, so the message ends at the colon, e.g. "SQLITE_ERROR[1]: ".
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, nullptr);
  return stmt;
}

CppSQLite3Query CppSQLite3DB::Query(const char* sql) {
  sqlite3_stmt* stmt = Compile(sql);
  // A text holding only whitespace or comments compiles to no statement.
  if (!stmt) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kNullVm);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false);
  rc = sqlite3_finalize(stmt);
  throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

int CppSQLite3DB::QueryInt(const char* sql) {
  CppSQLite3Query q = Query(sql);
  if (q.Eof() || q.ColumnCount() < 1) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kBadScalar);
  const char* text = q.FieldText(0);
  // The value is read as text: a NULL gives 0 and "12abc" gives 12.
  return text ? std::atoi(text) : 0;
}

CppSQLite3Statement CppSQLite3DB::Prepare(const char* sql) {
  return CppSQLite3Statement(db_, Compile(sql));
}

void CppSQLite3DB::Run(TransactionStep step) {
  static constexpr const char* kTexts[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
  // The enum order kBegin 0, kCommit 1, kRollback 2 indexes both kTexts and steps_.
  const int index = static_cast<int>(step);
  sqlite3_stmt*& stmt = steps_[index];
  if (!stmt) stmt = Compile(kTexts[index]);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt);
    return;
  }
  // The message is taken before the reset, and the reset lets the cached statement run again after
  // a failure too.
  CppSQLite3Exception e(rc, sqlite3_errmsg(db_));
  sqlite3_reset(stmt);
  throw e;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  sqlite3_finalize(stmt_);
}

int CppSQLite3Statement::Step(std::initializer_list<const std::string*> values) {
  int index = 0;
  for (const std::string* value : values)
    sqlite3_bind_text(stmt_, ++index, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt_);
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // SQLITE_ROW passes, so HasRow can use the same path.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
  return rc;
}

int CppSQLite3Statement::Execute(std::initializer_list<const std::string*> values) {
  Step(values);
  return sqlite3_changes(db_);
}

bool CppSQLite3Statement::HasRow(std::initializer_list<const std::string*> values) {
  return Step(values) == SQLITE_ROW;
}

const char* SqlText::Format(const char* format, ...) {
  // Frees the previous text, so one SqlText can format several statements.
  Clear();
  va_list args;
  va_start(args, format);
  text_ = sqlite3_vmprintf(format, args);
  va_end(args);
  return text_;
}

void SqlText::Clear() {
  sqlite3_free(text_);
  text_ = nullptr;
}

SqlTransaction::SqlTransaction(CppSQLite3DB& db) : db_(db) {
  db_.Run(CppSQLite3DB::TransactionStep::kBegin);
  if (db_.HasMoved()) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kMoved);
}

SqlTransaction::~SqlTransaction() {
  // Runs only while Commit has not cleared open_. Errors are swallowed because a destructor must
  // not throw.
  if (!open_) return;
  try {
    db_.Run(CppSQLite3DB::TransactionStep::kRollback);
  } catch (const CppSQLite3Exception&) {
    // SQLite may already have rolled back after an I/O error.
  }
}

void SqlTransaction::Commit() {
  db_.Run(CppSQLite3DB::TransactionStep::kCommit);
  // Reached only when COMMIT succeeded; a failing commit leaves open_ set, and the destructor then
  // rolls back. The HasMoved throw after this reports rows that were committed to a file no longer
  // at its path.
  open_ = false;
  if (db_.HasMoved()) throw CppSQLite3Exception(CppSQLite3Exception::kLayerError, kMoved);
}
