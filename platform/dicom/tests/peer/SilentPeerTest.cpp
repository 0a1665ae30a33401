// A node that accepts the association and then never answers: every call gives up with
// false after its time-out, and Cancel ends a call at once. Also the storage commitment
// answer on the request's own association, from our receiving service and from a node that
// answers one transaction twice.

#include "EveryCall.h"
#include "PeerFiles.h"
#include "PeerProcess.h"
#include "SOCommitSCU.h"
#include "SODcmSCP.h"
#include "SOGetSCU.h"
#include "SODcmDataset.h"
#include "SOStoreSCU.h"
#include "ScopedLimits.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scu.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::test::FreeLoopbackPort;

namespace {

// Accepts every association for the services we use, then sits on the first request
// until the test ends.
class SilentSCP : public DcmSCP {
 public:
  // Non-blocking mode with a one-second connection time-out makes listen() wake every second and
  // ask stopAfterConnectionTimeout, so setting stop ends the node. Each of the five SOP classes is
  // offered in explicit and implicit little endian.
  SilentSCP(const std::atomic<bool>& stop, std::atomic<int>& commands) : stop_(stop), commands_(commands) {
    DcmSCPConfig& config = getConfig();
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    config.setConnectionTimeout(1);
    // A role the caller proposes for a context is answered with the default role instead of being
    // refused.
    config.setAlwaysAcceptDefaultRole(OFTrue);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    for (const char* uid : {UID_VerificationSOPClass, UID_CTImageStorage, UID_GETStudyRootQueryRetrieveInformationModel,
                            UID_StorageCommitmentPushModelSOPClass, UID_BasicGrayscalePrintManagementMetaSOPClass})
      config.addPresentationContext(uid, ts);
  }

 protected:
  // The first command of every association ends up here and is never answered. It is counted
  // before the wait so a test can see that a call is now waiting on the node. It blocks that
  // association's thread until stop is set, then returns DIMSE_NODATAAVAILABLE.
  OFCondition handleIncomingCommand(T_DIMSE_Message*, const DcmPresentationContextInfo&) override {
    ++commands_;
    while (!stop_) std::this_thread::sleep_for(20ms);
    return DIMSE_NODATAAVAILABLE;
  }
  // Called after each idle one-second time-out; true ends listen().
  OFBool stopAfterConnectionTimeout() override { return stop_.load(); }

 private:
  // Both are references to the SilentNode's atomics. The SilentSCP lives inside the node's thread,
  // which is joined before those atomics go away.
  const std::atomic<bool>& stop_;
  std::atomic<int>& commands_;
};

// One silent node per call, each on its own thread and port.
struct SilentNode {
  std::atomic<bool> stop{false};
  std::atomic<int> commands{0};  // the commands a call sent and now waits on
  // Taken before the thread starts, so the port is known to the test at once.
  int port = FreeLoopbackPort();
  std::thread thread;
  // The constructor returns only once the port listens, so a call made right after it is not
  // refused.
  SilentNode() {
    thread = std::thread([this] {
      SilentSCP scp(stop, commands);
      scp.getConfig().setPort(static_cast<Uint16>(port));
      scp.listen();
    });
    EXPECT_TRUE(orvanta::test::WaitUntil([this] { return peer::Listening(port); }));
  }
  // Setting stop frees a waiting handler within 20 ms and ends listen() within about a second, so
  // the join does not hang.
  ~SilentNode() {
    stop = true;
    thread.join();
  }
};

// Each service's call against its own silent node must return false.
TEST(SilentPeer, EveryCallGivesUpWithFalse) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  sodcm::NetLimits limits;
  // A DIMSE time-out of 3 s makes each call give up after about three seconds of silence.
  limits.dimse = 3;
  peer::ScopedLimits scoped(limits);
  // Five nodes, because each silent handler holds its association's thread until the test ends.
  SilentNode echoNode, storeNode, getNode, commitNode, printNode;

  // All at once, so the test waits for one time-out, not five.
  std::vector<std::future<bool>> calls =
      peer::CallEveryService({echoNode.port, storeNode.port, getNode.port, commitNode.port, printNode.port}, ct, 5);
  // And our receiving service ends an association whose sender fell silent.
  auto receive = std::async(std::launch::async, [&] {
    // Counts how many times OnStoreEnd is called; stores are all accepted.
    struct Ends : ISODcmSCPCallback {
      std::atomic<int> count{0};
      bool OnStore(SODcmAssociationParams&, SODcmFile*) override { return true; }
      void OnStoreEnd(SODcmAssociationParams&) override { ++count; }
    } ends;
    SODcmSCP scp;
    const int port = FreeLoopbackPort();
    scp.InitSCP("ORVANTA", port);
    scp.SetCallback(&ends);
    std::thread service([&] { scp.StartSCP(); });
    EXPECT_TRUE(orvanta::test::WaitUntil([&] { return scp.IsRunning(); }));
    DcmSCU sender;
    sender.setPeerHostName("127.0.0.1");
    sender.setPeerPort(static_cast<Uint16>(port));
    sender.setPeerAETitle("ORVANTA");
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    sender.addPresentationContext(UID_CTImageStorage, ts);
    // Starting at 0xFFFF means that only a real success answer makes status 0.
    Uint16 status = 0xFFFF;
    // The && chain stops at the first failing step. After the store the sender neither releases
    // nor closes its association. The test then waits for the service's OnStoreEnd and requires
    // exactly one.
    bool stored = sender.initNetwork().good() && sender.negotiateAssociation().good() &&
                  sender.sendSTORERequest(0, ct.c_str(), nullptr, status).good() && status == 0;
    EXPECT_TRUE(orvanta::test::WaitUntil([&] { return ends.count > 0; }));
    scp.Stop();
    service.join();
    return stored && ends.count == 1;
  });
  // get() blocks until each call has returned; with the 3 s limit, all five finish after about one
  // time-out.
  for (std::future<bool>& call : calls) EXPECT_FALSE(call.get());
  EXPECT_TRUE(receive.get());
}

// No limits are set here, so the calls wait for the node as long as the default DIMSE time-out
// allows.
TEST(SilentPeer, CancelEndsAGetOrSendThatWaitsOnTheNode) {
  fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files not installed";
  SilentNode getNode, storeNode;
  SOGetSCU get;
  SOStoreSCU store;
  get.Init("127.0.0.1", getNode.port, "SILENT", "ORVANTA", nullptr);
  store.InitSCU("127.0.0.1", storeNode.port, "SILENT", "ORVANTA", nullptr);
  // Both calls run on their own threads so that this thread can cancel them while they wait.
  auto getting = std::async(std::launch::async, [&] {
    SODcmDataset keys;
    keys.SetString(0x00080052, "STUDY");
    keys.SetString(0x0020000D, "1.2.3");
    std::vector<SODcmReferencedSOP> received;
    return get.RequestGet(SODcmQRModel_StudyRoot, &keys, received);
  });
  auto sending = std::async(std::launch::async, [&] {
    std::vector<std::string> sent;
    return store.SendFiles({ct.string()}, sent, true);
  });
  // Cancelled once each call waits on its node (a cancel before a call starts is ignored).
  EXPECT_TRUE(orvanta::test::WaitUntil([&] { return getNode.commands > 0 && storeNode.commands > 0; }));
  // Called only after both nodes have counted a command, because a cancel that comes before a call
  // starts is ignored.
  get.Cancel();
  store.Cancel();
  // Well before the 30 s the calls would otherwise wait for the node.
  ASSERT_EQ(getting.wait_for(15s), std::future_status::ready);
  ASSERT_EQ(sending.wait_for(15s), std::future_status::ready);
  EXPECT_FALSE(getting.get());
  EXPECT_FALSE(sending.get());
}

// Our receiving service answers commitment on the same association: the SCU takes that too.
struct CommitKeeper : ISODcmSCPCallback {
  // Instance UIDs the callback reports as committed; any other UID is reported as failed.
  std::set<std::string> held;
  bool OnCommit(SODcmAssociationParams&, const std::vector<SODcmReferencedSOP>& refs,
                SODcmCommitResult& result) override {
    // Each reference goes into success or failed in request order. The ordered checks on result
    // further down depend on that order.
    for (const SODcmReferencedSOP& r : refs) (held.count(r.sopInstanceUID) ? result.success : result.failed).push_back(r);
    return true;
  }
};

TEST(SameAssociationCommit, AnswerOnTheRequestsAssociationIsTaken) {
  CommitKeeper keeper;
  keeper.held = {"1.2.3.1", "1.2.3.2"};
  SODcmSCP scp;
  int port = FreeLoopbackPort();
  ASSERT_TRUE(scp.InitSCP("KEEPER", port));
  scp.SetCallback(&keeper);
  std::thread service([&] { scp.StartSCP(); });
  EXPECT_TRUE(orvanta::test::WaitUntil([&] { return scp.IsRunning(); }));

  SOCommitSCU commit;
  ASSERT_TRUE(commit.Init("127.0.0.1", port, "KEEPER", "ORVANTA", ""));
  SODcmCommitResult result;
  bool ok = commit.RequestCommit(nullptr, {{UID_CTImageStorage, "1.2.3.1"}, {UID_CTImageStorage, "1.2.3.9"},
                                           {UID_CTImageStorage, "1.2.3.2"}},
                                 result, "1.2.3.777", true, 10);
  // Stopped after the call returns, because the answer came on the request's own association.
  scp.Stop();
  service.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(result.transactionUID, "1.2.3.777");
  ASSERT_EQ(result.success.size(), 2u);
  EXPECT_EQ(result.success[0].sopInstanceUID, "1.2.3.1");
  EXPECT_EQ(result.success[1].sopInstanceUID, "1.2.3.2");
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].sopInstanceUID, "1.2.3.9");
  EXPECT_EQ(result.failed[0].sopClassUID, UID_CTImageStorage);
}

// Answers a commitment request twice before its response to the request: first that every
// instance was committed, then, for the same transaction, that every one failed.
class TwiceAnsweringSCP : public DcmSCP {
 public:
  TwiceAnsweringSCP(const std::atomic<bool>& stop, std::atomic<int>& reportsTaken)
      : stop_(stop), reportsTaken_(reportsTaken) {
    DcmSCPConfig& config = getConfig();
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    config.setConnectionTimeout(1);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    config.addPresentationContext(UID_StorageCommitmentPushModelSOPClass, ts);
  }

 protected:
  OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
    // Any command other than N-ACTION goes to DCMTK's own handling.
    if (msg->CommandField != DIMSE_N_ACTION_RQ) return DcmSCP::handleIncomingCommand(msg, info);
    T_DIMSE_N_ActionRQ& req = msg->msg.NActionRQ;
    T_ASC_PresentationContextID presID = info.presentationContextID;
    DcmDataset* received = nullptr;
    Uint16 actionType = 0;
    // On success the received data set is owned by the unique_ptr on the following lines.
    OFCondition cond = receiveACTIONRequest(req, presID, received, actionType);
    if (cond.bad()) return cond;
    std::unique_ptr<DcmDataset> request(received);
    OFString transaction;
    // Both reports carry the transaction UID of the request.
    request->findAndGetOFString(DCM_TransactionUID, transaction);
    // The first pass lists every instance in the Referenced SOP Sequence. The second lists the
    // same instances in the Failed SOP Sequence, each with a failure reason.
    for (bool committed : {true, false}) {
      DcmDataset report;
      report.putAndInsertString(DCM_TransactionUID, transaction.c_str());
      const DcmTagKey list = committed ? DCM_ReferencedSOPSequence : DCM_FailedSOPSequence;
      DcmItem* asked = nullptr;
      // Walks the request's items until the lookup fails past the last one.
      for (long i = 0; request->findAndGetSequenceItem(DCM_ReferencedSOPSequence, asked, i).good(); ++i) {
        OFString cls, inst;
        asked->findAndGetOFString(DCM_ReferencedSOPClassUID, cls);
        asked->findAndGetOFString(DCM_ReferencedSOPInstanceUID, inst);
        DcmItem* item = nullptr;
        // Item number -2 makes DCMTK append a new item to the list, so the report keeps the
        // request's order.
        report.findOrCreateSequenceItem(list, item, -2);
        item->putAndInsertString(DCM_ReferencedSOPClassUID, cls.c_str());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, inst.c_str());
        if (!committed) item->putAndInsertUint16(DCM_FailureReason, 0x0110);
      }
      Uint16 status = 0xFFFF;
      // The first report goes out with message ID and event type 1, the second with 2 for both.
      cond = sendEVENTREPORTRequest(presID, UID_StorageCommitmentPushModelSOPInstance, committed ? 1 : 2,
                                    committed ? 1 : 2, &report, status);
      if (cond.bad()) return cond;
      // Counts only the reports that the SCU answered with success.
      if (status == STATUS_Success) ++reportsTaken_;
    }
    // The action response goes out only after both reports, so the SCU has seen both before its
    // request is answered.
    return sendACTIONResponse(presID, req.MessageID, req.RequestedSOPClassUID, req.RequestedSOPInstanceUID,
                              STATUS_Success);
  }
  OFBool stopAfterConnectionTimeout() override { return stop_.load(); }

 private:
  const std::atomic<bool>& stop_;
  std::atomic<int>& reportsTaken_;
};

// The second report, of failure for the same transaction, must be answered yet leave the first
// result in place.
TEST(SameAssociationCommit, ASecondAnswerToAnAnsweredTransactionIsTakenAndDropped) {
  std::atomic<bool> stop{false};
  std::atomic<int> reportsTaken{0};
  const int port = FreeLoopbackPort();
  std::thread node([&] {
    TwiceAnsweringSCP scp(stop, reportsTaken);
    scp.getConfig().setPort(static_cast<Uint16>(port));
    scp.listen();
  });
  EXPECT_TRUE(orvanta::test::WaitUntil([&] { return peer::Listening(port); }));

  SOCommitSCU commit;
  ASSERT_TRUE(commit.Init("127.0.0.1", port, "TWICE", "ORVANTA", ""));
  SODcmCommitResult result;
  const bool ok = commit.RequestCommit(nullptr, {{UID_CTImageStorage, "1.2.3.1"}, {UID_CTImageStorage, "1.2.3.2"}},
                                       result, "1.2.3.888", true, 10);
  // The node is stopped only after the call returns, since both reports arrive on the call's
  // association.
  stop = true;
  node.join();
  ASSERT_TRUE(ok);
  // Both reports were answered with success, so the node counts both delivered.
  EXPECT_EQ(reportsTaken.load(), 2);
  // The first answer stands: the later failure does not undo the commitment.
  EXPECT_EQ(result.transactionUID, "1.2.3.888");
  // Both instances stay committed, in request order, even though a failure report for them
  // followed.
  ASSERT_EQ(result.success.size(), 2u);
  EXPECT_EQ(result.success[0].sopInstanceUID, "1.2.3.1");
  EXPECT_EQ(result.success[1].sopInstanceUID, "1.2.3.2");
  EXPECT_TRUE(result.failed.empty());
}

}  // namespace
