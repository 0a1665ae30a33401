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
// (ORVANTA_BENCH_DATA names another folder). Then as many rounds with both receivers at once,
// each from its own storescu, for their processor time (see SideBySide).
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

// A receiver started and ready for the send: listening, its dictionaries loaded, still.
struct Receiver {
  pid_t pid = -1;
  int port = 0;
  const char* ae = "";
  fs::path dir;  // the program's own folders, or storescp's
  bool program = false;
};

// The program, with its home, settings, store and receiving service port of its own.
Receiver StartProgram(int run) {
  Receiver r{-1, orvanta::test::FreeLoopbackPort(), "Storage", orvanta::test::MakeTempDir("program"), true};
  for (const char* sub : {"home", "config", "data", "programdata", "runtime"})
    fs::create_directories(r.dir / sub);
  fs::permissions(r.dir / "runtime", fs::perms::owner_all);
  // The receiving service's port and AE title, where the program reads them.
  fs::create_directories(r.dir / "programdata" / "Orvanta");
  std::ofstream(r.dir / "programdata" / "Orvanta" / "archive.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <SCP port=\"" << r.port << "\" AETitle=\""
      << r.ae << "\"/>\n  <Remote/>\n  <CloudDevice/>\n</Config>\n";
  const std::vector<std::string> env = Environment({{"HOME", (r.dir / "home").string()},
                                                    {"XDG_CONFIG_HOME", (r.dir / "config").string()},
                                                    {"XDG_DATA_HOME", (r.dir / "data").string()},
                                                    {"PROGRAMDATA", (r.dir / "programdata").string()},
                                                    {"XDG_RUNTIME_DIR", (r.dir / "runtime").string()},
                                                    {"QT_QPA_PLATFORM", "offscreen"}},
                                                   {"ORVANTA_PROGRAM_DIR", "ORVANTA_BIN_DIR"});
  r.pid = SpawnWith({(orvanta::test::ProgramFolder() / "Orvanta").string()}, env, r.dir / "program.log");
  if (r.pid <= 0 || !WaitListening(r.port, r.pid)) {
    std::fprintf(stderr, "run %d: the program did not listen on %d (see %s)\n", run, r.port,
                 (r.dir / "program.log").c_str());
    End(r.pid);
    r.pid = -1;
    return r;
  }
  if (!Echo(r.port, r.ae)) std::fprintf(stderr, "run %d: the program did not answer a C-ECHO\n", run);
  if (!WaitQuiet(r.pid)) std::fprintf(stderr, "run %d: the program's start did not settle\n", run);
  return r;
}

Receiver StartStorescp(int run) {
  Receiver r{-1, orvanta::test::FreeLoopbackPort(), "STORESCP", orvanta::test::MakeTempDir("storescp"),
             false};
  fs::create_directories(r.dir / "files");
  r.pid = SpawnWith({"storescp", "-od", (r.dir / "files").string(), "-aet", r.ae, std::to_string(r.port)},
                    Environment({}, {}), r.dir / "storescp.log");
  if (r.pid <= 0 || !WaitListening(r.port, r.pid)) {
    std::fprintf(stderr, "run %d: storescp did not listen on %d\n", run, r.port);
    End(r.pid);
    r.pid = -1;
    return r;
  }
  if (!Echo(r.port, r.ae)) std::fprintf(stderr, "run %d: storescp did not answer a C-ECHO\n", run);
  WaitQuiet(r.pid);
  return r;
}

// Waits (5 minutes at most) until every sent file is stored: for the program, listed by its
// store; storescp has written each file before storescu's send ended.
bool WaitStored(const Receiver& r, const Sent& sent) {
  if (!r.program) return FilesUnder(r.dir / "files") == sent.files;
  const auto end = Clock::now() + std::chrono::minutes(5);
  while (!Indexed(r.dir / "home", sent)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One run of a receiver alone.
Run Alone(bool program, const Sent& sent, int run) {
  Run result;
  const Receiver r = program ? StartProgram(run) : StartStorescp(run);
  if (r.pid <= 0) return result;
  ::sync();
  int rc = -1;
  bool stored = false;
  const double cpu = ProcessCpu(r.pid);
  double after = cpu;
  const double wall = Seconds([&] {
    rc = bench::Run(Storescu(sent.folder / "files", r.port, r.ae));
    stored = rc == 0 && WaitStored(r, sent);
    after = ProcessCpu(r.pid);
  });
  WaitQuiet(r.pid);
  const double settled = ProcessCpu(r.pid);
  End(r.pid);
  if (!stored) {
    std::fprintf(stderr, "run %d: storescu to %s %d, stored %d (see %s)\n", run, r.ae, rc, stored,
                 r.dir.c_str());
    return result;
  }
  result = {after - cpu, wall, settled - cpu};
  Report(program ? "program" : "storescp -od", run, result);
  return result;
}

// Both receivers at once, each from its own storescu, for their processor time alone (each one's
// wall time is the other's load): a load that moves from one second to the next falls on both
// alike. Answers program / storescp, negative on failure.
double SideBySide(const Sent& sent, int run) {
  const Receiver ours = StartProgram(run), peer = StartStorescp(run);
  double ratio = -1;
  if (ours.pid > 0 && peer.pid > 0) {
    ::sync();
    const double oursCpu = ProcessCpu(ours.pid), peerCpu = ProcessCpu(peer.pid);
    const pid_t a = bench::Spawn(Storescu(sent.folder / "files", ours.port, ours.ae));
    const pid_t b = bench::Spawn(Storescu(sent.folder / "files", peer.port, peer.ae));
    int statusA = -1, statusB = -1;
    const bool sentB =
        b > 0 && ::waitpid(b, &statusB, 0) == b && WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0;
    const double peerUsed = ProcessCpu(peer.pid) - peerCpu;
    const bool sentA =
        a > 0 && ::waitpid(a, &statusA, 0) == a && WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0;
    const bool stored = sentA && sentB && WaitStored(ours, sent) && WaitStored(peer, sent);
    const double oursUsed = ProcessCpu(ours.pid) - oursCpu;
    if (stored && peerUsed > 0) ratio = oursUsed / peerUsed;
    if (stored)
      std::printf(
          "  side by side %d    program %.3f s, storescp -od %.3f s of processor time: %.2f  load %.1f\n",
          run, oursUsed, peerUsed, ratio, bench::LoadAverage());
  }
  End(ours.pid);
  End(peer.pid);
  if (ratio < 0) std::fprintf(stderr, "side by side %d failed\n", run);
  std::fflush(stdout);
  return ratio;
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
        const Run r = Alone(true, sent, programRuns++);
        failed = failed || r.cpu < 0;
        programWall.push_back(r.wall);
        programSettled.push_back(r.settled);
        return r.cpu;
      },
      [&] {
        const Run r = Alone(false, sent, peerRuns++);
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
  // The same work with both receivers at once: on a busy machine these ratios say more than
  // runs one after the other, each of which gets the load of its own moment.
  std::vector<double> together;
  for (int round = 0; round < rounds; ++round)
    if (const double ratio = SideBySide(sent, round); ratio > 0) together.push_back(ratio);
  if (!together.empty())
    std::printf("program / storescp -od side by side (processor): median %.2f (%.2f-%.2f), rounds %zu\n",
                Median(together), *std::min_element(together.begin(), together.end()),
                *std::max_element(together.begin(), together.end()), together.size());
  orvanta::test::ShutdownScratch();
  return 0;
}
