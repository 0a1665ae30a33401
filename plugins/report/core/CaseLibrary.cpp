/*
 * Stores locally written report cases in the SQLite table case_local and caches them in local_.
 * Public and private case lists are fetched from the web service on background threads into
 * public_ and private_; private cases are added, changed and removed through web calls. listsLock_
 * guards the lists and flags, threadsLock_ guards the two threads, and listeners are called after
 * each change through Notify, outside listsLock_. The privateEdits_ counter lets a fetch that
 * raced with a local private edit or a logout discard its result. A single instance, created on
 * first use, waits for its fetch threads at process exit.
 */
#include "CaseLibrary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CaseCsv.h"
#include "Gossamy.h"
#include "SOUtil.h"

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS case_local(id INTEGER PRIMARY KEY AUTOINCREMENT,modality TEXT NOT "
    "NULL,body_part TEXT NOT NULL,case_name TEXT NOT NULL,finding TEXT NOT NULL,conclusion TEXT NOT "
    "NULL,created_time TEXT DEFAULT (datetime('now','localtime')));";
constexpr const char* kInsert =
    "INSERT INTO case_local (modality, body_part, case_name, finding, conclusion) VALUES (?, ?, ?, ?, ?);";
constexpr const char* kSelect = "SELECT * FROM case_local WHERE 1=1 order by id desc";

// A prepared statement, finalized when it leaves scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  // Binds the five text fields to parameters 1 to 5 in the column order used by both the insert
  // and the update statements. SQLITE_TRANSIENT makes SQLite copy the text, so the record may go
  // away before the step runs.
  void BindCase(const CaseRecord& c) {
    const std::string* texts[] = {&c.modality, &c.body_part, &c.case_name, &c.finding, &c.conclusion};
    for (int k = 0; k < 5; ++k)
      sqlite3_bind_text(stmt_, k + 1, texts[k]->data(), static_cast<int>(texts[k]->size()), SQLITE_TRANSIENT);
  }
  // Only SQLITE_DONE counts as success, so this suits statements that return no rows.
  bool Run() { return sqlite3_step(stmt_) == SQLITE_DONE; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // A NULL column becomes an empty string. The byte count keeps any embedded zero bytes.
  return text ? std::string(text, sqlite3_column_bytes(stmt, column)) : std::string();
}

JorvelCase ToJorvel(const CaseRecord& c) {
  return JorvelCase{c.id, c.modality, c.body_part, c.case_name, c.finding, c.conclusion};
}

CaseRecord FromJorvel(const JorvelCase& c) {
  return CaseRecord{c.id, c.modality, c.bodyPart, c.caseName, c.finding, c.conclusion};
}

}  // namespace

CaseLibrary* CaseLibrary::GetInstance() {
  static CaseLibrary* instance = [] {
    // The database sits under the configuration path, at report/case.db.
    auto* made = new CaseLibrary(std::string(Gossamy::GetConfigPath()) + "report/case.db");
    // The library lives until the process ends; its fetch threads end before the globals they
    // use (the web client's) are destroyed.
    std::atexit([] { instance->WaitForFetches(); });
    return made;
  }();
  return instance;
}

// If open or table creation fails, db_ is left null; every later Exec then returns false and every
// Statement is empty, so local operations fail rather than crash. The busy timeout waits up to 60
// seconds for a lock held by another connection.
CaseLibrary::CaseLibrary(const std::string& dbPath) {
  SOUtil::CreateDirByFile(dbPath.c_str());
  if (sqlite3_open(dbPath.c_str(), &db_) != SQLITE_OK || !Exec(kCreateTable)) {
    sqlite3_close(db_);
    db_ = nullptr;
  } else {
    sqlite3_busy_timeout(db_, 60000);
  }
  GetJorvel()->AddCallback(this);
}

CaseLibrary::~CaseLibrary() {
  GetJorvel()->RemoveCallback(this);
  WaitForFetches();
  sqlite3_close(db_);
}

void CaseLibrary::AddListener(ICaseLibraryCallback* listener) {
  SOAutoLock lock(listenersLock_);
  // Null and already registered listeners are ignored, so each listener is called at most once per
  // change.
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void CaseLibrary::RemoveListener(ICaseLibraryCallback* listener) {
  SOAutoLock lock(listenersLock_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Listeners are called on whatever thread made the change, including fetch threads.
void CaseLibrary::Notify(Source source) {
  SOAutoLock lock(listenersLock_);
  for (ICaseLibraryCallback* listener : listeners_) {
    switch (source) {
      case Source::Local: listener->OnLocalCasesChanged(); break;
      case Source::Public: listener->OnPublicCasesChanged(); break;
      case Source::Private: listener->OnPrivateCasesChanged(); break;
    }
  }
}

bool CaseLibrary::Exec(const std::string& sql) {
  return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CaseLibrary::InsertRow(const CaseRecord& c, int& id) {
  Statement insert(db_, kInsert);
  if (!insert) return false;
  insert.BindCase(c);
  if (!insert.Run()) return false;
  // The new row id is read right after the step, on the same connection, and narrowed to int.
  id = static_cast<int>(sqlite3_last_insert_rowid(db_));
  return true;
}

void CaseLibrary::LoadLocalCases(std::vector<CaseRecord>& out) {
  out.clear();
  // The caller may already hold listsLock_ (ReloadLocal is called under it), so this lock is taken
  // re-entrantly by the same thread.
  std::lock_guard lock(listsLock_);
  Statement select(db_, kSelect);
  if (!select) return;
  sqlite3_stmt* stmt = select.get();
  const int columns = sqlite3_column_count(stmt);
  // SELECT * gives no fixed column order, so columns are found by name. A missing column leaves
  // its field empty, or id 0. Rows come newest first because of the id desc order.
  int idColumn = -1;
  int textColumns[5] = {-1, -1, -1, -1, -1};
  static const char* kNames[5] = {"modality", "body_part", "case_name", "finding", "conclusion"};
  for (int k = 0; k < columns; ++k) {
    const std::string name = sqlite3_column_name(stmt, k);
    if (name == "id") idColumn = k;
    for (int t = 0; t < 5; ++t)
      if (name == kNames[t]) textColumns[t] = k;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    CaseRecord c;
    c.id = idColumn >= 0 ? sqlite3_column_int(stmt, idColumn) : 0;
    std::string* texts[] = {&c.modality, &c.body_part, &c.case_name, &c.finding, &c.conclusion};
    for (int t = 0; t < 5; ++t)
      if (textColumns[t] >= 0) *texts[t] = ColumnText(stmt, textColumns[t]);
    out.push_back(std::move(c));
  }
}

void CaseLibrary::ReloadLocal() {
  std::vector<CaseRecord> rows;
  LoadLocalCases(rows);
  std::lock_guard lock(listsLock_);
  local_ = std::move(rows);
}

void CaseLibrary::GetLocalCases(std::vector<CaseRecord>& out) {
  std::lock_guard lock(listsLock_);
  // An empty cache is read from the database again, so with an empty table every call queries it.
  if (local_.empty()) ReloadLocal();
  out = local_;
}

std::vector<CaseRecord> CaseLibrary::GetPublicCases() {
  std::lock_guard lock(listsLock_);
  return public_;
}

std::vector<CaseRecord> CaseLibrary::GetPrivateCases() {
  std::lock_guard lock(listsLock_);
  return private_;
}

bool CaseLibrary::AddLocalCase(CaseRecord& c) {
  {
    std::lock_guard lock(listsLock_);
    int id = 0;
    if (!InsertRow(c, id)) return false;
    c.id = id;
    ReloadLocal();
  }
  Notify(Source::Local);
  return true;
}

bool CaseLibrary::DeleteLocalCase(const CaseRecord& c) {
  {
    std::lock_guard lock(listsLock_);
    if (!Exec(SOUtil::Format("DELETE FROM case_local WHERE id = %d;", c.id))) return false;
    ReloadLocal();
  }
  Notify(Source::Local);
  return true;
}

bool CaseLibrary::UpdateLocalCase(const CaseRecord& c) {
  {
    std::lock_guard lock(listsLock_);
    Statement update(db_,
                     "UPDATE case_local SET modality = ?, body_part = ?, case_name = ?, finding = ?, "
                     "conclusion = ? WHERE id = ?;");
    if (!update) return false;
    update.BindCase(c);
    sqlite3_bind_int(update.get(), 6, c.id);
    if (!update.Run()) return false;
    ReloadLocal();
  }
  Notify(Source::Local);
  return true;
}

bool CaseLibrary::ImportCSV(const char* path) {
  if (!path || !SOUtil::FileExist(path)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each record is one parsed CSV row; rows without exactly five fields are skipped silently.
  const auto records = CaseCsv::Parse(bytes);
  {
    std::lock_guard lock(listsLock_);
    // All rows go in one transaction: a failed insert or commit rolls back every row of the file.
    // An empty or all-skipped file still commits and returns true.
    if (!Exec("BEGIN")) return false;
    Statement insert(db_, kInsert);
    bool ok = static_cast<bool>(insert);
    for (size_t k = 0; ok && k < records.size(); ++k) {
      const auto& fields = records[k];
      if (fields.size() != 5) continue;
      insert.BindCase(CaseRecord{0, fields[0], fields[1], fields[2], fields[3], fields[4]});
      ok = insert.Run();
      // Reset lets the one prepared insert be stepped again for the next row; BindCase then
      // overwrites all five bindings.
      sqlite3_reset(insert.get());
    }
    if (!ok || !Exec("COMMIT")) {
      Exec("ROLLBACK");
      return false;
    }
    ReloadLocal();
  }
  Notify(Source::Local);
  return true;
}

bool CaseLibrary::ExportCSV(const char* folder) {
  if (!folder || !SOUtil::DirExist(folder)) return false;
  std::vector<CaseRecord> cases;
  GetLocalCases(cases);
  std::string out;
  for (const CaseRecord& c : cases)
    CaseCsv::AppendRecord(out, {&c.modality, &c.body_part, &c.case_name, &c.finding, &c.conclusion});
  std::string path = folder;
  // The file is always named LocalCaseList.csv and replaces any earlier export in the folder.
  if (path.back() != '/') path += '/';
  std::ofstream file(path + "LocalCaseList.csv", std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file.flush());
}

void CaseLibrary::FetchPublicCases() {
  // The exchange lets only one public fetch run at a time; a call made while one is running
  // returns at once. The old, finished thread is joined before a new one is assigned, because
  // assigning to a joinable std::thread terminates the process.
  std::lock_guard lock(threadsLock_);
  if (publicFetching_.exchange(true)) return;
  if (publicThread_.joinable()) publicThread_.join();
  publicThread_ = std::thread([this] { RunFetch(true); });
}

void CaseLibrary::FetchPrivateCases() {
  // Private cases are fetched only when logged in; otherwise the call returns without fetching.
  if (!GetJorvel()->IsLoggedIn()) return;
  std::lock_guard lock(threadsLock_);
  if (privateFetching_.exchange(true)) return;
  if (privateThread_.joinable()) privateThread_.join();
  privateThread_ = std::thread([this] { RunFetch(false); });
}

bool CaseLibrary::PublicCasesFetched() {
  std::lock_guard lock(listsLock_);
  return publicFetched_;
}

bool CaseLibrary::PrivateCasesFetched() {
  std::lock_guard lock(listsLock_);
  return privateFetched_;
}

void CaseLibrary::WaitForFetches() {
  std::lock_guard lock(threadsLock_);
  if (publicThread_.joinable()) publicThread_.join();
  if (privateThread_.joinable()) privateThread_.join();
}

void CaseLibrary::RunFetch(bool isPublic) {
  // A private list asked for before a change made here would undo it (a case just copied would
  // vanish until the next fetch): it is asked for again, a few times at most.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The edit count is read before the request and compared after it. If it has changed, the
    // result is dropped and the request sent again. After five such attempts the list is left
    // unchanged with no notification, as it is when a web call fails.
    uint64_t edits = 0;
    {
      std::lock_guard lock(listsLock_);
      edits = privateEdits_;
    }
    std::vector<JorvelCase> cases;
    if (!(isPublic ? Web_GetPublicCase(&cases) : Web_GetPrivateCase(&cases))) break;
    std::vector<CaseRecord> records;
    records.reserve(cases.size());
    for (const JorvelCase& c : cases) records.push_back(FromJorvel(c));
    {
      std::lock_guard lock(listsLock_);
      if (!isPublic && edits != privateEdits_) continue;
      (isPublic ? public_ : private_) = std::move(records);
      (isPublic ? publicFetched_ : privateFetched_) = true;
    }
    Notify(isPublic ? Source::Public : Source::Private);
    break;
  }
  (isPublic ? publicFetching_ : privateFetching_) = false;
}

bool CaseLibrary::AddPrivateCase(CaseRecord& c, WebError* error) {
  JorvelCase item = ToJorvel(c);
  if (!Web_PrivateCaseAdd(&item, error)) return false;
  // The caller's record is replaced by the service's copy, which carries the id the service
  // assigned.
  c = FromJorvel(item);
  {
    std::lock_guard lock(listsLock_);
    // A fetch answered after the service added the case may have brought it already.
    auto it =
        std::find_if(private_.begin(), private_.end(), [&](const CaseRecord& r) { return r.id == c.id; });
    if (it != private_.end())
      *it = c;
    else
      private_.push_back(c);
    ++privateEdits_;
  }
  Notify(Source::Private);
  return true;
}

bool CaseLibrary::DeletePrivateCase(const CaseRecord& c, WebError* error) {
  const JorvelCase item = ToJorvel(c);
  if (!Web_PrivateCaseDelete(&item, error)) return false;
  {
    std::lock_guard lock(listsLock_);
    std::erase_if(private_, [&](const CaseRecord& r) { return r.id == c.id; });
    ++privateEdits_;
  }
  Notify(Source::Private);
  return true;
}

bool CaseLibrary::UpdatePrivateCase(const CaseRecord& c, WebError* error) {
  JorvelCase item = ToJorvel(c);
  if (!Web_PrivateCaseUpdate(&item, error)) return false;
  {
    std::lock_guard lock(listsLock_);
    auto it = std::find_if(private_.begin(), private_.end(), [&](const CaseRecord& r) { return r.id == c.id; });
    // A case not in the cached list is left out; the next fetch brings it.
    if (it != private_.end()) *it = FromJorvel(item);
    ++privateEdits_;
  }
  Notify(Source::Private);
  return true;
}

void CaseLibrary::OnLogin(int) { FetchPrivateCases(); }

void CaseLibrary::OnLogout() {
  {
    std::lock_guard lock(listsLock_);
    // Bumping the count makes a private fetch still in flight discard its result. No notification
    // is sent when the list was already empty.
    ++privateEdits_;
    privateFetched_ = false;
    if (private_.empty()) return;
    private_.clear();
  }
  Notify(Source::Private);
}

// Groups cases by modality, then by body part, with each group in order of first appearance. For
// example, cases (CT, head), (MR, knee) and (CT, chest) give CT with head and chest, then MR with
// knee. Each lookup is a linear search.
void CaseLibrary::BuildCaseTree(const std::vector<CaseRecord>& cases, std::vector<CaseTreeModality>& tree) {
  tree.clear();
  for (const CaseRecord& c : cases) {
    auto modality = std::find_if(tree.begin(), tree.end(),
                                 [&](const CaseTreeModality& m) { return m.modality == c.modality; });
    if (modality == tree.end()) modality = tree.insert(tree.end(), CaseTreeModality{c.modality, {}});
    auto& parts = modality->bodyParts;
    auto part = std::find_if(parts.begin(), parts.end(),
                             [&](const CaseTreeBodyPart& p) { return p.bodyPart == c.body_part; });
    if (part == parts.end()) part = parts.insert(parts.end(), CaseTreeBodyPart{c.body_part, {}});
    part->cases.push_back(c);
  }
}
