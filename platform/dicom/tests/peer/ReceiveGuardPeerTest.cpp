// Deflated objects that only the receiving service's own guards tell apart from good ones, sent
// byte by byte over the network as a sender would.

#include "../DataSetEncoder.h"
#include "RawPeer.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmSCP.h"
#include "ScopedLimits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";

// What the listener was handed of each object: its SOP instance UID, and whether it came in a
// temporary file of the service or in memory.
struct Received {
  std::string uid;
  bool fromFile = false;
};

struct Recorder : ISODcmSCPCallback {
  bool OnStore(SODcmAssociationParams&, SODcmFile* file) override {
    Received one;
    file->GetDataset()->GetString(0x00080018, one.uid);
    one.fromFile = file->GetFilePath() && *file->GetFilePath();
    std::lock_guard<std::mutex> hold(lock);
    received.push_back(one);
    return true;
  }
  std::vector<Received> Taken() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
  std::mutex lock;  // guards received, filled on the associations' threads
  std::vector<Received> received;
};

struct Service {
  Recorder recorder;
  SODcmSCP scp;
  int port = orvanta::test::FreeLoopbackPort();
  std::thread thread;
  Service() {
    EXPECT_TRUE(scp.InitSCP("ORVANTA", port));
    scp.SetCallback(&recorder);
    thread = std::thread([this] { scp.StartSCP(); });
    EXPECT_TRUE(orvanta::test::WaitUntil([this] { return scp.IsRunning(); }));
  }
  ~Service() {
    scp.Stop();
    thread.join();
  }
};

// An object naming itself as instance uid, then values.
std::string Named(const std::string& uid, const std::string& values) {
  DataSetEncoder e{true, false};
  e.Element(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2") + '\0').Element(0x00080018, "UI", uid);
  e.Element(0x00100010, "PN", "GUARD^TEST").Element(0x0020000D, "UI", "1.2.3.4");
  e.Element(0x0020000E, "UI", "1.2.3.4.6").Element(0x00110010, "LO", "GUARDTEST ");
  return e.out + values;
}

}  // namespace

// Every element of the data set whole, but its deflated stream cut before its end: the object
// is answered "cannot understand" and never reaches the listener, as one whose stream ends is
// kept; small enough to be received in memory, or through a temporary file for a value past
// 16 MB.
TEST(ReceiveGuardPeer, DeflatedStreamCutAtAnElementBoundaryIsRefused) {
  Service service;
  struct Case {
    const char* what;
    const char* uid;
    size_t large;  // bytes of a value of zeros after the others
    bool finish;
    uint16_t status;
  };
  const Case cases[] = {{"cut at an element boundary", "1.2.3.4.6.1", 0, false, 0xC000},
                        {"whole", "1.2.3.4.6.2", 0, true, 0x0000},
                        {"large, cut at an element boundary", "1.2.3.4.6.3", 17 << 20, false, 0xC000},
                        {"large, whole", "1.2.3.4.6.4", 17 << 20, true, 0x0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A stream of odd length ends the association in the toolkit already; a longer value evens
    // it.
    std::string sent;
    for (size_t pad = 2; sent.empty() || sent.size() % 2; pad += 2) {
      DataSetEncoder values{true, false};
      values.Element(0x00111001, "OB", std::string(pad, 'v'));
      if (c.large) values.Element(0x00111002, "OB", std::string(c.large, '\0'));
      sent = Deflate(Named(c.uid, values.out), c.finish);
    }
    peer::RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(peer::OpenStorage(peer, kDeflated, "CUTTER"));
    ASSERT_TRUE(peer::SendStore(peer, 1, sent));
    EXPECT_TRUE(peer::AnsweredWith(peer, c.status, 60s));
  }
  const std::vector<Received> taken = service.recorder.Taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].uid, "1.2.3.4.6.2");
  EXPECT_EQ(taken[1].uid, "1.2.3.4.6.4");
  EXPECT_TRUE(taken[1].fromFile);
}

// Twenty-four values of 1 MB, each well under the size past which a value goes to disk, inflate
// past the size an object may take in memory: the object is received through a temporary file,
// never whole in memory, and with an object limit below its inflated size it ends the
// association and nothing of it is kept.
TEST(ReceiveGuardPeer, DeflatedObjectOfManySmallValuesIsHeldByItsInflatedSize) {
  DataSetEncoder values{true, false};
  for (uint32_t element = 0x1001; element <= 0x1018; ++element)
    values.Element(0x00110000 | element, "OB", std::string(1 << 20, '\0'));
  struct Case {
    const char* what;
    uint64_t objectBytes;
    bool kept;
  };
  const Case cases[] = {{"inflated past memory", sodcm::NetLimits{}.objectBytes, true},
                        {"inflated past the object limit", 8 << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sodcm::NetLimits limits;
    limits.objectBytes = c.objectBytes;
    peer::ScopedLimits scoped(limits);
    Service service;
    std::string sent = Deflate(Named("1.2.3.4.6.5", values.out), true);
    if (sent.size() % 2) sent += '\0';
    EXPECT_LT(sent.size(), 1u << 20);
    peer::RawPeer peer(service.port);
    ASSERT_NO_FATAL_FAILURE(peer::OpenStorage(peer, kDeflated, "INFLATER"));
    ASSERT_TRUE(peer::SendStore(peer, 1, sent));
    if (c.kept) {
      EXPECT_TRUE(peer::AnsweredWith(peer, 0x0000, 60s));
      const std::vector<Received> taken = service.recorder.Taken();
      ASSERT_EQ(taken.size(), 1u);
      EXPECT_EQ(taken[0].uid, "1.2.3.4.6.5");
      EXPECT_TRUE(taken[0].fromFile) << "held whole in memory";
    } else {
      // A-ABORT or the end of the connection, never a response.
      const std::string answer = peer::Answer(peer, 1, 60s);
      if (!answer.empty()) {
        EXPECT_EQ(answer[0], 0x07);
      }
      EXPECT_TRUE(peer.ClosedBy(60s).has_value());
      EXPECT_TRUE(service.recorder.Taken().empty());
    }
  }
}
