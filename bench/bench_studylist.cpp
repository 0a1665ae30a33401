// The study database window over a store of many studies, three comparisons, each run A B, B A in turn
// with medians, the ratio's range and the load:
// - opening the plug-in until its list is painted, beside the store's own list of every study
//   (the peer: what the window cannot avoid);
// - one search (the search button clicked with a text typed) until the list is painted again,
//   beside the store's own search for that text;
// - the store's list of every study, beside its SQL alone (the same two statements stepped with
//   every column read as text), and beside that SQL copying every text into a string of its own
//   (what any list that outlives its statements must at least do).
// Goals: the window adds at most 50 ms at 10,000 studies and takes at most 2x the store's time
// at 100,000; the store's list at most 2.5x its SQL. Also the resident memory: before any list,
// with the store's records held, and with the window open.
// Usage: bench_studylist [studies=10000] [rounds=5] [store folder, kept and reused when it
// already holds that many studies]

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArchiveConfig.h"
#include "BenchSupport.h"
#include "IKelvast.h"
#include "SOSCPManager.h"
#include "SOTabriskWnd.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "UIlib.h"

using bench::Seconds;
using namespace DuiLib;

namespace {

// Studies with two series each, written as index rows; every hundredth matches the search.
IKelvast* BuildStore(int studyCount, const std::string& folder) {
  IKelvast* store = BuildDB(folder.c_str());
  int present = 0;
  if (store && store->GetStudyCount(&present) && present == studyCount) return store;
  for (int s = present; s < studyCount; ++s) {
    PatientRecord record;
    record.patientID = "P" + std::to_string(s);
    record.patientName = "Patient^" + std::to_string(s);
    record.patientSex = s % 2 ? "F" : "M";
    record.patientAge = "045Y";
    record.studyUID = "1.2.826.0.1." + std::to_string(s);
    record.studyDate = "20240305";
    record.studyTime = "081502";
    record.studyDescription = s % 100 == 7 ? "HEAD SMITH PROTOCOL" : "CT CHEST";
    for (int n = 1; n <= 2; ++n) {
      SeriesRecord series;
      series.seriesUID = record.studyUID + "." + std::to_string(n);
      series.seriesNumber = std::to_string(n);
      series.modality = n == 1 ? "CT" : "SR";
      series.bodyPartExamined = "CHEST";
      series.institutionName = "General";
      InstanceRecord instance;
      instance.sopClassUID = "1.2.840.10008.5.1.4.1.1.2";
      instance.sopInstanceUID = series.seriesUID + ".1";
      instance.instanceNumber = "1";
      series.instances.push_back(instance);
      record.series.push_back(series);
    }
    if (!store->AddPatientRecord(record)) {
      std::fprintf(stderr, "bench_studylist: writing study %d failed\n", s);
      std::exit(1);
    }
  }
  return store;
}

CListUI* StudyList(tabrisk::SOTabriskWnd* window) {
  return dynamic_cast<CListUI*>(window->GetPaintManager()->FindControl(L"studyList"));
}

// Lays out and paints the window now, as its first showing would.
void Paint(tabrisk::SOTabriskWnd* window) {
  HBITMAP bitmap = window->GetPaintManager()->RenderToBitmap();
  DeleteObject(bitmap);
}

tabrisk::SOTabriskWnd* OpenWindow(IKelvast* store) {
  auto* window = new tabrisk::SOTabriskWnd(store);
  window->Create(nullptr, L"SOTabriskWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 720);
  Paint(window);
  return window;
}

void CloseWindow(tabrisk::SOTabriskWnd* window) {
  window->WaitForJobs();  // the records of a replaced list are freed there
  DestroyWindow(window->GetHWND());
  SOWin::PumpEvents(10);
  delete window;
}

// Steps a statement to its end reading every column as text, as the store's list must at least.
size_t Scan(sqlite3* db, const char* sql) {
  size_t cells = 0;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c)
      cells += sqlite3_column_text(stmt, c) != nullptr;
  sqlite3_finalize(stmt);
  return cells;
}

// Scan, keeping every column's text (with its size) in a string of its own.
size_t ScanOwned(sqlite3* db, const char* sql, std::vector<std::string>& cells) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      cells.emplace_back(text ? text : "", text ? size_t(sqlite3_column_bytes(stmt, c)) : 0);
    }
  sqlite3_finalize(stmt);
  return cells.size();
}

void PrintAdded(const char* what, const bench::Comparison& c, int studyCount) {
  const double ours = c.OursMedian() * 1000, peer = c.PeerMedian() * 1000;
  std::printf("  %-32s ours %.1f ms, peer %.1f ms: the window adds %.1f ms (%s)\n", what, ours, peer,
              ours - peer, studyCount >= 100000 ? "goal: ratio <= 2" : "goal: adds <= 50 ms");
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  orvanta::test::EnsureQtApp();
  CPaintManagerUI::SetResourcePath((orvanta::test::ProgramFolder() / "skin").wstring().append(L"/").c_str());
  const int studyCount = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ArchiveConfig::Instance().SetSCP(orvanta::test::FreeLoopbackPort(), "Storage");

  IKelvast* store = nullptr;
  const std::string folder =
      argc > 3 ? argv[3] : (orvanta::test::MakeTempDir("bench-studylist") / "LOCAL").string();
  const double writing = Seconds([&] { store = BuildStore(studyCount, folder); });
  std::printf("%d studies (store written or found in %.1f s); %d rounds after a warm-up of each side\n",
              studyCount, writing, rounds);

  const long rssBase = bench::RssMb();
  long rssRecords = 0, rssOpen = 0;
  size_t listed = 0, found = 0;
  int studyRows = 0, heldRows = 0, foundRows = 0;

  const bench::Comparison open = bench::Compare(
      rounds,
      [&] {
        tabrisk::SOTabriskWnd* window = nullptr;
        const double t = Seconds([&] { window = OpenWindow(store); });
        rssOpen = bench::RssMb();
        CListUI* list = StudyList(window);
        int first = 0, last = -1;
        list->GetShownRange(first, last);
        studyRows = list->GetCount();
        heldRows = last - first + 1;
        CloseWindow(window);
        return t;
      },
      [&] {
        std::vector<PatientRecord> records;
        const double t = Seconds([&] { store->GetPatientRecords(records, nullptr, false); });
        rssRecords = bench::RssMb();
        listed = records.size();
        return t;
      });

  const bench::Comparison search = bench::Compare(
      rounds,
      [&] {
        tabrisk::SOTabriskWnd* window = OpenWindow(store);
        CPaintManagerUI& pm = *window->GetPaintManager();
        UITest::SetText(pm, L"likeSearchEdit", L"SMITH");
        const double t = Seconds([&] {
          UITest::Click(pm, L"searchBtn");
          Paint(window);
        });
        foundRows = StudyList(window)->GetCount();
        CloseWindow(window);
        return t;
      },
      [&] {
        std::vector<PatientRecord> records;
        const double t = Seconds([&] { store->GetPatientRecords(records, "SMITH", false); });
        found = records.size();
        return t;
      });

  // Opened as the store opens its own: without sqlite3's per-call mutex.
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder + "/DB/patients").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  const bench::Comparison storeList = bench::Compare(
      rounds,
      [&] {
        std::vector<PatientRecord> records;
        return Seconds([&] { store->GetPatientRecords(records, nullptr, false); });
      },
      [&] {
        return Seconds([&] {
          Scan(db, "SELECT * FROM archive_patient ORDER BY createdTime DESC");
          Scan(db, "SELECT * FROM archive_series ORDER BY id ASC");
        });
      });
  const bench::Comparison storeOwned = bench::Compare(
      rounds,
      [&] {
        std::vector<PatientRecord> records;
        return Seconds([&] { store->GetPatientRecords(records, nullptr, false); });
      },
      [&, cellCount = size_t(0)]() mutable {
        std::vector<std::string> cells;
        return Seconds([&] {
          cells.reserve(cellCount);  // the count from the warm-up: no growth, a floor
          ScanOwned(db, "SELECT * FROM archive_patient ORDER BY createdTime DESC", cells);
          cellCount = ScanOwned(db, "SELECT * FROM archive_series ORDER BY id ASC", cells);
        });
      });
  sqlite3_close(db);
  SOSCPManager::Instance().Stop();

  std::printf("studies listed %zu (list rows %d, row controls held %d), found %zu (list rows %d)\n", listed,
              studyRows, heldRows, found, foundRows);
  bench::PrintComparison("open: window / store list", "s", open);
  PrintAdded("open the plug-in", open, studyCount);
  bench::PrintComparison("search: window / store search", "s", search);
  PrintAdded("search keystroke", search, studyCount);
  bench::PrintComparison("store list / its SQL", "s", storeList);
  std::printf("  goal: the store's list at most 2.5x its SQL\n");
  bench::PrintComparison("store list / SQL owning its text", "s", storeOwned);
  std::printf(
      "resident memory: %ld MB before any list, %ld MB holding the store's list, %ld MB with the window "
      "open\n",
      rssBase, rssRecords, rssOpen);
  ReleaseDB(store);
  orvanta::test::ShutdownScratch();
  return 0;
}
