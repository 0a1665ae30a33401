// The program as a process: one instance per user, requests of later starts, clean ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CMainFrameWnd.h"
#include "DicomFixtures.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "SOSingleInstance.h"
#include "ShellRequests.h"
#include "ShellTestUtil.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class Program : public testing::Test {
 protected:
  void SetUp() override {
    const auto runtime = orvanta::test::MakeTempDir("runtime");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    programDir = shelltest::MakeProgramDir({"libTestA.so", "libTestB.so"});
    ::setenv("ORVANTA_PROGRAM_DIR", programDir.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("ORVANTA_PROGRAM_DIR");
  }

  // The program, its standard error into errors when given.
  pid_t Start(const std::filesystem::path& errors = {}) {
    const std::string exe = (orvanta::test::ProgramFolder() / "Orvanta").string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!errors.empty())
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    started.push_back(pid);
    return pid;
  }
  // The exit code, or -1 when the process did not end within timeoutMs.
  int Wait(pid_t pid, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waits until the running program answers requests (it does in well under a second idle).
  static bool Listening() {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      if (SOSingleInstance::Send(kActivateRequest)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path programDir;
  std::vector<pid_t> started;
};

TEST_F(Program, SecondStartHandsOverAndExitsThenTheFirstEndsCleanlyOnSigterm) {
  const pid_t first = Start();
  ASSERT_TRUE(Listening());

  // It exits in a fraction of a second on an idle machine; a second start that stayed would
  // not exit at all.
  const pid_t second = Start();
  EXPECT_EQ(Wait(second, 60000), 0);

  // A folder sent by a later start is imported in place.
  const auto folder = orvanta::test::MakeTempDir("import");
  orvanta::fixtures::CtSeriesOptions ct;
  ct.slices = 3;
  ct.rows = ct.columns = 16;
  const auto series = orvanta::fixtures::WriteCtSeries(folder, ct);
  std::ofstream(folder / "readme.txt") << "not DICOM";
  ASSERT_TRUE(SOSingleInstance::Send(kImportRequest + folder.string()));

  // A request too long to be a path is refused unread.
  EXPECT_FALSE(SOSingleInstance::Send(std::string(SOSingleInstance::kMaxRequest + 1, 'x')));

  ::kill(first, SIGTERM);
  EXPECT_EQ(Wait(first, 10000), 0);

  // The program shares this test's store; other tests may have stored studies there too.
  std::vector<PatientRecord> studies;
  ASSERT_TRUE(Gossamy::LocalDB()->GetPatientRecords(studies, nullptr, true));
  std::erase_if(studies, [&](const PatientRecord& s) { return s.studyUID != series.studyUid; });
  ASSERT_EQ(studies.size(), 1u);
  ASSERT_EQ(studies[0].series.size(), 1u);
  EXPECT_EQ(studies[0].series[0].instances.size(), 3u);
  Gossamy::ReleaseArchiveDB();

  // The lock went with the process: the next start is a first one again.
  const pid_t third = Start();
  ASSERT_TRUE(Listening());
  ::kill(third, SIGHUP);
  EXPECT_EQ(Wait(third, 10000), 0);
}

// With a consultation service that takes connections and never answers, the end is not held
// by the start-up worker waiting on it, whichever of its calls it is in: the frame never has to
// give up waiting for its workers, let alone wait for the service's time-out.
TEST_F(Program, EndsAtOnceWhileTheServiceIsSilent) {
  int port = 0;
  const int silent = orvanta::test::ListenOnLoopback(&port, 16);
  ASSERT_GE(silent, 0);
  ::setenv("ORVANTA_WEB_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  const auto errors = orvanta::test::MakeTempDir("silent") / "stderr";
  const pid_t first = Start(errors);
  ::unsetenv("ORVANTA_WEB_URL");
  ASSERT_TRUE(Listening());
  // The update check is under way once the program has connected to the service, which then
  // waits on it for ever.
  pollfd connected{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&connected, 1, 120000), 1);
  const int call = ::accept(silent, nullptr, nullptr);
  ASSERT_GE(call, 0);
  const auto asked = Clock::now();
  ::kill(first, SIGTERM);
  // Ended by itself, in a fraction of a second idle; an end held by the worker would have the
  // frame give up on it after its wait and say so.
  EXPECT_EQ(Wait(first, 60000), 0);
  std::printf("ended %.2f s after SIGTERM\n", std::chrono::duration<double>(Clock::now() - asked).count());
  std::stringstream said;
  said << std::ifstream(errors).rdbuf();
  EXPECT_EQ(said.str().find("still running at exit"), std::string::npos) << said.str();
  ::close(call);
  ::close(silent);
}

// A program whose window went and whose process still finishes work (a film still printing):
// its instance is gone as at main's return, and the process lives on until hold is closed.
ORVANTA_TEST_CHILD(EndingProgram) {
  const int hold = std::stoi(args.at(0)), ready = std::stoi(args.at(1));
  {
    SOSingleInstance instance;
    if (!instance.Acquire() || !instance.Listen([](const std::string&) { return true; })) return 2;
    instance.StopListening();
  }
  const char one = 1;
  if (::write(ready, &one, 1) != 1) return 3;
  char byte;
  while (::read(hold, &byte, 1) > 0) {
  }
  return 0;
}

// A start meeting such a program neither becomes a second one nor gives up: it waits, taking
// nothing, and once the old process is gone it is the program, listening for later starts.
TEST_F(Program, AStartWaitsForAProgramStillEndingAndThenTakesOver) {
  int hold[2], ready[2];
  ASSERT_EQ(::pipe(hold), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ::fcntl(hold[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  const pid_t ending =
      orvanta::test::StartChild("EndingProgram", {std::to_string(hold[0]), std::to_string(ready[1])});
  ASSERT_GT(ending, 0);
  ::close(hold[0]);
  ::close(ready[1]);
  char byte = 0;
  pollfd told{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&told, 1, 60000), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the ending program did not come up";
  ::close(ready[0]);

  const auto folder = orvanta::test::MakeTempDir("waiting");
  const auto said = [&](const char* name) {
    std::stringstream text;
    text << std::ifstream(folder / name).rdbuf();
    return text.str();
  };
  const auto waiting = [&](const char* name) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (said(name).find("waiting until it does or ends") == std::string::npos && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return said(name).find("waiting until it does or ends") != std::string::npos;
  };
  const pid_t start = Start(folder / "start");
  ASSERT_TRUE(waiting("start")) << said("start");
  EXPECT_FALSE(SOSingleInstance::Send(kActivateRequest)) << "a second program runs beside the ending one";
  // A waiting start ends at the system's word, as at logout.
  const pid_t another = Start(folder / "another");
  ASSERT_TRUE(waiting("another")) << said("another");
  ::kill(another, SIGTERM);
  EXPECT_EQ(Wait(another, 60000), 128 + SIGTERM);

  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(ending, &status, 0), ending);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(Listening()) << said("start");
  ::kill(start, SIGTERM);
  EXPECT_EQ(Wait(start, 10000), 0);
}

TEST(SingleInstance, OnlyOneHolderOfTheLockPerUser) {
  ::setenv("XDG_RUNTIME_DIR", orvanta::test::MakeTempDir("runtime").c_str(), 1);
  SOSingleInstance first;
  ASSERT_TRUE(first.Acquire());
  std::vector<std::string> seen;
  ASSERT_TRUE(first.Listen([&](const std::string& request) {
    seen.push_back(request);
    return true;
  }));
  {
    SOSingleInstance second;
    EXPECT_FALSE(second.Acquire());
  }
  EXPECT_TRUE(SOSingleInstance::Send("IMPORT /a|b c"));
  EXPECT_TRUE(SOSingleInstance::Send(""));
  EXPECT_EQ(seen, (std::vector<std::string>{"IMPORT /a|b c", ""}));
}

TEST(SingleInstance, ActivateShowsAHiddenFrameAndIsNotTakenOnceItIsGone) {
  orvanta::test::EnsureQtApp();
  const auto dir = shelltest::MakeProgramDir({});
  DuiLib::CPaintManagerUI::SetResourcePath(SOWin::FromUtf8((dir / "skin").string() + "/").c_str());
  CMainFrameWnd::Options options;
  options.programDir = dir.string() + "/";
  options.trayAvailable = 1;
  CMainFrameWnd frame(options);
  ASSERT_NE(frame.CreateFrame(), nullptr);
  ShowWindow(frame.GetHWND(), SW_HIDE);
  bool taken = false;
  std::thread listener([&] { taken = HandleShellRequest(kActivateRequest); });
  ASSERT_TRUE(
      SOWin::PumpUntil([&] { return IsWindowVisible(frame.GetHWND()) != 0; }, orvanta::test::kPatienceMs));
  listener.join();
  EXPECT_TRUE(taken);
  DestroyWindow(frame.GetHWND());
  // With the frame gone the request is not taken: the start that sent it waits for this end.
  EXPECT_FALSE(HandleShellRequest(kActivateRequest));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

}  // namespace
