// The sweep removes an unnamed store file only when its bytes end before its last element; a file
// it cannot open or read now, or one the file road refuses for what it holds, is an image all the
// same.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ReadFault.h"
#include "StoreIO.h"
#include "StoreSweep.h"
#include "StoreTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace storetest;
using namespace std::chrono_literals;

const std::atomic<bool> kGoOn{false};

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void MakeOld(const fs::path& path) {
  const time_t then = time(nullptr) - 7200;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sequences of undefined length in explicit VR little endian, each in an item of the one before,
// deeper than the file road follows: refused before the toolkit reads them, though their bytes
// also end before their delimiters.
std::string NestedTooDeep(int depth) {
  const std::string sequence("\x40\x00\x30\xA7SQ\0\0\xFF\xFF\xFF\xFF", 12);
  const std::string item("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += sequence + item;
  return bytes;
}

}  // namespace

TEST(StoreSweep, RemovesOnlyTornFilesAndKeepsWhatItCannotReadWithALine) {
  const fs::path folder = orvanta::test::MakeTempDir("sweep-verdict") / "LOCAL";
  InstanceRecord listed;
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(Dataset{}).get(), &listed));
  }
  const std::string whole = orvanta::test::FileBytes(listed.storePath);
  const fs::path series = fs::path(listed.storePath).parent_path();
  const fs::path torn = series / "000009_1.2.3.4.9";
  const fs::path refused = series / "000010_1.2.3.4.10";
  Write(torn, whole.substr(0, whole.size() / 2));
  Write(refused, whole + NestedTooDeep(300));
  MakeOld(torn);
  MakeOld(refused);

  // No file can be opened, as when the process has no descriptors left: nothing goes, and each
  // file kept is named with why.
  storeio::Fail(storeio::Op::kOpen, 1, EMFILE, true);
  testing::internal::CaptureStderr();
  const size_t removedUnopened = StoreSweep::RemoveUnnamedFiles(folder.string(), 60s, kGoOn);
  storeio::ClearFaults();
  const std::string unopenedLog = testing::internal::GetCapturedStderr();
  EXPECT_EQ(removedUnopened, 0u);
  EXPECT_TRUE(fs::exists(torn));
  EXPECT_TRUE(fs::exists(refused));
  for (const fs::path& path : {torn, refused})
    EXPECT_NE(unopenedLog.find("kept " + path.string() + ", which no index row or queue journal names: it cannot "
                               "be opened: " + std::strerror(EMFILE)),
              std::string::npos)
        << unopenedLog;

  // The torn file opens, but the disk fails under its bytes: the door cannot tell it torn, and it
  // stays with why.
  readfault::Arm(torn.c_str());
  testing::internal::CaptureStderr();
  const size_t removedUnread = StoreSweep::RemoveUnnamedFiles(folder.string(), 60s, kGoOn);
  readfault::Clear();
  const std::string unreadLog = testing::internal::GetCapturedStderr();
  EXPECT_EQ(removedUnread, 0u);
  EXPECT_TRUE(fs::exists(torn)) << "a file whose bytes could not be read was taken for a torn one";
  EXPECT_NE(unreadLog.find("kept " + torn.string() +
                           ", which no index row or queue journal names: it cannot be read"),
            std::string::npos)
      << unreadLog;

  testing::internal::CaptureStderr();
  const size_t removed = StoreSweep::RemoveUnnamedFiles(folder.string(), 60s, kGoOn);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(removed, 1u);
  EXPECT_FALSE(fs::exists(torn)) << "a save cut short stays";
  EXPECT_TRUE(fs::exists(refused)) << "a file refused for its nesting was taken for a torn one";
  EXPECT_NE(log.find("kept " + refused.string()), std::string::npos) << log;
  EXPECT_EQ(orvanta::test::FileBytes(listed.storePath), whole);
}
