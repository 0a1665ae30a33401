// Small calls to the consultation service stand-in on loopback: the web client against curl
// making the same request, one process making all its calls over one kept-alive connection (a
// config file with one block per request), first one after another, then from eight threads
// against eight such processes at once. For scale, curl starting a process per request, as a
// script would, which does more than ours and makes fewer calls by default. Each comparison
// alternates ours and the peer (A B, B A ...) after a warm-up of each; medians of milliseconds per
// call, the ratio's range and the load are printed; then the process's open descriptors once
// the client's connections are up and again after 10,000 more calls from eight threads (the
// same count: nothing leaks).
// Usage: bench_web_calls [calls=1000] [peerCalls=200] [rounds=5]

#include <dirent.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ConsultFixture.h"
#include "Jorvel.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double seconds = 0;
  std::vector<double> latencies;  // milliseconds
  int failures = 0;
  double P99() const { return bench::Percentile(latencies, 0.99); }
};

// Runs call `calls` times on each of `threads` threads.
Result Run(int threads, int calls, const std::function<bool()>& call) {
  Result result;
  std::mutex lock;
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<double> mine;
      int failed = 0;
      for (int i = 0; i < calls; ++i) {
        auto begin = Clock::now();
        if (!call()) ++failed;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      }
      std::lock_guard<std::mutex> hold(lock);
      result.latencies.insert(result.latencies.end(), mine.begin(), mine.end());
      result.failures += failed;
    });
  }
  for (auto& w : workers) w.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count - 1;  // the listing's own
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  int peerCalls = argc > 2 ? std::atoi(argv[2]) : 200;
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  // The service runs in a child process, so that the descriptors counted here are the client's.
  int port = orvanta::test::FreeLoopbackPort();
  pid_t server = fork();
  if (server == 0) {
    ConsultFixture service;
    if (service.Start(port) < 0) _exit(1);
    pause();
    _exit(0);
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  Web_SetSettings({base, 2000, 10000});
  std::string url = base + "/api/GetPublicCase";

  auto ours = [] {
    std::vector<JorvelCase> cases;
    return Web_GetPublicCase(&cases, nullptr);
  };
  auto peer = [&] {
    pid_t pid = bench::Spawn({"curl", "-s", "-f", "-o", "/dev/null", "-X", "POST", "-H",
                              "Content-Type: application/json", "-d", "{}", url});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  // The first call sets up the library and the connection, once the service listens.
  for (int tries = 0; tries < 500 && !ours(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // curl config files of n calls each, for one process making them over one kept-alive connection.
  const auto curlDir = orvanta::test::MakeTempDir("curl");
  auto config = [&](int n) {
    const auto path = curlDir / ("calls" + std::to_string(n) + ".conf");
    std::ofstream out(path);
    for (int i = 0; i < n; ++i)
      out << "url = \"" << url << "\"\nrequest = \"POST\"\nheader = \"Content-Type: application/json\"\n"
          << "data = \"{}\"\noutput = \"/dev/null\"\n";
    return path.string();
  };
  int curlFailures = 0;
  // `processes` curl processes at once, each making n calls over its own kept-alive connection.
  auto curlKeptAlive = [&](int processes, const std::string& conf) {
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) pids.push_back(bench::Spawn({"curl", "-s", "-f", "-K", conf}));
    for (pid_t pid : pids) {
      int status = 0;
      if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ++curlFailures;
    }
  };
  // Figures: milliseconds per call, over all threads.
  auto perCall = [](const Result& r) { return 1e3 * r.seconds / double(r.latencies.size()); };
  const std::string one = config(calls), eighth = config(std::max(1, calls / 8));
  Result oursLast, peerLast;
  int oursFailures = 0;
  const bench::Comparison sequential = bench::Compare(
      rounds,
      [&] {
        oursLast = Run(1, calls, ours);
        oursFailures += oursLast.failures;
        return perCall(oursLast);
      },
      [&] { return 1e3 * bench::Seconds([&] { curlKeptAlive(1, one); }) / calls; });
  const bench::Comparison parallel = bench::Compare(
      rounds,
      [&] {
        oursLast = Run(8, std::max(1, calls / 8), ours);
        oursFailures += oursLast.failures;
        return perCall(oursLast);
      },
      [&] {
        return 1e3 * bench::Seconds([&] { curlKeptAlive(8, eighth); }) / (8.0 * std::max(1, calls / 8));
      });
  std::printf(
      "peer: curl, one process making all its calls over one kept-alive connection (its start-up inside its "
      "time)\n");
  bench::PrintComparison("sequential", "ms/call", sequential);
  bench::PrintComparison("8 threads / 8 processes", "ms/call", parallel);
  const bench::Comparison perProcess = bench::Compare(
      rounds,
      [&] {
        oursLast = Run(1, peerCalls, ours);
        oursFailures += oursLast.failures;
        return perCall(oursLast);
      },
      [&] {
        peerLast = Run(1, peerCalls, peer);
        curlFailures += peerLast.failures;
        return perCall(peerLast);
      });
  std::printf(
      "for scale, curl starting a process for every call, as a script would (the peer does more: a process "
      "start each call):\n");
  bench::PrintComparison("sequential", "ms/call", perProcess);
  std::printf("  p99 of a call: ours %.2f ms, curl a process per call %.2f ms\n", oursLast.P99(),
              peerLast.P99());
  std::printf("failed calls: ours %d, curl %d\n", oursFailures, curlFailures);

  int before = OpenDescriptors();
  Result more = Run(8, 1250, ours);
  std::printf("open descriptors: %d with the connections up, %d after %zu more calls (%d failed)\n", before,
              OpenDescriptors(), more.latencies.size(), more.failures);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  orvanta::test::ShutdownScratch();
  return 0;
}
