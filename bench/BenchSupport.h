#pragma once
// Helpers shared by the benchmark programs: timing, medians, memory, and peer processes.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// Wall time of body, in seconds.
inline double Seconds(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Processor time used by the calling thread.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The value below which a share p (0..1) of the samples lie; 0 without samples.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

inline long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Resident memory now, in MB.
inline long RssMb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The machine's one-minute load average, printed beside ratios: a ratio taken on a loaded
// machine says less than one taken on an idle one.
inline double LoadAverage() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Times our side and a peer doing the same work in turn, after one warm-up run of each (ours
// first), so drift in the machine's speed falls on both alike. The order alternates (A B, B A,
// A B ...): neither side always finds the caches the other just warmed or the load it just left. A
// peer that replays what ours did replays ours' last run. Each side's callable does one run and
// answers its own figure (seconds, or whatever the caller measures inside); Compare keeps them
// all and the load before and after.
struct Comparison {
  std::vector<double> ours, peer, ratios;  // ratios: ours/peer, round by round
  double loadBefore = 0, loadAfter = 0;
  double OursMedian() const { return Median(ours); }
  double PeerMedian() const { return Median(peer); }
  // The ratio of the two medians: the figure to quote. The median of the rounds' ratios can sit
  // far from it when one side's rounds vary much more than the other's.
  double Ratio() const { return PeerMedian() > 0 ? OursMedian() / PeerMedian() : 0; }
  double RatioMedian() const { return Median(ratios); }
  double RatioMin() const { return *std::min_element(ratios.begin(), ratios.end()); }
  double RatioMax() const { return *std::max_element(ratios.begin(), ratios.end()); }
};

inline Comparison Compare(int rounds, const std::function<double()>& ours, const std::function<double()>& peer) {
  Comparison c;
  c.loadBefore = LoadAverage();
  ours();
  peer();
  for (int i = 0; i < std::max(1, rounds); ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    c.ours.push_back(a);
    c.peer.push_back(b);
    c.ratios.push_back(b > 0 ? a / b : 0);
  }
  c.loadAfter = LoadAverage();
  return c;
}

// One line for a comparison: medians of both sides, their ratio, the rounds' ratios (median and
// range), rounds, load.
inline void PrintComparison(const char* what, const char* unit, const Comparison& c) {
  std::printf("%-34s ours %.4g %s  peer %.4g %s  ratio %.2f (rounds: median %.2f, %.2f-%.2f)  rounds %zu"
              "  load %.1f/%.1f\n",
              what, c.OursMedian(), unit, c.PeerMedian(), unit, c.Ratio(), c.RatioMedian(), c.RatioMin(),
              c.RatioMax(), c.ratios.size(), c.loadBefore, c.loadAfter);
}

// Starts a peer program found on PATH with its output discarded; -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a peer program found on PATH to its end, output discarded, without a shell between;
// its exit status, or -1 when it cannot start or dies.
inline int Run(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The median wall time of starting a peer program and its ending at once (argv: the program
// with an option that makes it exit, e.g. --version): the share of each peer run that is
// process start-up, not transfer.
inline double StartupSeconds(const std::vector<std::string>& argv, int runs = 5) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(Seconds([&] { Run(argv); }));
  return Median(times);
}

// Processor time used by the whole process (all its threads, not its children).
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Runs body; answers its wall time in ms and adds the process's processor time (ms) to cpu.
inline double WallAndCpuMs(const std::function<void()>& body, std::vector<double>& cpu) {
  const double c0 = ProcessCpuSeconds();
  const double ms = 1000 * Seconds(body);
  cpu.push_back(1000 * (ProcessCpuSeconds() - c0));
  return ms;
}

// Stops a spawned peer and answers the processor time it used.
inline double Stop(pid_t pid) {
  if (pid <= 0) return 0;
  kill(pid, SIGTERM);
  rusage usage{};
  wait4(pid, nullptr, 0, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

// Waits up to 30 s for a peer to listen on the port.
inline bool WaitPort(int port) {
  for (int i = 0; i < 600; ++i) {
    int fd = Connect(port);
    if (fd >= 0) return close(fd), true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether a program is found on PATH, looked up without a shell.
inline bool OnPath(const std::string& name) {
  std::string dirs;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PATH=", 0) == 0) dirs = *e + 5;
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program to its end without a shell and answers its standard output (errors
// discarded); *status gets its exit status, or -1 when it cannot start or dies.
inline std::string RunOutput(const std::vector<std::string>& argv, int* status = nullptr) {
  int fds[2];
  if (status) *status = -1;
  if (pipe(fds) != 0) return {};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int code = 0;
  if (pid > 0 && waitpid(pid, &code, 0) == pid && status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

}  // namespace bench

// Used by the helpers below.
#include <cerrno>
#include <cstdlib>

namespace bench {

// The same rounds as `like` with another figure taken in each (e.g. the time to a first image
// beside the time to the end): its own medians and ratios, the same load.
inline Comparison SameRounds(const Comparison& like, std::vector<double> ours, std::vector<double> peer) {
  Comparison c;
  c.loadBefore = like.loadBefore;
  c.loadAfter = like.loadAfter;
  for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i)
    c.ratios.push_back(peer[i] > 0 ? ours[i] / peer[i] : 0);
  c.ours = std::move(ours);
  c.peer = std::move(peer);
  return c;
}

// The time one frame has on a 60 Hz display: a step slower than this drops a frame.
constexpr double kFrameBudgetMs = 1000.0 / 60;

// One line for per-step times (ms) of one side against the frame budget.
inline void PrintBudget(const char* who, const std::vector<double>& ms, double budgetMs = kFrameBudgetMs) {
  const double p95 = Percentile(ms, 0.95);
  std::printf("  %-32s p50 %.2f ms  p95 %.2f ms  max %.2f ms  (frame budget %.1f ms: p95 %s)\n", who,
              Percentile(ms, 0.5), p95, Percentile(ms, 1.0), budgetMs, p95 <= budgetMs ? "within" : "OVER");
}

// Removes `path` (a folder of generated files) once this process has ended, however it ends: a
// return, exit, a signal or a crash. A watcher process waits until the pipe whose writing end
// only this process holds reports its end, then removes the folder. ORVANTA_KEEP_TEST_FILES
// keeps it. Call it before any thread starts.
inline void RemoveWhenDone(const std::string& path) {
  if (path.empty() || std::getenv("ORVANTA_KEEP_TEST_FILES")) return;
  int ends[2];
  // Close-on-exec: peers this process starts must not hold the writing end open.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own session, so a Ctrl-C or a kill of the benchmark's process group leaves it waiting.
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(ends[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    close_range(3, ~0U, 0);
    for (char byte;;) {
      const ssize_t n = read(0, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  // The writing end stays open, unused, until this process ends.
  if (pid < 0) close(ends[1]);
}

}  // namespace bench

namespace bench {

// One line for a comparison of per-step times in ms: each side's median and 95th percentile
// (a frame budget speaks of the slow steps too), the ratio's median and range, rounds and load.
inline void PrintStepTimes(const char* what, const Comparison& c) {
  std::printf("  %-8s ours p50 %6.2f ms p95 %6.2f ms | peer p50 %6.2f ms p95 %6.2f ms | ratio %.2f (rounds: median"
              " %.2f, %.2f-%.2f)  rounds %zu  load %.1f/%.1f\n",
              what, Percentile(c.ours, 0.5), Percentile(c.ours, 0.95), Percentile(c.peer, 0.5),
              Percentile(c.peer, 0.95), c.Ratio(), c.RatioMedian(), c.RatioMin(), c.RatioMax(), c.ratios.size(),
              c.loadBefore, c.loadAfter);
}

}  // namespace bench
