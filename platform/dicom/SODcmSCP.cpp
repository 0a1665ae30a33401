#include "SODcmSCP.h"

#include "DcmObjectSink.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmNetUtil.h"
#include "SOLog.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scpthrd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// DIMSE statuses the service answers with.
constexpr Uint16 kSuccess = 0x0000;
constexpr Uint16 kStoreNotKept = 0xA700;      // refused: out of resources
constexpr Uint16 kCannotUnderstand = 0xC000;  // C-STORE/C-FIND/C-MOVE/C-GET: unable to process
constexpr Uint16 kProcessingFailure = 0x0110;
constexpr Uint16 kSubOperationsFailed = 0xB000;  // C-GET: some sub-operations failed

OFList<OFString> SyntaxesFor(int format) {
  OFList<OFString> out;
  // Compressed syntaxes first, so a sender offering its object compressed keeps it so.
  if (format >= SODcmTransferFormat_Lossless) {
    for (const char* uid : sodcm::LosslessImageSyntaxes()) out.push_back(uid);
    out.push_back(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
  }
  if (format >= SODcmTransferFormat_All) {
    for (const char* uid : sodcm::LossyImageSyntaxes()) out.push_back(uid);
    for (const char* uid : sodcm::VideoSyntaxes()) out.push_back(uid);
  }
  out.push_back(UID_LittleEndianExplicitTransferSyntax);
  out.push_back(UID_BigEndianExplicitTransferSyntax);
  out.push_back(UID_LittleEndianImplicitTransferSyntax);
  return out;
}

// The object names itself: its study, series and instance UIDs are UIDs (digits and dots, up
// to 64 characters), which is also what lets them name folders and files. Any other object
// cannot be understood, whatever its sender meant by it.
bool Identified(SODcmFile& file) {
  DcmDataset* dataset = file.GetFileFormat()->getDataset();
  for (const DcmTagKey& tag : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SOPInstanceUID}) {
    OFString value;
    if (!dataset || dataset->findAndGetOFStringArray(tag, value).bad()) return false;
    const std::string uid(value.c_str(), value.length());
    const size_t end = uid.find_last_not_of(std::string(" \0", 2));
    if (end == std::string::npos || end >= 64) return false;
    bool digit = false;
    for (size_t i = 0; i <= end; ++i) {
      if (uid[i] >= '0' && uid[i] <= '9')
        digit = true;
      else if (uid[i] != '.')
        return false;
    }
    if (!digit) return false;
  }
  return true;
}

// The listener's slots, raised by any association's thread but one at a time, so a listener
// sees the service's events in a single sequence as before; commitment's are asked beside that
// sequence, so that a storm of requests never holds up other associations' objects.
class Events {
 public:
  explicit Events(ISODcmSCPCallback* callback) : callback_(callback) {}

  // f(listener) under the lock; otherwise without a listener.
  template <class F>
  bool Ask(bool otherwise, F f) {
    if (!callback_) return otherwise;
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*callback_);
  }
  // f(listener) outside the sequence, on the calling thread, beside any other slot.
  template <class F>
  bool AskAside(bool otherwise, F f) {
    return callback_ ? f(*callback_) : otherwise;
  }
  template <class F>
  void Tell(F f) {
    Ask(false, [&](ISODcmSCPCallback& c) {
      f(c);
      return true;
    });
  }

 private:
  ISODcmSCPCallback* const callback_;
  std::mutex mutex_;
};

// One association, on DCMTK's handling of it (DcmThreadSCP::run) with the association at
// hand, so that C-STORE data are received straight into memory or a file as the object's
// size asks. Destroying the handler drops and frees the association.
class AssociationHandler : public DcmThreadSCP {
 public:
  AssociationHandler(Events& events, sodcm::Admission& admission, sodcm::SpillFolder& spill,
                     sodcm::Blocks& blocks, T_ASC_Association* assoc)
      : events_(events), admission_(admission), spill_(spill), blocks_(blocks), assoc_(assoc) {}

  // Negotiates, serves and ends the association. DCMTK reads the commands itself, after the
  // connection has had each read through the door (a command the door refuses ends the connection
  // first, and is logged here); should DCMTK still throw on one, that aborts the association, not
  // the program. The association is dropped with the handler.
  OFCondition Serve() {
    OFCondition cond;
    try {
      cond = run(assoc_);
    } catch (const std::exception& e) {
      SOLog::Error("Receiving service: the association from %s is cut: the toolkit failed serving it: %s",
                   params_.peerHost.c_str(), e.what());
      cond = makeDcmnetCondition(DIMSEC_PARSEFAILED, OF_error, "the toolkit failed serving the association");
      abortAssociation();
    }
    const std::string fault = link_ ? link_->CommandFault() : std::string();
    if (!fault.empty())
      SOLog::Warning("Receiving service: the association from %s is cut: its command cannot be read: %s",
                     params_.peerHost.c_str(), fault.c_str());
    if (admitted_) admission_.Leave(this);
    admitted_ = false;
    return cond;
  }

 protected:
  void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override {
    params_ = SODcmAssociationParams{};
    params_.callingAE = OFSTRING_GUARD(params.DULparams.callingAPTitle);
    params_.calledAE = OFSTRING_GUARD(params.DULparams.calledAPTitle);
    std::string address = OFSTRING_GUARD(params.DULparams.callingPresentationAddress);
    size_t colon = address.rfind(':');
    params_.peerHost = address.substr(0, colon);
    if (colon != std::string::npos) params_.peerPort = std::atoi(address.c_str() + colon + 1);
    storeBegun_ = false;
    getBegun_ = false;
    link_ = sodcm::LinkOf(assoc_);
    admitted_ = admission_.Enter(this, params_.peerHost, link_);
    overLimit_ = !admitted_;
    if (overLimit_ || !events_.Ask(true, [&](ISODcmSCPCallback& c) { return c.OnRequest(params_); }))
      desiredAction = DCMSCP_ACTION_REFUSE_ASSOCIATION;
  }

  // Over the limits the answer is at once and says "try again later".
  void refuseAssociation(const DcmRefuseReasonType reason) override {
    DcmThreadSCP::refuseAssociation(overLimit_ ? DCMSCP_TOO_MANY_ASSOCIATIONS : reason);
  }

  // Any title is taken as long as it is one: a request whose title is empty or holds bytes no
  // title may hold (NULs) cannot be answered with an acceptance, so it is refused.
  OFBool checkCalledAETitleAccepted(const OFString& calledAE) override { return sodcm::ValidAETitle(calledAE.c_str()); }
  OFBool checkCallingAETitleAccepted(const OFString& callingAE) override {
    return sodcm::ValidAETitle(callingAE.c_str());
  }

  // Raised after release, abort and broken connections alike, so what was received in an
  // aborted association is still committed by the listener.
  void notifyAssociationTermination() override {
    if (storeBegun_) events_.Tell([&](ISODcmSCPCallback& c) { c.OnStoreEnd(params_); });
    if (getBegun_) events_.Tell([&](ISODcmSCPCallback& c) { c.OnGetEnd(params_); });
    storeBegun_ = false;
    getBegun_ = false;
  }

  OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
    const OFCondition cond = Handle(msg, info);
    sodcm::GiveBackMemory();
    return cond;
  }

 private:
  OFCondition Handle(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) {
    const T_ASC_PresentationContextID presID = info.presentationContextID;
    switch (msg->CommandField) {
      case DIMSE_C_STORE_RQ:
        return HandleStore(msg->msg.CStoreRQ, presID);
      case DIMSE_C_FIND_RQ: {
        OFCondition cond;
        std::unique_ptr<DcmDataset> keys =
            ReceiveData("C-FIND identifier", msg->msg.CFindRQ.DataSetType, presID, cond);
        if (cond.bad()) return cond;
        std::vector<SODcmFindMatch> matches;
        bool listed = false;
        bool ok =
            keys && WithKeys(keys, [&](SODcmDataset* k) {
              listed = events_.Ask(
                  false, [&](ISODcmSCPCallback& c) { return c.OnFindMatches(params_, k, matches); });
              return listed || events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnFind(params_, k); });
            });
        for (size_t i = 0; listed && i < matches.size(); ++i) {
          DcmDataset match;
          for (const auto& [tag, value] : matches[i])
            match.putAndInsertOFStringArray(DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xFFFF)), value.c_str());
          cond = sendFINDResponse(presID, msg->msg.CFindRQ.MessageID, msg->msg.CFindRQ.AffectedSOPClassUID, &match,
                                  STATUS_Pending);
          if (cond.bad()) return cond;
        }
        return sendFINDResponse(presID, msg->msg.CFindRQ.MessageID, msg->msg.CFindRQ.AffectedSOPClassUID, nullptr,
                                ok ? kSuccess : kCannotUnderstand);
      }
      case DIMSE_C_MOVE_RQ: {
        OFCondition cond;
        std::unique_ptr<DcmDataset> keys =
            ReceiveData("C-MOVE identifier", msg->msg.CMoveRQ.DataSetType, presID, cond);
        if (cond.bad()) return cond;
        const char* destination = msg->msg.CMoveRQ.MoveDestination;
        bool ok = keys && WithKeys(keys, [&](SODcmDataset* k) {
                    return events_.Ask(
                        false, [&](ISODcmSCPCallback& c) { return c.OnMove(params_, k, destination); });
                  });
        return sendMOVEResponse(presID, msg->msg.CMoveRQ.MessageID, msg->msg.CMoveRQ.AffectedSOPClassUID, nullptr,
                                ok ? kSuccess : kCannotUnderstand);
      }
      case DIMSE_C_GET_RQ:
        return HandleGet(msg->msg.CGetRQ, presID);
      case DIMSE_N_ACTION_RQ:
        if (info.abstractSyntax == UID_StorageCommitmentPushModelSOPClass) return HandleCommit(msg->msg.NActionRQ, presID);
        break;
      default:
        break;
    }
    return DcmSCP::handleIncomingCommand(msg, info);
  }

  template <class F>
  bool WithKeys(std::unique_ptr<DcmDataset>& keys, F f) {
    SODcmDataset dataset;
    dataset.Reset(keys.release(), true);
    return f(&dataset);
  }

  // The data set that follows a command (what: its name for the log), received whole and read
  // through the door. Null when refused, with one line that says why and from whom, or when the
  // command announced none; cond bad when the association cannot go on.
  std::unique_ptr<DcmDataset> ReceiveData(const char* what, T_DIMSE_DataSetType type,
                                          T_ASC_PresentationContextID presID, OFCondition& cond) {
    cond = EC_Normal;
    DcmReadOutcome outcome{DcmVerdict::kRefused, "the command announced none"};
    std::unique_ptr<DcmDataset> data;
    if (type != DIMSE_DATASET_NULL)
      data = sodcm::ReceiveDataset(assoc_, getConfig().getDIMSEBlockingMode(),
                                   static_cast<int>(getConfig().getDIMSETimeout()), presID, outcome, cond);
    if (!data)
      SOLog::Warning("Receiving service: %s from %s at %s refused: %s", what, params_.callingAE.c_str(),
                     params_.peerHost.c_str(), outcome.why.c_str());
    return data;
  }

  OFCondition HandleStore(T_DIMSE_C_StoreRQ& req, T_ASC_PresentationContextID presID) {
    if (!storeBegun_) {
      storeBegun_ = true;
      events_.Tell([&](ISODcmSCPCallback& c) { c.OnStoreBegin(params_); });
    }
    if (req.DataSetType == DIMSE_DATASET_NULL) return DIMSE_BADMESSAGE;
    // The data go as they came into memory, or for a large object into a temporary file,
    // which the listener then reads values from only as it needs them.
    sodcm::DcmObjectSink sink(blocks_, assoc_, presID, req, spill_);
    OFCondition cond =
        sink.Receive(getConfig().getDIMSEBlockingMode(), static_cast<int>(getConfig().getDIMSETimeout()));
    if (cond.bad()) return cond;
    Uint16 status = kSuccess;
    std::string why;
    {
      SODcmFile file;
      if (!sink.Load(file)) {
        status = sodcm::StoreStatus(sink.Outcome().verdict);
        why = sink.Outcome().why;
      } else if (!Identified(file)) {
        status = kCannotUnderstand, why = "its study, series or instance UID is no UID";
      } else if (!events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnStore(params_, &file); })) {
        status = kStoreNotKept, why = "the store did not keep it";
      }
      sink.Discard();
    }
    // Before the answer, so the sender's next object finds the memory given back.
    sodcm::GiveBackMemory();
    if (status != kSuccess)
      SOLog::Warning("Receiving service: object %s from %s at %s refused with status %04X: %s",
                     req.AffectedSOPInstanceUID, params_.callingAE.c_str(), params_.peerHost.c_str(), status,
                     why.c_str());
    return sendSTOREResponse(presID, req, status);
  }

  OFCondition HandleGet(T_DIMSE_C_GetRQ& req, T_ASC_PresentationContextID presID) {
    OFCondition cond;
    std::unique_ptr<DcmDataset> keys = ReceiveData("C-GET identifier", req.DataSetType, presID, cond);
    if (cond.bad()) return cond;
    if (!getBegun_) {
      getBegun_ = true;
      events_.Tell([&](ISODcmSCPCallback& c) { c.OnGetBegin(params_); });
    }
    std::vector<std::string> files;
    bool listed = false;
    bool ok =
        keys && WithKeys(keys, [&](SODcmDataset* k) {
          listed = events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnGetFiles(params_, k, files); });
          return listed || events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnGet(params_, k); });
        });
    Uint16 completed = 0, failed = 0;
    for (const std::string& file : files) {
      if (SendFile(file).good())
        ++completed;
      else
        ++failed;
    }
    T_DIMSE_Message rsp{};
    rsp.CommandField = DIMSE_C_GET_RSP;
    T_DIMSE_C_GetRSP& get = rsp.msg.CGetRSP;
    get.MessageIDBeingRespondedTo = req.MessageID;
    OFStandard::strlcpy(get.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof get.AffectedSOPClassUID);
    get.DimseStatus = !ok ? kCannotUnderstand : failed == 0 ? kSuccess : kSubOperationsFailed;
    get.NumberOfCompletedSubOperations = completed;
    get.NumberOfFailedSubOperations = failed;
    get.DataSetType = DIMSE_DATASET_NULL;
    get.opts = O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFREMAININGSUBOPERATIONS | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS |
               O_GET_NUMBEROFFAILEDSUBOPERATIONS | O_GET_NUMBEROFWARNINGSUBOPERATIONS;
    return sendDIMSEMessage(presID, &rsp, nullptr);
  }

  // One C-STORE sub-operation of a C-GET: the file in the transfer syntax the requester took
  // for its SOP class.
  OFCondition SendFile(const std::string& path) {
    SODcmFile file;
    if (!file.LoadFile(path.c_str()))
      return makeDcmnetCondition(DIMSEC_BADDATA, OF_error, file.LastRead().why.c_str());
    DcmDataset* dataset = file.GetFileFormat()->getDataset();
    OFString sopClass, sopInstance;
    dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
    dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    const T_ASC_PresentationContextID presID = ASC_findAcceptedPresentationContextID(assoc_, sopClass.c_str());
    T_ASC_PresentationContext context;
    if (presID == 0 || ASC_findAcceptedPresentationContext(assoc_->params, presID, &context).bad())
      return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    const E_TransferSyntax xfer = DcmXfer(context.acceptedTransferSyntax).getXfer();
    if (dataset->chooseRepresentation(xfer, nullptr).bad() || !dataset->canWriteXfer(xfer))
      return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    T_DIMSE_C_StoreRQ request{};
    request.MessageID = ++subMessageID_;
    OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass.c_str(), sizeof request.AffectedSOPClassUID);
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, sopInstance.c_str(), sizeof request.AffectedSOPInstanceUID);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response{};
    DcmDataset* statusDetail = nullptr;
    OFCondition cond = DIMSE_storeUser(
        assoc_, presID, &request, nullptr, dataset, nullptr, nullptr, getConfig().getDIMSEBlockingMode(),
        static_cast<int>(getConfig().getDIMSETimeout()), &response, &statusDetail);
    delete statusDetail;
    if (cond.good() && response.DimseStatus != kSuccess) return DIMSE_BADDATA;
    return cond;
  }

  OFCondition HandleCommit(T_DIMSE_N_ActionRQ& req, T_ASC_PresentationContextID presID) {
    OFCondition cond;
    std::unique_ptr<DcmDataset> request = ReceiveData("N-ACTION request", req.DataSetType, presID, cond);
    if (cond.bad()) return cond;
    SODcmCommitResult result;
    std::vector<SODcmReferencedSOP> refs;
    bool ok = req.ActionTypeID == 1 && request &&
              sodcm::ReadCommitRequest(*request, result.transactionUID, refs) &&
              events_.AskAside(false, [&](ISODcmSCPCallback& c) { return c.OnCommit(params_, refs, result); });
    cond = sendACTIONResponse(presID, req.MessageID, req.RequestedSOPClassUID, req.RequestedSOPInstanceUID,
                              ok ? kSuccess : kProcessingFailure);
    if (!ok) return cond;
    // Raised for every request accepted, even one whose response could not be sent, so that what
    // the listener set aside for the answer is always taken.
    if (events_.AskAside(false, [&](ISODcmSCPCallback& c) { return c.OnCommitAnswer(params_, result); }) ||
        cond.bad())
      return cond;
    DcmDataset report;
    Uint16 eventType = sodcm::WriteCommitResult(result, report);
    Uint16 rspStatus = 0;
    return sendEVENTREPORTRequest(presID, UID_StorageCommitmentPushModelSOPInstance, ++eventMessageID_, eventType, &report,
                                  rspStatus);
  }

  Events& events_;
  sodcm::Admission& admission_;
  sodcm::SpillFolder& spill_;
  sodcm::Blocks& blocks_;
  T_ASC_Association* assoc_;
  SODcmAssociationParams params_;
  bool admitted_ = false;                     // holds a place in admission_
  std::shared_ptr<sodcm::ServiceLink> link_;  // the association's connection
  bool overLimit_ = false;
  bool storeBegun_ = false;
  bool getBegun_ = false;
  Uint16 eventMessageID_ = 0;
  Uint16 subMessageID_ = 0;  // of the C-STORE sub-operations of C-GETs
};

}  // namespace

// The running service: a pool of threads (sodcm::ServicePool), more of them than associations
// may be served (sodcm::Admission), so connections that stay silent leave threads to answer the
// others at once. The spill folder is the service's, the received-data blocks each thread's own.
class SODcmSCPServer {
 public:
  SODcmSCPServer(ISODcmSCPCallback* callback, fs::path tempDir)
      : events_(callback), spill_(std::move(tempDir), "the store's disk is short of free space") {}

  DcmSCPConfig& Config() { return *pool_.Config(); }
  bool Open() { return pool_.Open(); }

  // Serves until Stop; false at once when the threads cannot be made.
  bool Run() {
    const bool started = pool_.Start([this](T_ASC_Association* assoc) {
      thread_local sodcm::Blocks blocks;
      {
        AssociationHandler handler(events_, admission_, spill_, blocks, assoc);
        handler.setSharedConfig(pool_.Config());
        handler.Serve();
      }
      // A few blocks stay for the thread's next association; forty threads each keeping what its
      // largest object took would add up.
      if (blocks.size() > kKeptBlocks) blocks.resize(kKeptBlocks);
    });
    if (!started) SOLog::Error("Receiving service: its threads cannot be made: %s", std::strerror(errno));
    pool_.Join();
    return started;
  }
  void Stop() { pool_.Stop(); }

 private:
  static constexpr int kPoolSize = 40;
  static constexpr size_t kKeptBlocks = 4;

  Events events_;
  sodcm::Admission admission_;
  sodcm::SpillFolder spill_;
  sodcm::ServicePool pool_{kPoolSize};
};

SODcmSCP::SODcmSCP() = default;

SODcmSCP::~SODcmSCP() = default;

bool SODcmSCP::InitSCP(const char* aeTitle, int port) {
  if (!sodcm::ValidAETitle(aeTitle) || !sodcm::ValidPort(port)) return false;
  aeTitle_ = aeTitle;
  port_ = port;
  return true;
}

bool SODcmSCP::SetTransferFormat(int format) {
  if (format < SODcmTransferFormat_Uncompressed || format > SODcmTransferFormat_All) return false;
  format_ = format;
  return true;
}

void SODcmSCP::SetCallback(ISODcmSCPCallback* callback) { callback_ = callback; }

void SODcmSCP::SetSpillFolder(const char* parent) { spillParent_ = parent ? parent : ""; }

void SODcmSCP::Stop() {
  stop_ = true;
  std::lock_guard<std::mutex> lock(serverMutex_);
  if (server_) server_->Stop();
}

bool SODcmSCP::StartSCP() {
  if (port_ == 0 || running_) {
    if (callback_ && port_ == 0) callback_->OnStateChanged(false);
    return false;
  }
  stop_ = false;
  std::error_code ec;
  auto spill = std::make_unique<sodcm::SpillPlace>(
      spillParent_.empty() ? fs::temp_directory_path(ec) : fs::path(spillParent_), "orvanta-scp");
  const fs::path tempDir = spill->Dir();

  auto server = std::make_unique<SODcmSCPServer>(callback_, tempDir);
  const sodcm::NetLimits limits = sodcm::Limits();
  DcmSCPConfig& config = server->Config();
  config.setPort(static_cast<Uint16>(port_));
  config.setAETitle(aeTitle_.c_str());
  config.setRespondWithCalledAETitle(OFTrue);
  config.setHostLookupEnabled(OFFalse);
  // Reads block; the connections bound them (ServiceLayer).
  config.setDIMSEBlockingMode(DIMSE_BLOCKING);
  config.setDIMSETimeout(static_cast<Uint32>(limits.dimse));
  config.setACSETimeout(static_cast<Uint32>(limits.acse));
  config.setMaxReceivePDULength(sodcm::kMaxReceivePdu);

  // DCMTK keeps at most 128 contexts in a profile: the 120 common storage classes it
  // lists for this purpose, and the 8 other services.
  OFList<OFString> syntaxes = SyntaxesFor(format_);
  OFList<OFString> plain = SyntaxesFor(SODcmTransferFormat_Uncompressed);
  bool ok = true;
  // Storage in either role: a sender stores to us, a C-GET requester takes our C-STOREs.
  for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
    ok = ok && config.addPresentationContext(dcmLongSCUStorageSOPClassUIDs[i], syntaxes, ASC_SC_ROLE_SCUSCP).good();
  for (const char* uid : {UID_VerificationSOPClass, UID_FINDStudyRootQueryRetrieveInformationModel,
                          UID_FINDPatientRootQueryRetrieveInformationModel, UID_MOVEStudyRootQueryRetrieveInformationModel,
                          UID_MOVEPatientRootQueryRetrieveInformationModel, UID_GETStudyRootQueryRetrieveInformationModel,
                          UID_GETPatientRootQueryRetrieveInformationModel, UID_StorageCommitmentPushModelSOPClass})
    ok = ok && config.addPresentationContext(uid, plain).good();

  ok = ok && !tempDir.empty() && server->Open();
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(serverMutex_);
      server_ = server.get();
      if (stop_) server_->Stop();
    }
    running_ = true;
    if (callback_) callback_->OnStateChanged(true);
    ok = server->Run();
    running_ = false;
    std::lock_guard<std::mutex> lock(serverMutex_);
    server_ = nullptr;
  }
  server.reset();
  spill.reset();
  if (callback_) callback_->OnStateChanged(false);
  return ok;
}
