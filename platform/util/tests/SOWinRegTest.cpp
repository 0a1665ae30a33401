/*
 * Tests SOWinReg, which keeps registry-style values in XML at
 * "$XDG_CONFIG_HOME/Orvanta/registry.xml". Each test points XDG_CONFIG_HOME at a fresh temporary
 * folder and restores it afterwards. The tests cover round trips of awkward text, narrow and wide
 * forms of one value, file and folder modes, values crossing a fork, many writers across processes
 * and threads, and recovery from a file that does not parse. Spawn and Succeeded run a check in a
 * forked child and report whether it exited with 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SOUtil.h"
#include "SOWinReg.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A key name with backslash separators, as in the Windows registry.
const char* const kKey = "Software\\Orvanta";

// Each test gets its own configuration folder.
class SOWinRegTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // An unset variable is saved as "", and TearDown sets it back to that.
    saved_ = old ? old : "";
    config_ = orvanta::test::MakeTempDir("config");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override { setenv("XDG_CONFIG_HOME", saved_.c_str(), 1); }

  // Runs body in a child process; true when it exits with 0.
  template <typename Body>
  static pid_t Spawn(Body body) {
    // _exit skips atexit handlers and the test framework's own teardown in the child, leaving the
    // parent to report. A failed fork returns -1, which Succeeded treats as failure.
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    return pid;
  }
  static bool Succeeded(pid_t pid) {
    int status = 0;
    // True only when the child ended normally with exit status 0; a crash or a signal counts as
    // failure.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string saved_;
  fs::path config_;
};

TEST_F(SOWinRegTest, StoresValuesInAPrivateFileUnderTheConfigFolder) {
  const std::string path = SOWinReg::RegistryPath();
  EXPECT_EQ(fs::path(path), config_ / "Orvanta" / "registry.xml");

  std::string value = "stale";
  // A failed read empties the out value rather than leaving "stale".
  EXPECT_FALSE(SOWinReg::ReadHKCU(kKey, "StorePath", value));  // no file yet
  EXPECT_TRUE(value.empty());

  // Holds XML markup characters, both kinds of quote, a newline, a tab and non-ASCII text, all of
  // which must read back byte for byte.
  const std::string tricky = "/data/<a&b> \"quoted\" 'single'\n\ttabbed ünï 张";
  ASSERT_TRUE(SOWinReg::WriteHKCU(kKey, "StorePath", tricky.c_str()));
  ASSERT_TRUE(SOWinReg::WriteHKCU(kKey, "Empty", ""));
  ASSERT_TRUE(SOWinReg::WriteHKCU("Software\\Other", "StorePath", "elsewhere"));
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "StorePath", value));
  EXPECT_EQ(value, tricky);
  // An empty value is found and reads as "", unlike a missing name, which returns false.
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "Empty", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(SOWinReg::ReadHKCU(kKey, "Missing", value));
  EXPECT_TRUE(value.empty());

  ASSERT_TRUE(SOWinReg::WriteHKCU(kKey, "StorePath", "second"));
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "StorePath", value));
  EXPECT_EQ(value, "second");
  EXPECT_TRUE(SOWinReg::ReadHKCU("Software\\Other", "StorePath", value));
  EXPECT_EQ(value, "elsewhere");

  std::wstring wide;
  ASSERT_TRUE(SOWinReg::WriteHKCU(L"Software\\Orvanta", L"名前", L"値 ✓"));
  EXPECT_TRUE(SOWinReg::ReadHKCU(L"Software\\Orvanta", L"名前", wide));
  EXPECT_EQ(wide, L"値 ✓");
  // The wide call's name and value are read back through the narrow call as UTF-8, so both calls
  // share one store.
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "名前", value));  // the same value seen narrow
  EXPECT_EQ(value, "値 ✓");

  EXPECT_FALSE(SOWinReg::WriteHKCU(kKey, nullptr, "x"));
  EXPECT_FALSE(SOWinReg::WriteHKCU(kKey, "x", nullptr));

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((config_ / "Orvanta").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Nothing but the file and its lock is left behind.
  std::vector<std::string> files;
  // The default arguments of FindFiles are used here.
  ASSERT_TRUE(SOUtil::FindFiles((config_ / "Orvanta").c_str(), files));
  EXPECT_EQ(files.size(), 2u);
}

// A folder an earlier version left open to others is closed by the next write.
TEST_F(SOWinRegTest, AnOpenConfigFolderIsMadePrivateOnWrite) {
  const fs::path folder = config_ / "Orvanta";
  ASSERT_TRUE(fs::create_directories(folder));
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // The write alone must tighten the folder from 0755 to 0700.
  ASSERT_TRUE(SOWinReg::WriteHKCU(kKey, "StorePath", "x"));
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SOWinRegTest, ValuesSurviveIntoAnotherProcess) {
  ASSERT_TRUE(SOWinReg::WriteHKCU(kKey, "FromParent", "p"));
  // The child reads the parent's value and writes its own. The parent then sees both, so values
  // pass between processes through the file.
  EXPECT_TRUE(Succeeded(Spawn([] {
    std::string value;
    return SOWinReg::ReadHKCU(kKey, "FromParent", value) && value == "p" &&
           SOWinReg::WriteHKCU(kKey, "FromChild", "c");
  })));
  std::string value;
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "FromChild", value));
  EXPECT_EQ(value, "c");
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "FromParent", value));
}

TEST_F(SOWinRegTest, ConcurrentWritersLoseNothing) {
  // Four processes and four threads each write 25 values under kKey. All 200 must be readable
  // afterwards, so no write may overwrite another's.
  constexpr int kWriters = 4, kValues = 25;
  auto writeAll = [](const std::string& who) {
    bool ok = true;
    for (int i = 0; i < kValues; ++i) {
      const std::string name = who + "_" + std::to_string(i);
      // ok comes second so that each write is attempted even after an earlier one failed.
      ok = SOWinReg::WriteHKCU(kKey, name.c_str(), name.c_str()) && ok;
    }
    return ok;
  };
  // Children first (forked before any thread exists), then threads of this process.
  std::vector<pid_t> children;
  // fork copies only the calling thread, so forking while writer threads held locks could leave a
  // child stuck on a lock no thread would release.
  for (int p = 0; p < kWriters; ++p)
    children.push_back(Spawn([&, p] { return writeAll("proc" + std::to_string(p)); }));
  std::vector<std::thread> threads;
  // Uses char rather than bool, because std::vector<bool> packs its values into bits and separate
  // threads' writes to it would touch shared bytes.
  std::vector<char> threadOk(kWriters, 0);
  for (int t = 0; t < kWriters; ++t)
    threads.emplace_back([&, t] { threadOk[t] = writeAll("thread" + std::to_string(t)); });
  for (auto& t : threads) t.join();
  for (pid_t child : children) EXPECT_TRUE(Succeeded(child));
  for (char ok : threadOk) EXPECT_TRUE(ok);

  for (const char* who : {"proc", "thread"}) {
    for (int w = 0; w < kWriters; ++w) {
      for (int i = 0; i < kValues; ++i) {
        const std::string name = who + std::to_string(w) + "_" + std::to_string(i);
        std::string value;
        EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, name.c_str(), value)) << name;
        EXPECT_EQ(value, name);
      }
    }
  }
}

// The read refuses a file cut off mid-tag. The next write starts a new file, and the broken text
// is kept unchanged in "<path>.broken".
TEST_F(SOWinRegTest, AFileThatDoesNotParseIsKeptAsideAndReplacedOnWrite) {
  const std::string path = SOWinReg::RegistryPath();
  fs::create_directories(fs::path(path).parent_path());
  const std::string broken = "<Registry><Key name=";
  std::ofstream(path) << broken;
  std::string value;
  EXPECT_FALSE(SOWinReg::ReadHKCU(kKey, "A", value));
  ASSERT_TRUE(SOWinReg::WriteHKCU(kKey, "A", "1"));
  EXPECT_TRUE(SOWinReg::ReadHKCU(kKey, "A", value));
  EXPECT_EQ(value, "1");
  std::ifstream kept(path + ".broken");
  std::string keptText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(keptText, broken);
}

}  // namespace
