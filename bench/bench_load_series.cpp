// Loading a CT series through the viewer's data centre (loader thread, studies, series, objects)
// to its finish event, against a plain loop of DCMTK loadFile over the same files in the same run,
// in turn (A B, B A ...), medians. The model should add almost nothing, and pixel data should stay on
// disk until frames are drawn. Then copies of one MR slice followed by 2.5 MB of zeros (as some
// scanners write them) against the same copies without them, both through the data centre in
// turn: the padding should cost next to nothing and log nothing.
// Usage: bench_load_series [files=200] [size=512]

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "ISODcmDataCenter.h"
#include "SODcmFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

using namespace bench;

// Heap in use in all arenas, in MB: peak RSS only grows, and freed pages stay resident for the
// next side to reuse, so neither tells the two sides apart.
long HeapInUseMb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / (1024 * 1024));
}

class FinishWaiter : public ISODcmDataCenterCallback {
 public:
  void OnFileLoadedEvent(const SODcmLoadEvent*) override {}
  void OnLoadFinishedEvent(const SODcmLoadEvent* event) override {
    std::lock_guard lock(mutex_);
    objects_ = event->objects.GetLength();
    done_ = true;
    changed_.notify_all();
  }
  void OnClearedEvent() override {}
  int Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return objects_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int objects_ = 0;
};

// One data centre load of `files` to its finish event, in seconds.
double LoadThroughDataCentre(const SOArray<SOString>& files) {
  ISODcmDataCenter* dataCenter = CreateDcmDataCenter();
  FinishWaiter waiter;
  dataCenter->RegisterCallback(&waiter);
  const double seconds = Seconds([&] {
    dataCenter->LoadFilesAsync(files);
    waiter.Wait();
  });
  ReleaseDcmDataCenter(dataCenter);
  return seconds;
}

// Reading a file's bytes from `from` to its end once, from the page cache, the way the loader
// reads the zeros that end a file (pread, 256 KB at a time): the least any load that looks at
// every byte of the padding pays. The file is opened outside the timing, as a load opens it anyway.
double ReadPadding(const fs::path& path, uintmax_t from) {
  constexpr size_t kBlock = 256 * 1024;
  static std::vector<char> buffer(kBlock);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const double seconds = Seconds([&] {
    for (off_t at = off_t(from); ::pread(fd, buffer.data(), kBlock, at) > 0; at += kBlock) {
    }
  });
  ::close(fd);
  return seconds;
}

// Copies of a padded slice through the data centre against the same work done plainly: the
// unpadded copies through the data centre, then every copy's padding read once. Both sides read
// the same zeros, so memory bandwidth taken by other work on the machine falls on both alike;
// against the unpadded load alone the ratio swung with the load. 40 copies at a time: one file's
// load is mostly the data centre's start and wake-ups.
void PaddedSliceCheck() {
  constexpr int kCopies = 40;
  const fs::path dir = orvanta::test::MakeTempDir("padded");
  const fs::path plain = fx::WriteMrImage(dir);
  const fs::path padded = fx::WriteZeroPaddedCopy(plain, dir / "padded.dcm");
  const uintmax_t plainSize = fs::file_size(plain);
  SOArray<SOString> plainFiles, paddedFiles;
  std::vector<fs::path> paddedCopies;
  for (int k = 0; k < kCopies; ++k) {
    const fs::path plainCopy = dir / ("plain" + std::to_string(k) + ".dcm");
    const fs::path paddedCopy = dir / ("padded" + std::to_string(k) + ".dcm");
    fs::copy_file(plain, plainCopy);
    fs::copy_file(padded, paddedCopy);
    plainFiles.Add(SOString(plainCopy.string()));
    paddedFiles.Add(SOString(paddedCopy.string()));
    paddedCopies.push_back(paddedCopy);
  }
  std::vector<double> unpadded, reads;
  const Comparison c = Compare(
      21, [&] { return LoadThroughDataCentre(paddedFiles); },
      [&] {
        const double load = LoadThroughDataCentre(plainFiles);
        double read = 0;
        for (const fs::path& copy : paddedCopies) read += ReadPadding(copy, plainSize);
        unpadded.push_back(load);
        reads.push_back(read);
        return load + read;
      });
  // What the padding costs loading one file alone, without the data centre around it.
  std::vector<double> plainLoads, paddedLoads;
  for (int round = 0; round < 21; ++round) {
    plainLoads.push_back(Seconds([&] { SODcmFile().LoadFile(plain.c_str()); }));
    paddedLoads.push_back(Seconds([&] { SODcmFile().LoadFile(padded.c_str()); }));
  }
  // The toolkit's own loadFile reads the zeros as hundreds of thousands of empty elements.
  std::vector<double> toolkitLoads;
  for (int round = 0; round < 3; ++round)
    toolkitLoads.push_back(Seconds([&] { DcmFileFormat().loadFile(padded.c_str()); }));
  char what[64];
  std::snprintf(what, sizeof what, "%d padded MR copies / plain+read", kCopies);
  PrintComparison(what, "s", c);
  std::printf(
      "  each copy ends in 2.5 MB of zeros; peer: the unpadded copies through the data centre (%.3f ms) "
      "and every copy's zeros read once (%.3f ms); goal <= 1.20\n",
      1e3 * Median(unpadded), 1e3 * Median(reads));
  std::printf(
      "  padded / unpadded through the data centre alone: %.2f (swings with the machine's memory traffic)\n",
      c.OursMedian() / Median(unpadded));
  std::printf("  the padding adds %.1f us to a bare load of one copy (SODcmFile, medians)\n",
              1e6 * (Median(paddedLoads) - Median(plainLoads)));
  std::printf("  one copy: SODcmFile %.3f ms, DCMTK loadFile %.1f ms (medians)\n", 1e3 * Median(paddedLoads),
              1e3 * Median(toolkitLoads));
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  RemoveWhenDone(orvanta::test::ScratchRoot().string());
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const int size = argc > 2 ? std::atoi(argv[2]) : 512;
  fx::CtSeriesOptions options;
  options.slices = count;
  options.rows = options.columns = size;
  fx::WrittenSeries series = fx::WriteCtSeries(orvanta::test::MakeTempDir("series"), options);
  std::printf("%d files of %dx%d 16-bit\n", count, size, size);

  // One untimed pass so both runs read from the page cache.
  for (const auto& file : series.files) DcmFileFormat().loadFile(file.c_str());

  SOArray<SOString> paths;
  for (const auto& file : series.files) paths.Add(SOString(file.string()));
  const long rssBefore = PeakRssMb();
  long plainHeldMb = 0, ourHeldMb = 0;
  int objects = 0;

  // The plain loop keeps what it parsed, as the data centre does; both release outside the timing.
  // The data centre parses on its loader thread, a fresh thread whose memory comes from an arena
  // of its own; the peer for the goal runs the loop on a fresh thread too, so both sides start
  // with the same caches and allocator. The loop on the main thread is shown beside it.
  auto runPlain = [&](bool onThread, bool first) {
    const long base = first ? HeapInUseMb() : 0;
    std::vector<std::unique_ptr<DcmFileFormat>> kept;
    kept.reserve(series.files.size());
    double seconds = 0;
    auto loop = [&] {
      seconds = Seconds([&] {
        for (const auto& file : series.files) {
          kept.push_back(std::make_unique<DcmFileFormat>());
          kept.back()->loadFile(file.c_str());
        }
      });
    };
    if (onThread)
      std::thread(loop).join();
    else
      loop();
    if (first) plainHeldMb = HeapInUseMb() - base;
    return seconds;
  };
  auto runOurs = [&](bool first) {
    const long base = first ? HeapInUseMb() : 0;
    ISODcmDataCenter* dataCenter = CreateDcmDataCenter();
    FinishWaiter waiter;
    dataCenter->RegisterCallback(&waiter);
    const double seconds = Seconds([&] {
      dataCenter->LoadFilesAsync(paths);
      objects = waiter.Wait();
    });
    if (first) ourHeldMb = HeapInUseMb() - base;
    ReleaseDcmDataCenter(dataCenter);
    return seconds;
  };

  // Each side's heap figure is taken in its warm-up run, before the rounds in turn.
  bool oursWarm = false, plainWarm = false;
  const Comparison onThread = Compare(
      15,
      [&] {
        const double seconds = runOurs(!oursWarm);
        oursWarm = true;
        return seconds;
      },
      [&] {
        const double seconds = runPlain(true, !plainWarm);
        plainWarm = true;
        return seconds;
      });
  const Comparison onMain = Compare(
      15, [&] { return runOurs(false); }, [&] { return runPlain(false, false); });
  std::printf("%d objects per load\n", objects);
  PrintComparison("data centre / DCMTK loop, own thread", "s", onThread);
  std::printf("  %.0f files/s against %.0f; goal: ratio <= 1.11 (at least 0.90 of the loop's rate)\n",
              count / onThread.OursMedian(), count / onThread.PeerMedian());
  PrintComparison("data centre / DCMTK loop, main thread", "s", onMain);
  std::printf("heap held by the loaded files: data centre %ld MB, plain loop %ld MB\n", ourHeldMb,
              plainHeldMb);
  std::printf("peak RSS %ld MB before loading, %ld MB at the end (all pixel data would be %ld MB)\n",
              rssBefore, PeakRssMb(), static_cast<long>(count) * size * size * 2 / (1024 * 1024));
  PaddedSliceCheck();
  orvanta::test::ShutdownScratch();
  return 0;
}
