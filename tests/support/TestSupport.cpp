#include "TestSupport.h"

#include <QApplication>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <thread>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace orvanta::test {

namespace {
fs::path g_scratch;
std::unique_ptr<QApplication> g_app;
int g_argc = 1;
char g_arg0[] = "orvanta_tests";
char* g_argv[] = {g_arg0, nullptr};
}  // namespace

void InitScratch() {
  std::string pattern = (fs::temp_directory_path() / "orvanta-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  g_scratch = pattern;
  for (const char* sub : {"home", "config", "data", "programdata"}) fs::create_directories(g_scratch / sub);
  setenv("HOME", (g_scratch / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_scratch / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_scratch / "data").c_str(), 1);
  setenv("PROGRAMDATA", (g_scratch / "programdata").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void ShutdownScratch() {
  g_app.reset();
  if (!g_scratch.empty() && !std::getenv("ORVANTA_KEEP_TEST_FILES")) {
    std::error_code ec;
    fs::remove_all(g_scratch, ec);
  }
}

const fs::path& ScratchRoot() { return g_scratch; }

fs::path MakeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  fs::path dir = g_scratch / "tmp" / (hint + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  return dir;
}

void EnsureQtApp() {
  if (!QApplication::instance()) g_app = std::make_unique<QApplication>(g_argc, g_argv);
}

fs::path PydicomTestFiles() {
  for (const char* dir : {"/usr/lib/python3/dist-packages/pydicom/data/test_files"}) {
    if (fs::is_directory(dir)) return dir;
  }
  return {};
}

fs::path PydicomFile(const std::string& name) {
  fs::path root = PydicomTestFiles();
  if (root.empty()) return {};
  fs::path p = root / name;
  return fs::exists(p) ? p : fs::path{};
}

fs::path ProgramFolder() {
  if (const char* dir = std::getenv("ORVANTA_BIN_DIR")) return dir;
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

fs::path SourceRoot() {
  if (const char* dir = std::getenv("ORVANTA_SOURCE_DIR")) return dir;
  // Started by hand: the build folder's cache names the source tree.
  std::ifstream cache(fs::canonical("/proc/self/exe").parent_path().parent_path() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The ports the kernel hands out by itself (bind to port 0, outgoing connections).
std::pair<int, int> EphemeralPorts() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  in >> low >> high;
  return {low, high};
}

// Whether nothing holds the port on any address, not even a connection in TIME_WAIT.
bool PortBindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool bindable = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bindable;
}

}  // namespace

// A port that was merely free when asked can be taken by anyone before the test binds it, and
// outside peers (storescp, Orthanc) must bind it themselves. So ports come from outside the
// kernel's own range, which it never gives to a bind to port 0 or to an outgoing connection, and
// each one is reserved among every test process on the machine by a lock on a file named after
// it, held until this process ends.
int FreeLoopbackPort() {
  static std::mutex mutex;
  static std::vector<int> held;  // the lock files' descriptors, guarded by mutex
  const std::lock_guard lock(mutex);
  const fs::path folder = "/tmp/orvanta-test-ports";
  std::error_code ec;
  if (fs::create_directory(folder, ec)) fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit, ec);
  auto [low, high] = EphemeralPorts();
  int first = 20000, last = low - 1;
  if (last - first < 1000) first = high + 1, last = 65535;
  const int count = last - first + 1;
  if (count <= 0) return -1;
  std::mt19937 random(std::random_device{}());
  const int start = std::uniform_int_distribution<int>(0, count - 1)(random);
  for (int i = 0; i < count; ++i) {
    const int port = first + (start + i) % count;
    const int fd = open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && PortBindable(port)) {
      held.push_back(fd);
      return port;
    }
    close(fd);
  }
  return -1;
}

int ListenOnLoopback(int* port, int backlog) {
  *port = 0;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

namespace {
const char kChildFlag[] = "--orvanta-test-child";

std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;  // filled before main, read-only after
  return children;
}
}  // namespace

bool RegisterChild(const char* name, ChildMain main) {
  return Children().emplace(name, main).second;
}

pid_t StartChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/proc/self/exe", kChildFlag, name};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return pid;
}

void RunChildIfAsked(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != kChildFlag) return;
  auto found = Children().find(argv[2]);
  if (found == Children().end()) _exit(126);
  _exit(found->second(std::vector<std::string>(argv + 3, argv + argc)));
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvanta::test
