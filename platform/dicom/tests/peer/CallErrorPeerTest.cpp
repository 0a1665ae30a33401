// Why a network call failed: every call keeps a code and a text naming the node and the reason
// (a rejection with its reason, an abort, a silent node, a closed port, a refusing printer),
// and writes that text to the log once. Nodes are scripted sockets written here and DCMTK's
// own servers.

#include "DicomFixtures.h"
#include "PeerFiles.h"
#include "PeerProcess.h"
#include "PrintScp.h"
#include "SOCommitSCU.h"
#include "SODcmDataset.h"
#include "SODcmPrint.h"
#include "SOEchoSCU.h"
#include "SOFindSCU.h"
#include "SOGetSCU.h"
#include "SOStoreSCU.h"
#include "ScopedLimits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

// A node on loopback that reads each association request whole and answers it with the same
// bytes (none: it stays silent until the caller hangs up).
class ScriptedNode {
 public:
  // The listener and the port are set before the thread starts, so Serve never sees the -1 that
  // listener_ starts with, and a caller can read port as soon as construction returns.
  explicit ScriptedNode(std::string answer) : answer_(std::move(answer)) {
    listener_ = orvanta::test::ListenOnLoopback(&port, 8);
    EXPECT_GE(listener_, 0);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket makes the accept that Serve is blocked in fail, so Serve
  // returns and the join can finish; the descriptor is closed only after that, while no thread
  // still uses it.
  ~ScriptedNode() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  int port = 0;

 private:
  // Serves one connection at a time until accept fails: it reads one whole PDU, sends the scripted
  // bytes, then holds the connection open.
  void Serve() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      // Six bytes first, the PDU header alone; once they are in, bytes 2 to 5 give the body length
      // big-endian, so a header ending 00 00 00 44 makes want 6 + 68 = 74.
      size_t want = 6;
      while (request.size() < want) {
        pollfd p{fd, POLLIN, 0};
        // Five seconds with nothing to read, or a closed connection, ends the read early; the
        // answer is sent either way.
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
        if (request.size() >= 6)
          want = 6 + ((uint32_t(uint8_t(request[2])) << 24) | (uint32_t(uint8_t(request[3])) << 16) |
                      (uint32_t(uint8_t(request[4])) << 8) | uint8_t(request[5]));
      }
      // MSG_NOSIGNAL turns a caller that already hung up into a failed send rather than a SIGPIPE
      // that would end the test process.
      if (!answer_.empty()) send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // Holds the connection until the caller ends it.
      pollfd p{fd, POLLIN, 0};
      // Drains and ignores anything more until the caller closes, an error comes, or ten seconds
      // pass with nothing to read.
      while (poll(&p, 1, 10000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
      }
      close(fd);
    }
  }

  std::string answer_;
  int listener_ = -1;
  std::thread thread_;
};

// A 10-byte PDU: type, a reserved byte, length 4 big-endian, then a reserved byte and three
// fields. For an A-ASSOCIATE-RJ (0x03) these are result, source and reason; for an A-ABORT (0x07)
// they are reserved, source and reason.
std::string Pdu(unsigned char type, unsigned char a, unsigned char b, unsigned char c) {
  return std::string{char(type), 0, 0, 0, 0, 4, 0, char(a), char(b), char(c)};
}

// Each call of the system against a node at port whose AE title is NODE; the call's last error.
using Call = std::function<SOError(int port)>;
// name is used only to label failure messages.
struct NamedCall {
  const char* name;
  Call call;
};

// Each lambda builds a new client, so no error carries over from an earlier call. Each expects its
// call to fail and returns the error the client kept; file is captured by value for the store
// call.
std::vector<NamedCall> EveryCall(const fs::path& file) {
  return {
      {"echo",
       [](int port) {
         SOEchoSCU scu;
         scu.InitSCP("127.0.0.1", port, "NODE", "ORVANTA");
         EXPECT_FALSE(scu.Echo());
         return scu.GetError();
       }},
      {"store",
       [file](int port) {
         SOStoreSCU scu;
         scu.InitSCU("127.0.0.1", port, "NODE", "ORVANTA", nullptr);
         std::vector<std::string> sent;
         EXPECT_FALSE(scu.SendFiles({file.string()}, sent, true));
         return scu.GetError();
       }},
      {"find",
       [](int port) {
         SOFindSCU scu;
         scu.Init("127.0.0.1", port, "NODE", "ORVANTA");
         std::vector<SODcmReferencedSOP> found;
         EXPECT_FALSE(scu.FindInstances({"1.2.3"}, found));
         return scu.GetError();
       }},
      {"get",
       [](int port) {
         SOGetSCU scu;
         scu.Init("127.0.0.1", port, "NODE", "ORVANTA", nullptr);
         SODcmDataset keys;
         // Sets the query/retrieve level to STUDY and the study instance UID to match.
         keys.SetString(0x00080052, "STUDY");
         keys.SetString(0x0020000D, "1.2.3");
         std::vector<SODcmReferencedSOP> received;
         EXPECT_FALSE(scu.RequestGet(SODcmQRModel_StudyRoot, &keys, received));
         return scu.GetError();
       }},
      {"commit",
       [](int port) {
         SOCommitSCU scu;
         scu.Init("127.0.0.1", port, "NODE", "ORVANTA", "");
         SODcmCommitResult result;
         EXPECT_FALSE(scu.RequestCommit(nullptr, {{"1.2.840.10008.5.1.4.1.1.2", "1.2.3.4"}}, result, nullptr,
                                        false, 1));
         return scu.GetError();
       }},
      {"print",
       [](int port) {
         SODcmPrint scu;
         scu.Init("127.0.0.1", port, "NODE", "ORVANTA");
         // A 64 × 64 image of grey 128, one byte per pixel; the buffer lives in the lambda until
         // Print returns.
         std::vector<unsigned char> pixels(64 * 64, 128);
         SODcmFilmSession session;
         session.filmBoxes.push_back(SODcmFilmBox{});
         session.filmBoxes.back().imageBoxes.push_back({64, 64, 1, pixels.data()});
         SODcmPrintStatus status = PRINTSTATUS_PENDING;
         EXPECT_FALSE(scu.Print(session, status));
         return scu.GetError();
       }},
  };
}

// Five node behaviours times six calls: each call's code, text and log line are checked.
TEST(CallErrors, EveryCallNamesTheNodesRefusalSilenceOrAbsenceOnce) {
  // A short set-up limit, so the silent node costs a second a call.
  sodcm::NetLimits limits;
  limits.acse = 1;
  peer::ScopedLimits scoped(limits);
  orvanta::fixtures::CtSeriesOptions one;
  one.slices = 1;
  // One-slice CT series; at(0) throws if no file was written.
  const fs::path file = orvanta::fixtures::WriteCtSeries(MakeTempDir("callerr"), one).files.at(0);

  struct Case {
    const char* node;
    std::string answer;  // empty: silent; "closed": nobody listens
    const char* code;
    const char* says;
  };
  const Case cases[] = {
      {"rejects the called AE title", Pdu(0x03, 1, 1, 7), SODcmNetError::kRejected,
       "Called AE Title Not Recognized"},
      {"rejects for congestion", Pdu(0x03, 2, 3, 1), SODcmNetError::kRejected, "Temporary Congestion"},
      {"aborts", Pdu(0x07, 0, 2, 2), SODcmNetError::kAborted, "unexpected PDU"},
      {"stays silent", "", SODcmNetError::kTimeout, "did not answer within the network time-out"},
      {"is not there", "closed", SODcmNetError::kCannotConnect, "cannot connect"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ScriptedNode> node;
    // For "closed" nothing listens on the free port; any other case replaces it with the node's
    // own port.
    int port = FreeLoopbackPort();
    // "closed" is only a marker and is never sent as bytes.
    if (c.answer != "closed") {
      node = std::make_unique<ScriptedNode>(c.answer);
      port = node->port;
    }
    // Every message must name the called AE and the address in this exact form.
    const std::string where = "with NODE at 127.0.0.1:" + std::to_string(port) + ": ";
    // One node serves all six calls in turn, because Serve loops on accept.
    for (const NamedCall& call : EveryCall(file)) {
      // Stderr is captured around this call alone, so the log holds only its lines.
      testing::internal::CaptureStderr();
      const SOError error = call.call(port);
      const std::string log = testing::internal::GetCapturedStderr();
      const std::string label = std::string(call.name) + ", node " + c.node;
      EXPECT_EQ(error.code, c.code) << label << ": " << error.message;
      EXPECT_NE(error.message.find(where), std::string::npos) << label << ": " << error.message;
      EXPECT_NE(error.message.find(c.says), std::string::npos) << label << ": " << error.message;
      // The failure is one error line of the log, the kept text itself.
      EXPECT_EQ(log.find("Orvanta error " + error.message + "\n"),
                log.rfind("Orvanta error " + error.message))
          << label << ": " << log;
      // The check above also passes when the line is missing, because both finds then give npos;
      // this check requires the line to be there.
      EXPECT_NE(log.find("Orvanta error " + error.message + "\n"), std::string::npos) << label << ": " << log;
    }
  }
}

// Two storescp processes, one refusing and one serving; one SOStoreSCU object is pointed at each
// in turn.
TEST(CallErrors, ARefusingStoreSCPIsNamedAndTheNextSuccessClearsTheError) {
  const fs::path dir = MakeTempDir("storescp");
  const int refusing = FreeLoopbackPort(), serving = FreeLoopbackPort();
  peer::PeerProcess refuser({"storescp", "--refuse", std::to_string(refusing)}, dir / "refusing.log");
  peer::PeerProcess server({"storescp", "-aet", "NODE", "-od", dir.string(), std::to_string(serving)},
                           dir / "serving.log");
  // Calls start only after each peer listens, and its log is printed if it never does.
  ASSERT_TRUE(refuser.WaitForPort(refusing)) << refuser.Log();
  ASSERT_TRUE(server.WaitForPort(serving)) << server.Log();
  orvanta::fixtures::CtSeriesOptions one;
  one.slices = 1;
  const fs::path file = orvanta::fixtures::WriteCtSeries(dir / "files", one).files.at(0);

  SOStoreSCU store;
  ASSERT_TRUE(store.InitSCU("127.0.0.1", refusing, "NODE", "ORVANTA", nullptr));
  std::vector<std::string> sent;
  EXPECT_FALSE(store.SendFiles({file.string()}, sent, true));
  EXPECT_EQ(store.GetError().code, SODcmNetError::kRejected);
  EXPECT_NE(store.GetError().message.find("C-STORE with NODE at 127.0.0.1:" + std::to_string(refusing)),
            std::string::npos)
      << store.GetError().message;
  EXPECT_NE(store.GetError().message.find("Rejected Permanent"), std::string::npos)
      << store.GetError().message;

  // Re-initialising the same client for the serving peer: the successful send must leave no failed
  // error behind.
  ASSERT_TRUE(store.InitSCU("127.0.0.1", serving, "NODE", "ORVANTA", nullptr));
  EXPECT_TRUE(store.SendFiles({file.string()}, sent, true));
  EXPECT_FALSE(store.GetError().Failed()) << store.GetError().message;

  SOEchoSCU echo;
  // An empty host makes InitSCP return false, and the Echo that follows must report kInvalid, not
  // a network code.
  EXPECT_FALSE(echo.InitSCP("", 104, "NODE", "ORVANTA"));
  EXPECT_FALSE(echo.Echo());
  EXPECT_EQ(echo.GetError().code, SODcmNetError::kInvalid);
}

TEST(CallErrors, APrinterThatRefusesAStepAndAJobUnfitToSendAreNamed) {
  peer::PrintSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process->Log();
  std::vector<unsigned char> pixels(64 * 64, 128);
  SODcmFilmSession a4;
  a4.filmBoxes.push_back(SODcmFilmBox{});
  a4.filmBoxes.back().filmSize = FILMSIZE_A4;  // this printer has no A4
  // The comment's claim that this printer has no A4 is what the kStatus case below relies on.
  a4.filmBoxes.back().imageBoxes.push_back({64, 64, 1, pixels.data()});
  SODcmFilmSession rgbInGrey;
  rgbInGrey.filmBoxes.push_back(SODcmFilmBox{});
  // Three samples per pixel over the same one-byte-per-pixel buffer; this session is expected to
  // fail with kInvalid.
  rgbInGrey.filmBoxes.back().imageBoxes.push_back({64, 64, 3, pixels.data()});

  struct Case {
    const char* name;
    const char* calledAE;
    // Held by reference: a4 and rgbInGrey outlive the loop's initializer list that refers to them.
    const SODcmFilmSession& session;
    const char* code;
    const char* says;
  };
  for (const Case& c :
       {Case{"no A4", "PRINTSCP", a4, SODcmNetError::kStatus, "the node answered N-CREATE with status 0x"},
        Case{"RGB in grey", "PRINTSCP", rgbInGrey, SODcmNetError::kInvalid, "does not fit"}}) {
    SODcmPrint print;
    // A new print client for each case, so no error is left over from the previous case.
    ASSERT_TRUE(print.Init("127.0.0.1", scp.port, c.calledAE, "ORVANTA"));
    SODcmPrintStatus status = PRINTSTATUS_PENDING;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(print.Print(c.session, status)) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(print.GetError().code, c.code) << c.name << ": " << print.GetError().message;
    EXPECT_NE(print.GetError().message.find(c.says), std::string::npos)
        << c.name << ": " << print.GetError().message;
    // Whether the printer refused or the job was rejected locally, the log line must name the
    // called AE.
    EXPECT_NE(log.find("Orvanta error print with " + std::string(c.calledAE)), std::string::npos)
        << c.name << ": " << log;
  }
}

}  // namespace
