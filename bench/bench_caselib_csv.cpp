// Case library CSV import: ImportCSV of 1,000 and 10,000 lines into a fresh case.db, beside a
// plain in-process peer on SQLite doing the same work: it reads the same file, splits its quoted
// fields, inserts the rows into the same table with one prepared statement in one transaction,
// then reads every row back into plain records newest first, as ours reloads its list of local
// cases. Both tables are made before the clock (ours when the library opens). Runs alternate
// ours and the peer's (A B, B A ...) after a warm-up of each; medians, ratio range and load are printed.
// Usage: bench_caselib_csv [--rounds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CaseLibrary.h"
#include "TestSupport.h"

#include <sqlite3.h>

namespace fs = std::filesystem;

namespace {

const char* kCreate =
    "CREATE TABLE IF NOT EXISTS case_local(id INTEGER PRIMARY KEY AUTOINCREMENT,modality TEXT NOT "
    "NULL,body_part TEXT NOT NULL,case_name TEXT NOT NULL,finding TEXT NOT NULL,conclusion TEXT NOT "
    "NULL,created_time TEXT DEFAULT (datetime('now','localtime')));";

struct Row {
  std::string modality, part, name, finding, conclusion;
};

std::vector<Row> MakeRows(int count) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({i % 2 ? "CT" : "MR", "PART" + std::to_string(i % 17), "case " + std::to_string(i),
                    "finding text of case " + std::to_string(i) + ", with a comma and \"quotes\"",
                    "conclusion " + std::to_string(i)});
  return rows;
}

std::string Quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

// Splits CSV text into records of fields: fields in double quotes may hold commas, line breaks
// and doubled quotes; records end at CR LF or LF.
std::vector<std::vector<std::string>> SplitCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      fields.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(fields));
      fields.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty() || !fields.empty()) {
    fields.push_back(std::move(field));
    records.push_back(std::move(fields));
  }
  return records;
}

struct PlainCase {
  int id = 0;
  std::string texts[5];
};

// The peer's list reload: every row, newest first, into plain records.
size_t PlainReload(sqlite3* db, std::vector<PlainCase>& out) {
  out.clear();
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(
          db,
          "SELECT id, modality, body_part, case_name, finding, conclusion FROM case_local ORDER BY "
          "id DESC",
          -1, &select, nullptr) != SQLITE_OK)
    return 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    PlainCase c;
    c.id = sqlite3_column_int(select, 0);
    for (int k = 0; k < 5; ++k) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, k + 1));
      if (text) c.texts[k].assign(text, size_t(sqlite3_column_bytes(select, k + 1)));
    }
    out.push_back(std::move(c));
  }
  sqlite3_finalize(select);
  return out.size();
}

// The peer's import into an open database whose table exists, its list reloaded after.
bool PlainImport(sqlite3* db, const fs::path& csvPath, std::vector<PlainCase>& list) {
  std::ifstream file(csvPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto records = SplitCsv(bytes);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "INSERT INTO case_local (modality, body_part, case_name, finding, conclusion) "
                         "VALUES (?,?,?,?,?)",
                         -1, &insert, nullptr) != SQLITE_OK)
    return false;
  bool ok = true;
  for (const auto& fields : records) {
    if (fields.size() != 5) continue;
    for (int k = 0; k < 5; ++k)
      sqlite3_bind_text(insert, k + 1, fields[k].data(), static_cast<int>(fields[k].size()), SQLITE_STATIC);
    ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  return ok && PlainReload(db, list) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  orvanta::test::InitScratch();
  const fs::path dir = orvanta::test::MakeTempDir("caselib_csv");
  for (int count : {1000, 10000}) {
    const std::vector<Row> rows = MakeRows(count);
    std::string csv;
    for (const Row& r : rows) {
      csv += Quoted(r.modality, '"') + "," + Quoted(r.part, '"') + "," + Quoted(r.name, '"') + "," +
             Quoted(r.finding, '"') + "," + Quoted(r.conclusion, '"') + "\r\n";
    }
    const fs::path csvPath = dir / ("cases" + std::to_string(count) + ".csv");
    std::ofstream(csvPath, std::ios::binary) << csv;

    int run = 0;
    std::vector<CaseRecord> listed;
    std::vector<PlainCase> plainListed;
    const bench::Comparison c = bench::Compare(
        rounds,
        [&] {
          const fs::path db = dir / ("ours" + std::to_string(run++) + ".db");
          double seconds = 0;
          {
            CaseLibrary library(db.string());
            seconds = bench::Seconds([&] {
              if (!library.ImportCSV(csvPath.c_str())) std::fprintf(stderr, "import failed\n");
            });
            library.GetLocalCases(listed);
          }
          fs::remove(db);
          return seconds * 1000;
        },
        [&] {
          const fs::path path = dir / ("peer" + std::to_string(run++) + ".db");
          sqlite3* db = nullptr;
          if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
              sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "peer database failed\n");
          const double seconds = bench::Seconds([&] {
            if (!PlainImport(db, csvPath, plainListed)) std::fprintf(stderr, "peer import failed\n");
          });
          sqlite3_close(db);
          fs::remove(path);
          return seconds * 1000;
        });
    if (listed.size() != size_t(count) || plainListed.size() != size_t(count))
      std::fprintf(stderr, "rows listed: ours %zu, peer %zu, of %d\n", listed.size(), plainListed.size(),
                   count);
    const std::string what = "CSV import " + std::to_string(count) + " lines";
    bench::PrintComparison(what.c_str(), "ms", c);
  }
  std::printf(
      "ours: ImportCSV, list of local cases reloaded; peer: plain SQLite, same parse, one transaction, "
      "prepared insert, rows read back into plain records\n");
  orvanta::test::ShutdownScratch();
  return 0;
}
