// The receiving service into a real store, fed by storescu and echoscu, and the send job to
// storescp, all on loopback.

#include "ArchiveConfig.h"
#include "DicomFixtures.h"
#include "IKelvast.h"
#include "PeerProcess.h"
#include "SOCommitSCU.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SOSCPManager.h"
#include "StoreIO.h"
#include "StudyJobs.h"
#include "TestStore.h"
#include "TestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scu.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::test::FreeLoopbackPort;
using orvanta::test::MakeTempDir;

namespace {

// Watches what the store shows while objects arrive, and the service's ends and states.
struct Probe : ISCPManagerCallback {
  TestStore* holder = nullptr;
  std::atomic<int> received{0};
  std::atomic<int> studiesSeenDuringReceive{0};
  std::atomic<int> ends{0};
  std::mutex mutex;
  std::vector<bool> states;
  bool OnFileReceived(SODcmAssociationParams&, SODcmFile*) override {
    if (holder) studiesSeenDuringReceive = std::max(studiesSeenDuringReceive.load(), holder->Studies());
    ++received;
    return true;
  }
  void OnStoreEnd(SODcmAssociationParams&) override { ++ends; }
  void OnStateChanged(bool running) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(running);
  }
};

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Two studies of 25 small CT slices each.
std::vector<std::string> TwoStudies(const fs::path& dir, int slicesEach = 25) {
  std::vector<std::string> files;
  for (int s = 0; s < 2; ++s) {
    orvanta::fixtures::CtSeriesOptions options;
    options.slices = slicesEach;
    options.rows = options.columns = 16;
    options.patientId = "P" + std::to_string(s);
    for (auto& f : orvanta::fixtures::WriteCtSeries(dir / std::to_string(s), options).files)
      files.push_back(f.string());
  }
  return files;
}

std::vector<std::string> StoreSCU(int port, const std::vector<std::string>& files) {
  std::vector<std::string> argv{"env",     "TCP_NODELAY=1", "storescu",          "-aet", "MODALITY", "-aec",
                                "Storage", "127.0.0.1",     std::to_string(port)};
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

struct ReceivingService {
  fs::path dir = MakeTempDir("recv");
  TestStore holder{dir / "store"};
  ArchiveConfig config{(dir / "archive.xml").string()};
  SOSCPManager manager{config};
  SOReceiveToStore sink{holder.store};
  Probe probe;
  int port = FreeLoopbackPort();
  ReceivingService() {
    EXPECT_TRUE(config.SetSCP(port, "Storage"));
    probe.holder = &holder;
    // The probe comes after the store, so it sees each end after the commit.
    manager.AddListener(&sink);
    manager.AddListener(&probe);
    manager.Start();
    EXPECT_TRUE(WaitFor([&] { return manager.IsRunning(); }));
  }
  // The listeners must outlive the service.
  ~ReceivingService() { manager.Stop(); }
};

}  // namespace

TEST(StudyReceivePeer, OneAssociationOfTwoStudiesIsListedAtItsEnd) {
  ReceivingService service;
  std::vector<std::string> files = TwoStudies(service.dir / "src");
  ASSERT_EQ(files.size(), 50u);

  peer::PeerProcess echo({"echoscu", "-aec", "Storage", "127.0.0.1", std::to_string(service.port)},
                         service.dir / "echoscu.log");
  EXPECT_EQ(echo.WaitExit(30s), 0) << echo.Log();

  peer::PeerProcess storescu(StoreSCU(service.port, files), service.dir / "storescu.log");
  EXPECT_EQ(storescu.WaitExit(60s), 0) << storescu.Log();
  ASSERT_TRUE(WaitFor([&] { return service.probe.ends.load() == 1; }));
  EXPECT_EQ(service.probe.received.load(), 50);
  EXPECT_EQ(service.probe.studiesSeenDuringReceive.load(), 0) << "rows appeared before the association ended";
  EXPECT_EQ(service.holder.Studies(), 2);
  EXPECT_EQ(service.holder.Instances(), 50u);

  // A port changed meanwhile does not move the running service.
  EXPECT_TRUE(service.config.SetSCP(service.port + 1, "Storage"));
  EXPECT_EQ(service.manager.Port(), service.port);
  EXPECT_TRUE(service.manager.IsRunning());
}

// A node asks the receiving service to commit what it sent and one instance it never sent: the
// service answers with what its store holds, on the request's association unless the requester
// is one of the remote nodes.
TEST(StudyReceivePeer, CommitmentIsAnsweredForWhatTheStoreHolds) {
  ReceivingService service;
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 20;
  options.rows = options.columns = 16;
  const auto series = orvanta::fixtures::WriteCtSeries(service.dir / "src", options);
  std::vector<std::string> files;
  for (const auto& file : series.files) files.push_back(file.string());
  peer::PeerProcess storescu(StoreSCU(service.port, files), service.dir / "storescu.log");
  ASSERT_EQ(storescu.WaitExit(60s), 0) << storescu.Log();
  ASSERT_TRUE(WaitFor([&] { return service.probe.ends.load() == 1; }));

  std::vector<SODcmReferencedSOP> refs;
  for (const std::string& uid : series.sopUids) refs.push_back({"1.2.840.10008.5.1.4.1.1.2", uid});
  refs.push_back({"1.2.840.10008.5.1.4.1.1.2", "1.2.826.0.1.3680043.2.1125.77.999"});
  SOCommitSCU commit;
  ASSERT_TRUE(commit.Init("127.0.0.1", service.port, "Storage", "MODALITY", ""));
  SODcmCommitResult result;
  ASSERT_TRUE(commit.RequestCommit(nullptr, refs, result, nullptr, true, 20));
  std::set<std::string> committed;
  for (const auto& sop : result.success) committed.insert(sop.sopInstanceUID);
  EXPECT_EQ(committed, std::set<std::string>(series.sopUids.begin(), series.sopUids.end()));
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].sopInstanceUID, refs.back().sopInstanceUID);

  // A requester that is one of the remote nodes gets the answer on an association of its own,
  // at the node's port: it takes it there, and gets none on its request's association.
  const int reportPort = FreeLoopbackPort();
  ASSERT_TRUE(service.config.AddRemote({"REQ", "REQUESTER", "127.0.0.1", uint16_t(reportPort)}));
  SOCommitSCU listening;
  ASSERT_TRUE(
      listening.Init("127.0.0.1", service.port, "Storage", "REQUESTER", std::to_string(reportPort).c_str()));
  SODcmCommitResult apart;
  ASSERT_TRUE(listening.RequestCommit(nullptr, refs, apart, nullptr, true, 20));
  EXPECT_EQ(apart.success.size(), series.sopUids.size());
  EXPECT_EQ(apart.failed.size(), 1u);
  SOCommitSCU deaf;
  ASSERT_TRUE(deaf.Init("127.0.0.1", service.port, "Storage", "REQUESTER", ""));
  SODcmCommitResult none;
  EXPECT_FALSE(deaf.RequestCommit(nullptr, refs, none, nullptr, true, 3));
}

namespace {

// A remote node's listener for the commitment answers the station sends it: keeps the Transaction
// UID of every N-EVENT-REPORT and answers success. Serves on a thread of its own, one association
// at a time, until destroyed.
class ReportCollector : public DcmSCP {
 public:
  ReportCollector(int port, const char* aeTitle) {
    DcmSCPConfig& config = getConfig();
    config.setPort(static_cast<Uint16>(port));
    config.setAETitle(aeTitle);
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    config.setConnectionTimeout(1);
    config.setAlwaysAcceptDefaultRole(OFTrue);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    config.addPresentationContext(UID_StorageCommitmentPushModelSOPClass, syntaxes, ASC_SC_ROLE_SCUSCP);
    EXPECT_TRUE(openListenPort().good());
    thread_ = std::thread([this] { acceptAssociations(); });
  }
  ~ReportCollector() override {
    stop_ = true;
    thread_.join();
  }

  std::set<std::string> Transactions() {
    std::lock_guard<std::mutex> hold(mutex_);
    return transactions_;
  }

 protected:
  OFBool checkCalledAETitleAccepted(const OFString&) override { return OFTrue; }
  OFBool stopAfterConnectionTimeout() override { return stop_; }
  OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
    if (msg->CommandField != DIMSE_N_EVENT_REPORT_RQ) return DcmSCP::handleIncomingCommand(msg, info);
    T_ASC_PresentationContextID presID = info.presentationContextID;
    DcmDataset* report = nullptr;
    OFCondition cond = receiveDIMSEDataset(&presID, &report);
    if (cond.bad()) return cond;
    OFString uid;
    if (report->findAndGetOFString(DCM_TransactionUID, uid).good()) {
      std::lock_guard<std::mutex> hold(mutex_);
      transactions_.insert(uid.c_str());
    }
    delete report;
    T_DIMSE_Message answer{};
    answer.CommandField = DIMSE_N_EVENT_REPORT_RSP;
    T_DIMSE_N_EventReportRSP& rsp = answer.msg.NEventReportRSP;
    rsp.MessageIDBeingRespondedTo = msg->msg.NEventReportRQ.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, msg->msg.NEventReportRQ.AffectedSOPClassUID,
                        sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, msg->msg.NEventReportRQ.AffectedSOPInstanceUID,
                        sizeof rsp.AffectedSOPInstanceUID);
    rsp.EventTypeID = msg->msg.NEventReportRQ.EventTypeID;
    rsp.DimseStatus = STATUS_Success;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    rsp.opts = O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID |
               O_NEVENTREPORT_EVENTTYPEID;
    return sendDIMSEMessage(presID, &answer, nullptr);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> transactions_;
  std::thread thread_;
};

// Sends count N-ACTIONs on one association as callingAE, each asking for refs under a new
// Transaction UID; the UIDs answered with success go to accepted, the others are counted.
void FloodCommitments(int port, const char* callingAE, const std::vector<SODcmReferencedSOP>& refs, int count,
                      std::vector<std::string>& accepted, int& refused) {
  DcmSCU scu;
  scu.setPeerHostName("127.0.0.1");
  scu.setPeerPort(static_cast<Uint16>(port));
  scu.setPeerAETitle("Storage");
  scu.setAETitle(callingAE);
  OFList<OFString> syntaxes;
  syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
  scu.addPresentationContext(UID_StorageCommitmentPushModelSOPClass, syntaxes);
  ASSERT_TRUE(scu.initNetwork().good());
  ASSERT_TRUE(scu.negotiateAssociation().good());
  const T_ASC_PresentationContextID presID =
      scu.findPresentationContextID(UID_StorageCommitmentPushModelSOPClass, "");
  ASSERT_NE(presID, 0);
  for (int i = 0; i < count; ++i) {
    char uid[100];
    const std::string transaction = dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    DcmDataset request;
    request.putAndInsertString(DCM_TransactionUID, transaction.c_str());
    request.insertEmptyElement(DCM_ReferencedSOPSequence);
    for (const SODcmReferencedSOP& ref : refs) {
      DcmItem* item = nullptr;
      request.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2);
      item->putAndInsertString(DCM_ReferencedSOPClassUID, ref.sopClassUID.c_str());
      item->putAndInsertString(DCM_ReferencedSOPInstanceUID, ref.sopInstanceUID.c_str());
    }
    Uint16 status = 0xFFFF;
    ASSERT_TRUE(
        scu.sendACTIONRequest(presID, UID_StorageCommitmentPushModelSOPInstance, 1, &request, status).good());
    if (status == STATUS_Success)
      accepted.push_back(transaction);
    else
      ++refused;
  }
  scu.releaseAssociation();
}

size_t EntriesIn(const char* folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace

// A remote node's title floods the service with commitment requests, 1,000 on one association and
// then 3 x 1,000 on three at once, while a sender stores 20 objects: the threads and open files of
// the process stay bounded, the sender is served, and every request answered with success has its
// answer delivered to the node (those refused while its answers wait are not).
TEST(StudyReceivePeer, CommitmentFloodKeepsThreadsAndFilesBoundedAndDeliversEveryAcceptedAnswer) {
  // As built here DCMTK otherwise waits for a delayed ACK on every request of the test's peers.
  setenv("TCP_NODELAY", "1", 0);
  ReceivingService service;
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 20;
  options.rows = options.columns = 16;
  const auto stored = orvanta::fixtures::WriteCtSeries(service.dir / "stored", options);
  std::vector<std::string> files;
  for (const auto& file : stored.files) files.push_back(file.string());
  peer::PeerProcess first(StoreSCU(service.port, files), service.dir / "first.log");
  ASSERT_EQ(first.WaitExit(60s), 0) << first.Log();
  ASSERT_TRUE(WaitFor([&] { return service.probe.ends.load() == 1; }));
  std::vector<SODcmReferencedSOP> refs;
  for (const std::string& uid : stored.sopUids) refs.push_back({"1.2.840.10008.5.1.4.1.1.2", uid});

  const int nodePort = FreeLoopbackPort();
  ASSERT_TRUE(service.config.AddRemote({"NODE", "FLOODNODE", "127.0.0.1", uint16_t(nodePort)}));
  ReportCollector node(nodePort, "FLOODNODE");

  const size_t threadsBefore = EntriesIn("/proc/self/task");
  const size_t filesBefore = EntriesIn("/proc/self/fd");
  std::atomic<bool> sampling{true};
  std::atomic<size_t> threadsMost{threadsBefore}, filesMost{filesBefore};
  std::thread sampler([&] {
    while (sampling) {
      threadsMost = std::max(threadsMost.load(), EntriesIn("/proc/self/task"));
      filesMost = std::max(filesMost.load(), EntriesIn("/proc/self/fd"));
      std::this_thread::sleep_for(2ms);
    }
  });

  std::vector<std::string> accepted;
  int refused = 0;
  FloodCommitments(service.port, "FLOODNODE", refs, 1000, accepted, refused);

  orvanta::fixtures::CtSeriesOptions more;
  more.slices = 20;
  more.rows = more.columns = 16;
  std::vector<std::string> meanwhile;
  for (const auto& file : orvanta::fixtures::WriteCtSeries(service.dir / "meanwhile", more).files)
    meanwhile.push_back(file.string());
  std::vector<std::string> acceptedEach[3];
  int refusedEach[3] = {0, 0, 0};
  std::vector<std::thread> floods;
  for (int i = 0; i < 3; ++i)
    floods.emplace_back(
        [&, i] { FloodCommitments(service.port, "FLOODNODE", refs, 1000, acceptedEach[i], refusedEach[i]); });
  const auto sendStart = std::chrono::steady_clock::now();
  peer::PeerProcess sender(StoreSCU(service.port, meanwhile), service.dir / "meanwhile.log");
  EXPECT_EQ(sender.WaitExit(120s), 0) << sender.Log();
  const auto sendTime = std::chrono::steady_clock::now() - sendStart;
  for (std::thread& flood : floods) flood.join();
  for (int i = 0; i < 3; ++i) {
    accepted.insert(accepted.end(), acceptedEach[i].begin(), acceptedEach[i].end());
    refused += refusedEach[i];
  }

  const std::set<std::string> wanted(accepted.begin(), accepted.end());
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::set<std::string> got = node.Transactions();
        return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
      },
      120s));
  sampling = false;
  sampler.join();
  const std::set<std::string> got = node.Transactions();
  std::cout << "commitment flood: " << accepted.size() << " accepted, " << refused << " refused, "
            << got.size() << " answers delivered; threads " << threadsBefore << " -> at most " << threadsMost
            << ", open files " << filesBefore << " -> at most " << filesMost
            << "; 20 objects stored meanwhile in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(sendTime).count() << " ms\n";
  EXPECT_EQ(accepted.size() + size_t(refused), 4000u);
  EXPECT_EQ(got.size(), wanted.size()) << "answers delivered for requests that were refused";
  // The flood's own three associations and the node's sender, beside what the service holds.
  EXPECT_LE(threadsMost, threadsBefore + 16);
  EXPECT_LE(filesMost, filesBefore + 64);
  EXPECT_TRUE(WaitFor([&] { return service.holder.Instances() == 40u; }));
}

// What the store holds is not served to whoever reaches the port: after a study arrived, a
// stranger's C-FIND and C-GET (DCMTK's findscu and getscu, study root, at each level) are refused
// and nothing comes back.
TEST(StudyReceivePeer, QueriesAndRetrievalsOfAStrangerAreRefused) {
  ReceivingService service;
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 5;
  options.rows = options.columns = 16;
  const auto series = orvanta::fixtures::WriteCtSeries(service.dir / "src", options);
  std::vector<std::string> files;
  for (const auto& file : series.files) files.push_back(file.string());
  peer::PeerProcess storescu(StoreSCU(service.port, files), service.dir / "storescu.log");
  ASSERT_EQ(storescu.WaitExit(60s), 0) << storescu.Log();
  ASSERT_TRUE(WaitFor([&] { return service.probe.ends.load() == 1; }));

  const struct {
    const char* level;
    std::string key;
  } asks[] = {{"STUDY", "StudyInstanceUID=" + series.studyUid},
              {"SERIES", "SeriesInstanceUID=" + series.seriesUid},
              {"IMAGE", "SOPInstanceUID=" + series.sopUids[0]}};
  int step = 0;
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.level);
    const fs::path out = service.dir / ("got" + std::to_string(step++));
    fs::create_directories(out);
    const std::vector<std::string> common{"-aet",
                                          "STRANGER",
                                          "-aec",
                                          "Storage",
                                          "-S",
                                          "-k",
                                          std::string("QueryRetrieveLevel=") + ask.level,
                                          "-k",
                                          "StudyInstanceUID=" + series.studyUid,
                                          "-k",
                                          ask.key};
    // The instances asked for back, unless the keys name one already.
    std::vector<std::string> find{"findscu",        "-v",        "-k",
                                  "SOPInstanceUID", "127.0.0.1", std::to_string(service.port)};
    find.insert(find.begin() + 4, common.begin(), common.end());
    peer::PeerProcess findscu(find, out / "findscu.log");
    findscu.WaitExit(60s);
    const std::string found = findscu.Log();
    EXPECT_NE(found.find("Received Final Find Response (Failed"), std::string::npos) << found;
    for (size_t i = 1; i < series.sopUids.size(); ++i)
      EXPECT_EQ(found.find(series.sopUids[i]), std::string::npos) << found;

    std::vector<std::string> get{"getscu",     "-v",        "-od",
                                 out.string(), "127.0.0.1", std::to_string(service.port)};
    get.insert(get.begin() + 2, common.begin(), common.end());
    peer::PeerProcess getscu(get, out / "getscu.log");
    getscu.WaitExit(60s);
    const std::string got = getscu.Log();
    EXPECT_NE(got.find("Received C-GET Response (Failed"), std::string::npos) << got;
    size_t fetched = 0;
    for (const auto& entry : fs::directory_iterator(out)) fetched += entry.path().extension() != ".log";
    EXPECT_EQ(fetched, 0u);
  }
}

TEST(StudyReceivePeer, ObjectsOfAnAbortedAssociationAreIndexed) {
  ReceivingService service;
  std::vector<std::string> files = TwoStudies(service.dir / "src", 300);
  {
    peer::PeerProcess storescu(StoreSCU(service.port, files), service.dir / "storescu.log");
    ASSERT_TRUE(WaitFor([&] { return service.probe.received.load() >= 20; }));
  }  // stopped mid-send
  ASSERT_TRUE(WaitFor([&] { return service.probe.ends.load() == 1; }));
  int received = service.probe.received.load();
  EXPECT_LT(received, 600);
  EXPECT_EQ(service.holder.Instances(), static_cast<size_t>(received));
}

namespace {

// The store's side of the receiving service with a step of the test before each object it is
// given (numbered from 1 over the service's life).
struct HookedSink : SOReceiveToStore {
  HookedSink(IKelvast* store, std::function<void(int)> before)
      : SOReceiveToStore(store), before(std::move(before)) {}
  bool OnFileReceived(SODcmAssociationParams& params, SODcmFile* file) override {
    if (before) before(++received);
    return SOReceiveToStore::OnFileReceived(params, file);
  }
  std::function<void(int)> before;
  int received = 0;
};

// The receiving service into the store at args[0] with the settings file args[1], on the port
// args[2], as the plug-in runs it; serves until killed. Further arguments arm a fault first:
// "fault" with the nth failing write of the store, its error and 1 when it stays; or "gone" with
// the object before which the store's folder is deleted and the one before which the service
// kills itself (0: never).
ORVANTA_TEST_CHILD(ServeUntilKilled) {
  const fs::path folder = args.at(0);
  int deletedBefore = 0, killBefore = 0;
  if (args.size() == 7 && args[3] == "fault")
    storeio::Fail(storeio::Op::kWrite, std::stoi(args[4]), std::stoi(args[5]), args[6] == "1");
  if (args.size() == 6 && args[3] == "gone")
    deletedBefore = std::stoi(args[4]), killBefore = std::stoi(args[5]);
  IKelvast* store = BuildDB(folder.c_str());
  ArchiveConfig archive(args.at(1));
  if (!store || !archive.SetSCP(std::stoi(args.at(2)), "Storage")) return 2;
  SOSCPManager manager(archive);
  HookedSink sink(store, [&](int n) {
    if (n == deletedBefore) fs::remove_all(folder);
    if (n == killBefore) raise(SIGKILL);
  });
  manager.AddListener(&sink);
  manager.Start();
  for (;;) pause();
}

pid_t ServeInChild(const fs::path& folder, const fs::path& config, int port,
                   const std::vector<std::string>& armed = {}) {
  std::vector<std::string> args{folder.string(), config.string(), std::to_string(port)};
  args.insert(args.end(), armed.begin(), armed.end());
  return orvanta::test::StartChild("ServeUntilKilled", args);
}

// The files storescu -v saw answered with success, in its log's order.
std::vector<std::string> AcknowledgedFiles(const std::string& log) {
  std::vector<std::string> files;
  std::istringstream in(log);
  std::string sending;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("I: Sending file: ", 0) == 0) sending = line.substr(17);
    if (line.find("Received Store Response (Success)") != std::string::npos && !sending.empty())
      files.push_back(sending);
  }
  return files;
}

}  // namespace

// The service killed at moments spread over a 600-object association, long enough for a batch
// written ahead of its commit (and once after it): every object the sender saw acknowledged is
// listed with its file, exactly once, when the store opens again.
TEST(StudyReceivePeer, AcknowledgedObjectsSurviveAKill) {
  fs::path dir = MakeTempDir("recv-kill");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 600;
  options.rows = options.columns = 32;
  const auto series = orvanta::fixtures::WriteCtSeries(dir / "src", options);
  std::map<std::string, std::string> uidOf;
  for (size_t i = 0; i < series.files.size(); ++i) uidOf[series.files[i].string()] = series.sopUids[i];
  std::vector<std::string> files;
  for (const fs::path& file : series.files) files.push_back(file.string());
  auto sender = [&](int port) {
    std::vector<std::string> argv = StoreSCU(port, files);
    argv.insert(argv.begin() + 3, "-v");
    return argv;
  };

  // One whole association first: how long the kills have to spread over.
  std::chrono::milliseconds whole{};
  {
    const int port = FreeLoopbackPort();
    pid_t child = ServeInChild(dir / "store-whole", dir / "whole.xml", port);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitFor([&] { return peer::Listening(port); }));
    const auto start = std::chrono::steady_clock::now();
    peer::PeerProcess storescu(sender(port), dir / "whole.log");
    EXPECT_EQ(storescu.WaitExit(120s), 0) << storescu.Log();
    whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(AcknowledgedFiles(storescu.Log()).size(), files.size());
  }

  constexpr int kKills = 22;
  size_t acknowledgedTotal = 0, listedTotal = 0;
  for (int round = 0; round <= kKills; ++round) {
    const fs::path folder = dir / ("store-" + std::to_string(round));
    const int port = FreeLoopbackPort();
    pid_t child = ServeInChild(folder, dir / ("archive-" + std::to_string(round) + ".xml"), port);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitFor([&] { return peer::Listening(port); }));
    peer::PeerProcess storescu(sender(port), dir / ("storescu-" + std::to_string(round) + ".log"));
    // The last round is killed once the sender is done: after the association's commit.
    if (round < kKills)
      std::this_thread::sleep_for(whole * (round + 1) / (kKills + 1));
    else
      storescu.WaitExit(120s);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    storescu.WaitExit(120s);
    const std::vector<std::string> acknowledged = AcknowledgedFiles(storescu.Log());

    std::multiset<std::string> listed;
    {
      std::unique_ptr<IKelvast, void (*)(IKelvast*)> store(BuildDB(folder.c_str()), ReleaseDB);
      ASSERT_TRUE(store);
      std::vector<InstanceRecord> instances;
      store->GetAllInstanceRecords(instances);
      for (const InstanceRecord& instance : instances) {
        listed.insert(instance.sopInstanceUID);
        SODcmFile file;
        EXPECT_TRUE(file.LoadFile(instance.storePath.c_str(), true)) << instance.storePath;
      }
    }
    for (const std::string& file : acknowledged)
      EXPECT_EQ(listed.count(uidOf[file]), 1u) << "round " << round << ": " << file;
    for (const std::string& uid : listed) EXPECT_EQ(listed.count(uid), 1u) << uid;
    acknowledgedTotal += acknowledged.size();
    listedTotal += listed.size();
  }
  std::cout << "kills: " << kKills + 1 << ", whole association " << whole.count() << " ms, acknowledged "
            << acknowledgedTotal << ", listed " << listedTotal << "\n";
  // The kills must have found acknowledged objects, or the test proved nothing.
  EXPECT_GT(acknowledgedTotal, files.size());
}

// The store's queue journal failing while an association goes on (the disk full from one entry
// on, or one entry's write failing): each object whose entry was not written is answered with a
// failure, and every object answered with success is listed, once, after a kill of the service.
TEST(StudyReceivePeer, ObjectsTheJournalDidNotTakeAreRefusedAndTheRestSurviveAKill) {
  fs::path dir = MakeTempDir("recv-journal");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 30;
  options.rows = options.columns = 16;
  const auto series = orvanta::fixtures::WriteCtSeries(dir / "src", options);
  std::vector<std::string> files;
  for (const fs::path& file : series.files) files.push_back(file.string());
  struct Case {
    const char* name;
    int nth;  // the journal write that fails first (one a object)
    int error;
    bool persistent;
    size_t acknowledged;
  };
  const Case cases[] = {{"disk full", 11, ENOSPC, true, 10}, {"one write fails", 5, EIO, false, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    const int port = FreeLoopbackPort();
    pid_t child =
        ServeInChild(folder, dir / (std::string(c.name) + ".xml"), port,
                     {"fault", std::to_string(c.nth), std::to_string(c.error), c.persistent ? "1" : "0"});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitFor([&] { return peer::Listening(port); }));
    // Verbose, and going on past a failed object.
    std::vector<std::string> argv = StoreSCU(port, files);
    argv.insert(argv.begin() + 3, {"-v", "-nh"});
    peer::PeerProcess storescu(argv, dir / (std::string(c.name) + ".log"));
    storescu.WaitExit(60s);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::string log = storescu.Log();
    const std::vector<std::string> acknowledged = AcknowledgedFiles(log);
    EXPECT_EQ(acknowledged.size(), c.acknowledged) << log;
    size_t refused = 0;
    for (size_t at = 0; (at = log.find("(Refused: OutOfResources)", at)) != std::string::npos; ++at)
      ++refused;
    EXPECT_EQ(refused, files.size() - c.acknowledged) << log;

    std::unique_ptr<IKelvast, void (*)(IKelvast*)> store(BuildDB(folder.c_str()), ReleaseDB);
    ASSERT_TRUE(store);
    std::vector<InstanceRecord> instances;
    ASSERT_TRUE(store->GetAllInstanceRecords(instances));
    std::multiset<std::string> listed;
    for (const InstanceRecord& instance : instances) listed.insert(instance.sopInstanceUID);
    for (const std::string& file : acknowledged) {
      const size_t at = std::find(files.begin(), files.end(), file) - files.begin();
      ASSERT_LT(at, files.size());
      EXPECT_EQ(listed.count(series.sopUids[at]), 1u) << file;
    }
  }
}

// The store's folder deleted while the service runs, between two objects of an association into a
// study the store has open (as "rm -rf" of the store would): every object acknowledged after that
// is listed, with its study, when the store opens after a kill of the service, whether the kill
// came after the association's commit or before it.
TEST(StudyReceivePeer, ObjectsAcknowledgedAfterTheStoreFolderWentSurviveAKill) {
  fs::path dir = MakeTempDir("recv-gone");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 10;
  options.rows = options.columns = 16;
  const auto first = orvanta::fixtures::WriteCtSeries(dir / "first", options);
  options.studyUid = first.studyUid;
  const auto second = orvanta::fixtures::WriteCtSeries(dir / "second", options);
  std::map<std::string, std::string> uidOf;
  std::vector<std::string> firstFiles, secondFiles;
  for (size_t i = 0; i < first.files.size(); ++i) firstFiles.push_back(first.files[i].string());
  for (size_t i = 0; i < second.files.size(); ++i) {
    secondFiles.push_back(second.files[i].string());
    uidOf[secondFiles.back()] = second.sopUids[i];
  }
  // Objects are numbered over the service's life: the second association brings 11 to 20.
  const struct {
    const char* name;
    int deletedBefore;  // the object before which the folder goes
    int killBefore;     // the object before which the service is killed; 0: after the commit
  } cases[] = {{"gone between associations, killed after the commit", 11, 0},
               {"gone within an association, killed after the commit", 14, 0},
               {"gone within an association, killed before the commit", 14, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name / "store";
    const int port = FreeLoopbackPort();
    pid_t child = ServeInChild(folder, dir / c.name / "archive.xml", port,
                               {"gone", std::to_string(c.deletedBefore), std::to_string(c.killBefore)});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitFor([&] { return peer::Listening(port); }));
    peer::PeerProcess before(StoreSCU(port, firstFiles), dir / c.name / "first.log");
    ASSERT_EQ(before.WaitExit(60s), 0) << before.Log();
    std::vector<std::string> argv = StoreSCU(port, secondFiles);
    argv.insert(argv.begin() + 3, "-v");
    peer::PeerProcess storescu(argv, dir / c.name / "second.log");
    storescu.WaitExit(60s);
    if (c.killBefore == 0) {
      // The commit at the association's end is the service's last step for it: an echo after it
      // is answered once that is done.
      peer::PeerProcess echo({"echoscu", "-aec", "Storage", "127.0.0.1", std::to_string(port)},
                             dir / c.name / "echo.log");
      EXPECT_EQ(echo.WaitExit(30s), 0) << echo.Log();
      kill(child, SIGKILL);
    }
    waitpid(child, nullptr, 0);
    const std::vector<std::string> acknowledged = AcknowledgedFiles(storescu.Log());
    const size_t expected = (c.killBefore ? c.killBefore : 21) - 11;
    ASSERT_GE(acknowledged.size(), expected) << storescu.Log();

    std::unique_ptr<IKelvast, void (*)(IKelvast*)> store(BuildDB(folder.c_str()), ReleaseDB);
    ASSERT_TRUE(store);
    std::vector<InstanceRecord> instances;
    ASSERT_TRUE(store->GetAllInstanceRecords(instances));
    std::set<std::string> listed;
    for (const InstanceRecord& instance : instances) {
      listed.insert(instance.sopInstanceUID);
      SODcmFile file;
      EXPECT_TRUE(file.LoadFile(instance.storePath.c_str(), true)) << instance.storePath;
    }
    size_t after = 0, listedAfter = 0;
    for (size_t i = c.deletedBefore - firstFiles.size() - 1; i < acknowledged.size(); ++i, ++after) {
      listedAfter += listed.count(uidOf[acknowledged[i]]);
      EXPECT_EQ(listed.count(uidOf[acknowledged[i]]), 1u) << acknowledged[i];
    }
    int studies = 0;
    EXPECT_TRUE(store->GetStudyCount(&studies));
    EXPECT_EQ(studies, 1);
    std::cout << c.name << ": " << listedAfter << " of " << after
              << " objects acknowledged after the folder went are listed, in " << studies << " studies\n";
  }
}

TEST(StudyReceivePeer, BusyPortIsToldAsNotRunning) {
  ReceivingService first;
  ArchiveConfig config((first.dir / "second.xml").string());
  ASSERT_TRUE(config.SetSCP(first.port, "Storage"));
  Probe probe;
  SOSCPManager second(config);
  second.AddListener(&probe);
  EXPECT_TRUE(second.Start());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(probe.mutex);
    return !probe.states.empty();
  }));
  EXPECT_EQ(probe.states, std::vector<bool>{false});
  EXPECT_FALSE(second.IsRunning());
  EXPECT_TRUE(first.manager.IsRunning());
}

TEST(StudyReceivePeer, ObjectTheStoreCannotKeepIsAnsweredWithFailure) {
  fs::path dir = MakeTempDir("recv-fail");
  ArchiveConfig config((dir / "archive.xml").string());
  int port = FreeLoopbackPort();
  ASSERT_TRUE(config.SetSCP(port, "Storage"));
  SOSCPManager manager(config);
  SOReceiveToStore sink(nullptr);
  manager.AddListener(&sink);
  struct StopFirst {
    SOSCPManager& manager;
    ~StopFirst() { manager.Stop(); }
  } stopFirst{manager};
  manager.Start();
  ASSERT_TRUE(WaitFor([&] { return manager.IsRunning(); }));
  std::vector<std::string> files = TwoStudies(dir / "src", 1);
  // Verbose, storescu prints the status each object was answered with.
  std::vector<std::string> argv = StoreSCU(port, {files[0]});
  argv.insert(std::find(argv.begin(), argv.end(), "storescu") + 1, "-v");
  peer::PeerProcess storescu(argv, dir / "storescu.log");
  storescu.WaitExit(30s);
  const std::string log = storescu.Log();
  EXPECT_NE(log.find("Received Store Response (Refused: OutOfResources)"), std::string::npos) << log;
  EXPECT_EQ(log.find("(Success)"), std::string::npos) << log;
}

namespace {

struct SendRecorder : ISendEvents {
  StudySender* sender = nullptr;
  int cancelAt = -1;
  int starts = 0;
  std::vector<TransferProgress> progress;
  std::vector<bool> done;
  void OnSendStart() override { ++starts; }
  void OnSendProgress(const TransferProgress& p) override {
    progress.push_back(p);
    if (sender && cancelAt > 0 && static_cast<int>(progress.size()) == cancelAt) sender->Cancel();
  }
  std::vector<std::string> doneStatus;
  void OnSendDone(bool ok, const std::string& status) override {
    done.push_back(ok);
    doneStatus.push_back(status);
  }
};

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  for (auto& entry : fs::directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

}  // namespace

TEST(StudySendPeer, SendsAStudyWithProgressAndCancels) {
  fs::path dir = MakeTempDir("send");
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = 120;
  options.rows = options.columns = 16;
  SendJob job;
  for (auto& f : orvanta::fixtures::WriteCtSeries(dir / "src", options).files)
    job.files.push_back(f.string());
  int port = FreeLoopbackPort();
  fs::create_directories(dir / "out");
  peer::PeerProcess storescp({"env", "TCP_NODELAY=1", "storescp", "-aet", "PACS", "-od",
                              (dir / "out").string(), std::to_string(port)},
                             dir / "storescp.log");
  ASSERT_TRUE(storescp.WaitForPort(port));
  job.host = "127.0.0.1";
  job.port = static_cast<uint16_t>(port);
  job.calledAE = "PACS";

  SendRecorder events;
  StudySender sender(&events);
  events.sender = &sender;
  std::vector<std::string> statuses;
  sender.RunSend(job, "Storage", [&](const std::string& text) { statuses.push_back(text); });
  EXPECT_EQ(events.starts, 1);
  ASSERT_EQ(events.progress.size(), 120u);
  EXPECT_EQ(events.progress[9].text, "10/120");
  EXPECT_EQ(events.progress.back().text, "120/120");
  EXPECT_EQ(events.progress.back().percent, 100);
  EXPECT_EQ(events.done, std::vector<bool>{true});
  EXPECT_EQ(statuses, std::vector<std::string>{""});
  EXPECT_TRUE(WaitFor([&] { return FilesIn(dir / "out") == 120; }));

  // Cancelled after about ten files: fewer arrive, and the send failed.
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  events = SendRecorder{};
  events.sender = &sender;
  events.cancelAt = 10;
  sender.RunSend(job, "Storage", nullptr);
  EXPECT_EQ(events.done, std::vector<bool>{false});
  EXPECT_LT(events.progress.size(), 120u);
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(FilesIn(dir / "out"), 120u);
}

TEST(StudySendPeer, UnreachableNodeFailsOnce) {
  SendJob job;
  job.files = {"/nonexistent.dcm"};
  job.host = "127.0.0.1";
  job.port = static_cast<uint16_t>(FreeLoopbackPort());
  job.calledAE = "PACS";
  SendRecorder events;
  StudySender sender(&events);
  auto start = std::chrono::steady_clock::now();
  sender.RunSend(job, "Storage", nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(events.done, std::vector<bool>{false});
  EXPECT_STREQ(SendDoneText(false), "Send fail!");

  // A node that cannot even be named is a failed send too, told once.
  job.port = 0;
  events = SendRecorder{};
  sender.RunSend(job, "Storage", nullptr);
  EXPECT_EQ(events.done, std::vector<bool>{false});
  EXPECT_EQ(events.starts, 1);
}
