/*
 * Tests LoadPlugins, which takes a folder prefix, a list of library file names and a host, and
 * returns one SOPluginItem for each library that loads and yields a plug-in, in list order. It can
 * also fill a vector of SOError with one entry per skipped library. The first test checks which
 * libraries are kept and the calls each kept plug-in received. The second checks each failure's
 * code, message and single log line. The third checks that an empty list, or a folder that does
 * not exist, gives an empty result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "SOPluginLoader.h"
#include "ShellTestUtil.h"

namespace {

// Reads back the calls a test plug-in has recorded by sending it the "CALLS" command with this
// vector's address as the command data; the first test expects entries of the form "Name@thread".
std::vector<std::string> Calls(ISOPlugin* plugin) {
  std::vector<std::string> calls;
  plugin->OnCommand("CALLS", &calls);
  return calls;
}

// Only the host pointer matters to the loader.
class NullHost : public ISOExecuter {
 public:
  bool HasPlugin(const wchar_t*) override { return false; }
  bool ActivatePlugin(const wchar_t*) override { return true; }
  bool SetStatusText(const char*) override { return true; }
  bool SendCommand(const wchar_t*, const char*, void*) override { return false; }
  bool Broadcast(int, void*, HWND) override { return true; }
  void SetBadge(ISOPlugin*, int) override {}
};

TEST(PluginLoader, LoadsOnlyTheGoodLibrariesInOrderWithTheHostsCallsInOrder) {
  const auto dir = shelltest::MakeProgramDir(
      {"libMissing.so", "libTestNoExport.so", "libTestNull.so", "libTestB.so", "libTestA.so"});
  NullHost host;
  std::vector<SOPluginItem> items;
  std::string loaderThread;
  // Loading on a thread of its own lets the recorded thread tags show that each call into a
  // plug-in happens on the thread that called LoadPlugins.
  std::thread loader([&] {
    loaderThread = shelltest::ThreadTag();
    items = LoadPlugins(dir.string() + "/", {"libMissing.so", "libTestNoExport.so", "libTestNull.so",
                                             "libTestB.so", "libTestA.so"},
                        &host);
  });
  loader.join();

  // Only TestB and TestA survive. TestB comes first because it is earlier in the list, not because
  // of any sorting by name.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, L"TestB");
  EXPECT_EQ(items[1].name, L"TestA");
  for (const auto& item : items) {
    EXPECT_EQ(item.icon, L"main/tray.png");
    EXPECT_EQ(item.plugin->GetExecuter(), &host);
    // The order matters: the host is set before the name and icon are asked for, all on the
    // loader's thread.
    EXPECT_EQ(Calls(item.plugin), (std::vector<std::string>{"SetExecuter@" + loaderThread,
                                                            "GetName@" + loaderThread,
                                                            "GetIcon@" + loaderThread}));
  }
}

TEST(PluginLoader, EachSkippedLibraryNamesItsFileAndWhyOnceInTheLog) {
  const auto dir = shelltest::MakeProgramDir({});
  // Longer than an ELF header, so the loader reads it as one.
  std::ofstream(dir / "libText.so") << std::string(4, '\n') + std::string(200, 'x');
  NullHost host;
  std::vector<SOError> failures;
  // Capture starts before LoadPlugins so that the log lines it writes for skipped libraries land
  // in log.
  testing::internal::CaptureStderr();
  const auto items =
      LoadPlugins(dir.string() + "/",
                  {"libMissing.so", "libText.so", "libTestNoExport.so", "libTestNull.so", "libTestA.so"},
                  &host, &failures);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(items.size(), 1u);

  struct Expected {
    const char* file;
    const char* code;
    const char* why;
  };
  // dlopen's own words for a file that is not a library.
  const Expected expected[] = {{"libMissing.so", kPluginMissing, "no such file"},
                               {"libText.so", kPluginNotLoaded, "invalid ELF header"},
                               {"libTestNoExport.so", kPluginNoEntry, "no CreatePlugin export"},
                               {"libTestNull.so", kPluginNull, "CreatePlugin gave no plug-in"}};
  ASSERT_EQ(failures.size(), std::size(expected));
  for (size_t i = 0; i < failures.size(); ++i) {
    const std::string path = dir.string() + "/" + expected[i].file;
    EXPECT_EQ(failures[i].code, expected[i].code) << failures[i].message;
    // rfind(prefix, 0) == 0 means the message starts with the prefix, e.g. "plug-in
    // <dir>/libText.so skipped: ".
    EXPECT_EQ(failures[i].message.rfind("plug-in " + path + " skipped: ", 0), 0u) << failures[i].message;
    EXPECT_NE(failures[i].message.find(expected[i].why), std::string::npos) << failures[i].message;
    const std::string line = "Orvanta error " + failures[i].message + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // find equal to rfind means at most one copy of the line; the check above rules out zero, so
    // the line is logged exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  }
}

TEST(PluginLoader, EmptyListLoadsNothing) {
  NullHost host;
  EXPECT_TRUE(LoadPlugins("/nonexistent/", {}, &host).empty());
  // A good library name in a folder that does not exist still loads nothing and returns empty.
  EXPECT_TRUE(LoadPlugins("/nonexistent/", {"libTestA.so"}, &host).empty());
}

}  // namespace
