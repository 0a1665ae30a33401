#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SOSanitized.h"  // ORVANTA_SANITIZED: the build runs under a sanitizer

namespace orvanta::test {

// Sets up the scratch folder and points the user folders into it; the shared test main calls
// it first, and programs with a main of their own (benchmarks) call it themselves.
void InitScratch();
// Removes the scratch folder (kept when ORVANTA_KEEP_TEST_FILES is set).
void ShutdownScratch();

// The per-process scratch folder that HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and PROGRAMDATA
// point into; removed when the test program ends.
const std::filesystem::path& ScratchRoot();

// A fresh, empty folder below the scratch root, unique to the call.
std::filesystem::path MakeTempDir(const std::string& hint = "t");

// Creates the process's QApplication on the offscreen platform if there is none yet.
// Call it from the test thread (the main thread) before creating any window.
void EnsureQtApp();

// The folder of DICOM test files shipped with Debian's python3-pydicom, or empty when absent.
std::filesystem::path PydicomTestFiles();

// A named file from that folder, or empty when absent (tests then GTEST_SKIP).
std::filesystem::path PydicomFile(const std::string& name);

// The whole content of a file, empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& path);

// The program folder of this build (build/bin), where libraries and runtime/ live.
std::filesystem::path ProgramFolder();

// The source tree this build was configured from (where runtime/skin and the test skins live).
std::filesystem::path SourceRoot();

// How long a test waits for what is bound to happen: far past any wait on a machine at load 30
// under the sanitizers, so only something that never comes runs into it.
inline constexpr std::chrono::milliseconds kPatience{60000};
// The same in milliseconds, for waits that take a count (SOWin::PumpUntil).
inline constexpr int kPatienceMs = static_cast<int>(kPatience.count());

// Checks condition every few milliseconds until it holds or limit has passed; answers the last
// check. The condition runs on the calling thread (a UI test pumps its events in it).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

// Runs a shell command, returning its exit status; output goes to the test log.
int RunCommand(const std::string& command);

// A TCP port for a loopback listener that the test or a peer it starts binds later, or for a
// closed port nobody listens on. It is reserved for this process until the process ends: no other
// test process gets it and the system never hands it out by itself. -1 when none is left.
int FreeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system picks, with that port in *port; -1 (and
// port 0) when none can be had. The caller closes it.
int ListenOnLoopback(int* port, int backlog = 16);

// Work a test runs in a child process is done by a fresh copy of the test program, never by a
// plain fork: a child forked from a test that has started threads can wait for ever on a lock
// one of those threads held (the sanitizers' allocators, stdio, the loader). Defined at file
// scope with ORVANTA_TEST_CHILD(Name) { ...; return exit status; }, started with StartChild.
// The child inherits the environment (the scratch folders) and gets its arguments as strings.
using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain main);
#define ORVANTA_TEST_CHILD(Name)                                                                   \
  static int Name(const std::vector<std::string>& args);                                           \
  [[maybe_unused]] static const bool Name##Registered = orvanta::test::RegisterChild(#Name, Name); \
  static int Name([[maybe_unused]] const std::vector<std::string>& args)

// Starts the child work registered as name with args; its process id, -1 when it cannot start.
pid_t StartChild(const std::string& name, const std::vector<std::string>& args = {});

// Called first by main: when this process was started by StartChild, runs the work and ends the
// process with its status (without the exit handlers: like the forked child it replaces, it
// leaves the parent's scratch folder alone and is often killed before it could end).
void RunChildIfAsked(int argc, char** argv);

}  // namespace orvanta::test
