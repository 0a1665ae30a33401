// Every road by which a data set reaches the program over the network, driven by peers written
// here byte by byte, PDV by PDV: the receiving service's objects, whose values span PDVs where the
// peer likes, its C-FIND, C-GET and C-MOVE identifiers and N-ACTION requests, and the objects a
// C-GET of ours receives from a node. Each data set is read whole or refused, and the process
// lives on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../DataSetEncoder.h"
#include "RawPeer.h"
#include "SODcmFile.h"
#include "SODcmSCP.h"
#include "SOEchoSCU.h"
#include "SOFindSCU.h"
#include "SOGetSCU.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using peer::BigEndian;
using peer::U16;

namespace {

constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kFindStudy = "1.2.840.10008.5.1.4.1.2.2.1";
constexpr const char* kMoveStudy = "1.2.840.10008.5.1.4.1.2.2.2";
constexpr const char* kGetStudy = "1.2.840.10008.5.1.4.1.2.2.3";
constexpr const char* kCommitment = "1.2.840.10008.1.20.1";
// A DIMSE failure of the receiving service's N-ACTION (processing failure).
constexpr uint16_t kProcessingFailure = 0x0110;

std::string LittleEndian(uint32_t value, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += char((value >> (8 * i)) & 0xFF);
  return out;
}
std::string Item(unsigned char type, const std::string& value) {
  return std::string(1, char(type)) + '\0' + BigEndian(uint32_t(value.size()), 2) + value;
}

// One command element, implicit little endian; a UID or text padded to even length.
std::string CommandElement(uint32_t tag, std::string value) {
  if (value.size() % 2) value += '\0';
  return LittleEndian(tag >> 16, 2) + LittleEndian(tag & 0xFFFF, 2) +
         LittleEndian(uint32_t(value.size()), 4) + value;
}
// A command set with its group length.
std::string Command(const std::string& elements) {
  return CommandElement(0x00000000, LittleEndian(uint32_t(elements.size()), 4)) + elements;
}
// The elements of a command set by tag.
std::map<uint32_t, std::string> ParseCommand(const std::string& bytes) {
  std::map<uint32_t, std::string> out;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    auto le = [&](size_t p, int n) {
      uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(bytes[p + i]);
      return v;
    };
    const uint32_t tag = le(at, 2) << 16 | le(at + 2, 2);
    const uint32_t length = le(at + 4, 4);
    if (at + 8 + length > bytes.size()) break;
    out[tag] = bytes.substr(at + 8, length);
    at += 8 + length;
  }
  return out;
}
uint16_t Status(const std::map<uint32_t, std::string>& command) {
  const auto it = command.find(0x00000900);
  return it == command.end() || it->second.size() != 2
             ? 0xFFFF
             : uint16_t(uint8_t(it->second[0]) | uint8_t(it->second[1]) << 8);
}

// P-DATA-TF PDUs carrying bytes as one command or data set of context, one PDV each, cut after
// each size in sizes in turn (the last size repeating).
std::string PData(unsigned char context, const std::string& bytes, bool command,
                  std::vector<size_t> sizes = {16000}) {
  std::string out;
  size_t at = 0;
  for (size_t i = 0; at < bytes.size() || (at == 0 && bytes.empty()); ++i) {
    const size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], bytes.size() - at);
    const bool last = at + n >= bytes.size();
    const std::string pdv = BigEndian(uint32_t(n + 2), 4) + char(context) +
                            char((command ? 1 : 0) | (last ? 2 : 0)) + bytes.substr(at, n);
    out += std::string("\x04\0", 2) + BigEndian(uint32_t(pdv.size()), 4) + pdv;
    at += n;
    if (bytes.empty()) break;
  }
  return out;
}

struct Context {
  unsigned char id;
  std::string abstractSyntax;
  std::vector<std::string> syntaxes;
};

// An A-ASSOCIATE-RQ of these contexts.
std::string AssociationRequest(std::string callingAE, std::string calledAE,
                               const std::vector<Context>& contexts) {
  std::string body = BigEndian(1, 2) + std::string(2, '\0');
  body += calledAE.append(16 - calledAE.size(), ' ') + callingAE.append(16 - callingAE.size(), ' ') +
          std::string(32, '\0');
  body += Item(0x10, "1.2.840.10008.3.1.1.1");
  for (const Context& c : contexts) {
    std::string pc = std::string(1, char(c.id)) + std::string(3, '\0') + Item(0x30, c.abstractSyntax);
    for (const std::string& syntax : c.syntaxes) pc += Item(0x40, syntax);
    body += Item(0x20, pc);
  }
  body += Item(0x50, Item(0x51, BigEndian(16384, 4)) + Item(0x52, "1.2.3.4"));
  return std::string("\x01\0", 2) + BigEndian(uint32_t(body.size()), 4) + body;
}

// One end of a TCP connection on loopback, read PDU by PDU.
class Wire {
 public:
  explicit Wire(int fd) : fd_(fd) {}
  static Wire To(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return Wire(fd);
  }
  Wire(Wire&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Wire() {
    if (fd_ >= 0) close(fd_);
  }

  bool Send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  // The next PDU's type and body; nullopt when the other side closed or limit passed first.
  std::optional<std::pair<int, std::string>> Pdu(Clock::duration limit = 60s) {
    const Clock::time_point end = Clock::now() + limit;
    std::string header;
    if (!Read(header, 6, end)) return std::nullopt;
    const uint32_t length = uint32_t(uint8_t(header[2])) << 24 | uint32_t(uint8_t(header[3])) << 16 |
                            uint32_t(uint8_t(header[4])) << 8 | uint8_t(header[5]);
    std::string body;
    if (!Read(body, length, end)) return std::nullopt;
    return std::pair{int(uint8_t(header[0])), body};
  }
  // A whole command or data set: the bytes of P-DATA PDUs up to the PDV that says it is the last.
  std::optional<std::string> Message(bool command, Clock::duration limit = 60s) {
    std::string out;
    for (;;) {
      const auto pdu = Pdu(limit);
      if (!pdu || pdu->first != 0x04) return std::nullopt;
      const std::string& body = pdu->second;
      bool last = false;
      for (size_t at = 0; at + 6 <= body.size();) {
        const uint32_t n = uint32_t(uint8_t(body[at])) << 24 | uint32_t(uint8_t(body[at + 1])) << 16 |
                           uint32_t(uint8_t(body[at + 2])) << 8 | uint8_t(body[at + 3]);
        const char control = body[at + 5];
        if (bool(control & 1) != command) return std::nullopt;
        out += body.substr(at + 6, n - 2);
        last = last || (control & 2);
        at += 4 + n;
      }
      if (last) return out;
    }
  }

 private:
  bool Read(std::string& out, size_t n, Clock::time_point end) {
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[64 << 10];
      const ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) return false;
      out.append(buf, size_t(r));
    }
    return true;
  }

  int fd_;
};

// An object naming itself in explicit VR little endian (or implicit), to which cases add; its
// values of even length, as the toolkit takes them.
DataSetEncoder Named(bool explicitVR) {
  DataSetEncoder e{explicitVR, false};
  e.Element(0x00080016, "UI", std::string(kCT) + '\0')
      .Element(0x00080018, "UI", std::string("1.2.3.4.5") + '\0');
  e.Element(0x00100010, "PN", "TEST^ROADS").Element(0x0020000D, "UI", "1.2.3.40");
  e.Element(0x0020000E, "UI", std::string("1.2.3.4.6") + '\0');
  return e;
}

// How far the process's memory grows above where it was made, sampled while it lives.
class MemoryGrowth {
 public:
  MemoryGrowth() : before_(ResidentBytes()), peak_(before_) {
    sampler_ = std::thread([this] {
      while (!done_) {
        peak_ = std::max<uint64_t>(peak_, ResidentBytes());
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~MemoryGrowth() { Megabytes(); }
  double Megabytes() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return double(peak_ - before_) / (1 << 20);
  }

 private:
  const uint64_t before_;
  std::atomic<uint64_t> peak_;
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

// Keeps every object as a file of its own, and answers every query, retrieve and commitment.
struct Saver : peer::Saver {
  bool OnFind(SODcmAssociationParams&, SODcmDataset*) override { return true; }
  bool OnMove(SODcmAssociationParams&, SODcmDataset*, const char*) override { return true; }
  bool OnGet(SODcmAssociationParams&, SODcmDataset*) override { return true; }
  bool OnCommit(SODcmAssociationParams&, const std::vector<SODcmReferencedSOP>&,
                SODcmCommitResult&) override {
    return true;
  }
  bool OnCommitAnswer(SODcmAssociationParams&, const SODcmCommitResult&) override { return true; }
};

struct Service {
  Saver saver;
  SODcmSCP scp;
  int port = orvanta::test::FreeLoopbackPort();
  std::thread thread;
  Service() {
    EXPECT_TRUE(scp.InitSCP("ORVANTA", port));
    scp.SetCallback(&saver);
    thread = std::thread([this] { scp.StartSCP(); });
    EXPECT_TRUE(orvanta::test::WaitUntil([this] { return scp.IsRunning(); }));
  }
  ~Service() {
    scp.Stop();
    thread.join();
  }
  // An association of one context in one syntax, accepted.
  Wire Open(const char* abstractSyntax, const char* syntax) {
    Wire wire = Wire::To(port);
    EXPECT_TRUE(wire.Send(AssociationRequest("ROADS", "ORVANTA", {{1, abstractSyntax, {syntax}}})));
    const auto accepted = wire.Pdu();
    EXPECT_TRUE(accepted && accepted->first == 0x02);
    return wire;
  }
  bool Echoes() {
    SOEchoSCU echo;
    return echo.InitSCP("127.0.0.1", port, "ORVANTA", "ROADS") && echo.Echo();
  }
};

// A C-STORE request of CT instance 1.2.3.4.5, its data set in PDVs of sizes.
std::string StoreRequest(uint16_t id, const std::string& dataset, std::vector<size_t> sizes = {16000}) {
  return PData(1,
               Command(CommandElement(0x00000002, kCT) + CommandElement(0x00000100, U16(0x0001)) +
                       CommandElement(0x00000110, U16(id)) + CommandElement(0x00000700, U16(0)) +
                       CommandElement(0x00000800, U16(0x0000)) + CommandElement(0x00001000, "1.2.3.4.5")),
               true) +
         PData(1, dataset, false, std::move(sizes));
}

// The status the next response on wire holds.
uint16_t Answered(Wire& wire) {
  const std::optional<std::string> response = wire.Message(true);
  return response ? Status(ParseCommand(*response)) : 0xFFFF;
}

}  // namespace

// Where an object's PDVs end changes nothing: the bytes are read whole once the last one came.
// An element out of order after the last one, whose value never comes, is refused in PDVs of any
// size (in 4,000- and 16,000-byte PDVs it was once stored as a gigabyte of an element never sent);
// LO values holding sequence and item headers, each cut by a PDV's end 100 bytes in, are stored
// exactly as sent (they were once read as thousands of nested levels).
TEST(DoorRoads, ObjectIsReadWholeWhereverItsPdvsEnd) {
  Service service;
  DataSetEncoder pixels = Named(true);
  pixels.Element(0x7FE00010, "OW", std::string(65536, '\x5A'));
  DataSetEncoder tail{true, false};
  tail.Header(0x42424242, "UN", 0x40000000);
  const std::string outOfOrder = pixels.out + tail.out + std::string(16, 'B');

  // Each value: 200 repeats of a sequence of undefined length opening an item, then an end.
  DataSetEncoder headers{true, false};
  for (int i = 0; i < 200; ++i) headers.Open(0x0040A730).Delimiter(0xFFFEE000, 0xFFFFFFFF);
  const std::string value = headers.out;
  DataSetEncoder lo = Named(true);
  lo.Element(0x00090010, "LO", "ROADS TEST");
  std::vector<size_t> pdvs;
  size_t cut = 0;
  for (uint32_t tag = 0x00091001; tag <= 0x00091006; ++tag) {
    lo.Header(tag, "LO", uint32_t(value.size()));
    pdvs.push_back(lo.out.size() + 100 - cut);
    cut = lo.out.size() + 100;
    lo.out += value;
  }
  pdvs.push_back(16000);

  struct Case {
    const char* what;
    std::string dataset;
    std::vector<size_t> pdvs;
    uint16_t status;
  };
  const Case cases[] = {
      {"out-of-order tail in 4,000-byte PDVs", outOfOrder, {4000}, 0xC000},
      {"out-of-order tail in 16,000-byte PDVs", outOfOrder, {16000}, 0xC000},
      {"out-of-order tail in 100-byte PDVs", outOfOrder, {100}, 0xC000},
      {"LO values of sequence headers cut 100 bytes in", lo.out, pdvs, 0x0000},
  };
  uint16_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = service.saver.stored;
    Wire wire = service.Open(kCT, kExplicitLE);
    ASSERT_TRUE(wire.Send(StoreRequest(++id, c.dataset, c.pdvs)));
    EXPECT_EQ(Answered(wire), c.status);
    EXPECT_EQ(service.saver.stored - before, c.status == 0 ? 1 : 0);
  }
  // The LO values kept are the bytes sent.
  ASSERT_EQ(service.saver.stored, 1);
  DcmFileFormat kept;
  ASSERT_TRUE(kept.loadFile((service.saver.dir / "0.dcm").c_str()).good());
  for (uint16_t element = 0x1001; element <= 0x1006; ++element) {
    DcmElement* found = nullptr;
    ASSERT_TRUE(kept.getDataset()->findAndGetElement(DcmTagKey(0x0009, element), found).good()) << element;
    char* bytes = nullptr;
    ASSERT_TRUE(found->getString(bytes).good());
    EXPECT_TRUE(std::string(bytes, found->getLength()) == value)
        << "(0009," << std::hex << element << ") changed";
  }
  EXPECT_TRUE(service.Echoes());
}

// Pixel data encapsulated (in fragments) under an uncompressed syntax cannot be understood:
// answered 0xC000, which a sender does not retry, not 0xA700 (out of resources), and not kept.
TEST(DoorRoads, CompressedPixelDataUnderAnUncompressedSyntaxIsNotUnderstood) {
  Service service;
  for (const bool explicitVR : {true, false}) {
    SCOPED_TRACE(explicitVR ? "explicit" : "implicit");
    DataSetEncoder e = Named(explicitVR);
    e.Header(0x7FE00010, "OB", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0).Delimiter(0xFFFEE000, 4096);
    e.out += std::string(4096, '\x11');
    e.Delimiter(0xFFFEE0DD);
    Wire wire = service.Open(kCT, explicitVR ? kExplicitLE : kImplicit);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(wire.Send(StoreRequest(1, e.out)));
    EXPECT_EQ(Answered(wire), 0xC000);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        said.find(
            "refused with status C000: its pixel data are encapsulated, which its transfer syntax is not"),
        std::string::npos)
        << said;
  }
  EXPECT_EQ(service.saver.stored, 0);
}

// A data set holding elements of group 0002 (here a version of 8 bytes, which read as meta
// information in explicit VR makes no sense) is stored without them, and the stored file reads
// back whole on the file road, in memory and spilled alike.
TEST(DoorRoads, MetaElementsInADataSetAreNotStored) {
  Service service;
  struct Case {
    const char* what;
    size_t pixels;
  } cases[] = {{"in memory", 1024}, {"spilled", size_t(20) << 20}};
  uint16_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataSetEncoder e{false, false};
    e.Element(0x00020001, "OB", std::string("\x02\x00\x02\x00\xff\xff\xff\xff", 8));
    e.out += Named(false).out;
    e.Element(0x7FE00010, "OW", std::string(c.pixels, '\x11'));
    const int before = service.saver.stored;
    Wire wire = service.Open(kCT, kImplicit);
    ASSERT_TRUE(wire.Send(StoreRequest(++id, e.out)));
    ASSERT_EQ(Answered(wire), 0x0000);
    ASSERT_EQ(service.saver.stored - before, 1);
    SODcmFile stored;
    ASSERT_TRUE(stored.LoadFile((service.saver.dir / (std::to_string(before) + ".dcm")).c_str()))
        << stored.LastRead().why;
    std::string uid;
    EXPECT_TRUE(stored.GetDataset()->GetString(0x00080018, uid) && uid == "1.2.3.4.5");
    EXPECT_FALSE(stored.GetFileFormat()->getDataset()->tagExists(DcmTagKey(0x0002, 0x0001)));
  }
  EXPECT_TRUE(service.Echoes());
}

namespace {

// A command of a query, a retrieve or a commitment request, its data set announced.
std::string RequestCommand(uint16_t field, const char* sopClass, uint16_t id) {
  std::string elements = CommandElement(field == 0x0130 ? 0x00000003 : 0x00000002, sopClass) +
                         CommandElement(0x00000100, U16(field)) + CommandElement(0x00000110, U16(id));
  if (field == 0x0021) elements += CommandElement(0x00000600, "DEST");
  if (field != 0x0130) elements += CommandElement(0x00000700, U16(0));
  elements += CommandElement(0x00000800, U16(0x0000));
  if (field == 0x0130)
    elements += CommandElement(0x00001001, "1.2.840.10008.1.20.1.1") + CommandElement(0x00001008, U16(1));
  return Command(elements);
}

}  // namespace

// The data sets of C-FIND, C-GET and C-MOVE requests and of commitment requests (N-ACTION) are
// read as objects are: nested 10,000 deep (which the toolkit reads by recursion, to the end of its
// thread's stack) they are refused with the request's failure status and one line, and the
// service goes on answering the same requests whole.
TEST(DoorRoads, RequestsNestedTooDeepAreRefusedAndTheServiceGoesOn) {
  Service service;
  DataSetEncoder commitment{false, false};
  commitment.Element(0x00081195, "UI", "1.2.30").Open(0x00081199).Delimiter(0xFFFEE000, 0xFFFFFFFF);
  commitment.Element(0x00081150, "UI", std::string(kCT) + '\0').Element(0x00081155, "UI", "1.2.3.40");
  commitment.Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
  DataSetEncoder identifier{false, false};
  identifier.Element(0x00080052, "CS", "STUDY ").Element(0x0020000D, "UI", "1.2.3.40");
  struct Road {
    const char* what;
    const char* sopClass;
    uint16_t field;
    std::string whole;
    uint16_t refusal;
  };
  const Road roads[] = {{"C-FIND", kFindStudy, 0x0020, identifier.out, 0xC000},
                        {"C-GET", kGetStudy, 0x0010, identifier.out, 0xC000},
                        {"C-MOVE", kMoveStudy, 0x0021, identifier.out, 0xC000},
                        {"N-ACTION", kCommitment, 0x0130, commitment.out, kProcessingFailure}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    DataSetEncoder nested{false, false};
    nested.out = road.whole;
    nested.Nested(10000);
    Wire wire = service.Open(road.sopClass, kImplicit);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(wire.Send(PData(1, RequestCommand(road.field, road.sopClass, 1), true) +
                          PData(1, nested.out, false)));
    EXPECT_EQ(Answered(wire), road.refusal);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("from ROADS at 127.0.0.1 refused: it nests deeper than the reader's stack allows"),
              std::string::npos)
        << said;
    ASSERT_TRUE(wire.Send(PData(1, RequestCommand(road.field, road.sopClass, 2), true) +
                          PData(1, road.whole, false)));
    EXPECT_EQ(Answered(wire), 0x0000);
  }
  EXPECT_TRUE(service.Echoes());
}

namespace {

// A node that serves one association by hand, for a C-GET or a C-FIND: it accepts the retrieve,
// the query and CT storage, the latter in a syntax of its choosing whether proposed or not. To a
// C-GET it sends its data set as the object of one C-STORE sub-operation and notes the status
// that was answered with; to a C-FIND, as one answer. Both end with success.
class AnsweringNode {
 public:
  AnsweringNode(std::string storeSyntax, std::string dataset)
      : storeSyntax_(std::move(storeSyntax)),
        dataset_(std::move(dataset)),
        fd_(orvanta::test::ListenOnLoopback(&port)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~AnsweringNode() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // The status the object was answered with, once the association ended; nullopt if it never was.
  std::optional<uint16_t> Answered() {
    thread_.join();
    return answered_;
  }

  int port = 0;

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return;
    Wire wire(accept(fd_, nullptr, nullptr));
    const auto request = wire.Pdu();
    if (!request || request->first != 0x01 || request->second.size() < 68) return;
    const std::string& rq = request->second;
    std::string body = rq.substr(0, 68) + Item(0x10, "1.2.840.10008.3.1.1.1");
    unsigned char storeContext = 0, findContext = 0;
    for (size_t at = 68; at + 4 <= rq.size();) {
      const unsigned char type = uint8_t(rq[at]);
      const size_t length = size_t(uint8_t(rq[at + 2])) << 8 | uint8_t(rq[at + 3]);
      const std::string item = rq.substr(at + 4, length);
      at += 4 + length;
      if (type != 0x20) continue;
      const unsigned char id = uint8_t(item[0]);
      const size_t abstractLength = size_t(uint8_t(item[6])) << 8 | uint8_t(item[7]);
      std::string abstractSyntax = item.substr(8, abstractLength);
      while (!abstractSyntax.empty() && abstractSyntax.back() == '\0') abstractSyntax.pop_back();
      const bool get = abstractSyntax == kGetStudy;
      const bool find = abstractSyntax == kFindStudy;
      const bool store = abstractSyntax == kCT && storeContext == 0;
      if (store) storeContext = id;
      if (find) findContext = id;
      body += Item(0x21, std::string{char(id), 0, char(get || find || store ? 0 : 3), 0} +
                             Item(0x40, store ? storeSyntax_ : std::string(kImplicit)));
    }
    body += Item(0x50, Item(0x51, BigEndian(16384, 4)) + Item(0x52, "1.2.3.4"));
    wire.Send(std::string("\x02\0", 2) + BigEndian(uint32_t(body.size()), 4) + body);
    const auto command = wire.Message(true);
    if (!command || !wire.Message(false)) return;
    if (ParseCommand(*command)[0x00000100] == U16(0x0020)) {
      auto answer = [&](uint16_t status, bool data) {
        return PData(findContext,
                     Command(CommandElement(0x00000002, kFindStudy) +
                             CommandElement(0x00000100, U16(0x8020)) + CommandElement(0x00000120, U16(1)) +
                             CommandElement(0x00000800, U16(data ? 0x0000 : 0x0101)) +
                             CommandElement(0x00000900, U16(status))),
                     true);
      };
      wire.Send(answer(0xFF00, true) + PData(findContext, dataset_, false) + answer(0x0000, false));
    } else {
      if (storeContext == 0 || !Retrieve(wire, storeContext)) return;
    }
    const auto release = wire.Pdu();
    if (release && release->first == 0x05) wire.Send(std::string("\x06\0\0\0\0\x04\0\0\0\0", 10));
  }

  // The C-STORE sub-operation and the final C-GET response; false when the object was not answered.
  bool Retrieve(Wire& wire, unsigned char storeContext) {
    const unsigned char getContext = 1;
    wire.Send(
        PData(storeContext,
              Command(CommandElement(0x00000002, kCT) + CommandElement(0x00000100, U16(0x0001)) +
                      CommandElement(0x00000110, U16(1)) + CommandElement(0x00000700, U16(0)) +
                      CommandElement(0x00000800, U16(0x0000)) + CommandElement(0x00001000, "1.2.3.4.5")),
              true) +
        PData(storeContext, dataset_, false));
    const auto response = wire.Message(true);
    if (!response) return false;
    answered_ = Status(ParseCommand(*response));
    wire.Send(PData(getContext,
                    Command(CommandElement(0x00000002, kGetStudy) + CommandElement(0x00000100, U16(0x8010)) +
                            CommandElement(0x00000120, U16(1)) + CommandElement(0x00000800, U16(0x0101)) +
                            CommandElement(0x00000900, U16(0x0000))),
                    true));
    return true;
  }

  const std::string storeSyntax_;
  const std::string dataset_;
  const int fd_;
  std::optional<uint16_t> answered_;  // written by the node's thread until Answered joins it
  std::thread thread_;
};

struct Taker : ISODcmGetSCUCallback {
  int taken = 0;
  void OnProgress(void*, const SODcmGetProgress*) override {}
  bool OnFileReceived(SODcmFile*) override {
    ++taken;
    return true;
  }
};

}  // namespace

// The objects a retrieve of ours receives are read as the service reads them: an object nested
// 10,000 deep, one in the deflated syntax the retrieve never proposed (a small one, and 400 MB of
// zeros in 400 KB), and compressed pixel data under an uncompressed syntax are each answered
// 0xC000 and never reach the listener; a deflated one is never inflated. A whole object in a
// syntax proposed is taken.
TEST(DoorRoads, RetrieveTakesOnlyObjectsItCanRead) {
  DataSetEncoder plain = Named(false);
  DataSetEncoder nested = Named(false);
  nested.Nested(10000);
  DataSetEncoder encapsulated = Named(false);
  encapsulated.Header(0x7FE00010, "OB", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0).Delimiter(0xFFFEE000, 4);
  encapsulated.out += "abcd";
  encapsulated.Delimiter(0xFFFEE0DD);
  DataSetEncoder bomb = Named(true);
  bomb.Header(0x7FE00010, "OW", 400u << 20);
  struct Case {
    const char* what;
    const char* syntax;
    std::string dataset;
    uint16_t status;
  };
  const Case cases[] = {
      {"whole, in a syntax proposed", kImplicit, plain.out, 0x0000},
      {"nested 10,000 deep", kImplicit, nested.out, 0xC000},
      {"deflated, never proposed", kDeflated, DeflateEven(Named(true).out), 0xC000},
      {"400 MB of zeros deflated, never proposed", kDeflated, DeflateZeros(bomb.out, 400u << 20), 0xC000},
      {"compressed pixel data under an uncompressed syntax", kImplicit, encapsulated.out, 0xC000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnsweringNode node(c.syntax, c.dataset);
    Taker taker;
    SOGetSCU get;
    ASSERT_TRUE(get.Init("127.0.0.1", node.port, "NODE", "ROADS", nullptr));
    get.SetCallback(&taker);
    // Keys at the patient level, so the retrieve asks no query first: the node takes one association.
    SODcmDataset keys;
    keys.SetString(0x00080052, "PATIENT");
    keys.SetString(0x00100020, "P1");
    std::vector<SODcmReferencedSOP> received;
    MemoryGrowth growth;
    testing::internal::CaptureStderr();
    get.RequestGet(SODcmQRModel_StudyRoot, &keys, received);
    const std::string said = testing::internal::GetCapturedStderr();
    const double grownMB = growth.Megabytes();
    EXPECT_EQ(node.Answered(), std::optional<uint16_t>(c.status));
    EXPECT_EQ(taker.taken, c.status == 0 ? 1 : 0);
    EXPECT_EQ(received.size(), c.status == 0 ? 1u : 0u);
    EXPECT_EQ(said.find("refused with status C000") != std::string::npos, c.status != 0) << said;
    EXPECT_LT(grownMB, 64.0);
  }
}

// A query's answers are read as objects are: an answer nested 10,000 deep fails the query with one
// line that says why, and the process lives on; a whole answer lists its instance.
TEST(DoorRoads, QueryAnswerNestedTooDeepFailsTheQuery) {
  DataSetEncoder whole{false, false};
  whole.Element(0x00080016, "UI", std::string(kCT) + '\0').Element(0x00080018, "UI", "1.2.3.40");
  DataSetEncoder nested = whole;
  nested.Nested(10000);
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "nested" : "whole");
    AnsweringNode node(kImplicit, deep ? nested.out : whole.out);
    SOFindSCU find;
    ASSERT_TRUE(find.Init("127.0.0.1", node.port, "NODE", "ROADS"));
    std::vector<SODcmReferencedSOP> found;
    testing::internal::CaptureStderr();
    EXPECT_EQ(find.FindInstances({"1.2.3.40"}, found), !deep);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found.size(), deep ? 0u : 1u);
    EXPECT_EQ(said.find("an answer cannot be read: it nests deeper than the reader's stack allows") !=
                  std::string::npos,
              deep)
        << said;
  }
}
