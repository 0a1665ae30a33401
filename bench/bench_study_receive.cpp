// The study database's receiving service taking objects from storescu into the indexed store
// (each object saved and journaled before it is acknowledged; the files flushed and their study
// rows written in batches while the association goes on, the rest and the list's rows when it
// ends), beside DCMTK storescp -od writing the same objects as plain files without an index, in
// the same run. Both sides get the same storescu command on loopback, A B A B after a warm-up
// pair, and each starts with no writes of the other pending. Our time runs until the rows are
// committed, not only until storescu ends. The floor is what the store's guarantee needs at
// least: storescp's files made durable by one flush of their filesystem (syncfs) after storescp
// is done, as the store flushes files before rows point at them. Processor time per object is
// printed for each, and again from rounds where ours and storescp -od receive at once, so a load
// that moves between the runs of a round falls on both alike. When Orthanc is installed it receives
// the same objects too, for reference: it does more (an index, and its storage area synced per
// object).
// Every run's files stay until the scratch folder goes at the end: deleting thousands of files
// just before the other side creates its own would make that side's filesystem pass over the freed
// slots (ext4 without a journal skips inodes freed in the last seconds), a cost of the benchmark
// and of neither receiver.
// Usage: bench_study_receive [files=2000] [size=256] [rounds=3]
// A second mode prints the memory of the receiving service and the store as objects arrive in one
// association (storescu sending them all), at 200, 20,000 and the last object, and once they are
// committed, with the growth per object between those points: it stays flat when nothing is kept
// per object. Small objects keep the disk it needs small.
// Usage: bench_study_receive memory [files=100000] [size=16]
// A third mode, for profilers, writes sets of the objects (each set its own studies), prints
// their folders and the port of a receiving service into a new store, and serves until its
// standard input ends; after each association it prints the processor time the service's threads
// used for it, per object. Send each set once.
// Usage: bench_study_receive serve [files=2000] [size=256] [sets=4]

#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ArchiveConfig.h"
#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "IKelvast.h"
#include "SOSCPManager.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using bench::Median;
using bench::Seconds;

namespace {

// The store's receiver, telling when an association's rows are written.
class CommitWatch : public SOReceiveToStore {
 public:
  explicit CommitWatch(IKelvast* store) : SOReceiveToStore(store) {}
  void OnStoreEnd(SODcmAssociationParams& params) override {
    const double seconds = Seconds([&] { SOReceiveToStore::OnStoreEnd(params); });
    std::lock_guard<std::mutex> hold(mutex_);
    commit = seconds;
    ++ended_;
    changed_.notify_all();
  }
  bool WaitEnded(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::minutes(5), [&] { return ended_ >= count; });
  }
  double commit = 0;  // seconds the last association's commit took

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
};

// Memory now: resident, and the heap's bytes in use (all arenas), in MB.
struct Memory {
  double rss = 0;
  double heap = 0;
};

Memory MemoryNow() {
  const struct mallinfo2 heap = ::mallinfo2();
  return {double(bench::RssMb()), double(heap.uordblks + heap.hblkhd) / (1 << 20)};
}

// The store's receiver, taking the memory when the objects at the given counts have arrived.
class MemoryWatch : public CommitWatch {
 public:
  MemoryWatch(IKelvast* store, std::vector<size_t> counts) : CommitWatch(store), counts_(std::move(counts)) {}
  bool OnFileReceived(SODcmAssociationParams& params, SODcmFile* file) override {
    const bool kept = CommitWatch::OnFileReceived(params, file);
    ++received_;
    if (std::find(counts_.begin(), counts_.end(), received_) != counts_.end()) taken.push_back(MemoryNow());
    return kept;
  }
  std::vector<Memory> taken;  // one per count reached, on the service's thread

 private:
  const std::vector<size_t> counts_;
  size_t received_ = 0;
};

std::vector<std::string> Storescu(const fs::path& in, int port, const char* calledAe) {
  return {"storescu", "-aec", calledAe, "+sd", "+r", "127.0.0.1", std::to_string(port), in.string()};
}

size_t FilesUnder(const fs::path& dir) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) count += entry.is_regular_file();
  return count;
}

// One run of our side: seconds from storescu's start to the rows of its association committed
// (negative on failure), the share of it spent in the commit at the association's end, and the
// processor time the service's threads used meanwhile.
struct OurTimes {
  double seconds = -1;
  double commit = 0;
  double cpu = 0;
};

OurTimes Ours(const fs::path& in, size_t files, int round) {
  OurTimes times;
  const fs::path root = orvanta::test::MakeTempDir("receive-store") / "LOCAL";
  IKelvast* store = BuildDB(root.c_str());
  const int port = orvanta::test::FreeLoopbackPort();
  ArchiveConfig::Instance().SetSCP(port, "Storage");
  SOSCPManager service(ArchiveConfig::Instance());
  CommitWatch receiver(store);
  service.AddListener(&receiver);
  service.Start();
  if (!bench::WaitPort(port)) return times;
  ::sync();
  int rc = -1;
  bool committed = false;
  const double cpu = bench::ProcessCpuSeconds();
  const double seconds = Seconds([&] {
    rc = bench::Run(Storescu(in, port, "Storage"));
    committed = receiver.WaitEnded(1);
  });
  times.cpu = bench::ProcessCpuSeconds() - cpu;
  service.Stop();
  service.RemoveListener(&receiver);
  times.commit = receiver.commit;
  int studies = 0;
  std::vector<InstanceRecord> instances;
  store->GetStudyCount(&studies);
  store->GetAllInstanceRecords(instances);
  ReleaseDB(store);
  if (rc != 0 || !committed || instances.size() != files) {
    std::fprintf(stderr, "round %d: storescu %d, committed %d, %zu of %zu objects indexed\n", round, rc,
                 committed, instances.size(), files);
    return times;
  }
  times.seconds = seconds;
  return times;
}

// Processor time a running process's threads have used so far, to the scheduler's nanosecond
// count; a window of a peer's work is the difference of two readings.
double RunningCpuSeconds(pid_t pid) {
  double seconds = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    unsigned long long ns = 0;
    if (std::ifstream(task.path() / "schedstat") >> ns) seconds += double(ns) / 1e9;
  }
  return seconds;
}

struct PeerTimes {
  double receive = -1;  // storescu's run against storescp -od
  double durable = -1;  // one syncfs on the filesystem of storescp's files
  double cpu = 0;       // storescp's processor time while it received
  double load = 0;      // load average when the run ended
};

// The store flags its folder as the head of a tree of unrelated folders (ext4's top-directory
// flag), so the filesystem spreads the study folders under it over its emptier block groups. The
// folder storescp writes into gets a parent flagged alike, so it lands in such a group too instead
// of the group of the scratch folder, where other programs' files come and go; both sides then
// write where the filesystem has room.
fs::path SpreadFolder(const std::string& hint) {
  const fs::path parent = orvanta::test::MakeTempDir(hint);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_TOPDIR_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) ::close(fd);
  fs::create_directory(parent / "files");
  return parent / "files";
}

// storescp -od receiving the objects.
PeerTimes Peer(const fs::path& in, size_t files, int round) {
  PeerTimes times;
  const fs::path out = SpreadFolder("receive-storescp");
  const int port = orvanta::test::FreeLoopbackPort();
  const pid_t pid = bench::Spawn({"storescp", "-od", out.string(), "-aet", "STORESCP", std::to_string(port)});
  if (pid < 0 || !bench::WaitPort(port)) return times;
  ::sync();
  int rc = -1;
  // Its processor time while it receives, as ours is taken: not its start-up (loading the data
  // dictionary costs it about 20 ms, 10 us per object of 2,000) nor its exit.
  const double cpu = RunningCpuSeconds(pid);
  times.receive = Seconds([&] { rc = bench::Run(Storescu(in, port, "STORESCP")); });
  times.cpu = RunningCpuSeconds(pid) - cpu;
  bench::Stop(pid);
  const size_t written = FilesUnder(out);
  if (rc != 0 || written != files) {
    std::fprintf(stderr, "round %d: storescu to storescp %d, %zu of %zu files written\n", round, rc, written,
                 files);
    times.receive = -1;
  }
  times.durable = Seconds([&] {
    const int dir = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) ::syncfs(dir), ::close(dir);
  });
  return times;
}

// Both receivers at once, each from its own storescu, for their processor time only (their wall
// times are each other's load): the load of a busy machine, which moves from one second to the
// next, falls on both alike, where runs one after the other each get the load of their moment.
// Answers ours / storescp per object, or a negative number on failure.
double SideBySide(const fs::path& in, size_t files, int round) {
  const fs::path root = orvanta::test::MakeTempDir("receive-store") / "LOCAL";
  IKelvast* store = BuildDB(root.c_str());
  const int port = orvanta::test::FreeLoopbackPort(), peerPort = orvanta::test::FreeLoopbackPort();
  ArchiveConfig::Instance().SetSCP(port, "Storage");
  SOSCPManager service(ArchiveConfig::Instance());
  CommitWatch receiver(store);
  service.AddListener(&receiver);
  service.Start();
  const fs::path out = SpreadFolder("receive-storescp");
  const pid_t peer =
      bench::Spawn({"storescp", "-od", out.string(), "-aet", "STORESCP", std::to_string(peerPort)});
  double ratio = -1;
  if (peer > 0 && bench::WaitPort(port) && bench::WaitPort(peerPort)) {
    ::sync();
    const double ours = bench::ProcessCpuSeconds(), theirs = RunningCpuSeconds(peer);
    const pid_t a = bench::Spawn(Storescu(in, port, "Storage"));
    const pid_t b = bench::Spawn(Storescu(in, peerPort, "STORESCP"));
    int statusA = -1, statusB = -1;
    const bool sent = a > 0 && b > 0 && ::waitpid(a, &statusA, 0) == a && ::waitpid(b, &statusB, 0) == b &&
                      statusA == 0 && statusB == 0;
    const bool committed = sent && receiver.WaitEnded(1);
    const double oursCpu = bench::ProcessCpuSeconds() - ours, theirCpu = RunningCpuSeconds(peer) - theirs;
    if (committed && FilesUnder(out) == files && theirCpu > 0) ratio = oursCpu / theirCpu;
  }
  bench::Stop(peer);
  service.Stop();
  service.RemoveListener(&receiver);
  ReleaseDB(store);
  if (ratio < 0) std::fprintf(stderr, "round %d side by side failed\n", round);
  return ratio;
}

// storescu's run against Orthanc on loopback (index and synced storage area, its own folder);
// negative when Orthanc is missing or the send failed.
double Orthanc(const fs::path& in, size_t files, int round) {
  if (!bench::OnPath("Orthanc")) return -1;
  const fs::path dir = orvanta::test::MakeTempDir("receive-orthanc");
  const int httpPort = orvanta::test::FreeLoopbackPort(), dicomPort = orvanta::test::FreeLoopbackPort();
  std::ofstream(dir / "orthanc.json")
      << "{ \"Name\": \"Bench\", \"StorageDirectory\": \"" << (dir / "storage").string()
      << "\", \"IndexDirectory\": \"" << (dir / "index").string() << "\", \"HttpPort\": " << httpPort
      << ", \"DicomPort\": " << dicomPort
      << ", \"DicomAet\": \"ORTHANC\", \"RemoteAccessAllowed\": false, "
         "\"AuthenticationEnabled\": false, \"StorageCompression\": false, "
         "\"SyncStorageArea\": true, \"SaveJobs\": false, \"Plugins\": [] }\n";
  const pid_t pid = bench::Spawn({"Orthanc", (dir / "orthanc.json").string()});
  if (pid < 0 || !bench::WaitPort(dicomPort)) return -1;
  ::sync();
  int rc = -1;
  const double seconds = Seconds([&] { rc = bench::Run(Storescu(in, dicomPort, "ORTHANC")); });
  bench::Stop(pid);
  if (rc != 0) {
    std::fprintf(stderr, "round %d: storescu to Orthanc %d (%zu objects)\n", round, rc, files);
    return -1;
  }
  return seconds;
}

// CT studies of 100 slices of size x size, count objects in all; answers how many were written.
size_t WriteObjects(const fs::path& in, int count, int size) {
  size_t files = 0;
  for (int study = 0; int(files) < count; ++study) {
    fx::CtSeriesOptions options;
    options.slices = std::min<int>(100, count - int(files));
    options.rows = options.columns = size;
    options.patientId = "RECV" + std::to_string(study);
    files += fx::WriteCtSeries(in / std::to_string(study), options).files.size();
  }
  return files;
}

// The memory mode: one association of every object into a new store.
int MemoryRun(int count, int size) {
  const fs::path in = orvanta::test::MakeTempDir("receive-in");
  const size_t files = WriteObjects(in, count, size);
  std::vector<size_t> counts;
  for (size_t at : {size_t(200), size_t(20000)})
    if (at < files) counts.push_back(at);
  counts.push_back(files);

  const fs::path root = orvanta::test::MakeTempDir("receive-store") / "LOCAL";
  IKelvast* store = BuildDB(root.c_str());
  const int port = orvanta::test::FreeLoopbackPort();
  ArchiveConfig::Instance().SetSCP(port, "Storage");
  SOSCPManager service(ArchiveConfig::Instance());
  MemoryWatch receiver(store, counts);
  service.AddListener(&receiver);
  service.Start();
  if (!bench::WaitPort(port)) return 1;
  const Memory start = MemoryNow();
  int rc = -1;
  const double seconds = Seconds([&] { rc = bench::Run(Storescu(in, port, "Storage")); });
  const bool committed = receiver.WaitEnded(1);
  const Memory end = MemoryNow();
  service.Stop();
  service.RemoveListener(&receiver);
  std::vector<InstanceRecord> instances;
  store->GetAllInstanceRecords(instances);
  ReleaseDB(store);
  if (rc != 0 || !committed || instances.size() != files || receiver.taken.size() != counts.size()) {
    std::fprintf(stderr, "storescu %d, committed %d, %zu of %zu objects indexed\n", rc, committed,
                 instances.size(), files);
    return 1;
  }
  std::printf("%zu objects of %dx%d in one association, %.1f s, load %.2f\n", files, size, size, seconds,
              bench::LoadAverage());
  std::printf("%-28s %9s %9s %18s\n", "objects received", "rss MB", "heap MB", "heap per object");
  std::printf("%-28s %9.1f %9.1f\n", "0 (service listening)", start.rss, start.heap);
  for (size_t i = 0; i < counts.size(); ++i) {
    std::printf("%-28zu %9.1f %9.1f", counts[i], receiver.taken[i].rss, receiver.taken[i].heap);
    if (i > 0)
      std::printf(" %15.0f B", (receiver.taken[i].heap - receiver.taken[i - 1].heap) * (1 << 20) /
                                   double(counts[i] - counts[i - 1]));
    std::printf("\n");
  }
  std::printf("%-28s %9.1f %9.1f\n", "all committed", end.rss, end.heap);
  return 0;
}

// The serve mode: associations from outside (storescu, run by hand or under a profiler) until
// standard input ends.
int ServeRun(int count, int size, int sets) {
  std::vector<fs::path> ins;
  size_t files = 0;
  for (int i = 0; i < sets; ++i) {
    ins.push_back(orvanta::test::MakeTempDir("receive-in"));
    files = WriteObjects(ins.back(), count, size);
  }
  const fs::path root = orvanta::test::MakeTempDir("receive-store") / "LOCAL";
  IKelvast* store = BuildDB(root.c_str());
  const int port = orvanta::test::FreeLoopbackPort();
  ArchiveConfig::Instance().SetSCP(port, "Storage");
  SOSCPManager service(ArchiveConfig::Instance());
  std::mutex mutex;  // guards cpu
  double cpu = bench::ProcessCpuSeconds();
  // Printed from the service's thread as each association is committed.
  class Printer : public SOReceiveToStore {
   public:
    Printer(IKelvast* store, size_t files, std::mutex& mutex, double& cpu)
        : SOReceiveToStore(store), files_(files), mutex_(mutex), cpu_(cpu) {}
    void OnStoreEnd(SODcmAssociationParams& params) override {
      const double commit = Seconds([&] { SOReceiveToStore::OnStoreEnd(params); });
      std::lock_guard<std::mutex> hold(mutex_);
      const double now = bench::ProcessCpuSeconds();
      std::printf(
          "association committed: cpu %.3f s, %.0f us per object, commit at the end %.3f s, load %.2f\n",
          now - cpu_, (now - cpu_) / double(files_) * 1e6, commit, bench::LoadAverage());
      std::fflush(stdout);
      cpu_ = now;
    }

   private:
    const size_t files_;
    std::mutex& mutex_;
    double& cpu_;
  } receiver(store, files, mutex, cpu);
  service.AddListener(&receiver);
  service.Start();
  if (!bench::WaitPort(port)) return 1;
  for (const fs::path& in : ins) std::printf("%zu objects in %s\n", files, in.c_str());
  std::printf("service on port %d (AE Storage); pid %d; ends with standard input\n", port, int(::getpid()));
  std::fflush(stdout);
  {
    std::lock_guard<std::mutex> hold(mutex);
    cpu = bench::ProcessCpuSeconds();
  }
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  service.Stop();
  service.RemoveListener(&receiver);
  ReleaseDB(store);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  // Debian's DCMTK leaves Nagle on, and each object then waits for a delayed acknowledgement;
  // both sides (our service is DCMTK underneath too) run with it off.
  setenv("TCP_NODELAY", "1", 1);
  if (argc > 1 && std::strcmp(argv[1], "memory") == 0) {
    const int rc = MemoryRun(argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000,
                             argc > 3 ? std::max(8, std::atoi(argv[3])) : 16);
    orvanta::test::ShutdownScratch();
    return rc;
  }
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
    const int rc = ServeRun(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000,
                            argc > 3 ? std::max(8, std::atoi(argv[3])) : 256,
                            argc > 4 ? std::max(1, std::atoi(argv[4])) : 4);
    orvanta::test::ShutdownScratch();
    return rc;
  }
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int size = argc > 2 ? std::max(8, std::atoi(argv[2])) : 256;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  // The objects: CT studies of 100 slices.
  const fs::path in = orvanta::test::MakeTempDir("receive-in");
  const size_t files = WriteObjects(in, count, size);
  std::printf("%zu objects of %dx%d, %d rounds after a warm-up round, A B A B\n", files, size, size, rounds);

  // A B A B after a warm-up pair (bench::Compare); each side's figures of every run are kept
  // here, the warm-up's dropped below.
  std::vector<OurTimes> ourRuns;
  std::vector<PeerTimes> peerRuns;
  bool failed = false;
  const bench::Comparison c = bench::Compare(
      rounds,
      [&] {
        ourRuns.push_back(Ours(in, files, int(ourRuns.size())));
        failed = failed || ourRuns.back().seconds < 0;
        return ourRuns.back().seconds;
      },
      [&] {
        PeerTimes plain = Peer(in, files, int(peerRuns.size()));
        plain.load = bench::LoadAverage();
        peerRuns.push_back(plain);
        failed = failed || plain.receive < 0;
        return plain.receive;
      });
  // Printed once both sides of every round ran: in a round that starts with the peer, our run
  // comes after it.
  for (size_t i = 0; i < std::min(ourRuns.size(), peerRuns.size()); ++i) {
    const OurTimes& o = ourRuns[i];
    const PeerTimes& p = peerRuns[i];
    std::printf(
        "round %zu%s: ours %.3f s (commit at the end %.3f s, cpu %.3f s), storescp -od %.3f s "
        "(cpu %.3f s) + syncfs %.3f s, load %.2f\n",
        i, i == 0 ? " (warm-up)" : "", o.seconds, o.commit, o.cpu, p.receive, p.cpu, p.durable, p.load);
  }
  if (failed) {
    orvanta::test::ShutdownScratch();
    return 1;
  }
  ourRuns.erase(ourRuns.begin());
  peerRuns.erase(peerRuns.begin());

  // The same runs against the floor: storescp's time plus its one syncfs, round by round.
  bench::Comparison floor = c;
  std::vector<double> sync, oursCpu, peerCpu, loads;
  for (size_t i = 0; i < peerRuns.size(); ++i) {
    floor.peer[i] = peerRuns[i].receive + peerRuns[i].durable;
    floor.ratios[i] = c.ours[i] / floor.peer[i];
    sync.push_back(peerRuns[i].durable);
    oursCpu.push_back(ourRuns[i].cpu);
    peerCpu.push_back(peerRuns[i].cpu);
    loads.push_back(peerRuns[i].load);
  }

  std::printf(
      "\nmedians of %d rounds, %zu objects each; storescp -od does less than ours: plain files, no "
      "index, no journal, nothing flushed\n",
      rounds, files);
  bench::PrintComparison("ours vs storescp -od", "s", c);
  bench::PrintComparison("ours vs floor (-od, then syncfs)", "s", floor);
  const double floorRatio = Median(floor.peer) / c.PeerMedian();
  std::printf(
      "floor / storescp -od %.2f (syncfs alone %.3f s): the least a receiver that keeps what it "
      "acknowledged through a kill and a power cut can cost\n",
      floorRatio, Median(sync));
  // Round by round too: the load moves both sides of a round alike.
  std::vector<double> cpuRatios;
  for (size_t i = 0; i < oursCpu.size(); ++i)
    cpuRatios.push_back(peerCpu[i] > 0 ? oursCpu[i] / peerCpu[i] : 0);
  std::printf(
      "processor time per object: ours %.0f us (all service threads), storescp %.0f us; ratio of medians "
      "%.2f, by round %.2f (%.2f-%.2f)\n",
      Median(oursCpu) / files * 1e6, Median(peerCpu) / files * 1e6, Median(oursCpu) / Median(peerCpu),
      Median(cpuRatios), *std::min_element(cpuRatios.begin(), cpuRatios.end()),
      *std::max_element(cpuRatios.begin(), cpuRatios.end()));
  // The goal is set by load: 1.2 up to a load of 4, 1.4 up to 20; above that it is printed against
  // 1.4 and says the load.
  const double load = Median(loads);
  const double limit = load <= 4 ? 1.2 : 1.4;
  auto goal = [&](const char* what, double ratio, const char* floorNote) {
    std::printf("goal at load %.1f: %s ours / storescp -od <= %.1f: %s (ratio of medians %.2f)%s%s\n", load, what,
                limit, ratio <= limit ? "met" : "not met", ratio, load > 20 ? "; load above 20, past the goal's range" : "",
                floorNote);
  };
  goal("wall", c.Ratio(),
       floorRatio > limit ? "; the floor (-od, then syncfs) alone is above it here: the goal asks for less than the "
                            "guarantee needs"
                          : "");
  goal("processor", Median(oursCpu) / Median(peerCpu), "");

  std::vector<double> together;
  for (int round = 0; round < rounds; ++round) {
    const double ratio = SideBySide(in, files, round);
    if (ratio > 0) together.push_back(ratio);
  }
  if (!together.empty())
    std::printf(
        "processor time side by side (both receiving at once, %zu rounds): ours / storescp %.2f median "
        "(%.2f-%.2f), load %.2f\n",
        together.size(), Median(together), *std::min_element(together.begin(), together.end()),
        *std::max_element(together.begin(), together.end()), bench::LoadAverage());

  // For reference only, not interleaved: Orthanc does more work than storescp -od (an index and a
  // flush of its storage area per object).
  std::vector<double> orthanc;
  for (int round = 0; round < rounds; ++round) {
    const double seconds = Orthanc(in, files, round);
    if (seconds > 0) orthanc.push_back(seconds);
  }
  if (!orthanc.empty())
    std::printf(
        "Orthanc (index, storage area synced per object; more work): %.3f s, ours / Orthanc %.2f, load "
        "%.2f\n",
        Median(orthanc), c.OursMedian() / Median(orthanc), bench::LoadAverage());
  orvanta::test::ShutdownScratch();
  return 0;
}
