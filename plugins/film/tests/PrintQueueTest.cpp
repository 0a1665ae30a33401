#include "FilmTestFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace filmtest;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

// Saves a film file into folder as an earlier run would have left it.
std::string Leave(const fs::path& folder, const char* date, const char* time, const char* status) {
  auto file = MakeFilm(Printer(FreeLoopbackPort()));
  std::string uid = SOUtil::GenerateUID();
  SODcmDataset* ds = file->GetDataset();
  ds->SetString(0x00080018, uid);
  ds->SetString(0x00080023, date);
  ds->SetString(0x00080033, time);
  if (status) ds->SetString(filmfile::kExecutionStatus, status);
  EXPECT_TRUE(file->SaveFile((folder / uid).c_str(), false));
  return uid;
}

// Saves cut by a kill: of a film being queued, and of an outcome (named twice over by earlier
// versions); a process id no process has.
constexpr const char* kEnded = "2147483646";

TEST(PrintQueue, TheFirstScanListsEarlierFilmsNewestFirstWithTheirStoredStates) {
  fs::path folder = MakeTempDir("films");
  std::string old = Leave(folder, "20240101", "080000", nullptr);
  std::string done = Leave(folder, "20250301", "120000", "DONE");
  std::string failed = Leave(folder, "20250301", "093000", "FAILURE");
  std::string printing = Leave(folder, "20250302", "000000", "PRINTING");
  std::ofstream(folder / "notes.txt") << "not a film";
  const std::string cut = done + ".part" + kEnded + "_1", cutOutcome = failed + ".part.part" + kEnded + "_3";
  const std::string earlierCopy = printing + ".part";
  const std::string running = old + ".part" + std::to_string(::getpid()) + "_9";
  for (const std::string& name : {cut, cutOutcome, earlierCopy, running})
    std::ofstream(folder / name) << "half a save";

  SOPrintQueue queue(folder.string());
  queue.WaitIdle();
  std::vector<PrintJob> jobs = queue.Jobs();
  std::vector<std::pair<std::string, int>> seen;
  for (const PrintJob& job : jobs) seen.emplace_back(job.uid, job.state);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{printing, PRINTJOB_PAUSED},
                                                            {done, PRINTJOB_DONE},
                                                            {failed, PRINTJOB_FAILED},
                                                            {old, PRINTJOB_PAUSED}}));
  const PrintJob& first = jobs.back();
  EXPECT_EQ(first.patientName, L"张三^胶片");
  EXPECT_EQ(first.filmCount, 1);
  EXPECT_EQ(first.copies, 1);
  EXPECT_EQ(first.printerName, "胶片机");
  EXPECT_EQ(first.path, (folder / old).string());
  EXPECT_EQ(first.dateTime.toString(), "2024-01-01 08:00:00");
  EXPECT_STREQ(PrintJobStateText(first.state), L"Paused");
  // What killed saves left is gone; a save this process still runs is left alone.
  EXPECT_FALSE(fs::exists(folder / cut));
  EXPECT_FALSE(fs::exists(folder / cutOutcome));
  EXPECT_FALSE(fs::exists(folder / earlierCopy));
  EXPECT_TRUE(fs::exists(folder / running));
}

// Four generation threads queue at once; the printer's port is closed, so every job fails.
TEST(PrintQueue, JobsAddedFromSeveralThreadsAreAllKeptAndEachEndsOnce) {
  fs::path folder = MakeTempDir("films");
  SOPrintQueue queue(folder.string());
  StateLog log;
  queue.AddListener(&log);
  const int port = FreeLoopbackPort();
  std::vector<std::string> uids(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto file = MakeFilm(Printer(port));
      EXPECT_TRUE(queue.AddJob(file.get()));
      file->GetDataset()->GetString(0x00080018, uids[i]);
    });
  for (std::thread& t : threads) t.join();
  queue.WaitIdle();

  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 4u);
  for (const std::string& uid : uids) {
    EXPECT_EQ(log.States(uid), (std::vector<int>{PRINTJOB_WAITING, PRINTJOB_PRINTING, PRINTJOB_FAILED}))
        << uid;
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile((folder / uid).c_str()));
    std::string status;
    EXPECT_TRUE(file.GetDataset()->GetString(filmfile::kExecutionStatus, status));
    EXPECT_EQ(status, "FAILURE");
  }

  // A finished job can be removed, with its file; it is gone for good.
  EXPECT_TRUE(queue.Remove(uids[0]));
  EXPECT_FALSE(fs::exists(folder / uids[0]));
  EXPECT_FALSE(queue.Remove(uids[0]));
  EXPECT_FALSE(queue.Restart(uids[0]));
  queue.RemoveListener(&log);
}

// A film that cannot be saved is not queued, leaves nothing, and says why.
TEST(PrintQueue, AFilmThatCannotBeSavedIsNotQueuedAndSaysWhy) {
  fs::path blocker = MakeTempDir("films") / "file";
  std::ofstream(blocker) << "x";
  SOPrintQueue blocked((blocker / "Films").string());  // a folder below a plain file
  auto file = MakeFilm(Printer(104));
  SOError why;
  EXPECT_FALSE(blocked.AddJob(file.get(), &why));
  EXPECT_EQ(why.code, kPrintJobUnwritable);
  EXPECT_NE(why.message.find(std::strerror(ENOTDIR)), std::string::npos) << why.message;
  blocked.WaitIdle();
  EXPECT_TRUE(blocked.Jobs().empty());

  // A full folder, as a file size limit below one film makes it.
  const fs::path folder = MakeTempDir("films");
  SOPrintQueue full(folder.string());
  FilmOptions big;
  big.rows = big.columns = 1200;
  file = MakeFilm(Printer(104), big);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small{1 << 20, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool added = full.AddJob(file.get(), &why);
  rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &none);
  EXPECT_FALSE(added);
  EXPECT_EQ(why.code, kPrintJobNoSpace);
  EXPECT_NE(why.message.find(std::strerror(EFBIG)), std::string::npos) << why.message;
  full.WaitIdle();
  EXPECT_TRUE(full.Jobs().empty());
  EXPECT_TRUE(fs::is_empty(folder));
}

// Queues large films for ever into the folder args[0]; the worker prints each (its printer is
// closed) and writes its outcome back.
ORVANTA_TEST_CHILD(QueueFilmsUntilKilled) {
  SOPrintQueue queue(args.at(0));
  FilmOptions big;
  big.frames = 4;
  big.rows = big.columns = 2000;
  auto file = MakeFilm(Printer(FreeLoopbackPort()), big);
  for (;;)
    if (!queue.AddJob(file.get())) return 2;
}

// A kill in the middle of saving a film, or of saving a printed film's outcome: the next queue
// over the folder lists every film saved before, whole, and nothing of the cut save is left.
TEST(PrintQueue, AKillDuringASaveLeavesEveryEarlierFilmAndNothingElse) {
  const fs::path folder = MakeTempDir("films");
  const pid_t child = orvanta::test::StartChild("QueueFilmsUntilKilled", {folder.string()});
  ASSERT_GT(child, 0);
  const std::string mine = ".part" + std::to_string(child) + "_";
  auto count = [&](bool saving) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      n += (entry.path().filename().string().find(mine) != std::string::npos) == saving;
    return n;
  };
  // Two films saved, then the kill as soon as a save is seen under way.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!(count(false) >= 2 && count(true) > 0) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

  std::set<std::string> films;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".part") == std::string::npos)
      films.insert(entry.path().filename().string());
  ASSERT_GE(films.size(), 2u);
  SOPrintQueue queue(folder.string());
  queue.WaitIdle();
  std::set<std::string> listed;
  for (const PrintJob& job : queue.Jobs()) {
    listed.insert(job.uid);
    EXPECT_EQ(job.filmCount, 4) << job.uid;
    SODcmFile film;
    ASSERT_TRUE(film.LoadFile(job.path.c_str(), true)) << job.uid;
    SODcmImagePixel pixel;
    ASSERT_TRUE(SODcmGetSet::Get(*film.GetDataset(), pixel)) << job.uid;
    EXPECT_EQ(pixel.pixelData.count, 4u * 2000 * 2000) << job.uid;
  }
  EXPECT_EQ(listed, films);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".part") != std::string::npos)
      left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
