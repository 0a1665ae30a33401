// The running program receiving a study from storescu, against storescp -od receiving the same
// files from the same storescu command. Each run starts its receiver afresh (the program with a
// home, settings and store of its own, its receiving service on a free loopback port as its
// settings file says; storescp with a folder of its own), waits until it listens and its
// processor time stands still, then sends every file in one association, as a modality does. The
// figure is the receiver's processor time (utime + stime of /proc/PID/stat: all its threads, ended
// ones too) from just before storescu starts to the moment the last file is stored and indexed:
// for the program, until the store's databases list every instance and every series; for
// storescp, until storescu ends (it answers each object once its file is written). The program's
// start is outside the window, and so is the loading of DCMTK's data dictionaries (see Echo).
// Runs alternate (A B, B A, ...) after a warm-up pair; each starts after a sync, with no writes
// of the other pending; every run's files stay until the end, as freeing thousands of inodes
// just before the other side writes moves where its files land. The files (CT of size x size,
// 16-bit, studies of 100 slices) are made once and kept in build/bench-data
// (ORVANTA_BENCH_DATA names another folder).
// Usage: bench_receive_program [files=2000] [size=512] [rounds=4]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using bench::Median;
using bench::Seconds;
using Clock = std::chrono::steady_clock;

namespace {

// Processor time a process has used so far, all its threads counted, ended ones too; -1 when it
// is gone.
double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  // After the name: state (field 3) ... utime (14), stime (15).
  std::istringstream fields(stat.substr(name + 1));
  std::string skip;
  for (int field = 3; field <= 13; ++field) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Waits until the process's processor time grows by less than 1% of a core over a second (its
// start-up done), 60 s at most; false when it did not settle.
bool WaitQuiet(pid_t pid) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  double last = ProcessCpu(pid);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = ProcessCpu(pid);
    if (now < 0) return false;
    if (now - last < 0.01) return true;
    last = now;
  }
  return false;
}

// Waits up to 120 s for a listener on the port (a start at high load can take long).
bool WaitListening(int port, pid_t pid) {
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end) {
    if (const int fd = bench::Connect(port); fd >= 0) return ::close(fd), true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Ends a started receiver: SIGTERM, then SIGKILL after 60 s.
void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, nullptr, WNOHANG) != pid) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One association with a C-ECHO before the window: DCMTK loads its data dictionaries at their
// first use, which storescp does at its start and the program at its first association; that
// is start-up, and stays out of the figure for both.
bool Echo(int port, const char* calledAe) {
  return bench::Run({"echoscu", "-aec", calledAe, "127.0.0.1", std::to_string(port)}) == 0;
}

std::vector<std::string> Storescu(const fs::path& in, int port, const char* calledAe) {
  return {"storescu", "-aec", calledAe, "+sd", "+r", "127.0.0.1", std::to_string(port), in.string()};
}

size_t FilesUnder(const fs::path& dir) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) count += entry.is_regular_file();
  return count;
}

// The sent files: studies of 100 CT slices, made once and kept. Answers the folder, and the
// number of files and of series in it.
struct Sent {
  fs::path folder;
  size_t files = 0;
  size_t series = 0;
};

Sent MakeOrTakeFiles(int count, int size) {
  const char* data = std::getenv("ORVANTA_BENCH_DATA");
  const fs::path root = data && *data
                            ? fs::path(data)
                            : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-data";
  Sent sent;
  sent.folder = root / ("receive-" + std::to_string(count) + "-" + std::to_string(size));
  const fs::path made = sent.folder / "made";
  if (std::ifstream(made) >> sent.files >> sent.series) return sent;
  fs::remove_all(sent.folder);
  const fs::path files = sent.folder / "files";
  std::printf("making %d files of %dx%d in %s\n", count, size, size, files.c_str());
  for (int study = 0; int(sent.files) < count; ++study) {
    fx::CtSeriesOptions options;
    options.slices = std::min(100, count - int(sent.files));
    options.rows = options.columns = size;
    options.patientId = "RECV" + std::to_string(study);
    sent.files += fx::WriteCtSeries(files / std::to_string(study), options).files.size();
    ++sent.series;
  }
  std::ofstream(made) << sent.files << " " << sent.series << "\n";
  return sent;
}

// A count from one database, read-only; -1 when it cannot be read (yet).
long long Count(const fs::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 1000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return count;
}

// Whether the store under home lists every file and every series: instances in the studies'
// databases (written in batches as objects arrive), series in the list's database (written
// when the association ends).
bool Indexed(const fs::path& home, const Sent& sent) {
  const fs::path db = home / "OrvantaImages" / "LOCAL" / "DB";
  if (Count(db / "patients", "SELECT count(*) FROM archive_series") != (long long)sent.series) return false;
  long long instances = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789.") != std::string::npos) continue;
    const long long n = Count(entry.path(), "SELECT count(*) FROM dcm_instance");
    if (n < 0) return false;
    instances += n;
  }
  return instances == (long long)sent.files;
}

// The environment of this process with the given values set (and the others named removed).
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& removed) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = std::find(removed.begin(), removed.end(), name) != removed.end();
    for (const auto& [key, value] : set) drop = drop || key == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

pid_t SpawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const fs::path& log) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One run: the receiver's processor time for the send and the wall time of it, negative on
// failure; `settled` is the processor time until the receiver stood still again afterwards.
struct Run {
  double cpu = -1;
  double wall = -1;
  double settled = -1;
};

void Report(const char* who, int run, const Run& r) {
  std::printf("  run %d %-16s processor %.3f s (%.3f s until it stood still)  wall %.3f s  load %.1f\n", run,
              who, r.cpu, r.settled, r.wall, bench::LoadAverage());
  std::fflush(stdout);
}

Run Program(const Sent& sent, int run) {
  Run result;
  const fs::path dir = orvanta::test::MakeTempDir("program");
  for (const char* sub : {"home", "config", "data", "programdata", "runtime"})
    fs::create_directories(dir / sub);
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  const int port = orvanta::test::FreeLoopbackPort();
  // The receiving service's port and AE title, where the program reads them.
  fs::create_directories(dir / "programdata" / "Orvanta");
  std::ofstream(dir / "programdata" / "Orvanta" / "archive.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <SCP port=\"" << port
      << "\" AETitle=\"Storage\"/>\n  <Remote/>\n  <CloudDevice/>\n</Config>\n";
  const std::vector<std::string> env = Environment({{"HOME", (dir / "home").string()},
                                                    {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                    {"XDG_DATA_HOME", (dir / "data").string()},
                                                    {"PROGRAMDATA", (dir / "programdata").string()},
                                                    {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                                    {"QT_QPA_PLATFORM", "offscreen"}},
                                                   {"ORVANTA_PROGRAM_DIR", "ORVANTA_BIN_DIR"});
  const pid_t pid =
      SpawnWith({(orvanta::test::ProgramFolder() / "Orvanta").string()}, env, dir / "program.log");
  if (pid <= 0 || !WaitListening(port, pid)) {
    std::fprintf(stderr, "run %d: the program did not listen on %d (see %s)\n", run, port,
                 (dir / "program.log").c_str());
    End(pid);
    return result;
  }
  if (!Echo(port, "Storage")) std::fprintf(stderr, "run %d: the program did not answer a C-ECHO\n", run);
  if (!WaitQuiet(pid)) std::fprintf(stderr, "run %d: the program's start did not settle\n", run);
  ::sync();
  int rc = -1;
  bool indexed = false;
  const double cpu = ProcessCpu(pid);
  double after = cpu;
  const double wall = Seconds([&] {
    rc = bench::Run(Storescu(sent.folder / "files", port, "Storage"));
    const auto end = Clock::now() + std::chrono::minutes(5);
    while (rc == 0 && !(indexed = Indexed(dir / "home", sent)) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = ProcessCpu(pid);
  });
  WaitQuiet(pid);
  const double settled = ProcessCpu(pid);
  End(pid);
  if (rc != 0 || !indexed) {
    std::fprintf(stderr, "run %d: storescu %d, indexed %d (see %s)\n", run, rc, indexed,
                 (dir / "program.log").c_str());
    return result;
  }
  result = {after - cpu, wall, settled - cpu};
  Report("program", run, result);
  return result;
}

Run Storescp(const Sent& sent, int run) {
  Run result;
  const fs::path dir = orvanta::test::MakeTempDir("storescp");
  const fs::path out = dir / "files";
  fs::create_directories(out);
  const int port = orvanta::test::FreeLoopbackPort();
  const pid_t pid = SpawnWith({"storescp", "-od", out.string(), "-aet", "STORESCP", std::to_string(port)},
                              Environment({}, {}), dir / "storescp.log");
  if (pid <= 0 || !WaitListening(port, pid)) {
    std::fprintf(stderr, "run %d: storescp did not listen on %d\n", run, port);
    End(pid);
    return result;
  }
  if (!Echo(port, "STORESCP")) std::fprintf(stderr, "run %d: storescp did not answer a C-ECHO\n", run);
  WaitQuiet(pid);
  ::sync();
  int rc = -1;
  const double cpu = ProcessCpu(pid);
  double after = cpu;
  const double wall = Seconds([&] {
    rc = bench::Run(Storescu(sent.folder / "files", port, "STORESCP"));
    after = ProcessCpu(pid);
  });
  End(pid);
  const size_t written = FilesUnder(out);
  if (rc != 0 || written != sent.files) {
    std::fprintf(stderr, "run %d: storescu to storescp %d, %zu of %zu files written\n", run, rc, written,
                 sent.files);
    return result;
  }
  result = {after - cpu, wall, after - cpu};
  Report("storescp -od", run, result);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  bench::RemoveWhenDone(orvanta::test::ScratchRoot().string());
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int size = argc > 2 ? std::atoi(argv[2]) : 512;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 4;
  if (!fs::exists(orvanta::test::ProgramFolder() / "Orvanta")) {
    std::fprintf(stderr, "no program in %s: build the target \"program\"\n",
                 orvanta::test::ProgramFolder().c_str());
    return 1;
  }
  const Sent sent = MakeOrTakeFiles(count, size);
  std::printf(
      "%zu files of %dx%d 16-bit in %zu studies, one association each run; run 0 of each side warms up\n",
      sent.files, size, size, sent.series);
  std::vector<double> programWall, peerWall, programSettled;
  int programRuns = 0, peerRuns = 0;
  bool failed = false;
  const bench::Comparison cpu = bench::Compare(
      rounds,
      [&] {
        const Run r = Program(sent, programRuns++);
        failed = failed || r.cpu < 0;
        programWall.push_back(r.wall);
        programSettled.push_back(r.settled);
        return r.cpu;
      },
      [&] {
        const Run r = Storescp(sent, peerRuns++);
        failed = failed || r.cpu < 0;
        peerWall.push_back(r.wall);
        return r.cpu;
      });
  if (failed) {
    std::fprintf(stderr, "a run failed: no figures\n");
    return 1;
  }
  // The warm-up pair is not counted.
  programWall.erase(programWall.begin());
  peerWall.erase(peerWall.begin());
  programSettled.erase(programSettled.begin());
  bench::PrintComparison("program / storescp -od (processor)", "s", cpu);
  bench::PrintComparison("program / storescp -od (wall)", "s", bench::SameRounds(cpu, programWall, peerWall));
  bench::PrintComparison("  program until still / storescp", "s",
                         bench::SameRounds(cpu, programSettled, cpu.peer));
  std::printf(
      "  per object: program %.0f us, storescp -od %.0f us of processor time; goal: ratio <= 1.30 at load <= "
      "8\n",
      1e6 * cpu.OursMedian() / double(sent.files), 1e6 * cpu.PeerMedian() / double(sent.files));
  orvanta::test::ShutdownScratch();
  return 0;
}
