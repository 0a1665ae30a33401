// The toolkit's read bounded from inside: whatever the shape of the bytes and however the toolkit
// comes to recurse, spend or swell on them, the producer it reads from ends the read, and the
// input is refused with the bound named while the process lives on. With the stack bound out of
// reach the same inputs end a child process: the bound is what saves it.

#include "DcmReadBound.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DataSetEncoder.h"
#include "DcmDoor.h"
#include "SODcmFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kBigEndian = "1.2.840.10008.1.2.2";
constexpr size_t kDepth = 10000;

DataSetEncoder Head(bool explicitVR, bool big = false) {
  DataSetEncoder e{explicitVR, big};
  e.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7").Element(0x00080018, "UI", "1.2.3.4.5");
  return e;
}

std::string Le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// File meta information whose group length also covers `covered` bytes after it; in implicit VR
// when asked.
std::string Meta(const char* syntax, size_t covered = 0, bool implicitVR = false) {
  DataSetEncoder meta{!implicitVR, false};
  std::string uid = syntax;
  if (uid.size() % 2) uid += '\0';
  meta.Element(0x00020001, "OB", std::string("\0\1", 2))
      .Element(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Element(0x00020003, "UI", "1.2.3.4.5").Element(0x00020010, "UI", uid);
  DataSetEncoder group{!implicitVR, false};
  group.Element(0x00020000, "UL", Le32(uint32_t(meta.out.size() + covered)));
  return std::string(128, '\0') + "DICM" + group.out + meta.out;
}

// A value of undefined length read as a sequence, holding one item of `inside` encoded nested.
std::string InOneItem(DataSetEncoder e, uint32_t tag, const char* vr, const std::string& inside) {
  e.Header(tag, vr, 0xFFFFFFFF).Delimiter(0xFFFEE000, 0xFFFFFFFF);
  e.out += inside;
  e.Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
  return e.out;
}

struct Shape {
  const char* what;
  std::string dataset;  // empty for a file-only shape
  const char* syntax;
  std::string file;  // the whole file; empty: the data set behind meta information of its syntax
  // The toolkit reads it by recursion; else it refuses the shape outright.
  bool recurses = true;
};

// Every way we know for the toolkit to recurse, each 10,000 levels deep.
std::vector<Shape> DeepShapes() {
  std::vector<Shape> shapes;
  shapes.push_back({"explicit", Head(true).Nested(kDepth).out, kExplicit, ""});
  shapes.push_back({"implicit", Head(false).Nested(kDepth).out, kImplicit, ""});
  shapes.push_back({"big endian", Head(true, true).Nested(kDepth).out, kBigEndian, ""});
  shapes.push_back({"UN of undefined length",
                    InOneItem(Head(true), 0x00191010, "UN", DataSetEncoder{false, false}.Nested(kDepth).out),
                    kExplicit, ""});
  // The toolkit as set up here takes OB and OW of undefined length (pixel data aside) for no
  // sequence, and refuses them.
  shapes.push_back({"OB of undefined length",
                    InOneItem(Head(true), 0x00420011, "OB", DataSetEncoder{true, false}.Nested(kDepth).out),
                    kExplicit, "", false});
  shapes.push_back({"OW of undefined length",
                    InOneItem(Head(true), 0x00189219, "OW", DataSetEncoder{true, false}.Nested(kDepth).out),
                    kExplicit, "", false});
  for (const auto& [what, creator] : std::vector<std::pair<const char*, std::string>>{
           {"private, a creator of 16 bytes", "CARDIO-D.R. 1.0 "},
           {"private, a creator padded to 300 bytes with NULs", "CARDIO-D.R. 1.0" + std::string(285, '\0')},
           {"private, a creator padded to 400 bytes with spaces",
            "CARDIO-D.R. 1.0" + std::string(385, ' ')}}) {
    DataSetEncoder e = Head(false);
    shapes.push_back({what, e.NestedPrivately(kDepth, creator).out, kImplicit, ""});
  }
  const std::string nested = Head(true).Nested(kDepth).out;
  shapes.push_back({"meta information whose group length covers the data set", "", kExplicit,
                    Meta(kExplicit, nested.size()) + nested});
  const std::string implicitNested = Head(false).Nested(kDepth).out;
  shapes.push_back({"meta information in implicit VR", "", kImplicit,
                    Meta(kImplicit, implicitNested.size(), true) + implicitNested});
  for (Shape& shape : shapes)
    if (shape.file.empty()) shape.file = Meta(shape.syntax) + shape.dataset;
  return shapes;
}

// Runs work on a thread of its own with a stack of 8 MB, whatever the process's limit says.
void OnStackOf8Mb(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(8) << 20);
  pthread_t thread;
  auto* job = new std::function<void()>(work);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* w = static_cast<std::function<void()>*>(arg);
                  (*w)();
                  delete w;
                  return nullptr;
                },
                job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

DcmReadOutcome ReadAsDataSet(const std::string& bytes, const char* syntax) {
  DcmReadOutcome outcome;
  OnStackOf8Mb([&] {
    const std::vector<std::span<const char>> pieces{std::span<const char>(bytes)};
    DcmDoor::ReadDataset(pieces, DcmXfer(syntax).getXfer(), outcome);
  });
  return outcome;
}

DcmReadOutcome ReadAsFile(const fs::path& path) {
  DcmReadOutcome outcome;
  OnStackOf8Mb([&] {
    SODcmFile file;
    file.LoadFile(path.c_str());
    outcome = file.LastRead();
  });
  return outcome;
}

// A child reading args[0] as a file ("file") or as a data set in args[2] from args[1], with the
// stack bound out of reach; 0 when it lives through the read.
ORVANTA_TEST_CHILD(ReadUnbounded) {
  DcmReadBound::SetStackBytes(std::numeric_limits<size_t>::max() / 2);
  if (args[0] == "file") {
    ReadAsFile(args[1]);
  } else {
    std::ifstream in(args[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReadAsDataSet(bytes, args[2].c_str());
  }
  return 0;
}

bool ChildLives(const std::vector<std::string>& args) {
  const pid_t pid = orvanta::test::StartChild("ReadUnbounded", args);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(DcmReadBound, DeepNestingIsRefusedOnEveryRoadAndWouldEndTheProcessUnbounded) {
  const fs::path dir = orvanta::test::MakeTempDir("bound_deep");
  for (const Shape& shape : DeepShapes()) {
    SCOPED_TRACE(shape.what);
    const fs::path file = dir / "deep.dcm";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << shape.file;
    const char* why = shape.recurses ? "nest" : "";
    DcmReadOutcome outcome = ReadAsFile(file);
    EXPECT_EQ(outcome.verdict, DcmVerdict::kRefused) << outcome.why;
    EXPECT_NE(outcome.why.find(why), std::string::npos) << outcome.why;
    EXPECT_NE(ChildLives({"file", file.string()}), shape.recurses) << "the file road";
    if (shape.dataset.empty()) continue;
    outcome = ReadAsDataSet(shape.dataset, shape.syntax);
    EXPECT_EQ(outcome.verdict, DcmVerdict::kRefused) << outcome.why;
    EXPECT_NE(outcome.why.find(why), std::string::npos) << outcome.why;
    const fs::path set = dir / "deep.set";
    std::ofstream(set, std::ios::binary | std::ios::trunc) << shape.dataset;
    EXPECT_NE(ChildLives({"set", set.string(), shape.syntax}), shape.recurses) << "the network road";
  }
}

namespace {

// Zero-length elements of distinct tags, explicit VR little endian, 8 bytes each.
std::string EmptyElements(size_t count) {
  DataSetEncoder e = Head(true);
  for (size_t i = 0; i < count; ++i)
    e.Header(uint32_t(0x10000000 + ((i / 0xFFFF) << 17) + i % 0xFFFF + 1), "LO", 0);
  return e.out;
}

// A private creator in each block of odd groups from (0009,0010) on, count in all, then elements
// per creator of each, implicit VR little endian: the toolkit looks each element's creator up
// among all of them.
std::string ManyCreators(size_t count, size_t elements) {
  DataSetEncoder e = Head(false);
  const size_t groups = (count + 239) / 240;
  for (size_t g = 0; g < groups; ++g) {
    const uint32_t group = 0x0009 + 2 * uint32_t(g);
    const size_t blocks = std::min<size_t>(240, count - g * 240);
    for (size_t b = 0; b < blocks; ++b)
      e.Element(group << 16 | uint32_t(0x10 + b), "LO",
                "CREATOR " + std::to_string(g * 240 + b) + (b % 2 ? " " : ""));
    for (size_t b = 0; b < blocks; ++b)
      for (size_t k = 0; k < elements && k < 256; ++k)
        e.Element(group << 16 | uint32_t((0x10 + b) << 8 | k), "LO", "AB");
  }
  return e.out;
}

// Empty private elements, one creator's, in descending order: the toolkit inserts each at the
// front of its list, looked for from the back.
std::string Descending(size_t count) {
  DataSetEncoder e = Head(false);
  e.Element(0x00090010, "LO", "DESCENDING");
  for (size_t i = count; i-- > 0;)
    e.Header(uint32_t(0x0009 + 2 * (i / 256)) << 16 | 0x1000 | uint32_t(i % 256), "LO", 0);
  return e.out;
}

}  // namespace

// Each shape that swells the toolkit's memory or costs it time in the square of its size is cut at
// the bound named, within what the bound allows: said by the producer's counters.
TEST(DcmReadBound, SwellingAndQuadraticShapesAreCutAtTheirBounds) {
  struct Case {
    const char* what;
    std::string dataset;
    const char* syntax;
    const char* why;
    bool asFile;  // else received
  } cases[] = {
      // Cut at the bound on calls or at the one on time, whichever comes first.
      {"64 MB of zero-length elements", EmptyElements(8 << 20), kExplicit, "", false},
      {"24,000 private creators, 40 elements each", ManyCreators(24000, 40), kImplicit, "processor time",
       false},
      {"100,000 empty private elements in descending order", Descending(100000), kImplicit, "processor time",
       true},
  };
  const fs::path dir = orvanta::test::MakeTempDir("bound_swell");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "swell.dcm";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Meta(c.syntax) << c.dataset;
    {
      const bool asFile = c.asFile;
      DcmReadOutcome outcome;
      DcmReadBound::Spent spent;
      OnStackOf8Mb([&] {
        if (asFile) {
          SODcmFile loaded;
          loaded.LoadFile(file.c_str());
          outcome = loaded.LastRead();
        } else {
          DcmDoor::ReadDataset({std::span<const char>(c.dataset)}, DcmXfer(c.syntax).getXfer(), outcome);
        }
        spent = DcmReadBound::LastOnThisThread();
      });
      EXPECT_EQ(outcome.verdict, DcmVerdict::kRefused) << outcome.why;
      EXPECT_NE(outcome.why.find(c.why), std::string::npos) << outcome.why;
      ASSERT_NE(spent.exceeded, nullptr);
      EXPECT_LE(spent.calls, DcmReadBound::kMaxCalls + 1);
      // The time is looked at every kCallsPerLook calls, each of them a few microseconds at most.
      EXPECT_LE(spent.cpuNs, spent.allowedNs + 500'000'000) << spent.cpuNs << " ns of " << spent.allowedNs;
    }
  }
}

namespace {

// A child reading, with its address space bounded to 1 GB more than it holds, a data set whose
// value asks for 3 GB past its few bytes, as a file (args[0] "file") or received; 0 when the read
// ends as bytes cut short, without room made for the value.
ORVANTA_TEST_CHILD(ReadWithinAddressSpace) {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  const rlim_t bound = pages * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
  const rlimit limit{bound, bound};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  const std::string dataset = Head(false).Header(0x00081030, "LO", 0xC0000000).out + "CT HEAD";
  DcmReadOutcome outcome;
  if (args[0] == "file") {
    const fs::path file = fs::path(args[1]) / "asks.dcm";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Meta(kImplicit) << dataset;
    outcome = ReadAsFile(file);
  } else {
    outcome = ReadAsDataSet(dataset, kImplicit);
  }
  return outcome.verdict == DcmVerdict::kTorn ? 0 : 2;
}

}  // namespace

// A value whose length asks for more than all the bytes there are is passed by, on every road:
// its length is not taken for memory to hold it.
TEST(DcmReadBound, AValueLongerThanItsBytesIsNotGivenRoom) {
#if ORVANTA_SANITIZED
  GTEST_SKIP() << "the sanitizer's own mappings need more address space than the bound leaves";
#endif
  const fs::path dir = orvanta::test::MakeTempDir("bound_asks");
  for (const char* road : {"file", "set"}) {
    const pid_t pid = orvanta::test::StartChild("ReadWithinAddressSpace", {road, dir.string()});
    int status = -1;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << road << ": status " << status;
  }
}

// A sparse file of 100 GB of zeros is refused from the little the toolkit read of it, the zeros
// not scanned: the filesystem says where its data end.
TEST(DcmReadBound, ASparseFileOfZerosIsRefusedUnread) {
  const fs::path file = orvanta::test::MakeTempDir("bound_sparse") / "zeros.dcm";
  std::ofstream(file, std::ios::binary).put('\0');
  fs::resize_file(file, uint64_t(100) << 30);
  SODcmFile loaded;
  EXPECT_FALSE(loaded.LoadFile(file.c_str()));
  EXPECT_EQ(loaded.LastRead().verdict, DcmVerdict::kRefused) << loaded.LastRead().why;
  EXPECT_LT(DcmReadBound::LastOnThisThread().bytes, uint64_t(1) << 20);
}
