#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "StoreLayout.h"
#include "StoreSweep.h"
#include "StoreTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace storetest;
using namespace std::chrono_literals;

const std::atomic<bool> kGoOn{false};

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Changed two hours ago, as a file left by a kill before this start is.
void MakeOld(const fs::path& path) {
  const time_t then = time(nullptr) - 7200;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

// Files of the store's naming that no row and no journal names and that are no whole DICOM file
// go, with the folders they leave empty; everything a row or journal names, a user's files, young
// files, whole DICOM files and the files of a study whose index cannot be read stay.
TEST(StoreSweep, RemovesOnlyOldStoreFilesNothingNames) {
  const fs::path folder = orvanta::test::MakeTempDir("sweep") / "LOCAL";
  InstanceRecord kept;
  Dataset second;
  second.sopUID = "1.2.3.4.6";
  second.instanceNumber = "6";
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(Dataset{}).get(), &kept));
    ASSERT_TRUE(store->StoreFile(MakeFile(second).get(), nullptr));
  }
  const std::string whole = Bytes(kept.storePath);
  const std::string torn = whole.substr(0, whole.size() / 2);
  const fs::path series = fs::path(kept.storePath).parent_path();
  const std::string seriesName = series.filename().string();
  // Named only by a journal of a store that ended before its commit.
  Write(folder / ".queue" / "left.journal", "S 1.2.3/" + seriesName + "/000007_1.2.3.4.7\n");
  Write(folder / "DB" / "6.6", std::string(4096, 'z'));  // an index that cannot be read

  const struct {
    const char* name;
    std::string relative;
    std::string bytes;
    bool old;
    bool stays;
  } cases[] = {
      {"torn, in a listed series", "1.2.3/" + seriesName + "/000009_1.2.3.4.9", torn, true, false},
      {"whole but never listed", "1.2.3/" + seriesName + "/000008_1.2.3.4.8", whole, true, true},
      {"empty, in a study never listed", "4.4/00000001_4.4.1/000001_4.4.1.1", "", true, false},
      {"named by a journal", "1.2.3/" + seriesName + "/000007_1.2.3.4.7", torn, true, true},
      {"young", "1.2.3/" + seriesName + "/000010_1.2.3.4.10", torn, false, true},
      {"a user's", "1.2.3/" + seriesName + "/notes.txt", "mine", true, true},
      {"a user's in the study folder", "1.2.3/000011_1.2.3.4.11", torn, true, true},
      {"whole, in a study whose index is lost", "5.5/00000001_5.5.1/000001_5.5.1.1", whole, true, true},
      {"in a study whose index cannot be read", "6.6/00000001_6.6.1/000001_6.6.1.1", torn, true, true},
  };
  for (const auto& c : cases) {
    Write(folder / c.relative, c.bytes);
    if (c.old) MakeOld(folder / c.relative);
  }
  MakeOld(kept.storePath);

  EXPECT_EQ(StoreSweep::RemoveUnnamedFiles(folder.string(), 60s, kGoOn), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.relative), c.stays) << c.name;
  EXPECT_FALSE(fs::exists(folder / "4.4")) << "the folders a removed file left empty stay";
  EXPECT_EQ(Bytes(kept.storePath), whole);
  StorePtr store = OpenStore(folder);
  std::vector<InstanceRecord> instances;
  ASSERT_TRUE(store->GetAllInstanceRecords(instances));
  ASSERT_EQ(instances.size(), 2u);
  for (const InstanceRecord& instance : instances)
    EXPECT_TRUE(fs::exists(instance.storePath)) << instance.storePath;
}

// Opening the store sweeps in the background; a series folder unchanged since well before the last
// sweep is not looked into again.
TEST(StoreSweep, RunsWhenTheStoreOpensAndLooksOnlyAtFoldersChangedSince) {
  const fs::path folder = orvanta::test::MakeTempDir("sweep-open") / "LOCAL";
  InstanceRecord kept;
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(Dataset{}).get(), &kept));
  }
  const fs::path series = fs::path(kept.storePath).parent_path();
  const fs::path torn = series / "000009_1.2.3.4.9";
  Write(torn, "DICM");
  MakeOld(torn);
  StorePtr store = OpenStore(folder);
  orvanta::test::WaitUntil([&] { return !fs::exists(torn); });
  EXPECT_FALSE(fs::exists(torn));
  const fs::path stamp = folder / "DB" / ".swept";
  orvanta::test::WaitUntil([&] { return fs::exists(stamp); });
  ASSERT_TRUE(fs::exists(stamp));

  // Left by a save whose folder then had its change time put back (as by a restore): unseen.
  Write(torn, "DICM");
  MakeOld(torn);
  MakeOld(series);
  EXPECT_EQ(StoreSweep::RemoveUnnamedFiles(folder.string(), 60s, kGoOn), 0u);
  EXPECT_TRUE(fs::exists(torn));
}

// A whole file of the store's naming that nothing names yet, old (as copied back from a backup),
// is a user's: registered in place while the sweep of the opening store runs, it is never removed,
// whichever comes first.
TEST(StoreSweep, KeepsAWholeFileRegisteredInPlaceAsTheStoreOpens) {
  const fs::path folder = orvanta::test::MakeTempDir("sweep-in-place") / "LOCAL";
  Dataset restored;
  restored.sopUID = "1.2.3.4.6";
  restored.instanceNumber = "6";
  std::string path;
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(Dataset{}).get(), nullptr));
    ASSERT_TRUE(store->GetStoreFilePath(MakeFile(restored).get(), path));
  }
  ASSERT_TRUE(MakeFile(restored)->SaveFile(path.c_str()));
  MakeOld(path);
  const std::string whole = Bytes(path);
  StorePtr store = OpenStore(folder);
  EXPECT_TRUE(store->QueueFilePath(path.c_str()));
  EXPECT_TRUE(store->CommitQueue());
  const fs::path stamp = folder / "DB" / ".swept";
  orvanta::test::WaitUntil([&] { return fs::exists(stamp); });
  ASSERT_TRUE(fs::exists(stamp));
  EXPECT_EQ(Bytes(path), whole);
  std::vector<InstanceRecord> instances;
  ASSERT_TRUE(store->GetAllInstanceRecords(instances));
  EXPECT_EQ(instances.size(), 2u);
}
