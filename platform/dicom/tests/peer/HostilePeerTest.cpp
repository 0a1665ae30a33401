// Peers that send half a request, trickle bytes or say nothing: the receiving service keeps
// serving DCMTK's storescu and echoscu beside them, drops each at its limit and stops at once;
// our calls against a trickling node give up within their limits, and against a node that
// answers each step just in time within their whole-call deadlines. The limits are short here.

#include "../DataSetEncoder.h"
#include "DcmObjectSink.h"
#include "EveryCall.h"
#include "PeerFiles.h"
#include "PeerProcess.h"
#include "PrintScp.h"
#include "RawPeer.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmSCP.h"
#include "SOEchoSCU.h"
#include "SOFindSCU.h"
#include "SOStoreSCU.h"
#include "ScopedLimits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvanta::test::FreeLoopbackPort;
using peer::Answer;
using peer::AnsweredWith;
using peer::AssociationRequest;
using peer::BigEndian;
using peer::Command;
using peer::Element;
using peer::OpenStorage;
using peer::PData;
using peer::RawPeer;
using peer::Saver;
using peer::ScopedLimits;
using peer::SendStore;
using peer::StoreRequest;
using peer::U16;

namespace {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Room for a machine at load 30 running the sanitizers on top of a limit the service keeps. The
// faults hunted here hold a connection or a call for the default limits (30 s) or for ever, so
// the limits set in a test stay well apart from each other and from a good peer's time.
constexpr double kSlack = 10;

// An association request header announcing 1,000 bytes, then 2 of them, then nothing.
const std::string kPartialRequest("\x01\x00\x00\x00\x03\xE8\x00\x01", 8);

// Keeps every object, counting them (taking pause over each) and noting their Patient's Names,
// answers every C-GET and commits everything asked.
struct Keeper : ISODcmSCPCallback {
  std::atomic<int> stored{0};
  std::chrono::milliseconds pause{0};
  std::mutex namesLock;
  std::vector<std::string> names;  // guarded by namesLock
  bool OnStore(SODcmAssociationParams&, SODcmFile* file) override {
    std::this_thread::sleep_for(pause);
    std::string name;
    file->GetDataset()->GetString(0x00100010, name);
    std::lock_guard<std::mutex> hold(namesLock);
    names.push_back(name);
    ++stored;
    return true;
  }
  bool OnGet(SODcmAssociationParams&, SODcmDataset*) override { return true; }
  bool OnCommit(SODcmAssociationParams&, const std::vector<SODcmReferencedSOP>& refs,
                SODcmCommitResult& result) override {
    result.success = refs;
    return true;
  }
};

struct Service {
  Keeper keeper;
  SODcmSCP scp;
  int port = FreeLoopbackPort();
  std::thread thread;
  Service() {
    EXPECT_TRUE(scp.InitSCP("ORVANTA", port));
    scp.SetCallback(&keeper);
    thread = std::thread([this] { scp.StartSCP(); });
    EXPECT_TRUE(orvanta::test::WaitUntil([this] { return scp.IsRunning(); }));
  }
  // How long StartSCP took to return after Stop.
  double StopSeconds() {
    const Clock::time_point asked = Clock::now();
    scp.Stop();
    thread.join();
    return Seconds(Clock::now() - asked);
  }
  ~Service() {
    if (thread.joinable()) StopSeconds();
  }
};

// The hostile set of one run, from a host of its own, as many connections as the service lets
// one host set up at once: a partial request, a trickle and two silent connections.
struct HostileSet {
  std::vector<std::unique_ptr<RawPeer>> silent;
  std::unique_ptr<RawPeer> partial, trickle;
  explicit HostileSet(int port) {
    partial = std::make_unique<RawPeer>(port, "127.0.0.2");
    EXPECT_TRUE(partial->Connected() && partial->Send(kPartialRequest));
    trickle = std::make_unique<RawPeer>(port, "127.0.0.2");
    EXPECT_TRUE(trickle->Connected());
    trickle->Trickle(300ms);
    for (int i = 0; i < 2; ++i) {
      silent.push_back(std::make_unique<RawPeer>(port, "127.0.0.2"));
      EXPECT_TRUE(silent.back()->Connected());
    }
  }
};

int RunTool(std::vector<std::string> argv, const fs::path& log, double& seconds) {
  argv.insert(argv.begin(), {"env", "TCP_NODELAY=1"});
  const Clock::time_point start = Clock::now();
  peer::PeerProcess tool(argv, log);
  const int status = tool.WaitExit(60s);
  seconds = Seconds(Clock::now() - start);
  if (status != 0) ADD_FAILURE() << argv[2] << " said:\n" << tool.Log();
  return status;
}

TEST(HostilePeer, GoodPeersAreServedBesideThemAndEachIsDroppedAtItsLimit) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  fs::path dir = orvanta::test::MakeTempDir("hostile");
  const std::vector<std::string> files = peer::MakeInstances(ct, dir / "ct", 10);
  sodcm::NetLimits limits;
  limits.acse = 20;
  limits.request = 25;
  limits.pdu = 15;
  limits.dimse = 20;
  ScopedLimits scoped(limits);

  Service service;
  HostileSet hostile(service.port);
  std::this_thread::sleep_for(200ms);

  // Served in their usual time (well under a second here), not after the first hostile ones
  // are dropped.
  double storeSeconds = 0, echoSeconds = 0;
  std::vector<std::string> store{"storescu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(service.port)};
  store.insert(store.end(), files.begin(), files.end());
  EXPECT_EQ(RunTool(store, dir / "storescu.log", storeSeconds), 0);
  EXPECT_EQ(RunTool({"echoscu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(service.port)},
                    dir / "echoscu.log", echoSeconds),
            0);
  EXPECT_EQ(service.keeper.stored, 10);
  EXPECT_LT(storeSeconds + echoSeconds, limits.pdu);

  // Each hostile connection is closed when its limit passes: the partial and the trickled
  // request (a byte every 0.3 s, so no single read ever waits long) at the PDU limit, the
  // silent ones at the set-up limit.
  struct Expect {
    RawPeer* peer;
    double limit;
  };
  std::vector<Expect> expects{{hostile.partial.get(), double(limits.pdu)},
                              {hostile.trickle.get(), double(limits.pdu)}};
  for (auto& s : hostile.silent) expects.push_back({s.get(), double(limits.acse)});
  for (const Expect& e : expects) {
    std::optional<Clock::time_point> closed = e.peer->ClosedBy(std::chrono::seconds(int(e.limit)) + 20s);
    ASSERT_TRUE(closed.has_value()) << "a hostile connection outlived its limit of " << e.limit << " s";
    EXPECT_GT(Seconds(*closed - e.peer->opened), e.limit - 0.5);
    EXPECT_LT(Seconds(*closed - e.peer->opened), e.limit + kSlack);
  }

  // Stop ends the service at once with a fresh hostile set holding it.
  HostileSet again(service.port);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(service.StopSeconds(), kSlack);
}

std::string VerificationRequest(std::string callingAE = "HOSTILE") {
  return AssociationRequest(std::move(callingAE), "1.2.840.10008.1.1");
}

// Requests the service cannot take (a called AE title of sixteen NUL bytes) are each answered
// and closed at once, at the service's own limits, so forty of them hold nothing: echoscu is
// answered right after them.
TEST(HostilePeer, MalformedRequestsAreAnsweredAndClosedAtOnce) {
  Service service;
  std::vector<std::unique_ptr<RawPeer>> malformed;
  for (int i = 0; i < 40; ++i) {
    malformed.push_back(std::make_unique<RawPeer>(service.port));
    ASSERT_TRUE(
        malformed.back()->Connected() &&
        malformed.back()->Send(AssociationRequest("NULTITLE", "1.2.840.10008.1.1", std::string(16, '\0'))));
  }
  for (auto& peer : malformed) {
    // A-ASSOCIATE-RJ or A-ABORT, then the end of the connection.
    const std::string answer = Answer(*peer, 1, 10s);
    ASSERT_EQ(answer.size(), 1u) << "a malformed request was not answered";
    EXPECT_TRUE(answer[0] == 0x03 || answer[0] == 0x07) << int(answer[0]);
    EXPECT_TRUE(peer->ClosedBy(10s).has_value()) << "a malformed request's connection stayed open";
  }
  fs::path dir = orvanta::test::MakeTempDir("malformed");
  double echoSeconds = 0;
  EXPECT_EQ(RunTool({"echoscu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(service.port)},
                    dir / "echoscu.log", echoSeconds),
            0);
  std::cout << "echo after 40 malformed requests in " << echoSeconds << " s\n";
  EXPECT_LT(echoSeconds, kSlack);
}

TEST(HostilePeer, ACommandSentInTinyWholePdusIsCutAtItsLimit) {
  sodcm::NetLimits limits;
  limits.dimse = 2;
  ScopedLimits scoped(limits);
  Service service;
  RawPeer peer(service.port);
  ASSERT_TRUE(peer.Connected() && peer.Send(VerificationRequest()));
  // The answer: A-ASSOCIATE-AC.
  char type = 0;
  ASSERT_EQ(recv(peer.Socket(), &type, 1, 0), 1);
  ASSERT_EQ(type, 0x02);
  // A C-ECHO request, one element per PDU every 0.8 s: each PDU whole at once, no pause between
  // PDUs ever late, only the command as a whole.
  auto element = [](uint16_t tag, const std::string& value) {
    std::string e{'\0', '\0', char(tag & 0xFF), char(tag >> 8)};
    for (int i = 0; i < 4; ++i) e += char((value.size() >> (8 * i)) & 0xFF);
    return e + value;
  };
  auto us = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  std::vector<std::string> command{element(0x0002, std::string("1.2.840.10008.1.1", 18)),
                                   element(0x0100, us(0x0030)), element(0x0110, us(1)),
                                   element(0x0800, us(0x0101))};
  size_t length = 0;
  for (const std::string& e : command) length += e.size();
  command.insert(command.begin(), element(0x0000, std::string{char(length), 0, 0, 0}));
  const Clock::time_point start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (size_t i = 0; i < command.size() && !stop; ++i) {
      // context 1, a command fragment, the last one only at the end
      const std::string pdv = BigEndian(uint32_t(command[i].size() + 2), 4) + '\x01' +
                              char(i + 1 == command.size() ? 0x03 : 0x01) + command[i];
      if (!peer.Send(std::string("\x04\0", 2) + BigEndian(uint32_t(pdv.size()), 4) + pdv)) return;
      std::this_thread::sleep_for(800ms);
    }
  });
  std::optional<Clock::time_point> closed = peer.ClosedBy(std::chrono::seconds(limits.dimse) + 20s);
  stop = true;
  trickle.join();
  ASSERT_TRUE(closed.has_value()) << "the command trickled on";
  EXPECT_GT(Seconds(*closed - start), limits.dimse - 0.5);
}

// A node that accepts every connection and answers one byte at a time, slower than any
// single read's limit would notice.
class TricklingNode {
 public:
  TricklingNode() : fd_(orvanta::test::ListenOnLoopback(&port)) {
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        talkers_.emplace_back([this, client] {
          // An association answer header announcing 200 bytes, then its body byte by byte.
          std::string answer("\x02\x00\x00\x00\x00\xC8", 6);
          answer.resize(206, '\0');
          for (size_t i = 0; i < answer.size() && !stop_; ++i) {
            if (send(client, &answer[i], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(300ms);
          }
          close(client);
        });
      }
    });
  }
  ~TricklingNode() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : talkers_) t.join();
    close(fd_);
  }
  int port = 0;

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> talkers_;  // the acceptor's own
};

TEST(HostilePeer, EveryCallAgainstATricklingNodeGivesUpWithinItsLimit) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  sodcm::NetLimits limits;
  limits.acse = 4;
  limits.pdu = 2;
  limits.dimse = 4;
  limits.call = 5;
  ScopedLimits scoped(limits);
  TricklingNode node;

  const Clock::time_point start = Clock::now();
  std::vector<std::future<bool>> calls =
      peer::CallEveryService({node.port, node.port, node.port, node.port, node.port}, ct, 30);
  for (std::future<bool>& call : calls) {
    ASSERT_EQ(call.wait_until(start + 30s), std::future_status::ready) << "a call waited on the trickle";
    EXPECT_FALSE(call.get());
  }
  // The answer's whole PDU was due within its limit of its first byte; the trickle takes a minute.
  EXPECT_LT(Seconds(Clock::now() - start), limits.pdu + kSlack);
}

// Stands in front of a real node and holds back each message of the node for delay before
// passing it on: every PDU but the data PDUs that follow a command. Each step of a call is
// then answered just inside its limit, so only the whole-call deadline can end the call early.
class JustInTimeProxy {
 public:
  JustInTimeProxy(int nodePort, std::chrono::milliseconds delay) : node_(nodePort), delay_(delay) {
    listen_ = orvanta::test::ListenOnLoopback(&port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~JustInTimeProxy() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (Link& link : links_) {
      shutdown(link.ours, SHUT_RDWR);
      shutdown(link.node, SHUT_RDWR);
    }
    for (Link& link : links_) {
      link.up.join();
      link.down.join();
      close(link.ours);
      close(link.node);
    }
  }

  // Connections we made through the proxy, and how many of them our side has closed.
  int Made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(links_.size());
  }
  int ClosedByUs() { return closedByUs_; }

  int port = 0;

 private:
  struct Link {
    int ours, node;
    std::thread up, down;
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int ours = accept(listen_, nullptr, nullptr);
      if (ours < 0) continue;
      const int node = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = Loopback(node_);
      connect(node, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      std::lock_guard<std::mutex> lock(mutex_);
      links_.push_back({ours, node, {}, {}});
      links_.back().up = std::thread([this, ours, node] {
        // Our requests go on at once; our close is counted and passed on.
        char buf[16384];
        ssize_t n;
        while ((n = recv(ours, buf, sizeof buf, 0)) > 0)
          if (send(node, buf, size_t(n), MSG_NOSIGNAL) != n) break;
        if (n <= 0 && !stop_) ++closedByUs_;
        shutdown(node, SHUT_WR);
      });
      links_.back().down = std::thread([this, ours, node] {
        std::string pdu;
        while (ReadPdu(node, pdu)) {
          // A P-DATA whose first item is a data fragment (bit 0 of its control header clear)
          // goes on at once; everything else starts a step and waits.
          const bool data = pdu[0] == 0x04 && pdu.size() > 11 && (pdu[11] & 0x01) == 0;
          for (auto waited = 0ms; !data && waited < delay_ && !stop_; waited += 20ms)
            std::this_thread::sleep_for(20ms);
          if (send(ours, pdu.data(), pdu.size(), MSG_NOSIGNAL) != ssize_t(pdu.size())) break;
        }
        shutdown(ours, SHUT_WR);
      });
    }
  }

  static bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  static bool ReadPdu(int fd, std::string& pdu) {
    pdu.assign(6, '\0');
    if (!ReadAll(fd, pdu.data(), 6)) return false;
    const size_t length = (size_t(uint8_t(pdu[2])) << 24) | (size_t(uint8_t(pdu[3])) << 16) |
                          (size_t(uint8_t(pdu[4])) << 8) | uint8_t(pdu[5]);
    pdu.resize(6 + length);
    return ReadAll(fd, pdu.data() + 6, length);
  }

  const int node_;
  const std::chrono::milliseconds delay_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> closedByUs_{0};
  std::mutex mutex_;
  std::vector<Link> links_;  // the acceptor adds, the destructor joins
  std::thread acceptor_;
};

// The log's lines, on standard error while it lives, that tell of a call cut at its whole-call
// deadline.
class ErrorLog {
 public:
  ErrorLog() { testing::internal::CaptureStderr(); }
  ~ErrorLog() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  // Once, at the end of the test.
  std::vector<std::string> Lines() {
    taken_ = true;
    std::istringstream log(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.rfind("Orvanta error ", 0) == 0 && line.find("whole-call deadline") != std::string::npos)
        lines.push_back(line);
    return lines;
  }

 private:
  bool taken_ = false;
};

TEST(HostilePeer, EveryCallAgainstAJustInTimeNodeIsCutAtItsWholeCallDeadline) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  sodcm::NetLimits limits;
  limits.acse = 12;
  limits.pdu = 2;
  limits.dimse = 12;
  limits.call = 2;
  limits.perObject = 1;
  limits.perMegabyte = 1;
  ScopedLimits scoped(limits);

  Service service;
  peer::PrintSCP printer;
  ASSERT_TRUE(printer.Ready()) << printer.process->Log();

  // Every answer 10 s late, inside the 12 s step limits: without a whole-call deadline echo
  // would take 30 s (association, echo, release) and answer true, print over a minute.
  JustInTimeProxy node(service.port, 10000ms), printNode(printer.port, 10000ms);
  ErrorLog errors;
  const Clock::time_point start = Clock::now();
  const int commitWait = 1;
  std::vector<std::future<bool>> calls = peer::CallEveryService(
      {node.port, node.port, node.port, node.port, printNode.port, "PRINTSCP"}, ct, commitWait);
  // Each call's deadline: the fixed part, a second per object (the file stored; the film and
  // its image box; the instance to commit, plus the wait), the file's 40 KB next to nothing.
  struct Call {
    const char* name;
    double allowed;
  };
  const std::vector<Call> expected{
      {"echo", 2}, {"store", 3}, {"get", 2}, {"commit", 3.0 + commitWait}, {"print", 4}};
  std::vector<double> took(calls.size(), -1);
  for (size_t done = 0; done < calls.size() && Clock::now() < start + 120s;) {
    std::this_thread::sleep_for(20ms);
    for (size_t i = 0; i < calls.size(); ++i)
      if (took[i] < 0 && calls[i].wait_for(0s) == std::future_status::ready)
        took[i] = Seconds(Clock::now() - start), ++done;
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    ASSERT_GE(took[i], 0) << "still running after 120 s";
    EXPECT_FALSE(calls[i].get()) << "claimed success (a stored object counts as one)";
    EXPECT_GT(took[i], expected[i].allowed - 0.3);
    // Without the deadline 30 s and more; the slack is for a loaded machine's scheduling.
    EXPECT_LT(took[i], expected[i].allowed + 20);
  }
  // Every association is gone from our side, and each cut is said in the log. Our closes reach
  // the proxy's threads a moment after the calls have ended.
  for (const Clock::time_point until = Clock::now() + 60s;
       (node.ClosedByUs() < node.Made() || printNode.ClosedByUs() < printNode.Made()) &&
       Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(node.ClosedByUs(), node.Made());
  EXPECT_EQ(printNode.ClosedByUs(), printNode.Made());
  EXPECT_EQ(node.Made() + printNode.Made(), 5);
  const std::vector<std::string> lines = errors.Lines();
  EXPECT_EQ(lines.size(), 5u);
  for (const std::string& line : lines)
    EXPECT_NE(line.find("whole-call deadline"), std::string::npos) << line;
}

// A node that accepts every association and then streams what nobody asked for, as fast as
// about 16 MB/s: a command that never ends, or, to a C-GET, a C-STORE whose data set never ends.
// Given a command, it answers any call but a C-GET with that command, whole, and holds on.
class JunkNode {
 public:
  explicit JunkNode(std::string command = "") : command_(std::move(command)) {
    listen_ = orvanta::test::ListenOnLoopback(&port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept(listen_, nullptr, nullptr);
        if (client >= 0) talkers_.emplace_back([this, client] { Talk(client); });
      }
    });
  }
  ~JunkNode() {
    Stop();
    acceptor_.join();
    for (std::thread& t : talkers_) t.join();
    close(listen_);
  }
  // Stops streaming and closes every connection.
  void Stop() { stop_ = true; }
  // The most bytes of a never-ending command one connection was sent.
  uint64_t MostCommandSent() const { return mostCommand_; }
  int port = 0;

 private:
  static uint32_t Length(const std::string& bytes, size_t at, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
  }
  static bool ReadPdu(int fd, std::string& pdu) {
    pdu.assign(6, '\0');
    auto readAll = [fd](char* p, size_t n) {
      while (n > 0) {
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got, n -= size_t(got);
      }
      return true;
    };
    if (!readAll(pdu.data(), 6)) return false;
    pdu.resize(6 + Length(pdu, 2, 4));
    return readAll(pdu.data() + 6, pdu.size() - 6);
  }
  static std::string Item(unsigned char type, const std::string& value) {
    return std::string(1, char(type)) + '\0' + BigEndian(uint32_t(value.size()), 2) + value;
  }
  static std::string Pdv(unsigned char context, unsigned char control, const std::string& bytes) {
    const std::string item = BigEndian(uint32_t(bytes.size() + 2), 4) + char(context) + char(control) + bytes;
    return std::string("\x04\0", 2) + BigEndian(uint32_t(item.size()), 4) + item;
  }
  static std::string Element(uint16_t group, uint16_t element, const std::string& value) {
    std::string e{char(group & 0xFF), char(group >> 8), char(element & 0xFF), char(element >> 8)};
    for (int i = 0; i < 4; ++i) e += char((value.size() >> (8 * i)) & 0xFF);
    return e + value;
  }

  void Talk(int client) {
    std::string request, pdu;
    if (ReadPdu(client, request) && request[0] == 0x01) {
      // Accepts every presentation context with its first transfer syntax; remembers the CT
      // storage one, for the C-STORE to a C-GET.
      std::string body = request.substr(6, 68), contexts;
      unsigned char ctContext = 0;
      for (size_t at = 74; at + 4 <= request.size();) {
        const size_t length = Length(request, at + 2, 2);
        const std::string value = request.substr(at + 4, length);
        if (uint8_t(request[at]) == 0x10) body += Item(0x10, value);
        if (uint8_t(request[at]) == 0x20) {
          std::string abstract, syntax;
          for (size_t sub = 4; sub + 4 <= value.size();) {
            const size_t n = Length(value, sub + 2, 2);
            if (uint8_t(value[sub]) == 0x30) abstract = value.substr(sub + 4, n);
            if (uint8_t(value[sub]) == 0x40 && syntax.empty()) syntax = value.substr(sub + 4, n);
            sub += 4 + n;
          }
          if (!ctContext && abstract.c_str() == std::string("1.2.840.10008.5.1.4.1.1.2"))
            ctContext = uint8_t(value[0]);
          contexts += Item(0x21, std::string{value[0], 0, 0, 0} + Item(0x40, syntax));
        }
        at += 4 + length;
      }
      body += contexts + Item(0x50, Item(0x51, BigEndian(16384, 4)) + Item(0x52, "1.2.3.4"));
      const std::string answer = std::string("\x02\0", 2) + BigEndian(uint32_t(body.size()), 4) + body;
      // The request's command tells a C-GET (command field 0x0010) from the rest.
      const std::string getField("\x00\x00\x00\x01\x02\x00\x00\x00\x10\x00", 10);
      if (send(client, answer.data(), answer.size(), MSG_NOSIGNAL) == ssize_t(answer.size()) &&
          ReadPdu(client, pdu) && pdu[0] == 0x04) {
        const bool get = pdu.find(getField) != std::string::npos && ctContext;
        if (get) {
          auto us = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
          std::string command = Element(0, 0x0002, std::string("1.2.840.10008.5.1.4.1.1.2") + '\0') +
                                Element(0, 0x0100, us(0x0001)) + Element(0, 0x0110, us(7)) +
                                Element(0, 0x0700, us(0)) + Element(0, 0x0800, us(0)) +
                                Element(0, 0x1000, std::string("1.2.3.4.5.6") + '\0');
          command =
              Element(0, 0, std::string{char(command.size()), char(command.size() >> 8), 0, 0}) + command;
          const std::string whole = Pdv(ctContext, 0x03, command);
          send(client, whole.data(), whole.size(), MSG_NOSIGNAL);
        }
        if (!get && !command_.empty()) {
          const std::string whole = PData(command_, true);
          send(client, whole.data(), whole.size(), MSG_NOSIGNAL);
          for (std::string next; !stop_ && ReadPdu(client, next);)
            if (next[0] == 0x05) {
              send(client, "\x06\0\0\0\0\x04\0\0\0\0", 10, MSG_NOSIGNAL);
              break;
            }
        }
        // Fragments none of which is the last: of the data set, private elements in explicit
        // little endian; else of a command.
        const std::string value(16000, 'j');
        uint64_t commandSent = 0;
        for (uint16_t element = 0x1000; !stop_; ++element) {
          std::string junk;
          if (get)
            junk = Pdv(ctContext, 0x00,
                       std::string{'\x09', '\0', char(element & 0xFF), char(element >> 8), 'O', 'B', 0, 0} +
                           BigEndian(0x803E0000, 4) + value);
          else
            junk = Pdv(1, 0x01, value);
          if (send(client, junk.data(), junk.size(), MSG_NOSIGNAL) != ssize_t(junk.size())) break;
          if (!get) {
            commandSent += junk.size();
            for (uint64_t most = mostCommand_;
                 most < commandSent && !mostCommand_.compare_exchange_weak(most, commandSent);) {
            }
          }
          std::this_thread::sleep_for(1ms);
        }
      }
    }
    close(client);
  }

  const std::string command_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> mostCommand_{0};
  std::thread acceptor_;
  std::vector<std::thread> talkers_;  // the acceptor's own
};

// A command past its limit ends the association at once, never the clock; the fetched data set
// earns its in-flight megabyte and no more, however fast it comes, so only the whole-call
// deadline can end the C-GET. Each is called alone against the node (the other calls go to a port
// nobody listens on and fail at once), so that each ending is told apart in the log.
TEST(HostilePeer, EveryCallAgainstAJunkStreamingNodeEnds) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  const int closed = FreeLoopbackPort();
  const char* names[] = {"echo", "store", "get", "commit", "print"};
  // A thousand times the command limit: a call still reading its command then never stops.
  constexpr uint64_t kCommandTooLong = sodcm::kMaxCommandBytes * 1000;
  // Runs the calls, each to the node or to the closed port, until they end; the seconds each took.
  auto run = [&](JunkNode& node, const peer::CallPorts& ports) {
    const Clock::time_point start = Clock::now();
    std::vector<std::future<bool>> calls = peer::CallEveryService(ports, ct, 1);
    std::vector<double> took(calls.size(), -1);
    for (size_t done = 0; done < calls.size();) {
      // Against a call that never ends: the node stops, which ends it. On an idle machine every
      // call ends within 7 s; the bound is some twenty times that.
      if (node.MostCommandSent() > kCommandTooLong || Clock::now() > start + 120s) node.Stop();
      for (size_t i = 0; i < calls.size(); ++i)
        if (took[i] < 0 && calls[i].wait_for(20ms) == std::future_status::ready)
          took[i] = Seconds(Clock::now() - start), ++done;
    }
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_FALSE(calls[i].get());
      EXPECT_LT(took[i], 120) << "ended only when the node stopped";
    }
    EXPECT_LE(node.MostCommandSent(), kCommandTooLong);
    return took;
  };

  {
    // A fixed part that no command cut at its limit outlasts on any machine.
    sodcm::NetLimits limits;
    limits.call = 600;
    ScopedLimits scoped(limits);
    JunkNode node;
    ErrorLog errors;
    run(node, {node.port, node.port, closed, node.port, node.port});
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{});
  }

  sodcm::NetLimits limits;
  limits.acse = 8;
  limits.pdu = 8;
  limits.dimse = 8;
  // The fixed part leaves a loaded, instrumented build the time to take the first megabyte in.
  limits.call = 15;
  limits.perObject = 1;
  limits.perMegabyte = 1;
  limits.inFlight = 1;
  ScopedLimits scoped(limits);
  JunkNode node;
  ErrorLog errors;
  const std::vector<double> took = run(node, {closed, closed, node.port, closed, closed});
  EXPECT_GT(took[2], limits.call + limits.inFlight * limits.perMegabyte - 0.3);
  const std::vector<std::string> lines = errors.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("C-GET"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("deadline of 16.0 s"), std::string::npos) << lines[0];  // earned no more
}

// A call reads the node's answers on the caller's own thread, whatever its stack: the deepest
// command a node may send, nothing but nested sequences, ends an echo made on a thread of 2 MB,
// a quarter of what threads get by default, and the process goes on. (At the old limit of 64 KB
// the same shape ended the process.)
TEST(HostilePeer, TheDeepestCommandANodeMaySendEndsACallOnASmallStack) {
  const std::string command =
      Command(Element(0x00000002, "1.2.840.10008.1.1") + Element(0x00000100, U16(0x8030)) +
              Element(0x00000120, U16(1)) + Element(0x00000800, U16(0x0101)) + Element(0x00000900, U16(0)) +
              peer::NestedSequences(int((sodcm::kMaxCommandBytes - 200) / 16)));
  ASSERT_LE(PData(command, true).size(), sodcm::kMaxCommandBytes);
  JunkNode node(command);
  struct Call {
    int port;
    bool answered = false;
  } call{node.port};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(2) << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* c = static_cast<Call*>(arg);
                  SOEchoSCU scu;
                  scu.InitSCP("127.0.0.1", c->port, "NODE", "ORVANTA");
                  c->answered = scu.Echo();
                  return nullptr;
                },
                &call),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  node.Stop();
  // Answered or refused, whichever DCMTK makes of it: what counts is that the call came back.
  SUCCEED() << (call.answered ? "answered" : "refused");
}

}  // namespace

// Twenty silent connections from this host and eight associations held open by one peer of
// another, at the service's own limits: the peer gets its host's share of places and each request
// over it is refused at once as a transient rejection, and a normal sender is served in its usual
// time.
TEST(HostilePeer, HeldAndSilentConnectionsLeaveRoomForANormalSender) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  fs::path dir = orvanta::test::MakeTempDir("crowded");
  const std::vector<std::string> files = peer::MakeInstances(ct, dir / "ct", 20);
  Service service;
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<RawPeer>(service.port));
    EXPECT_TRUE(silent.back()->Connected());
  }
  std::vector<std::unique_ptr<RawPeer>> held;
  int accepted = 0, refused = 0;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawPeer>(service.port, "127.0.0.2"));
    RawPeer& peer = *held.back();
    ASSERT_TRUE(peer.Connected() && peer.Send(VerificationRequest("KEEPALIVE")));
    const Clock::time_point asked = Clock::now();
    const std::string answer = Answer(peer, 10, orvanta::test::kPatience);
    ASSERT_FALSE(answer.empty()) << "request " << i << " was not answered";
    if (answer[0] == 0x02) {
      ++accepted;
    } else {
      ++refused;
      ASSERT_EQ(answer.size(), 10u);
      EXPECT_EQ(answer[0], 0x03);  // A-ASSOCIATE-RJ
      EXPECT_EQ(answer[7], 0x02);  // rejected, transient
      EXPECT_EQ(answer[8], 0x03);  // by the service provider (presentation)
      EXPECT_EQ(answer[9], 0x02);  // local limit exceeded
      EXPECT_LT(Seconds(Clock::now() - asked), sodcm::NetLimits{}.held);  // not when a place is due
    }
  }
  EXPECT_EQ(accepted, 4);
  EXPECT_EQ(refused, 4);

  double storeSeconds = 0, echoSeconds = 0;
  std::vector<std::string> store{"storescu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(service.port)};
  store.insert(store.end(), files.begin(), files.end());
  EXPECT_EQ(RunTool(store, dir / "storescu.log", storeSeconds), 0);
  EXPECT_EQ(RunTool({"echoscu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(service.port)},
                    dir / "echoscu.log", echoSeconds),
            0);
  EXPECT_EQ(service.keeper.stored, 20);
  std::cout << "normal sender served in " << storeSeconds << " s, echo in " << echoSeconds << " s\n";
  EXPECT_LT(storeSeconds, kSlack);
  EXPECT_LT(echoSeconds, kSlack);
}

// Keep-alive peers from one host, each calling with a title of its own, hold what places the
// host may have; a normal sender from another host is served beside them at once, and one from
// the same host takes the place of one of them once they have been silent past the held limit.
// (The kernel picks 127.0.0.1 as the source of every loopback connection, so the keep-alive
// peers are the ones that move to 127.0.0.2 when the hosts differ.)
TEST(HostilePeer, KeepAlivePeersOfOneHostNeitherKeepOutAnotherHostNorTheirOwn) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  fs::path dir = orvanta::test::MakeTempDir("keepalive");
  const std::vector<std::string> files = peer::MakeInstances(ct, dir / "ct", 20);
  struct Case {
    int peers;
    bool sameHost;
  };
  for (const Case& c : {Case{8, false}, Case{40, false}, Case{8, true}, Case{40, true}}) {
    SCOPED_TRACE(std::to_string(c.peers) +
                 (c.sameHost ? " keep-alive peers, same host" : " keep-alive peers, other host"));
    // The sender of another host must not wait for a place to come free: it gets one at once.
    sodcm::NetLimits limits;
    // Past what opening every keep-alive peer takes under the sanitizers at load 30: none of
    // them is silent that long before the sender comes.
    limits.held = c.sameHost ? kSlack : 20;
    ScopedLimits scoped(limits);
    Service service;
    std::vector<std::unique_ptr<RawPeer>> held;
    int accepted = 0;
    for (int i = 0; i < c.peers; ++i) {
      held.push_back(std::make_unique<RawPeer>(service.port, c.sameHost ? nullptr : "127.0.0.2"));
      const std::string title = (i < 10 ? "KA0" : "KA") + std::to_string(i);
      ASSERT_TRUE(held.back()->Connected() && held.back()->Send(VerificationRequest(title)));
      const std::string answer = Answer(*held.back(), 1, orvanta::test::kPatience);
      ASSERT_EQ(answer.size(), 1u) << "request " << i << " was not answered";
      if (answer[0] == 0x02) ++accepted;
    }
    EXPECT_EQ(accepted, 4);
    if (c.sameHost) std::this_thread::sleep_for(std::chrono::duration<double>(limits.held + 0.5));

    double storeSeconds = 0;
    std::vector<std::string> store{"storescu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(service.port)};
    store.insert(store.end(), files.begin(), files.end());
    EXPECT_EQ(RunTool(store, dir / "storescu.log", storeSeconds), 0);
    EXPECT_EQ(service.keeper.stored, 20);
    std::cout << c.peers << (c.sameHost ? " same-host" : " other-host")
              << " keep-alive peers: storescu of 20 in " << storeSeconds << " s\n";
    if (!c.sameHost) {
      EXPECT_LT(storeSeconds, limits.held);
    }
    // The place went to the sender at the cost of one silent association, cut.
    const auto cut =
        std::count_if(held.begin(), held.end(), [](auto& p) { return p->ClosedBy(200ms).has_value(); });
    EXPECT_EQ(cut, c.sameHost ? c.peers - 3 : c.peers - 4);
  }
}

// Two hosts that each hold associations open leave the last place to a host that holds none:
// the second host is refused the place that would fill the service, a third host gets it.
TEST(HostilePeer, TheLastPlaceIsKeptForAHostThatHoldsNone) {
  Service service;
  std::vector<std::unique_ptr<RawPeer>> held;
  auto open = [&](const char* from, const std::string& title) {
    held.push_back(std::make_unique<RawPeer>(service.port, from));
    EXPECT_TRUE(held.back()->Connected() && held.back()->Send(VerificationRequest(title)));
    const std::string answer = Answer(*held.back(), 1, orvanta::test::kPatience);
    return answer.size() == 1 && answer[0] == 0x02;
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(open("127.0.0.2", "A" + std::to_string(i))) << i;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(open("127.0.0.3", "B" + std::to_string(i))) << i;
  EXPECT_FALSE(open("127.0.0.3", "B3"));
  EXPECT_TRUE(open("127.0.0.4", "C0"));
}

namespace {

// One explicit VR little endian element; OB with its long length.
std::string ExplicitElement(uint32_t tag, const std::string& vr, std::string value) {
  if (value.size() % 2) value += '\0';
  auto le = [](uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string length =
      vr == "OB" ? std::string(2, '\0') + le(uint32_t(value.size()), 4) : le(uint32_t(value.size()), 2);
  return le(tag >> 16, 2) + le(tag & 0xFFFF, 2) + vr + length + value;
}

constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";

// OpenStorage, then one SendStore.
void StoreOnRawAssociation(RawPeer& peer, const char* syntax, const std::string& dataset) {
  ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, syntax));
  ASSERT_TRUE(SendStore(peer, 1, dataset));
}

}  // namespace

// A data set whose elements run backwards (which DCMTK reads in time growing with the square of
// its size) is answered with a failure once the read's processor time is spent, and the
// association goes on; deflated, the same.
TEST(HostilePeer, DataSetWithItsElementsBackwardsIsRefusedAtItsProcessorBound) {
  // 40,000 private elements, highest tag first: 400 KB, or 1 KB deflated.
  std::string implicit, explicitVR;
  for (uint32_t element = 0xFFFF; element > 0xFFFF - 40000; --element) {
    implicit += Element(0x00110000 | element, "ab");
    explicitVR += ExplicitElement(0x00110000 | element, "LO", "ab");
  }
  for (const auto& [syntax, dataset] :
       {std::pair{kImplicit, implicit}, std::pair{kDeflated, Deflate(explicitVR)}}) {
    SCOPED_TRACE(syntax);
    Service service;
    RawPeer peer(service.port);
    StoreOnRawAssociation(peer, syntax, dataset);

    // The bound is the read's processor time, so a busy machine may take longer to reach it.
    const std::string header = Answer(peer, 6, 60s);
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header[0], 0x04);
    const uint32_t length = uint32_t(uint8_t(header[4])) << 8 | uint8_t(header[5]);
    const std::string response = Answer(peer, length, 10s);
    const std::string status = Element(0x00000900, U16(0xC000));
    EXPECT_NE(response.find(status), std::string::npos) << "no status C000 in the response";
    EXPECT_EQ(service.keeper.stored, 0);
  }
}

// Objects whose study, series or instance UID is no UID (and so could not name a folder or file
// of the store, or would name one outside it) are answered "cannot understand" and never reach
// the listener; a proper one beside them is kept.
TEST(HostilePeer, ObjectsThatDoNotNameThemselvesWithUidsAreNotUnderstood) {
  struct Case {
    const char* what;
    std::string study, series, instance;
    uint16_t status;
  };
  const std::vector<Case> cases{
      {"proper", "1.2.3", "1.2.3.4", "1.2.3.4.5", 0x0000},
      {"study climbs out", "../../../tmp", "1.2.3.4", "1.2.3.4.5", 0xC000},
      {"series holds a slash", "1.2.3", "1.2/3.4", "1.2.3.4.5", 0xC000},
      {"instance absolute", "1.2.3", "1.2.3.4", "/etc/passwd", 0xC000},
      {"instance too long", "1.2.3", "1.2.3.4", std::string(65, '1'), 0xC000},
      {"instance empty", "1.2.3", "1.2.3.4", "", 0xC000},
      {"study of dots", "..", "1.2.3.4", "1.2.3.4.5", 0xC000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Service service;
    RawPeer peer(service.port);
    const std::string dataset = Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") +
                                Element(0x00080018, c.instance) + Element(0x0020000D, c.study) +
                                Element(0x0020000E, c.series);
    StoreOnRawAssociation(peer, kImplicit, dataset);
    const std::string header = Answer(peer, 6, 10s);
    ASSERT_EQ(header.size(), 6u);
    ASSERT_EQ(header[0], 0x04);
    const uint32_t length = uint32_t(uint8_t(header[4])) << 8 | uint8_t(header[5]);
    const std::string response = Answer(peer, length, 10s);
    EXPECT_NE(response.find(Element(0x00000900, U16(c.status))), std::string::npos)
        << "no status " << std::hex << c.status << " in the response";
    EXPECT_EQ(service.keeper.stored, c.status == 0 ? 1 : 0);
  }
}

// One element repeated (as some devices send a name twice), even thousands of times, is kept
// once, as its first value, which the toolkit reads in time growing with the repeats only. The
// association goes on after each.
TEST(HostilePeer, RepeatedElementsAreKeptOnce) {
  Service service;
  RawPeer peer(service.port);
  ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kImplicit, "REPEATS"));
  auto dataset = [](int names) {
    std::string out = Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") + Element(0x00080018, "1.2.3.4.5");
    for (int i = 0; i < names; ++i) out += Element(0x00100010, i == 0 ? "FIRST^NAME" : "SECOND^NAME");
    return out + Element(0x00100020, "ID1") + Element(0x0020000D, "1.2.3") + Element(0x0020000E, "1.2.3.4");
  };
  struct Case {
    int names;
    uint16_t status;
  };
  const Case cases[] = {{2, 0x0000}, {20000, 0x0000}, {2, 0x0000}};
  uint16_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    ASSERT_TRUE(SendStore(peer, ++id, dataset(c.names)));
    EXPECT_TRUE(AnsweredWith(peer, c.status, std::chrono::seconds(int(kSlack))));
  }
  EXPECT_EQ(service.keeper.names, (std::vector<std::string>{"FIRST^NAME", "FIRST^NAME", "FIRST^NAME"}));
}

// An object past the memory limit goes to a temporary file, which the file road reads: elements
// out of order after its large value, a few or many, are read in their places, and the
// association goes on after each.
TEST(HostilePeer, LargeObjectsWithElementsOutOfOrderAreReadFromTheirFile) {
  Service service;
  RawPeer peer(service.port);
  ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kImplicit, "SPILLS"));
  const std::string large(sodcm::kInMemoryLimit + (1 << 20), 'x');
  // Each element after the large one comes below the one before it.
  auto dataset = [&](size_t backward) {
    std::string out = Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") + Element(0x00080018, "1.2.3.4.5") +
                      Element(0x0020000D, "1.2.3") + Element(0x0020000E, "1.2.3.4") +
                      Element(0x00291010, large);
    for (size_t i = backward - 1; i-- > 0;) out += Element(0x00191000 + uint32_t(i), "VALUE1");
    return out + Element(0x00100010, "LATER^NAME");
  };
  const size_t backwards[] = {3, 65, 2000};
  uint16_t id = 0;
  for (size_t backward : backwards) {
    SCOPED_TRACE(backward);
    ASSERT_TRUE(SendStore(peer, ++id, dataset(backward)));
    EXPECT_TRUE(AnsweredWith(peer, 0x0000, 30s));
  }
  std::lock_guard<std::mutex> hold(service.keeper.namesLock);
  EXPECT_EQ(service.keeper.names, (std::vector<std::string>(std::size(backwards), "LATER^NAME")));
}

// A peer that writes its objects and the end of its association in one go, without waiting for
// an answer: the service reads past the PDU it is on, and still serves every object before it
// takes the end, a release answered after the objects' responses as an abort.
TEST(HostilePeer, ObjectsWrittenAheadOfTheirAnswersAreAllServedBeforeTheEnd) {
  const std::string release("\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);
  const std::string abort("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);
  const std::vector<std::string> names{"ONE^OBJECT", "TWO^OBJECT", "THREE^OBJECT"};
  for (const std::string& end : {release, abort}) {
    SCOPED_TRACE(end == release ? "release" : "abort");
    Service service;
    RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kImplicit, "AHEAD"));
    std::string bytes;
    for (uint16_t id = 1; id <= names.size(); ++id)
      bytes += StoreRequest(id, Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") +
                                    Element(0x00080018, "1.2.3.4.5." + std::to_string(id)) +
                                    Element(0x00100010, names[id - 1]) + Element(0x0020000D, "1.2.3") +
                                    Element(0x0020000E, "1.2.3.4"));
    ASSERT_TRUE(peer.Send(bytes + end));
    if (end == release) {
      for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(AnsweredWith(peer, 0x0000, 10s)) << i;
      const std::string answer = Answer(peer, 10, 10s);
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(answer[0], 0x06);
    }
    EXPECT_TRUE(peer.ClosedBy(10s).has_value());
    std::lock_guard<std::mutex> hold(service.keeper.namesLock);
    EXPECT_EQ(service.keeper.names, names);
  }
}

// An object past the size limit ends its association, whether it comes plain or deflated (where
// a few kilobytes on the wire inflate past it).
TEST(HostilePeer, ObjectPastTheSizeLimitEndsItsAssociationPlainOrDeflated) {
  sodcm::NetLimits limits;
  limits.objectBytes = 1 << 20;
  ScopedLimits scoped(limits);
  const std::string zeros(3 << 19, '\0');
  const std::string deflated = Deflate(ExplicitElement(0x00111010, "OB", zeros));
  EXPECT_LT(deflated.size(), 8u << 10);
  for (const auto& [syntax, dataset] :
       {std::pair{kImplicit, Element(0x00111010, zeros)}, std::pair{kDeflated, deflated}}) {
    SCOPED_TRACE(syntax);
    Service service;
    RawPeer peer(service.port);
    StoreOnRawAssociation(peer, syntax, dataset);
    // A-ABORT or the end of the connection, never a response.
    const std::string answer = Answer(peer, 1, 10s);
    if (!answer.empty()) {
      EXPECT_EQ(answer[0], 0x07);
    }
    EXPECT_TRUE(peer.ClosedBy(orvanta::test::kPatience).has_value());
    EXPECT_EQ(service.keeper.stored, 0);
  }
}

namespace {

// A node that answers every association request with the same PDU, whatever it is.
class OneAnswerNode {
 public:
  explicit OneAnswerNode(std::string answer)
      : answer_(std::move(answer)), fd_(orvanta::test::ListenOnLoopback(&port)) {
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        char buf[4096];
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 2000) > 0 && recv(client, buf, sizeof buf, 0) > 0)
          send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        // Held open a while, as a confused node might.
        for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(50ms);
        close(client);
      }
    });
  }
  ~OneAnswerNode() {
    stop_ = true;
    acceptor_.join();
    close(fd_);
  }
  int port = 0;

 private:
  const std::string answer_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

}  // namespace

// A node that answers the association request with anything but an acceptance or a rejection
// made no association: a send to it stores nothing and says so.
TEST(HostilePeer, SendToANodeAnsweringTheRequestWithAWrongPduFails) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  const std::string pdata = PData(Element(0x00000900, U16(0)), true);
  const std::vector<std::pair<const char*, std::string>> answers{
      {"A-RELEASE-RP", std::string("\x06\0\0\0\0\x04\0\0\0\0", 10)},
      {"A-RELEASE-RQ", std::string("\x05\0\0\0\0\x04\0\0\0\0", 10)},
      {"P-DATA-TF", pdata},
      {"A-ASSOCIATE-RQ", VerificationRequest("CONFUSED")},
      {"unknown type", std::string("\x09\0\0\0\0\x04\0\0\0\0", 10)},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    OneAnswerNode node(answer);
    SOStoreSCU store;
    ASSERT_TRUE(store.InitSCU("127.0.0.1", node.port, "NODE", "ORVANTA", nullptr));
    std::vector<std::string> sent;
    EXPECT_FALSE(store.SendFiles({ct.string()}, sent, true));
    EXPECT_TRUE(sent.empty());
  }
}

// A send that goes on moving objects runs past the ceiling and is not cut by it; one that stops
// earning (a node that takes long over one object) is cut at the ceiling, long before the node
// answers. The ceiling is short here.
TEST(HostilePeer, TheCeilingCutsAStalledCallNotOneThatGoesOn) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  fs::path dir = orvanta::test::MakeTempDir("ceiling");
  const std::vector<std::string> files = peer::MakeInstances(ct, dir / "ct", 40);
  // Past the longest silence of a steady send under the sanitizers at load 30; the stalled node
  // answers well after twice the ceiling.
  sodcm::NetLimits limits;
  limits.ceiling = 3;
  ScopedLimits scoped(limits);
  struct Case {
    const char* what;
    size_t objects;
    std::chrono::milliseconds pause;
    bool succeeds;
    double atLeast, atMost;
  };
  const double patience = std::chrono::duration<double>(orvanta::test::kPatience).count();
  for (const Case& c :
       {Case{"steady", 40, 100ms, true, 4.0, patience}, Case{"stalled", 1, 16000ms, false, 2.9, 15.0}}) {
    SCOPED_TRACE(c.what);
    Service service;
    service.keeper.pause = c.pause;
    SOStoreSCU store;
    ASSERT_TRUE(store.InitSCU("127.0.0.1", service.port, "ORVANTA", "SENDER", nullptr));
    std::vector<std::string> sent;
    const Clock::time_point start = Clock::now();
    const bool ok = store.SendFiles({files.begin(), files.begin() + long(c.objects)}, sent, false);
    const double seconds = Seconds(Clock::now() - start);
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(sent.size(), c.succeeds ? c.objects : 0u);
    EXPECT_GT(seconds, c.atLeast);
    EXPECT_LT(seconds, c.atMost);
  }
}

namespace {

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kBigEndian = "1.2.840.10008.1.2.2";
constexpr const char* kRle = "1.2.840.10008.1.2.5";

struct SavingService {
  Saver saver;
  SODcmSCP scp;
  int port = FreeLoopbackPort();
  std::thread thread;
  SavingService() {
    EXPECT_TRUE(scp.InitSCP("ORVANTA", port));
    scp.SetCallback(&saver);
    thread = std::thread([this] { scp.StartSCP(); });
    EXPECT_TRUE(orvanta::test::WaitUntil([this] { return scp.IsRunning(); }));
  }
  ~SavingService() {
    scp.Stop();
    thread.join();
  }
};

// A sender of 20 objects (storescu) and echoscu are served after the hostile ones.
void NormalSendersAreServed(int port, const std::atomic<int>& stored, const fs::path& dir) {
  const fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  ASSERT_FALSE(ct.empty());
  const std::vector<std::string> files = peer::MakeInstances(ct, dir / "ct", 20);
  const int before = stored;
  double storeSeconds = 0, echoSeconds = 0;
  std::vector<std::string> store{"storescu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(port)};
  store.insert(store.end(), files.begin(), files.end());
  EXPECT_EQ(RunTool(store, dir / "storescu.log", storeSeconds), 0);
  EXPECT_EQ(RunTool({"echoscu", "-aec", "ORVANTA", "127.0.0.1", std::to_string(port)}, dir / "echoscu.log",
                    echoSeconds),
            0);
  EXPECT_EQ(stored - before, 20);
  std::cout << "then 20 objects stored in " << storeSeconds << " s, echo in " << echoSeconds << " s\n";
}

// Whether the service answered the object with status, or (for a data set of odd length, which
// the toolkit takes for a broken stream) ended the association without an answer.
bool RefusedOrEnded(RawPeer& peer, uint16_t status, bool odd) {
  if (!odd) return AnsweredWith(peer, status, 30s);
  const std::string answer = Answer(peer, 1, 10s);
  return (answer.empty() || answer[0] == 0x07) && peer.ClosedBy(10s).has_value();
}

// An object naming itself, then more.
DataSetEncoder Named(bool explicitVR, bool big) {
  DataSetEncoder e{explicitVR, big};
  e.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2").Element(0x00080018, "UI", "1.2.3.4.5");
  e.Element(0x00100010, "PN", "TEST^PARSE").Element(0x0020000D, "UI", "1.2.3.4");
  e.Element(0x0020000E, "UI", "1.2.3.4.6").Header(0x00280100, "US", 2).U16(8);
  return e;
}

}  // namespace

// Sequences nested 10,000 and 100,000 deep (which the toolkit reads by recursion, to the end
// of its thread's stack) are answered "cannot understand" as they arrive, plain, through a
// private sequence or deflated; the association goes on, and normal senders are served after
// them.
TEST(HostilePeer, DataSetNestedTooDeepIsRefusedAndTheServiceGoesOn) {
  Service service;
  struct Way {
    const char* syntax;
    bool privately;  // through a private sequence of defined lengths
  };
  for (const Way way : {Way{kImplicit, false}, Way{kImplicit, true}, Way{kDeflated, false}}) {
    const char* syntax = way.syntax;
    RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, syntax, "NESTING"));
    uint16_t id = 0;
    for (size_t depth : {size_t(10000), size_t(100000), size_t(20)}) {
      SCOPED_TRACE(std::string(syntax) + (way.privately ? " privately, " : ", ") + std::to_string(depth) +
                   " deep");
      const bool deflated = syntax == std::string(kDeflated);
      DataSetEncoder e = Named(deflated, false);
      if (way.privately)
        e.NestedPrivately(depth);
      else
        e.Nested(depth);
      const Clock::time_point sent = Clock::now();
      ASSERT_TRUE(SendStore(peer, ++id, deflated ? DeflateEven(e.out) : e.out));
      EXPECT_TRUE(AnsweredWith(peer, depth > 256 ? 0xC000 : 0x0000, 60s));
      std::cout << syntax << ": " << depth << " deep (" << e.out.size() << " bytes) answered in "
                << Seconds(Clock::now() - sent) << " s\n";
    }
  }
  EXPECT_EQ(service.keeper.stored, 3);
  NormalSendersAreServed(service.port, service.keeper.stored, orvanta::test::MakeTempDir("nested"));
}

// A data set that does not end exactly with its last element (cut in a value, in a header or in
// a sequence's item, a byte short or over, or followed by an element out of order whose value
// never comes) is answered "cannot understand" and nothing of it is kept, in every syntax (one
// of odd length ends its association in the toolkit already); a whole one is stored holding
// exactly the elements sent (read back by pydicom).
TEST(HostilePeer, DataSetThatDoesNotEndWithItsLastElementIsRefused) {
  if (std::system("/usr/bin/python3 -c 'import pydicom' 2> /dev/null") != 0)
    GTEST_SKIP() << "pydicom not installed";
  struct Syntax {
    const char* uid;
    bool explicitVR, big, deflated, encapsulated;
  };
  const Syntax syntaxes[] = {{kExplicitLE, true, false, false, false},
                             {kImplicit, false, false, false, false},
                             {kBigEndian, true, true, false, false},
                             {kDeflated, true, false, true, false},
                             {kRle, true, false, false, true}};
  SavingService service;
  const fs::path dir = orvanta::test::MakeTempDir("cut");
  for (const Syntax& syntax : syntaxes) {
    // Named, then a sequence of one item, then 65,536 bytes of pixel data, native or in one
    // fragment.
    DataSetEncoder e = Named(syntax.explicitVR, syntax.big);
    e.Open(0x0040A730).Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x0040A040, "CS", "TEXT");
    const size_t inItem = e.out.size();
    e.Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    const size_t pixelHeader = e.out.size();
    std::string pixels(65536, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(i * 7);
    if (syntax.encapsulated) {
      e.Header(0x7FE00010, "OB", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0).Delimiter(0xFFFEE000, 65536);
      e.out += pixels;
      e.Delimiter(0xFFFEE0DD);
    } else {
      e.Element(0x7FE00010, "OW", pixels);
    }
    const std::string whole = e.out;
    DataSetEncoder tail{syntax.explicitVR, syntax.big};
    tail.Header(0x42424242, "UN", 0x40000000);
    const size_t intoPixels = pixelHeader +
                              (syntax.encapsulated ? 12 + 8 + 8
                               : syntax.explicitVR ? 12
                                                   : 8) +
                              1000;
    struct Case {
      const char* what;
      std::string plain;
    };
    const Case cases[] = {{"cut in a value", whole.substr(0, intoPixels)},
                          {"cut in a header", whole.substr(0, pixelHeader + 4)},
                          {"cut in a sequence's item", whole.substr(0, inItem)},
                          {"one byte short", whole.substr(0, whole.size() - 1)},
                          {"one byte over", whole + '\x01'},
                          {"element out of order after the end", whole + tail.out + std::string(16, 'B')},
                          {"whole", whole}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(syntax.uid) + ": " + c.what);
      const int before = service.saver.stored;
      const std::string sent = syntax.deflated ? DeflateEven(c.plain) : c.plain;
      RawPeer peer(service.port);
      ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, syntax.uid, "CUTTER"));
      ASSERT_TRUE(SendStore(peer, 1, sent));
      const bool kept = c.plain == whole;
      EXPECT_TRUE(RefusedOrEnded(peer, kept ? 0x0000 : 0xC000, sent.size() % 2 != 0));
      EXPECT_EQ(service.saver.stored - before, kept ? 1 : 0);
      if (!kept) continue;
      const fs::path bytes = dir / "sent.bin";
      std::ofstream(bytes, std::ios::binary) << sent;
      const std::string command =
          "/usr/bin/python3 '" +
          (orvanta::test::SourceRoot() / "platform/dicom/tests/peer/same_dataset.py").string() + "' '" +
          bytes.string() + "' " + syntax.uid + " '" +
          (service.saver.dir / (std::to_string(before) + ".dcm")).string() + "'";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    if (syntax.deflated) {
      // The deflated stream itself cut short.
      const std::string deflated = DeflateEven(whole);
      RawPeer peer(service.port);
      ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, syntax.uid, "CUTTER"));
      ASSERT_TRUE(SendStore(peer, 1, deflated.substr(0, deflated.size() - 4)));
      EXPECT_TRUE(AnsweredWith(peer, 0xC000, 30s));
    }
  }
  EXPECT_EQ(service.saver.stored, 5);
  NormalSendersAreServed(service.port, service.saver.stored, dir);
}

// pydicom's truncated MR file, its data set sent as it is (its pixel data short of their
// length), is refused.
TEST(HostilePeer, PydicomsTruncatedFileIsRefused) {
  const fs::path truncated = orvanta::test::PydicomFile("MR_truncated.dcm");
  if (truncated.empty()) GTEST_SKIP() << "pydicom test files not installed";
  const std::string file = orvanta::test::FileBytes(truncated);
  // After the preamble, the meta information's group length gives where the data set starts.
  ASSERT_EQ(file.substr(128, 4), "DICM");
  const uint32_t group = uint32_t(uint8_t(file[140])) | uint32_t(uint8_t(file[141])) << 8 |
                         uint32_t(uint8_t(file[142])) << 16 | uint32_t(uint8_t(file[143])) << 24;
  SavingService service;
  RawPeer peer(service.port);
  ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kExplicitLE, "TRUNCATED"));
  ASSERT_TRUE(SendStore(peer, 1, file.substr(144 + group)));
  EXPECT_TRUE(AnsweredWith(peer, 0xC000, 30s));
  EXPECT_EQ(service.saver.stored, 0);
  NormalSendersAreServed(service.port, service.saver.stored, orvanta::test::MakeTempDir("truncated"));
}

// 400 MB of pixel data sent deflated (400 KB on the wire) go to the service's temporary file as
// they inflate: the process's memory stays flat, and the object kept holds exactly the bytes of
// the data set, as the same object sent plain would be kept (Explicit VR Little Endian).
TEST(HostilePeer, DeflatedObjectInflatesToDiskNotMemory) {
  constexpr uint32_t kPixels = 400u << 20;
  DataSetEncoder e = Named(true, false);
  e.Header(0x7FE00010, "OW", kPixels);
  const std::string prefix = e.out;
  const std::string deflated = DeflateZeros(prefix, kPixels);
  SavingService service;
  RawPeer peer(service.port);
  ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kDeflated, "BOMB"));

  const uint64_t before = ResidentBytes();
  std::atomic<uint64_t> peak{before};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<uint64_t>(peak, ResidentBytes());
      std::this_thread::sleep_for(2ms);
    }
  });
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(SendStore(peer, 1, deflated));
  const bool answered = AnsweredWith(peer, 0x0000, 120s);
  const double seconds = Seconds(Clock::now() - sent);
  done = true;
  sampler.join();
  EXPECT_TRUE(answered);
  const double growthMB = double(peak - before) / (1 << 20);
  std::cout << deflated.size() << " bytes deflated to " << prefix.size() + kPixels << ": stored in "
            << seconds << " s, memory grew by " << growthMB << " MB\n";
  EXPECT_LT(growthMB, 64.0);

  // The data set kept is the plain one, byte for byte, after file meta information that says so.
  ASSERT_EQ(service.saver.stored, 1);
  const fs::path kept = service.saver.dir / "0.dcm";
  const uint64_t size = fs::file_size(kept);
  ASSERT_GT(size, prefix.size() + kPixels);
  std::ifstream in(kept, std::ios::binary);
  in.seekg(std::streamoff(size - prefix.size() - kPixels));
  std::string head(prefix.size(), '\0');
  in.read(head.data(), std::streamsize(head.size()));
  EXPECT_EQ(head, prefix);
  std::vector<char> block(1 << 20);
  uint64_t nonZero = 0;
  while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
    nonZero +=
        uint64_t(std::count_if(block.begin(), block.begin() + in.gcount(), [](char c) { return c != 0; }));
    if (in.eof()) break;
  }
  EXPECT_EQ(nonZero, 0u);
  const fs::path dump = orvanta::test::MakeTempDir("bomb") / "dcmdump.txt";
  EXPECT_EQ(std::system(("dcmdump -M '" + kept.string() + "' > '" + dump.string() + "' 2>&1").c_str()), 0);
  const std::string text = orvanta::test::FileBytes(dump);
  EXPECT_NE(text.find("=LittleEndianExplicit"), std::string::npos) << text;
  EXPECT_NE(text.find("TEST^PARSE"), std::string::npos) << text;
  NormalSendersAreServed(service.port, service.saver.stored, orvanta::test::MakeTempDir("bomb"));
}

namespace {

// A Directory Record Sequence whose one record has a type DCMTK 3.6.7 throws std::out_of_range
// on once it has read it: its last value is longer than a code string may be.
std::string ThrowingDirectoryRecords() {
  const std::string record =
      Element(0x00041400, std::string(4, '\0')) + Element(0x00041430, "IMAGE\\" + std::string(40, 'X'));
  const std::string item =
      std::string("\xfe\xff\x00\xe0", 4) + std::string{char(record.size()), 0, 0, 0} + record;
  return Element(0x00041220, item);
}

// Calls the node on port args[0] with every service but a retrieve (storing the file args[1]), and
// a query; exits 0 when every call came back having failed, by _exit, at once.
ORVANTA_TEST_CHILD(CallEveryServiceAt) {
  const int node = std::stoi(args.at(0));
  const int closed = FreeLoopbackPort();
  bool claimed = false;
  for (std::future<bool>& call : peer::CallEveryService({node, node, closed, node, node}, args.at(1), 1))
    claimed |= call.get();
  SOFindSCU find;
  find.Init("127.0.0.1", node, "NODE", "ORVANTA");
  std::vector<SODcmReferencedSOP> found;
  claimed |= find.FindInstances({"1.2.3"}, found);
  std::fflush(nullptr);
  _exit(claimed ? 1 : 0);
}

// The heap the process holds, every thread's arena and mapped block together.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A command of the fields given, then n empty elements, which cost the toolkit some hundred
// bytes each, then a directory record sequence it throws on.
std::string CostlyThrowingCommand(const std::string& fields, int n) {
  std::string empty;
  for (int i = 0; i < n; ++i) empty += Element(0x00002000u + uint32_t(i), "");
  return Command(fields + empty + ThrowingDirectoryRecords());
}

// Rounds that show a leak of such a command each (some 12 MB in all), and the growth allowed.
constexpr int kLeakRounds = 40;
constexpr size_t kLeakBound = size_t(4) << 20;

}  // namespace

// A command holding a directory record sequence whose record type DCMTK throws on ends its
// association before DCMTK reads it, and leaves nothing behind: forty of them, each after 1,500
// empty elements, cost the service no memory (the toolkit's own read would keep some 300 KB of
// each), and the service goes on.
TEST(HostilePeer, ACommandTheToolkitThrowsOnCutsItsAssociationAndLeavesNothing) {
  const std::string command = CostlyThrowingCommand(
      Element(0x00000002, "1.2.840.10008.5.1.4.1.1.2") + Element(0x00000100, U16(0x0001)) +
          Element(0x00000110, U16(1)) + Element(0x00000700, U16(0)) + Element(0x00000800, U16(0x0101)) +
          Element(0x00001000, "1.2.3.4.5"),
      1500);
  ASSERT_LE(PData(command, true).size(), sodcm::kMaxCommandBytes);
  Service service;
  auto cut = [&] {
    RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kImplicit));
    ASSERT_TRUE(peer.Send(PData(command, true)));
    EXPECT_TRUE(peer.ClosedBy(orvanta::test::kPatience).has_value());
  };
  ASSERT_NO_FATAL_FAILURE(cut());
  const size_t before = HeapInUse();
  for (int i = 0; i < kLeakRounds; ++i) ASSERT_NO_FATAL_FAILURE(cut());
  // The sanitizers' allocator keeps its own books, and finds leaks itself.
  if (!ORVANTA_SANITIZED)
    EXPECT_LT(HeapInUse(), before + kLeakBound) << "grown by " << (HeapInUse() - before) / 1024 << " KB";
  RawPeer other(service.port);
  ASSERT_NO_FATAL_FAILURE(OpenStorage(other, kImplicit));
}

// The same answer from a node fails each call of ours with its reason, leaves nothing behind, and
// the program goes on: forty echoes in this process, then every other call in a child, which
// exits as soon as they are done.
TEST(HostilePeer, AnAnswerTheToolkitThrowsOnFailsEachCallAndLeavesNothing) {
  JunkNode node(CostlyThrowingCommand(Element(0x00000002, "1.2.840.10008.1.1") +
                                          Element(0x00000100, U16(0x8030)) + Element(0x00000120, U16(1)) +
                                          Element(0x00000800, U16(0x0101)) + Element(0x00000900, U16(0)),
                                      1500));
  auto echo = [&] {
    SOEchoSCU scu;
    ASSERT_TRUE(scu.InitSCP("127.0.0.1", node.port, "NODE", "ORVANTA"));
    EXPECT_FALSE(scu.Echo());
    EXPECT_NE(scu.GetError().message.find("answer could not be read"), std::string::npos)
        << scu.GetError().message;
  };
  ASSERT_NO_FATAL_FAILURE(echo());
  const size_t before = HeapInUse();
  for (int i = 0; i < kLeakRounds; ++i) ASSERT_NO_FATAL_FAILURE(echo());
  if (!ORVANTA_SANITIZED)
    EXPECT_LT(HeapInUse(), before + kLeakBound) << "grown by " << (HeapInUse() - before) / 1024 << " KB";

  const fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  const pid_t child =
      orvanta::test::StartChild("CallEveryServiceAt", {std::to_string(node.port), ct.string()});
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(orvanta::test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
  node.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << "the calls ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a call claimed success";
}

// A command in pieces is read as one, however small the pieces and however they fall into PDUs: a
// C-STORE whose command of 104 bytes comes in fragments of 2 bytes, each in a PDU of its own, then
// all in one PDU, is stored both times.
TEST(HostilePeer, ACommandInSmallPiecesIsReadWhole) {
  const std::string command =
      Command(Element(0x00000002, "1.2.840.10008.5.1.4.1.1.2") + Element(0x00000100, U16(0x0001)) +
              Element(0x00000110, U16(1)) + Element(0x00000700, U16(0)) + Element(0x00000800, U16(0x0000)) +
              Element(0x00001000, "1.2.3.4.5"));
  const std::string dataset = Element(0x00080016, "1.2.840.10008.5.1.4.1.1.2") +
                              Element(0x00080018, "1.2.3.4.5") + Element(0x0020000D, "1.2.3") +
                              Element(0x0020000E, "1.2.3.4");
  auto pdu = [](const std::string& items) {
    return std::string("\x04\0", 2) + BigEndian(uint32_t(items.size()), 4) + items;
  };
  Service service;
  for (bool onePdu : {false, true}) {
    SCOPED_TRACE(onePdu ? "in one PDU" : "a PDU each");
    RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(OpenStorage(peer, kImplicit));
    std::string pieces;
    constexpr size_t size = 2;
    for (size_t at = 0; at < command.size(); at += size) {
      const std::string piece = command.substr(at, size);
      const char control = at + size >= command.size() ? 0x03 : 0x01;
      const std::string item = BigEndian(uint32_t(piece.size() + 2), 4) + '\x01' + control + piece;
      pieces += onePdu ? item : pdu(item);
    }
    ASSERT_TRUE(peer.Send((onePdu ? pdu(pieces) : pieces) + PData(dataset, false)));
    EXPECT_TRUE(AnsweredWith(peer, 0x0000, orvanta::test::kPatience));
  }
  EXPECT_EQ(service.keeper.stored, 2);
}
