// Storing and listing DICOM files in the study store, against peers measured in the same run on
// the same datasets, each comparison alternating ours and the peer (A B, B A ...) after a warm-up of
// each, with medians, the ratio's range and the load:
//   - DCMTK writing the same datasets itself (saveFile into the same folder layout), each file
//     flushed as StoreFile flushes it and its row written to one plain sqlite3 table, or neither;
//   - the least store doing the queue's work: those DCMTK writes, a row each in one plain sqlite3
//     table (the store's journal mode and sync level), one syncfs and a commit each 100 files;
//   - cp -r of the source files, and storescu -> storescp -od on loopback (files only, no index),
//     against the queue fed from the files on disk;
//   - Orthanc on loopback receiving the same files through REST POST /instances from 4 clients,
//     its storage area synced (each file flushed before the answer, as StoreFile does), against
//     StoreFile from 4 threads reading and parsing the files, when installed;
//   - the list with instances, with a plain SELECT of the same rows from one table for scale.
// Every run writes into an empty folder of its own after a sync, so none pays for another's
// writeback, and the folders are deleted only when a comparison ends, so none pays for another's
// deletion; peers are started with an argument vector, no shell. Each line says what the peer
// leaves out, and each side's processor time and the data it wrote per run are printed beside
// every round's time.
// Usage: bench_store [files=2000] [rows=256] [rounds=5]
//        bench_store scale [studies=2000] [seriesPerStudy=5] [instancesPerSeries=100]
//        (rows written directly: listing and search against plain sqlite3 reads of the same
//        database files, the list also against the same rows read into plain records; the
//        delete of a large study once). bench/store_import.sh and bench/store_scale.sh run the
//        full sizes.

#include <arpa/inet.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "IKelvast.h"
#include "SODcmFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

using namespace bench;

struct Row {
  std::string study, series, sop, number;
};

void Settle() {
  ::sync();
}

// body(i) for every i below count, from `threads` threads taking the next index each.
void Concurrently(size_t count, int threads, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) body(i);
    });
  for (auto& t : pool) t.join();
}

// One HTTP/1.1 POST on a kept-alive connection; true on a 200 answer.
bool Post(int fd, const std::string& path, const std::string& body) {
  std::string request = "POST " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/dicom\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  std::string answer;
  char buffer[4096];
  size_t headerEnd = std::string::npos, length = 0;
  while (headerEnd == std::string::npos || answer.size() < headerEnd + 4 + length) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    answer.append(buffer, size_t(n));
    if (headerEnd == std::string::npos && (headerEnd = answer.find("\r\n\r\n")) != std::string::npos) {
      size_t at = answer.find("Content-Length:");
      if (at == std::string::npos) at = answer.find("content-length:");
      length = at < headerEnd ? std::strtoul(answer.c_str() + at + 15, nullptr, 10) : 0;
    }
  }
  return answer.compare(9, 3, "200") == 0;
}

// Orthanc on loopback in its own folder; the files are read and posted by `clients` threads.
// Answers the seconds taken, or a negative value when Orthanc is missing or refused a file.
double OrthancPost(const std::vector<fs::path>& paths, int clients, const fs::path& dir) {
  const int httpPort = orvanta::test::FreeLoopbackPort();
  std::ofstream(dir / "orthanc.json")
      << "{ \"Name\": \"Bench\", \"StorageDirectory\": \"" << (dir / "storage").string()
      << "\", \"IndexDirectory\": \"" << (dir / "index").string() << "\", \"HttpPort\": " << httpPort
      << ", \"DicomPort\": " << orvanta::test::FreeLoopbackPort()
      << ", \"RemoteAccessAllowed\": false, \"AuthenticationEnabled\": false, "
         "\"StorageCompression\": false, \"SyncStorageArea\": true, \"SaveJobs\": false, "
         "\"Plugins\": [] }\n";
  pid_t pid = Spawn({"Orthanc", (dir / "orthanc.json").string()});
  if (pid < 0 || !WaitPort(httpPort)) return -1;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  Settle();
  double seconds = Seconds([&] {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        int fd = Connect(httpPort);
        for (size_t i; fd >= 0 && (i = next++) < paths.size();) {
          std::ifstream in(paths[i], std::ios::binary);
          std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          if (!Post(fd, "/instances", body)) failed = true;
        }
        if (fd < 0) failed = true;
        close(fd);
      });
    for (auto& t : threads) t.join();
  });
  Stop(pid);
  return failed ? -1 : seconds;
}

// storescu sending the folder on one association to storescp -od on loopback. TCP_NODELAY=1
// turns Nagle off in both (Debian's DCMTK leaves it on, and each file then waits ~90 ms for
// delayed acknowledgements).
double StorescpReceive(const fs::path& in, const fs::path& out) {
  setenv("TCP_NODELAY", "1", 1);
  const std::string port = std::to_string(orvanta::test::FreeLoopbackPort());
  pid_t pid = Spawn({"storescp", "-od", out.string(), "-aet", "STORESCP", port});
  if (pid < 0 || !WaitPort(std::stoi(port))) return -1;
  int rc = 0;
  Settle();
  double seconds = Seconds([&] {
    rc = Run({"storescu", "-aec", "STORESCP", "+sd", "+r", "127.0.0.1", port, in.string()});
  });
  Stop(pid);
  return rc == 0 ? seconds : -1;
}

}  // namespace

int ScaleBench(int studyCount, int seriesPerStudy, int instancesPerSeries);

int ImportBench(int count, int size, int rounds) {
  // count files in studies of 100 slices.
  fs::path in = orvanta::test::MakeTempDir("bench-in");
  std::vector<std::unique_ptr<SODcmFile>> files;
  std::vector<fs::path> paths;
  std::vector<Row> rows;
  for (int made = 0, study = 0; made < count; ++study) {
    fx::CtSeriesOptions options;
    options.slices = std::min(100, count - made);
    options.rows = options.columns = size;
    options.patientId = "P" + std::to_string(study);
    fx::WrittenSeries series = fx::WriteCtSeries(in / std::to_string(study), options);
    for (size_t k = 0; k < series.files.size(); ++k) {
      auto file = std::make_unique<SODcmFile>();
      if (!file->LoadFile(series.files[k].c_str(), true)) return 1;
      files.push_back(std::move(file));
      paths.push_back(series.files[k]);
      rows.push_back(
          {series.studyUid, series.seriesUid, series.sopUids[k], std::to_string(series.instanceNumbers[k])});
    }
    made += options.slices;
  }
  const double n = double(files.size());
  std::printf(
      "%d files of %dx%d, %d studies; figures are seconds for all files; each run writes into a folder of "
      "its own after a sync, so none pays for another's writeback\n",
      count, size, size, (count + 99) / 100);

  // Every run starts from an empty folder of its own, with no writes of an earlier run pending.
  // The folders stay until the comparison ends: a side's files deleted just before the other
  // side's run made that run's creations slower on this filesystem.
  // A syncfs of the filesystem timed just before a run (the writes of other processes on this
  // machine pending then) and just after it (what the run left unflushed, and the others' writes):
  // our store's flushes and the least store's syncfs wait for other processes' writes as well.
  std::vector<fs::path> written;
  double flushBefore = 0, flushAfter = 0;
  auto timedSyncfs = [](const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const double seconds = Seconds([&] { ::syncfs(fd); });
    ::close(fd);
    return seconds;
  };
  auto inFolder = [&](const char* name, const std::function<double(const fs::path&)>& run) {
    const fs::path folder = orvanta::test::MakeTempDir(name);
    written.push_back(folder);
    Settle();
    flushBefore = timedSyncfs(folder);
    const double seconds = run(folder);
    flushAfter = timedSyncfs(folder);
    return seconds;
  };
  std::atomic<size_t> failures{0};

  // Ours: the store from datasets in memory or from the files (read and parsed by each thread).
  auto storeRun = [&](int threads, bool fromFiles) {
    return inFolder("bench-store", [&](const fs::path& folder) {
      IKelvast* store = BuildDB((folder / "LOCAL").c_str());
      Settle();
      const double seconds = Seconds([&] {
        Concurrently(files.size(), threads, [&](size_t i) {
          SODcmFile loaded;
          SODcmFile* file = files[i].get();
          if (fromFiles) file = loaded.LoadFile(paths[i].c_str(), true) ? &loaded : nullptr;
          if (!file || !store->StoreFile(file, nullptr)) ++failures;
        });
      });
      ReleaseDB(store);
      return seconds;
    });
  };
  // Ours: QueueFile of every file, CommitQueue every 100.
  auto queueRun = [&](bool fromFiles) {
    return inFolder("bench-queue", [&](const fs::path& folder) {
      IKelvast* store = BuildDB((folder / "LOCAL").c_str());
      Settle();
      const double seconds = Seconds([&] {
        for (size_t i = 0; i < files.size(); ++i) {
          SODcmFile loaded;
          SODcmFile* file = files[i].get();
          if (fromFiles) file = loaded.LoadFile(paths[i].c_str(), true) ? &loaded : nullptr;
          if (!file || !store->QueueFile(file)) ++failures;
          if (i % 100 == 99) failures += !store->CommitQueue();
        }
        failures += !store->CommitQueue();
      });
      ReleaseDB(store);
      return seconds;
    });
  };
  // Peer: DCMTK writing the same datasets into the same folder layout, in place. flush: each file
  // and its folder before the next (as StoreFile answers), or nothing. index: each file's row then
  // goes into one plain sqlite3 table (the store's journal mode and sync level), committed on its
  // own before the next file, as StoreFile answers only once its rows are in.
  auto dcmtkRun = [&](int threads, bool flush, bool index) {
    return inFolder("bench-dcmtk", [&](const fs::path& folder) {
      auto syncPath = [](const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
      };
      sqlite3* db = nullptr;
      sqlite3_stmt* insert = nullptr;
      std::mutex dbLock;  // guards db and insert
      if (index) {
        sqlite3_open((folder / "plain.db").c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE i (id TEXT PRIMARY KEY, "
                     "series_id TEXT, studyUID TEXT, sopInstanceUID TEXT, instanceNumber TEXT, storePath TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO i VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
      }
      const double seconds = Seconds([&] {
        Concurrently(files.size(), threads, [&](size_t i) {
          fs::path target = folder / rows[i].study / rows[i].series / rows[i].sop;
          std::error_code ec;
          fs::create_directories(target.parent_path(), ec);
          if (files[i]->GetFileFormat()->saveFile(target.c_str(), EXS_LittleEndianExplicit).bad()) ++failures;
          if (flush) {
            syncPath(target);
            syncPath(target.parent_path());
          }
          if (index) {
            const Row& row = rows[i];
            const std::string id = row.number + "_" + row.sop, path = target.string();
            const std::string* texts[] = {&id, &row.series, &row.study, &row.sop, &row.number, &path};
            std::lock_guard lock(dbLock);
            for (int k = 0; k < 6; ++k) sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
            failures += sqlite3_step(insert) != SQLITE_DONE;
            sqlite3_reset(insert);
          }
        });
      });
      sqlite3_finalize(insert);
      sqlite3_close(db);
      return seconds;
    });
  };
  // Peer: the least store doing the queue's work: DCMTK writes each file in place and a plain
  // sqlite3 table (the store's journal mode and sync level, one prepared statement) takes its
  // row; every 100 files one syncfs, then the commit of their rows.
  auto minimalStoreRun = [&] {
    return inFolder("bench-minimal", [&](const fs::path& folder) {
      sqlite3* db = nullptr;
      sqlite3_open((folder / "plain.db").c_str(), &db);
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE i (id TEXT PRIMARY KEY, "
                   "series_id TEXT, studyUID TEXT, sopInstanceUID TEXT, instanceNumber TEXT, storePath TEXT)",
                   nullptr, nullptr, nullptr);
      const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      Settle();
      const double seconds = Seconds([&] {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO i VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < rows.size(); ++i) {
          const Row& row = rows[i];
          const fs::path target = folder / row.study / row.series / row.sop;
          std::error_code ec;
          fs::create_directories(target.parent_path(), ec);
          if (files[i]->GetFileFormat()->saveFile(target.c_str(), EXS_LittleEndianExplicit).bad()) ++failures;
          const std::string id = row.number + "_" + row.sop, path = target.string();
          const std::string* texts[] = {&id, &row.series, &row.study, &row.sop, &row.number, &path};
          for (int k = 0; k < 6; ++k)
            sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
          failures += sqlite3_step(insert) != SQLITE_DONE;
          sqlite3_reset(insert);
          if (i % 100 == 99 || i + 1 == rows.size()) {
            failures += ::syncfs(folderFd) != 0;
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            if (i + 1 < rows.size()) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
          }
        }
        sqlite3_finalize(insert);
      });
      ::close(folderFd);
      sqlite3_close(db);
      return seconds;
    });
  };

  // What each side did in its runs: processor time (its threads and the programs it started) and
  // what it wrote to the filesystem, beside each round's time.
  struct Work {
    std::vector<double> cpu, mb, flushBefore, flushAfter;
  };
  Work oursDid, peerDid;
  auto tracked = [&](Work& work, const std::function<double()>& run) {
    return [&work, &flushBefore, &flushAfter, run] {
      rusage self0{}, children0{}, self1{}, children1{};
      getrusage(RUSAGE_SELF, &self0);
      getrusage(RUSAGE_CHILDREN, &children0);
      flushBefore = flushAfter = 0;
      const double seconds = run();
      work.flushBefore.push_back(flushBefore);
      work.flushAfter.push_back(flushAfter);
      getrusage(RUSAGE_SELF, &self1);
      getrusage(RUSAGE_CHILDREN, &children1);
      auto cpu = [](const rusage& u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); };
      work.cpu.push_back(cpu(self1) - cpu(self0) + cpu(children1) - cpu(children0));
      work.mb.push_back(static_cast<double>(self1.ru_oublock - self0.ru_oublock + children1.ru_oublock -
                                            children0.ru_oublock) *
                        512.0 / (1 << 20));
      return seconds;
    };
  };
  auto compare = [&](const std::function<double()>& ours, const std::function<double()>& peer) {
    oursDid = peerDid = Work{};
    const Comparison c = Compare(rounds, tracked(oursDid, ours), tracked(peerDid, peer));
    for (const fs::path& folder : written) fs::remove_all(folder);
    written.clear();
    Settle();
    return c;
  };
  auto show = [&](const char* what, const Comparison& c) {
    PrintComparison(what, "s", c);
    std::printf("%-34s ours %.0f files/s, peer %.0f files/s\n", "", n / c.OursMedian(), n / c.PeerMedian());
    std::string each;
    char one[32];
    for (size_t i = 0; i < c.ours.size(); ++i) {
      std::snprintf(one, sizeof one, " %.3f/%.3f", c.ours[i], c.peer[i]);
      each += one;
    }
    std::printf("%-34s each round, ours/peer s:%s\n", "", each.c_str());
    std::printf(
        "%-34s per run (medians, warm-up included): processor ours %.2f s, peer %.2f s; written to the "
        "filesystem ours %.0f MB, peer %.0f MB\n",
        "", Median(oursDid.cpu), Median(peerDid.cpu), Median(oursDid.mb), Median(peerDid.mb));
    std::printf(
        "%-34s a syncfs before each run (others' pending writes) ours %.3f s (max %.3f), peer %.3f s (max "
        "%.3f); "
        "after it (left unflushed) ours %.3f s, peer %.3f s\n",
        "", Median(oursDid.flushBefore), Percentile(oursDid.flushBefore, 1), Median(peerDid.flushBefore),
        Percentile(peerDid.flushBefore, 1), Median(oursDid.flushAfter), Median(peerDid.flushAfter));
  };
  std::printf(
      "StoreFile (index rows; each new file written in place and flushed, its folder flushed, before it "
      "answers) against DCMTK saveFile + fsync of each file and its folder + the file's row in one plain "
      "sqlite3 table, committed before the next (one table, no study databases; goal <= 1.3, load %.1f):\n",
      LoadAverage());
  show("  StoreFile, 1 thread",
       compare([&] { return storeRun(1, false); }, [&] { return dcmtkRun(1, true, true); }));
  show("  StoreFile, 4 threads",
       compare([&] { return storeRun(4, false); }, [&] { return dcmtkRun(4, true, true); }));
  std::printf(
      "QueueFile + CommitQueue per 100 (its databases, one syncfs a commit) against the least store: DCMTK "
      "saveFile "
      "in place, a row in one plain sqlite3 table, one syncfs and a commit each 100 files (peer: one table, "
      "no "
      "study databases, no journal of the queue):\n");
  show("  QueueFile+CommitQueue", compare([&] { return queueRun(false); }, minimalStoreRun));
  std::printf(
      "the same against DCMTK saveFile with no flush at all (peer writes no index and flushes nothing):\n");
  show("  QueueFile+CommitQueue",
       compare([&] { return queueRun(false); }, [&] { return dcmtkRun(1, false, false); }));
  std::printf(
      "the queue from the files on disk (each read and parsed) against cp -r of the same files (peer: bytes "
      "only, no parse, no index, no flush):\n");
  show("  files from disk, Queue+Commit",
       compare(
           [&] { return queueRun(true); },
           [&] {
             return inFolder("bench-cp", [&](const fs::path& folder) {
               int rc = 0;
               const double seconds = Seconds([&] {
                 rc = Run({"cp", "-r", in.string(), (folder / "in").string()});
               });
               failures += rc != 0;
               return seconds;
             });
           }));
  if (OnPath("storescp") && OnPath("storescu")) {
    std::printf(
        "the queue from the files on disk against storescu -> storescp -od on loopback, one association "
        "(peer: a transfer through two processes into files, no index, no flush; its process start-up "
        "%.3f s is inside its time):\n",
        StartupSeconds({"storescu", "--version"}));
    Comparison c = compare([&] { return queueRun(true); },
                           [&] {
                             return inFolder("bench-storescp",
                                             [&](const fs::path& out) { return StorescpReceive(in, out); });
                           });
    if (std::count_if(c.peer.begin(), c.peer.end(), [](double t) { return t <= 0; }))
      std::printf("  storescp peer failed a transfer: not compared\n");
    else
      show("  files from disk, Queue+Commit", c);
  } else {
    std::printf("  storescp peer not measured (DCMTK tools missing)\n");
  }
  if (OnPath("Orthanc")) {
    std::printf(
        "StoreFile from 4 threads reading the files against Orthanc on loopback, REST POST /instances from 4 "
        "clients with kept-alive connections (SyncStorageArea true: each file flushed before its answer; "
        "its SQLite index; StorageCompression false; the rest of its defaults):\n");
    Comparison c = compare([&] { return storeRun(4, true); },
                           [&] {
                             return inFolder("bench-orthanc",
                                             [&](const fs::path& dir) { return OrthancPost(paths, 4, dir); });
                           });
    if (std::count_if(c.peer.begin(), c.peer.end(), [](double t) { return t <= 0; }))
      std::printf("  Orthanc peer refused a file: not compared\n");
    else
      show("  StoreFile, 4 threads reading files", c);
  } else {
    std::printf("  Orthanc peer not measured (not installed)\n");
  }

  // The list of everything with its instances against a plain SELECT of the same rows from one
  // table (the store reads its patients' database and each study's own).
  IKelvast* listed = BuildDB((orvanta::test::MakeTempDir("bench-list") / "LOCAL").c_str());
  for (const auto& file : files) failures += !listed->QueueFile(file.get());
  failures += !listed->CommitQueue();
  fs::path sqlPath = orvanta::test::MakeTempDir("bench-select") / "plain.db";
  sqlite3* db = nullptr;
  sqlite3_open(sqlPath.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE i (id TEXT PRIMARY KEY, series_id TEXT, studyUID TEXT, sopInstanceUID TEXT, "
               "instanceNumber TEXT, storePath TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO i VALUES (?, ?, ?, ?, ?, '')", -1, &insert, nullptr);
  for (const Row& row : rows) {
    const std::string id = row.number + "_" + row.sop;
    const std::string* texts[] = {&id, &row.series, &row.study, &row.sop, &row.number};
    for (int k = 0; k < 5; ++k) sqlite3_bind_text(insert, k + 1, texts[k]->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  size_t listedRows = 0, plainRows = 0;
  const Comparison list = Compare(
      std::max(rounds, 5),
      [&] {
        listedRows = 0;
        return Seconds([&] {
          std::vector<PatientRecord> studies;
          listed->GetPatientRecords(studies, nullptr, true);
          for (const auto& study : studies)
            for (const auto& series : study.series) listedRows += series.instances.size();
        });
      },
      [&] {
        plainRows = 0;
        return Seconds([&] {
          sqlite3_stmt* select = nullptr;
          sqlite3_prepare_v2(db, "SELECT * FROM i ORDER BY studyUID, series_id, instanceNumber", -1, &select,
                             nullptr);
          while (sqlite3_step(select) == SQLITE_ROW) {
            std::string id = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
            plainRows += !id.empty();
          }
          sqlite3_finalize(select);
        });
      });
  sqlite3_close(db);
  ReleaseDB(listed);
  // Not the same work (one table, no per-study databases, no records), so no ratio: for scale only.
  std::printf(
      "the list of every study with its instances: %.4f s (median of %zu); for scale, one sqlite3 SELECT of "
      "the same rows from one table %.4f s\n",
      list.OursMedian(), list.ours.size(), list.PeerMedian());
  if (failures || listedRows != files.size() || plainRows != files.size()) {
    std::printf("failures %zu; rows listed: store %zu, plain %zu, files %zu\n", failures.load(), listedRows,
                plainRows, files.size());
    return 1;
  }
  return 0;
}

// Rows of studyCount studies written directly (no files), then the store's lists against plain
// sqlite3 reads of the same tables.
// Study 3 alone gets 2,000 instances: the study deleted at the end.
int ScaleBench(int studyCount, int seriesPerStudy, int instancesPerSeries) {
  const int victimPerSeries = (2000 + seriesPerStudy - 1) / seriesPerStudy;
  long instanceCount = 0;
  fs::path folder = orvanta::test::MakeTempDir("bench-scale") / "LOCAL";
  IKelvast* store = BuildDB(folder.c_str());
  bool written = true;
  double writing = Seconds([&] {
    for (int s = 0; s < studyCount; ++s) {
      PatientRecord record;
      record.patientID = "P" + std::to_string(s);
      record.patientName = "Patient^" + std::to_string(s);
      record.studyUID = "1.2.826.0.1." + std::to_string(s);
      record.studyDescription = s % 100 == 7 ? "HEAD SMITH PROTOCOL" : "CT CHEST";
      for (int n = 1; n <= seriesPerStudy; ++n) {
        SeriesRecord series;
        series.seriesUID = record.studyUID + "." + std::to_string(n);
        series.seriesNumber = std::to_string(n);
        series.modality = "CT";
        for (int i = 1, count = s == 3 ? victimPerSeries : instancesPerSeries; i <= count;
             ++i, ++instanceCount) {
          InstanceRecord instance;
          instance.sopClassUID = "1.2.840.10008.5.1.4.1.1.2";
          instance.sopInstanceUID = series.seriesUID + "." + std::to_string(i);
          instance.instanceNumber = std::to_string(i);
          series.instances.push_back(instance);
        }
        record.series.push_back(series);
      }
      written = store->AddPatientRecord(record) && written;
    }
  });
  std::printf("%d studies, %d series, %ld instances written in %.1f s\n", studyCount,
              studyCount * seriesPerStudy, instanceCount, writing);

  sqlite3* db = nullptr;
  sqlite3_open((folder / "DB/patients").c_str(), &db);
  // The statements the store's list runs: every study, then every series in id order.
  const char* kStudies = "SELECT * FROM archive_patient ORDER BY createdTime DESC";
  const char* kSeries = "SELECT * FROM archive_series ORDER BY id ASC";
  auto scan = [&](const char* sql) {
    size_t rows = 0;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) rows += sqlite3_column_text(stmt, c) != nullptr;
    sqlite3_finalize(stmt);
    return rows;
  };
  // The peer's records: every column of a row as text in a plain struct, the series attached to
  // their study through a hash of Study UID and Patient ID, as a hand-written reader would.
  struct PlainRow {
    std::vector<std::string> columns;
    std::vector<PlainRow> children;
  };
  auto readPlain = [&](const char* sql, const std::function<void(PlainRow&&, sqlite3_stmt*)>& take) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    const int count = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      PlainRow row;
      row.columns.reserve(count);
      for (int c = 0; c < count; ++c) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.columns.emplace_back(text ? text : "", text ? size_t(sqlite3_column_bytes(stmt, c)) : 0);
      }
      take(std::move(row), stmt);
    }
    sqlite3_finalize(stmt);
  };
  auto columnOf = [](sqlite3_stmt* stmt, const char* name) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
      if (std::string(sqlite3_column_name(stmt, c)) == name) return c;
    return -1;
  };
  auto plainRecords = [&] {
    std::vector<PlainRow> studies;
    int uid = -1, patient = -1;
    readPlain(kStudies, [&](PlainRow&& row, sqlite3_stmt* stmt) {
      if (uid < 0) uid = columnOf(stmt, "studyUID"), patient = columnOf(stmt, "patientID");
      studies.push_back(std::move(row));
    });
    std::unordered_map<std::string, PlainRow*> byStudy;
    for (PlainRow& study : studies)
      byStudy.emplace(study.columns[uid] + '\n' + study.columns[patient], &study);
    int seriesUid = -1, seriesPatient = -1;
    readPlain(kSeries, [&](PlainRow&& row, sqlite3_stmt* stmt) {
      if (seriesUid < 0) seriesUid = columnOf(stmt, "studyUID"), seriesPatient = columnOf(stmt, "patientID");
      auto found = byStudy.find(row.columns[seriesUid] + '\n' + row.columns[seriesPatient]);
      if (found != byStudy.end()) found->second->children.push_back(std::move(row));
    });
    return studies.size();
  };

  // Each pair alternates its sides (A B, B A ...) after a warm-up of each.
  size_t listed = 0, found = 0, plainListed = 0;
  auto list = [&] {
    std::vector<PatientRecord> studies;
    const double seconds = Seconds([&] { store->GetPatientRecords(studies, nullptr, false); });
    listed = studies.size();
    return seconds * 1000;
  };
  const Comparison toRecords =
      Compare(7, list, [&] { return 1000 * Seconds([&] { plainListed = plainRecords(); }); });
  const Comparison toSql =
      Compare(7, list, [&] { return 1000 * Seconds([&] { scan(kStudies), scan(kSeries); }); });
  const Comparison search = Compare(
      7,
      [&] {
        std::vector<PatientRecord> studies;
        const double seconds = Seconds([&] { store->GetPatientRecords(studies, "smith", false); });
        found = studies.size();
        return seconds * 1000;
      },
      [&] {
        return 1000 * Seconds([&] {
                 scan(
                     "SELECT * FROM archive_patient WHERE patientID LIKE '%smith%' or patientName LIKE "
                     "'%smith%' or "
                     "studyID LIKE '%smith%' or studyDescription LIKE '%smith%' ORDER BY createdTime DESC");
               });
      });
  std::string victim = "P3_1.2.826.0.1.3";
  double removal = Seconds([&] { store->DeleteStudy(victim.c_str()); });
  sqlite3_close(db);
  std::printf("listed %zu studies (plain records %zu), found %zu\n", listed, plainListed, found);
  std::printf(
      "the store's list of every study with its series against the same two queries read into plain records "
      "(series joined to their study through a hash):\n");
  PrintComparison("  list all studies with series", "ms", toRecords);
  std::printf(
      "the same against its two queries alone, rows stepped, nothing kept (goal: under 150 ms, at most "
      "2.5x):\n");
  PrintComparison("  list all studies with series", "ms", toSql);
  std::printf("search against the same LIKE query on the patients' table, rows stepped, nothing kept:\n");
  PrintComparison("  search \"smith\"", "ms", search);
  std::printf("%-34s %9.4f s   (goals: search < 0.1 s, delete < 0.02 s at 10,000 studies)\n",
              ("delete a " + std::to_string(victimPerSeries * seriesPerStudy) + "-instance study").c_str(),
              removal);
  ReleaseDB(store);
  return written && listed == size_t(studyCount) ? 0 : 1;
}

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  bool scale = argc > 1 && std::string(argv[1]) == "scale";
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  int rc = scale ? ScaleBench(arg(2, 2000), arg(3, 5), arg(4, 100))
                 : ImportBench(arg(1, 2000), arg(2, 256), std::max(1, arg(3, 5)));
  orvanta::test::ShutdownScratch();
  return rc;
}
