// What the threads of the receiving service and of the commitment-report listener are held to:
// connections that say nothing hold only their host's share of threads and only for the request
// limit, the listener serves associations side by side, a command of the largest size nested as
// deep as it goes is read on a service thread without harm, memory is given back after large
// objects, and a spill cut short by a kill is removed at the next start.

#include "PeerProcess.h"
#include "RawPeer.h"
#include "SOCommitSCU.h"
#include "SODcmSCP.h"
#include "ScopedLimits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvanta::test::FreeLoopbackPort;
using peer::Answer;
using peer::AssociationRequest;
using peer::BigEndian;
using peer::Command;
using peer::Element;
using peer::PData;
using peer::RawPeer;
using peer::ScopedLimits;
using peer::U16;

namespace {

constexpr const char* kVerification = "1.2.840.10008.1.1";
constexpr const char* kCommitment = "1.2.840.10008.1.20.1";

struct Service {
  SODcmSCP scp;
  int port = FreeLoopbackPort();
  std::thread thread;
  explicit Service(ISODcmSCPCallback* callback = nullptr, const fs::path& spill = {}) {
    EXPECT_TRUE(scp.InitSCP("ORVANTA", port));
    scp.SetCallback(callback);
    if (!spill.empty()) scp.SetSpillFolder(spill.c_str());
    thread = std::thread([this] { scp.StartSCP(); });
    for (int i = 0; i < 1000 && !scp.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(scp.IsRunning());
  }
  ~Service() {
    scp.Stop();
    thread.join();
  }
};

// DCMTK's echoscu at its defaults; true when it ended with success.
bool Echo(int port, const fs::path& log) {
  peer::PeerProcess tool({"echoscu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(port)}, log);
  const int status = tool.WaitExit(120s);
  if (status != 0) ADD_FAILURE() << "echoscu said:\n" << tool.Log();
  return status == 0;
}

// How many of the peers' connections the other side has not closed, once at most most are
// (waiting up to limit); the count then.
size_t OpenOnceAtMost(std::vector<std::unique_ptr<RawPeer>>& peers, size_t most, Clock::duration limit) {
  std::vector<bool> closed(peers.size(), false);
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    size_t open = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
      if (!closed[i]) closed[i] = peers[i]->ClosedBy(0ms).has_value() || peers[i]->ClosedBy(1ms).has_value();
      if (!closed[i]) ++open;
    }
    if (open <= most || Clock::now() >= end) return open;
    std::this_thread::sleep_for(50ms);
  }
}

// An association of the raw peer accepted (A-ASSOCIATE-AC read whole); false when refused.
bool Associate(RawPeer& peer, const std::string& title, const char* abstractSyntax) {
  if (!peer.Connected() || !peer.Send(AssociationRequest(title, abstractSyntax))) return false;
  const std::string head = Answer(peer, 6, 20s);
  if (head.size() != 6) return false;
  const uint32_t rest = uint32_t(uint8_t(head[2])) << 24 | uint32_t(uint8_t(head[3])) << 16 |
                        uint32_t(uint8_t(head[4])) << 8 | uint8_t(head[5]);
  return Answer(peer, rest, 20s).size() == rest && head[0] == 0x02;
}

}  // namespace

// Forty-five connections from one host that never send their request, at limits that would let
// each wait two minutes for it: the host holds no more than its share of the forty threads, so
// echoes from another host are all answered, and a sender of that same host is answered too.
// (The kernel picks 127.0.0.1 as the source of a loopback connection, so the silent peers move to
// 127.0.0.2 when the hosts differ.)
TEST(ServiceThreads, SilentConnectionsOfOneHostLeaveThreadsForEveryone) {
  sodcm::NetLimits limits;
  limits.acse = 120;
  limits.request = 120;
  ScopedLimits scoped(limits);
  const fs::path dir = orvanta::test::MakeTempDir("silent");
  for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(std::string("silent peers from ") + from);
    Service service;
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 45; ++i) {
      silent.push_back(std::make_unique<RawPeer>(service.port, from));
      ASSERT_TRUE(silent.back()->Connected());
    }
    // Each one past the host's share took the place of an older one, which was cut.
    EXPECT_LE(OpenOnceAtMost(silent, sodcm::Admission::kPerHost, 60s), sodcm::Admission::kPerHost);
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(Echo(service.port, dir / ("echo" + std::to_string(i) + ".log"))) << i;
  }
}

// Connections that send no request, or half of one, at a set-up limit of two minutes, are closed
// at the request limit.
TEST(ServiceThreads, ARequestThatDoesNotComeWholeEndsItsConnectionAtTheRequestLimit) {
  sodcm::NetLimits limits;
  limits.acse = 120;
  ScopedLimits scoped(limits);
  ASSERT_LT(limits.request, 10);
  Service service;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<RawPeer>(service.port, "127.0.0.2"));
  peers.push_back(std::make_unique<RawPeer>(service.port, "127.0.0.2"));
  ASSERT_TRUE(peers.back()->Send(AssociationRequest("HALF", kVerification).substr(0, 40)));
  for (auto& peer : peers)
    EXPECT_TRUE(peer->ClosedBy(std::chrono::seconds(limits.request) + 60s).has_value())
        << "a connection was held past its request limit";
}

// The largest command a peer may send (16 KB), nothing but sequences nested as deep as that
// size allows (16 bytes a level), is read on the service's thread and the service goes on.
TEST(ServiceThreads, TheDeepestCommandOfTheLargestSizeLeavesTheServiceServing) {
  Service service;
  RawPeer peer(service.port);
  ASSERT_TRUE(Associate(peer, "DEEP", kVerification));
  const std::string command = Command(Element(0x00000002, kVerification) + Element(0x00000100, U16(0x0030)) +
                                      Element(0x00000110, U16(1)) + Element(0x00000800, U16(0x0101)) +
                                      peer::NestedSequences(int((sodcm::kMaxCommandBytes - 200) / 16)));
  ASSERT_LE(PData(command, true).size(), sodcm::kMaxCommandBytes);
  ASSERT_TRUE(peer.Send(PData(command, true)));
  // Answered or cut, whichever DCMTK makes of it: the service is alive and answers.
  Answer(peer, 1, 60s);
  EXPECT_TRUE(Echo(service.port, orvanta::test::MakeTempDir("deep") / "echo.log"));
}

namespace {

// The peak resident memory is not what counts here but what stays: the pages resident now.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// An implicit little endian CT object of n empty private elements: what costs DCMTK the most
// memory for its size.
std::string EmptyElements(size_t n, int serial) {
  std::string dataset = Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") +
                        Element(0x00080018, "1.2.3.4.5." + std::to_string(serial));
  for (size_t i = 0; i < n; ++i) {
    const uint32_t group = 0x0009 + 2 * uint32_t(i / 0xF000);
    dataset += Element(group << 16 | (0x1000 + i % 0xF000), "");
  }
  return dataset + Element(0x0020000D, "1.2.3.4") + Element(0x0020000E, "1.2.3.4.6");
}

struct Taker : ISODcmSCPCallback {
  std::atomic<int> seen{0};
  bool OnStore(SODcmAssociationParams&, SODcmFile*) override {
    ++seen;
    return true;
  }
};

}  // namespace

// Objects that cost DCMTK some twenty-six times their size, each on an association of its own
// (so on whichever of the forty threads takes it): what one cost is given back after it, and the
// memory resident after many is not the sum of what each thread once needed.
TEST(ServiceThreads, MemoryOfLargeObjectsIsGivenBackAfterEach) {
#if ORVANTA_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
#endif
  Taker taker;
  Service service(&taker);
  const size_t elements = size_t(1) << 19;  // 4 MB as received
  const size_t before = ResidentBytes();
  std::vector<size_t> after;
  for (int i = 0; i < 5; ++i) {
    RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(peer::OpenStorage(peer, "1.2.840.10008.1.2"));
    ASSERT_TRUE(peer::SendStore(peer, 1, EmptyElements(elements, i)));
    ASSERT_FALSE(Answer(peer, 6, 120s).empty()) << "object " << i << " was not answered";
    after.push_back(ResidentBytes());
  }
  std::string grown;
  for (size_t a : after) grown += " " + std::to_string((a - std::min(a, before)) >> 20);
  // Each object costs about 100 MB while it is read; kept by each thread they would add up.
  EXPECT_LT(after.back() - std::min(after.back(), before), size_t(64) << 20)
      << "MB grown after each:" << grown;
}

namespace {

// Serves on the port args[1] with its spill folder under args[0], until killed.
ORVANTA_TEST_CHILD(ServeWithSpillUnder) {
  SODcmSCP scp;
  scp.InitSCP("ORVANTA", std::stoi(args.at(1)));
  scp.SetSpillFolder(args.at(0).c_str());
  scp.StartSCP();
  return 0;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Eventually(const std::function<bool()>& condition, Clock::duration limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

// A service killed while it spills a large object leaves the object's temporary file; the next
// start under the same folder removes it, and folders left by earlier runs, and keeps one folder.
// A second service under the same folder while the first runs leaves the first one's files alone.
TEST(ServiceThreads, ASpillCutByAKillIsRemovedAtTheNextStart) {
  const fs::path parent = orvanta::test::MakeTempDir("spill");
  const int port = FreeLoopbackPort();
  const pid_t child =
      orvanta::test::StartChild("ServeWithSpillUnder", {parent.string(), std::to_string(port)});
  ASSERT_GE(child, 0);
  ASSERT_TRUE(Eventually([&] { return peer::Listening(port); }, 60s));
  {
    // 20 MB announced, 18 MB sent: past the memory limit, so on its way to a file.
    RawPeer sender(port);
    ASSERT_NO_FATAL_FAILURE(peer::OpenStorage(sender, "1.2.840.10008.1.2"));
    const std::string dataset = Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") +
                                Element(0x00080018, "1.2.3.4.5.9") +
                                Element(0x00091000, std::string(20 << 20, 'x'));
    const std::string request = peer::StoreRequest(1, dataset);
    ASSERT_TRUE(sender.Send(request.substr(0, 18 << 20)));
    ASSERT_TRUE(Eventually([&] { return fs::exists(parent / "orvanta-scp" / "rx-1.dcm"); }, 60s))
        << "no spill under " << parent;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // And a private folder an earlier run of another kind left, with its file.
  const fs::path old = parent / "orvanta-scp-Ab12Cd";
  ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
  std::ofstream(old / "rx-3.dcm") << "cut";
  ASSERT_EQ(Names(parent), (std::vector<std::string>{"orvanta-scp", "orvanta-scp-Ab12Cd"}));

  {
    Service first(nullptr, parent);
    EXPECT_EQ(Names(parent), std::vector<std::string>{"orvanta-scp"});
    EXPECT_TRUE(Names(parent / "orvanta-scp").empty());
    std::ofstream(parent / "orvanta-scp" / "rx-7.dcm") << "being received";
    Service second(nullptr, parent);
    EXPECT_TRUE(fs::exists(parent / "orvanta-scp" / "rx-7.dcm"));
    EXPECT_EQ(Names(parent).size(), 2u);
  }
  EXPECT_TRUE(Names(parent).empty());
}

namespace {

// The station's listener for commitment reports on a port of its own, for the length of a test.
struct Station {
  int port = FreeLoopbackPort();
  Station() { EXPECT_TRUE(SOCommitSCU::StartStationListener("ORVANTA", port)); }
  ~Station() { SOCommitSCU::StopStationListener(); }
};

// The bytes of an N-EVENT-REPORT request of a commitment answer with a data set of about size.
std::string EventReport(size_t size) {
  const std::string command =
      Command(Element(0x00000002, kCommitment) + Element(0x00000100, U16(0x0100)) +
              Element(0x00000110, U16(1)) + Element(0x00000800, U16(0x0000)) +
              Element(0x00001000, "1.2.840.10008.1.20.1.1") + Element(0x00001002, U16(1)));
  const std::string dataset = Element(0x00081195, "1.2.3.4.99") + Element(0x00091000, std::string(size, 'r'));
  return PData(command, true) + PData(dataset, false);
}

}  // namespace

// Strangers on the report listener (their own host): associations held open and idle, one
// sending a 2 MB report slowly. They get their host's share of associations and no more, and
// echoes from this host are each answered beside them.
TEST(ServiceThreads, TheReportListenerServesOthersBesideIdleAndSlowStrangers) {
  sodcm::NetLimits limits;
  limits.dimse = 120;
  limits.pdu = 120;
  ScopedLimits scoped(limits);
  Station station;
  std::vector<std::unique_ptr<RawPeer>> strangers;
  int accepted = 0;
  for (int i = 0; i < 6; ++i) {
    strangers.push_back(std::make_unique<RawPeer>(station.port, "127.0.0.2"));
    if (Associate(*strangers.back(), "STRANGER" + std::to_string(i), kCommitment)) ++accepted;
  }
  EXPECT_EQ(accepted, int(sodcm::Admission::kPerHost));
  // The first one sends its report at 100 KB/s.
  const std::string report = EventReport(2 << 20);
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    for (size_t at = 0; at < report.size() && !stop; at += 10 << 10) {
      if (!strangers.front()->Send(report.substr(at, 10 << 10))) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  const fs::path dir = orvanta::test::MakeTempDir("listener");
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(Echo(station.port, dir / ("echo" + std::to_string(i) + ".log"))) << i;
  stop = true;
  slow.join();
}
