#include "SOCommitSCU.h"

#include "DcmObjectSink.h"
#include "SODcmDataset.h"
#include "SODcmNetUtil.h"
#include "SOLog.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scp.h>
#include <dcmtk/dcmnet/scpthrd.h>
#include <dcmtk/dcmnet/scu.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// Nodes may take time that grows faster than the list (one such node re-describes the whole
// request after each instance it checks), so a long list goes as several transactions, which
// such a node can also work on side by side.
constexpr size_t kRefsPerTransaction = 100;

std::string NewTransactionUID() {
  char uid[100];
  return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

// The transactions of one request and their answers, shared by the caller's thread and the
// report listener's. mutex_ guards everything below it.
class Transactions {
 public:
  struct Entry {
    std::string uid;
    size_t begin = 0;  // the part of the request's list it carries
    size_t end = 0;
    bool answered = false;
    bool answeredApart = false;  // on an association the node opened
    SODcmCommitResult result;
  };

  void Add(std::string uid, size_t begin, size_t end) {
    std::lock_guard<std::mutex> hold(mutex_);
    index_[uid] = entries_.size();
    entries_.push_back({std::move(uid), begin, end, false, false, {}});
  }

  // A report for a transaction still waiting answers it; any other is ignored. apart: it came
  // on an association the node opened.
  void Take(DcmDataset& report, bool apart) {
    OFString uid;
    if (report.findAndGetOFString(DCM_TransactionUID, uid).bad()) return;
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = index_.find(uid.c_str());
    if (it == index_.end() || entries_[it->second].answered) return;
    Entry& entry = entries_[it->second];
    sodcm::ReadCommitResult(report, entry.result);
    entry.answered = true;
    entry.answeredApart = apart;
    changed_.notify_all();
  }

  bool Answered(size_t transaction) {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_[transaction].answered;
  }

  bool AnsweredApart(size_t transaction) {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_[transaction].answeredApart;
  }

  // Until the transaction is answered or the time is up.
  void Wait(size_t transaction, Clock::time_point until) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_until(hold, until, [&] { return entries_[transaction].answered; });
  }

  std::vector<Entry> Snapshot() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
  }

  // The answers of all transactions, in the order of the request's list.
  void Merge(SODcmCommitResult& result) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Entry& entry : entries_) {
      result.success.insert(result.success.end(), entry.result.success.begin(), entry.result.success.end());
      result.failed.insert(result.failed.end(), entry.result.failed.begin(), entry.result.failed.end());
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// The response to an event report, with status, naming the report's SOP class and instance and its
// event type, as nodes check before they count the report delivered.
T_DIMSE_Message EventReportAnswer(const T_DIMSE_N_EventReportRQ& request, Uint16 status) {
  T_DIMSE_Message out;
  std::memset(&out, 0, sizeof out);
  out.CommandField = DIMSE_N_EVENT_REPORT_RSP;
  T_DIMSE_N_EventReportRSP& answer = out.msg.NEventReportRSP;
  answer.MessageIDBeingRespondedTo = request.MessageID;
  OFStandard::strlcpy(answer.AffectedSOPClassUID, request.AffectedSOPClassUID,
                      sizeof answer.AffectedSOPClassUID);
  OFStandard::strlcpy(answer.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID,
                      sizeof answer.AffectedSOPInstanceUID);
  answer.EventTypeID = request.EventTypeID;
  answer.DimseStatus = status;
  answer.DataSetType = DIMSE_DATASET_NULL;
  answer.opts =
      O_NEVENTREPORT_AFFECTEDSOPCLASSUID | O_NEVENTREPORT_AFFECTEDSOPINSTANCEUID | O_NEVENTREPORT_EVENTTYPEID;
  return out;
}

// The data set of a report or an answer, received through the door on presID; null when none
// came, or when it was refused (with a line that says why and from whom). cond bad when the
// association cannot go on.
std::unique_ptr<DcmDataset> ReceiveData(T_ASC_Association* assoc, T_DIMSE_BlockingMode mode, Uint32 timeout,
                                        T_ASC_PresentationContextID presID, T_DIMSE_DataSetType type,
                                        const std::string& from, OFCondition& cond) {
  cond = EC_Normal;
  if (type == DIMSE_DATASET_NULL) return nullptr;
  DcmReadOutcome outcome;
  std::unique_ptr<DcmDataset> data =
      sodcm::ReceiveDataset(assoc, mode, static_cast<int>(timeout), presID, outcome, cond);
  if (!data && cond.good())
    SOLog::Warning("Storage commitment: a data set from %s refused: %s", from.c_str(), outcome.why.c_str());
  return data;
}

// Where the reports that come on associations the node opens go.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void Take(DcmDataset& report) = 0;
};

// One association a node opened to report on, served to its end (DcmThreadSCP::run) if admitted.
class ReportHandler : public DcmThreadSCP {
 public:
  ReportHandler(ReportSink& sink, sodcm::Admission& admission, const std::atomic<bool>& stop,
                T_ASC_Association* assoc)
      : sink_(sink), admission_(admission), stop_(stop), assoc_(assoc) {}

  void Serve() {
    run(assoc_);
    if (admitted_) admission_.Leave(this);
    admitted_ = false;
  }

 protected:
  OFBool checkCalledAETitleAccepted(const OFString&) override { return OFTrue; }

  void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override {
    const std::string address = OFSTRING_GUARD(params.DULparams.callingPresentationAddress);
    admitted_ = admission_.Enter(this, address.substr(0, address.rfind(':')), sodcm::LinkOf(assoc_));
    overLimit_ = !admitted_;
    if (overLimit_) desiredAction = DCMSCP_ACTION_REFUSE_ASSOCIATION;
  }
  // Over the limits the answer is at once and says "try again later".
  void refuseAssociation(const DcmRefuseReasonType reason) override {
    DcmThreadSCP::refuseAssociation(overLimit_ ? DCMSCP_TOO_MANY_ASSOCIATIONS : reason);
  }

  OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
    if (msg->CommandField != DIMSE_N_EVENT_REPORT_RQ) return DcmThreadSCP::handleIncomingCommand(msg, info);
    // Answered here rather than by DcmSCP, whose response leaves out the attributes nodes check.
    const T_DIMSE_N_EventReportRQ& request = msg->msg.NEventReportRQ;
    T_ASC_PresentationContextID presID = info.presentationContextID;
    OFCondition cond;
    std::unique_ptr<DcmDataset> report =
        ReceiveData(assoc_, getConfig().getDIMSEBlockingMode(), getConfig().getDIMSETimeout(), presID,
                    request.DataSetType,
                    std::string(assoc_->params->DULparams.callingAPTitle) + " at " +
                        assoc_->params->DULparams.callingPresentationAddress,
                    cond);
    if (cond.bad()) return cond;
    if (report && !stop_) sink_.Take(*report);
    const bool refused = request.DataSetType != DIMSE_DATASET_NULL && !report;
    T_DIMSE_Message answer =
        EventReportAnswer(request, refused ? STATUS_N_ProcessingFailure : STATUS_Success);
    cond = sendDIMSEMessage(presID, &answer, nullptr);
    report.reset();
    sodcm::GiveBackMemory();
    return cond;
  }

 private:
  ReportSink& sink_;
  sodcm::Admission& admission_;
  const std::atomic<bool>& stop_;
  T_ASC_Association* const assoc_;
  bool admitted_ = false;  // holds a place in admission_
  bool overLimit_ = false;
};

// Takes the node's answers when they come on associations the node opens to us, until Stop:
// associations side by side, each on a thread of its own, admitted per host as the receiving
// service admits them, so a stranger's idle association or slow report holds up no other.
class ReportListener {
 public:
  explicit ReportListener(ReportSink& sink) : sink_(sink) {}
  ~ReportListener() { Stop(); }
  ReportListener(const ReportListener&) = delete;
  ReportListener& operator=(const ReportListener&) = delete;

  bool Start(int port, const std::string& aeTitle) {
    DcmSCPConfig& config = *pool_.Config();
    config.setPort(static_cast<Uint16>(port));
    config.setAETitle(aeTitle.c_str());
    config.setRespondWithCalledAETitle(OFTrue);
    config.setHostLookupEnabled(OFFalse);
    // Reads block; the connections bound them (ServiceLayer).
    config.setDIMSEBlockingMode(DIMSE_BLOCKING);
    const sodcm::NetLimits limits = sodcm::Limits();
    config.setDIMSETimeout(static_cast<Uint32>(limits.dimse));
    config.setACSETimeout(static_cast<Uint32>(limits.acse));
    config.setMaxReceivePDULength(sodcm::kMaxReceivePdu);
    // The node opens this association as the commitment SCP; accept it in either role.
    config.setAlwaysAcceptDefaultRole(OFTrue);
    config.addPresentationContext(UID_StorageCommitmentPushModelSOPClass, sodcm::UncompressedSyntaxes(),
                                  ASC_SC_ROLE_SCUSCP);
    config.addPresentationContext(UID_VerificationSOPClass, sodcm::UncompressedSyntaxes());
    return pool_.Open() && pool_.Start([this](T_ASC_Association* assoc) {
      ReportHandler handler(sink_, admission_, stop_, assoc);
      handler.setSharedConfig(pool_.Config());
      handler.Serve();
    });
  }

  void Stop() {
    stop_ = true;
    pool_.Stop();
    pool_.Join();
  }

 private:
  // Threads for the associations served at once and for the connections of two hosts setting
  // up, and as many again for the others.
  static constexpr size_t kThreads = 2 * (sodcm::Admission::kWorking + 2 * sodcm::Admission::kPerHost);

  ReportSink& sink_;
  sodcm::Admission admission_;
  std::atomic<bool> stop_{false};
  sodcm::ServicePool pool_{kThreads};
};

// A listener for one request: its transactions' answers, until all of them came.
class RequestSink : public ReportSink {
 public:
  explicit RequestSink(Transactions& transactions) : transactions_(transactions) {}
  void Take(DcmDataset& report) override { transactions_.Take(report, true); }

 private:
  Transactions& transactions_;
};

// The station's own listener, one per process: it serves from StartStationListener to
// StopStationListener, and a report goes to whichever waiting request sent its transaction.
// A report nobody waits for (late, or for a request abandoned) is answered and dropped.
class Station : public ReportSink {
 public:
  ~Station() override { Stop(); }

  bool Start(const std::string& aeTitle, int port) {
    Stop();
    if (!sodcm::ValidPort(port) || !sodcm::ValidAETitle(aeTitle.c_str())) return false;
    auto listener = std::make_unique<ReportListener>(*this);
    if (!listener->Start(port, aeTitle)) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    listener_ = std::move(listener);
    aeTitle_ = aeTitle;
    port_ = port;
    return true;
  }

  void Stop() {
    std::unique_ptr<ReportListener> listener;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      listener.swap(listener_);
      aeTitle_.clear();
      port_ = 0;
    }
    if (listener) listener->Stop();
  }

  int Port() {
    std::lock_guard<std::mutex> hold(mutex_);
    return port_;
  }

  std::string AETitle() {
    std::lock_guard<std::mutex> hold(mutex_);
    return aeTitle_;
  }

  // Whether the listener runs; when it does, the transactions get their reports until Leave.
  bool Join(Transactions* transactions) {
    std::lock_guard<std::mutex> hold(waitingMutex_);
    if (Port() == 0) return false;
    waiting_.push_back(transactions);
    return true;
  }

  // Waits for a report being handed to them.
  void Leave(Transactions* transactions) {
    std::lock_guard<std::mutex> hold(waitingMutex_);
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), transactions), waiting_.end());
  }

  void Take(DcmDataset& report) override {
    std::lock_guard<std::mutex> hold(waitingMutex_);
    for (Transactions* transactions : waiting_) transactions->Take(report, true);
  }

 private:
  std::mutex mutex_;  // guards listener_, aeTitle_ and port_
  std::unique_ptr<ReportListener> listener_;
  std::string aeTitle_;
  int port_ = 0;
  std::mutex waitingMutex_;  // guards waiting_, held while a report is handed out
  std::vector<Transactions*> waiting_;
};

// Built on first use, after DCMTK's globals, so it ends before them.
Station& TheStation() {
  static Station station;
  return station;
}

// A request's stay on the station's listener.
class StationWait {
 public:
  explicit StationWait(Transactions& transactions) : transactions_(transactions) {
    joined_ = TheStation().Join(&transactions_);
  }
  ~StationWait() {
    if (joined_) TheStation().Leave(&transactions_);
  }
  StationWait(const StationWait&) = delete;
  StationWait& operator=(const StationWait&) = delete;
  bool Joined() const { return joined_; }

 private:
  Transactions& transactions_;
  bool joined_ = false;
};

// Remembers the socket of the request's association, so that the wait can look whether the
// node wrote on it without blocking for DCMTK's whole-second time-out.
class WatchedGuard : public sodcm::CallGuard {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
    socket_ = openSocket;
    return CallGuard::createConnection(openSocket, useSecureLayer);
  }

  // Whether something (data, a close) waits on the socket within milliseconds.
  bool Readable(int milliseconds) const {
    pollfd watched{socket_, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) > 0;
  }

 private:
  DcmNativeSocketType socket_ = -1;
};

// The requesting side of one association. A node that answers on the requests' association
// may send the answer to one transaction before the response to the next request, so every
// read takes event reports as they come.
class CommitSCU : public sodcm::LayeredSCU<DcmSCU> {
 public:
  CommitSCU(sodcm::CallGuard& guard, Transactions& transactions)
      : LayeredSCU<DcmSCU>(guard), transactions_(transactions) {}

  // One N-ACTION and its response; true when the node took the request, else the failure is
  // the scope's.
  bool Action(T_ASC_PresentationContextID presID, DcmDataset& request, sodcm::CallScope& scope) {
    T_DIMSE_Message out;
    std::memset(&out, 0, sizeof out);
    out.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ& action = out.msg.NActionRQ;
    action.MessageID = ++messageID_;
    OFStandard::strlcpy(action.RequestedSOPClassUID, UID_StorageCommitmentPushModelSOPClass,
                        sizeof action.RequestedSOPClassUID);
    OFStandard::strlcpy(action.RequestedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance,
                        sizeof action.RequestedSOPInstanceUID);
    action.ActionTypeID = 1;
    action.DataSetType = DIMSE_DATASET_PRESENT;
    OFCondition cond = sendDIMSEMessage(presID, &out, &request);
    for (;;) {
      T_DIMSE_Message in;
      if (cond.good()) cond = Receive(in, 0);
      if (cond.bad()) {
        scope.Fail(cond);
        return false;
      }
      if (in.CommandField == DIMSE_N_EVENT_REPORT_RQ) continue;
      if (in.msg.NActionRSP.MessageIDBeingRespondedTo != action.MessageID) {
        scope.Fail(SODcmNetError::kNetwork, "the node answered another request than the N-ACTION");
        return false;
      }
      if (in.msg.NActionRSP.DimseStatus != STATUS_Success) {
        scope.FailStatus("N-ACTION", in.msg.NActionRSP.DimseStatus);
        return false;
      }
      return true;
    }
  }

  // Reads one message (timeoutSeconds 0: the usual DIMSE time-out). An event report is taken
  // and answered; an unexpected message is an error.
  OFCondition Receive(T_DIMSE_Message& in, Uint32 timeoutSeconds) {
    std::memset(&in, 0, sizeof in);
    T_ASC_PresentationContextID presID = 0;
    DcmDataset* statusDetail = nullptr;
    OFCondition cond = receiveDIMSECommand(&presID, &in, &statusDetail, nullptr, timeoutSeconds);
    delete statusDetail;
    if (cond.bad()) return cond;
    const bool report = in.CommandField == DIMSE_N_EVENT_REPORT_RQ;
    if (!report && in.CommandField != DIMSE_N_ACTION_RSP) return DIMSE_BADCOMMANDTYPE;
    const T_DIMSE_DataSetType dataType =
        report ? in.msg.NEventReportRQ.DataSetType : in.msg.NActionRSP.DataSetType;
    std::unique_ptr<DcmDataset> data =
        ReceiveData(sodcm::AssociationOf(*this), getDIMSEBlockingMode(), getDIMSETimeout(), presID, dataType,
                    std::string(getPeerAETitle().c_str()) + " at " + getPeerHostName().c_str(), cond);
    if (cond.bad() || !report) return cond;
    if (data) transactions_.Take(*data, false);
    const bool refused = dataType != DIMSE_DATASET_NULL && !data;
    T_DIMSE_Message answer =
        EventReportAnswer(in.msg.NEventReportRQ, refused ? STATUS_N_ProcessingFailure : STATUS_Success);
    return sendDIMSEMessage(presID, &answer, nullptr);
  }

 private:
  Transactions& transactions_;
  Uint16 messageID_ = 0;
};

// The commitment SCP's side of an association it opens to send its answer.
class ReportSCU : public sodcm::LayeredSCU<DcmSCU> {
 public:
  explicit ReportSCU(sodcm::CallGuard& guard) : LayeredSCU<DcmSCU>(guard) {}

  // One N-EVENT-REPORT with the answer; true when the requester took it.
  bool Report(T_ASC_PresentationContextID presID, const SODcmCommitResult& result) {
    DcmDataset report;
    T_DIMSE_Message out;
    std::memset(&out, 0, sizeof out);
    out.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& request = out.msg.NEventReportRQ;
    request.MessageID = ++messageID_;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_StorageCommitmentPushModelSOPClass,
                        sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance,
                        sizeof request.AffectedSOPInstanceUID);
    request.EventTypeID = sodcm::WriteCommitResult(result, report);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    if (sendDIMSEMessage(presID, &out, &report).bad()) return false;
    T_DIMSE_Message in;
    std::memset(&in, 0, sizeof in);
    T_ASC_PresentationContextID answeredOn = 0;
    DcmDataset* statusDetail = nullptr;
    OFCondition cond = receiveDIMSECommand(&answeredOn, &in, &statusDetail, nullptr, 0);
    delete statusDetail;
    return cond.good() && in.CommandField == DIMSE_N_EVENT_REPORT_RSP &&
           in.msg.NEventReportRSP.MessageIDBeingRespondedTo == request.MessageID &&
           in.msg.NEventReportRSP.DimseStatus == STATUS_Success;
  }

 private:
  Uint16 messageID_ = 0;
};

// Waits for the node's answer to one transaction, on the request's association or on the
// listener, until the deadline; true when it came.
bool AwaitAnswer(CommitSCU& scu, WatchedGuard& guard, Transactions& transactions, size_t transaction,
                 bool listening, Clock::time_point deadline) {
  while (!transactions.Answered(transaction) && Clock::now() < deadline) {
    if (scu.isConnected()) {
      // While listening, read this association only when the node wrote on it, so that an
      // answer on the listener is seen at once.
      if (listening && !guard.Readable(20)) continue;
      T_DIMSE_Message in;
      OFCondition cond = scu.Receive(in, 1);
      if (cond == DUL_PEERREQUESTEDRELEASE) {
        scu.closeAssociation(DCMSCU_PEER_REQUESTED_RELEASE);
      } else if (cond.bad() && cond != DIMSE_NODATAAVAILABLE) {
        scu.Abort();
      }
    } else if (listening) {
      transactions.Wait(transaction, deadline);
    } else {
      break;
    }
  }
  return transactions.Answered(transaction);
}

}  // namespace

SOCommitSCU::SOCommitSCU() : peer_(std::make_unique<sodcm::PeerSettings>()) {}

SOCommitSCU::~SOCommitSCU() = default;

bool SOCommitSCU::Init(const char* host, int port, const char* calledAE, const char* callingAE,
                       const char* extra) {
  reportPort_ = 0;
  if (extra && *extra) {
    char* end = nullptr;
    long value = std::strtol(extra, &end, 10);
    if (*end != '\0' || !sodcm::ValidPort(static_cast<int>(value))) {
      peer_->valid = false;
      return false;
    }
    reportPort_ = static_cast<int>(value);
  }
  return peer_->Set(host, port, calledAE, callingAE);
}

bool SOCommitSCU::RequestCommit(SODcmDataset* dataset, const std::vector<SODcmReferencedSOP>& refs,
                                SODcmCommitResult& result, const char* transactionUID, bool wait,
                                int timeoutSeconds) {
  result = SODcmCommitResult{};
  unanswered_ = false;
  if (!peer_->valid) return sodcm::RefuseCall(error_, "storage commitment", "no valid node is set");

  Transactions transactions;
  if (transactionUID && *transactionUID) {
    transactions.Add(transactionUID, 0, refs.size());
  } else {
    size_t begin = 0;
    do {
      size_t end = std::min(refs.size(), begin + kRefsPerTransaction);
      transactions.Add(NewTransactionUID(), begin, end);
      begin = end;
    } while (begin < refs.size());
  }
  const std::vector<Transactions::Entry> sent = transactions.Snapshot();
  result.transactionUID = sent.front().uid;

  // Listen before asking, so an answer that comes at once is not missed: on the station's
  // listener when it runs on the port asked for (or none was asked for), else on a listener
  // of the request's own.
  RequestSink sink(transactions);
  std::unique_ptr<ReportListener> listener;
  std::unique_ptr<StationWait> station;
  if (wait && (reportPort_ == 0 || reportPort_ == TheStation().Port())) {
    station = std::make_unique<StationWait>(transactions);
  } else if (wait) {
    listener = std::make_unique<ReportListener>(sink);
    if (!listener->Start(reportPort_, peer_->callingAE)) {
      const std::string reason =
          "the port " + std::to_string(reportPort_) + " for the node's answer cannot be bound";
      return sodcm::RefuseCall(error_, "storage commitment", reason.c_str());
    }
  }
  const bool listening = listener || (station && station->Joined());

  // The whole call: its share for the instances named, and the wait asked for on top.
  WatchedGuard guard;
  sodcm::CallScope scope(guard, error_, "storage commitment", *peer_, refs.size());
  return scope.Run([&] {
    if (wait) guard.AddSeconds(timeoutSeconds > 0 ? timeoutSeconds : 1);
    CommitSCU scu(guard, transactions);
    peer_->ApplyTo(scu);
    sodcm::OfferUncompressed(scu, UID_StorageCommitmentPushModelSOPClass);
    T_ASC_PresentationContextID presID = 0;
    // A node may end the association after an answer; the next transaction then opens another.
    auto connect = [&] {
      if (scu.isConnected()) return true;
      presID = 0;
      const OFCondition cond = scu.Associate();
      if (cond.good()) presID = scu.findPresentationContextID(UID_StorageCommitmentPushModelSOPClass, "");
      if (presID == 0) {
        scope.Fail(cond.bad() ? cond : OFCondition(NET_EC_NoAcceptablePresentationContexts));
        scu.Abort();
      }
      return presID != 0;
    };

    // A node that answers on this association may not take a new request while its answer to
    // the last one waits for our response, so each transaction waits for its answer. Once the
    // node has answered on an association of its own, the rest go at once and the node may
    // work on them side by side.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 1);
    bool ok = true;
    bool asked = true;  // every transaction went out and the node took it
    bool together = false;
    for (size_t t = 0; ok && t < sent.size(); ++t) {
      // With an empty list the dataset names studies (0020,000D) and the node answers with the
      // instances it holds for them; the nodes of the consultation service rely on this query.
      DcmDataset request;
      if (dataset) {
        DcmItem* source = dataset->GetDcmItem();
        for (unsigned long i = 0; i < source->card(); ++i)
          request.insert(OFstatic_cast(DcmElement*, source->getElement(i)->clone()), OFTrue);
      }
      sodcm::WriteCommitRequest(
          sent[t].uid,
          std::vector<SODcmReferencedSOP>(refs.begin() + sent[t].begin, refs.begin() + sent[t].end), request);
      if (!connect() || !scu.Action(presID, request, scope)) {
        scu.Abort();
        ok = asked = false;
      } else if (wait && !together) {
        ok = AwaitAnswer(scu, guard, transactions, t, listening, deadline);
        together = transactions.AnsweredApart(t);
      }
    }
    for (size_t t = 0; ok && together && t < sent.size(); ++t)
      ok = AwaitAnswer(scu, guard, transactions, t, listening, deadline);
    if (listener) listener->Stop();
    if (scu.isConnected()) scu.releaseAssociation();
    transactions.Merge(result);
    ok = ok && !guard.DeadlinePassed();
    unanswered_ = wait && asked && !ok;
    if (unanswered_ && !guard.Interrupted())
      scope.Fail(SODcmNetError::kTimeout, "the node's answer did not come within " +
                                              std::to_string(timeoutSeconds > 0 ? timeoutSeconds : 1) + " s");
    return ok;
  });
}

bool SOCommitSCU::StartStationListener(const char* aeTitle, int port) {
  return TheStation().Start(aeTitle ? aeTitle : "", port);
}

void SOCommitSCU::StopStationListener() {
  TheStation().Stop();
}

int SOCommitSCU::StationListenerPort() {
  return TheStation().Port();
}

std::string SOCommitSCU::StationListenerAETitle() {
  return TheStation().AETitle();
}

size_t SOCommitSCU::SendReports(const char* host, int port, const char* calledAE, const char* callingAE,
                                const std::vector<SODcmCommitResult>& results) {
  sodcm::PeerSettings peer;
  if (results.empty() || !peer.Set(host, port, calledAE, callingAE)) return 0;
  size_t instances = 0;
  for (const SODcmCommitResult& result : results) instances += result.success.size() + result.failed.size();
  sodcm::CallGuard guard;
  SOError error;
  sodcm::CallScope scope(guard, error, "storage commitment report", peer, instances);
  return scope.Run([&]() -> size_t {
    ReportSCU scu(guard);
    peer.ApplyTo(scu);
    // Proposed in the default role, as nodes that report on an association of their own do.
    sodcm::OfferUncompressed(scu, UID_StorageCommitmentPushModelSOPClass);
    const OFCondition cond = scu.Associate();
    if (cond.bad()) {
      scope.Fail(cond);
      return 0;
    }
    const T_ASC_PresentationContextID presID =
        scu.findPresentationContextID(UID_StorageCommitmentPushModelSOPClass, "");
    if (presID == 0) scope.Fail(NET_EC_NoAcceptablePresentationContexts);
    size_t taken = 0;
    while (presID != 0 && taken < results.size() && !guard.DeadlinePassed() &&
           scu.Report(presID, results[taken]))
      ++taken;
    if (presID != 0 && taken < results.size())
      scope.Fail(SODcmNetError::kNetwork, "the requester did not take the report");
    if (taken == results.size())
      scu.releaseAssociation();
    else
      scu.Abort();
    return taken;
  });
}
