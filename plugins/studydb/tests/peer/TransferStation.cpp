/*
 * Runs a DICOM peer on loopback, AE title CLOUD, in a background thread. It answers C-ECHO and
 * study-root C-GET. A C-GET whose identifier holds TRANSFER in (0721,2001) makes the peer push
 * every file it was built with back over the same association, as C-STORE sub-operations, with a
 * pending response after each and a final status. The constructor starts the listener and waits
 * for the port. The destructor raises stop_, which the listener checks after each connection
 * timeout, then joins. Received keys and sub-operation statuses are kept under a mutex, because
 * the SCP thread writes them while the test thread reads them.
 */
#include "TransferStation.h"

#include "PeerProcess.h"

#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scp.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace studytest {
namespace {

// Read from each C-GET identifier; only the value TRANSFER starts sub-operations.
const DcmTagKey kTransferKey(0x0721, 0x2001);

class StationScp : public DcmSCP {
 public:
  explicit StationScp(TransferStation& station) : station_(station) {
    DcmSCPConfig& config = getConfig();
    // Non-blocking mode with a 1 s timeout makes listen() return to stopAfterConnectionTimeout
    // about once a second; without it the destructor's join could wait for a connection that never
    // comes.
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    config.setConnectionTimeout(1);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    // Verification and C-GET are accepted only in the two uncompressed syntaxes, before ts is
    // extended below.
    config.addPresentationContext(UID_VerificationSOPClass, ts);
    config.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, ts);
    // The receiver takes the storage contexts in the provider's role; the station sends each
    // object as it holds it, so it takes the syntaxes of its files besides the uncompressed ones.
    for (const fs::path& path : station_.Files()) {
      DcmFileFormat file;
      // A file that cannot be read adds no syntax here; during a transfer it still counts as a
      // sub-operation and fails with 0xC000.
      if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).bad()) continue;
      // The syntax the file is actually encoded in, added once to the list of offered storage
      // syntaxes.
      const OFString syntax = DcmXfer(file.getDataset()->getOriginalXfer()).getXferID();
      if (std::find(ts.begin(), ts.end(), syntax) == ts.end()) ts.push_back(syntax);
    }
    // Every storage class in DCMTK's long SCU list is offered with the SCP role, because during a
    // C-GET the requester receives the C-STOREs.
    for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
      config.addPresentationContext(dcmLongSCUStorageSOPClassUIDs[i], ts, ASC_SC_ROLE_SCP);
  }

 protected:
  // Returning true ends listen(); it is polled once per connection timeout.
  OFBool stopAfterConnectionTimeout() override { return station_.Stopping().load(); }

  OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& info) override {
    // Only C-GET is handled here; C-ECHO and everything else go to DcmSCP.
    if (message->CommandField != DIMSE_C_GET_RQ) return DcmSCP::handleIncomingCommand(message, info);
    const T_DIMSE_C_GetRQ request = message->msg.CGetRQ;
    T_ASC_PresentationContextID presID = info.presentationContextID;
    DcmDataset* keys = nullptr;
    // The identifier follows the command; if it cannot be read, the condition is returned before
    // anything is recorded or sent.
    OFCondition cond = receiveDIMSEDataset(&presID, &keys);
    if (cond.bad()) return cond;
    OFString key;
    // A missing key leaves key empty; it is still recorded, and the request ends with an error
    // status and zero counts.
    keys->findAndGetOFString(kTransferKey, key);
    // The dataset returned by receiveDIMSEDataset is owned here and freed once the key is read.
    delete keys;
    station_.Record(key.c_str());

    const std::vector<fs::path>& files = station_.Files();
    Uint16 completed = 0, failed = 0;
    const bool transfer = key == "TRANSFER";
    for (size_t i = 0; transfer && i < files.size(); ++i) {
      DcmFileFormat file;
      // 0xC000 stands for a file that cannot be loaded, and it is counted as failed.
      Uint16 status = 0xC000;
      if (file.loadFile(files[i].c_str()).good()) status = Store(file);
      station_.RecordStatus(status);
      (status == STATUS_Success ? completed : failed)++;
      // Remaining is files.size() - i - 1; with 12 files, the first pending response reports 11
      // remaining and one completed or failed.
      cond = Answer(request, presID, STATUS_GET_Pending_SubOperationsAreContinuing, files.size() - i - 1, completed,
                    failed);
      if (cond.bad()) return cond;
    }
    // Without TRANSFER the answer is an error; with any failed sub-operation it is a warning;
    // otherwise success. Each reports 0 remaining.
    const Uint16 last = !transfer  ? STATUS_GET_Error_DataSetDoesNotMatchSOPClass
                        : failed   ? STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures
                                   : STATUS_Success;
    return Answer(request, presID, last, 0, completed, failed);
  }

 private:
  // One C-STORE sub-operation; the receiver's status.
  Uint16 Store(DcmFileFormat& file) {
    OFString sopClass, sopInstance;
    file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    // A context of the object's class in its own syntax, else any of its class.
    const OFString held = DcmXfer(file.getDataset()->getOriginalXfer()).getXferID();
    // Presentation context IDs are odd, so only 1, 3 … 255 are tried; the loop stops at the first
    // context of the object's class in its own syntax.
    T_ASC_PresentationContextID storeID = 0, anyID = 0;
    for (int id = 1; id < 256 && !storeID; id += 2) {
      OFString abstractSyntax, transferSyntax;
      findPresentationContext(T_ASC_PresentationContextID(id), abstractSyntax, transferSyntax);
      if (abstractSyntax != sopClass) continue;
      // Remembers the first context of the class, whatever its syntax, as the fallback.
      if (!anyID) anyID = T_ASC_PresentationContextID(id);
      if (transferSyntax == held) storeID = T_ASC_PresentationContextID(id);
    }
    if (!storeID) storeID = anyID;
    // Returns 0xA900 when the receiver accepted no context for the object's class.
    if (!storeID) return 0xA900;
    T_DIMSE_Message request{};
    request.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ& store = request.msg.CStoreRQ;
    // nextId_ lives as long as the StationScp, so message IDs keep counting up across
    // sub-operations and requests.
    store.MessageID = nextId_++;
    OFStandard::strlcpy(store.AffectedSOPClassUID, sopClass.c_str(), sizeof store.AffectedSOPClassUID);
    OFStandard::strlcpy(store.AffectedSOPInstanceUID, sopInstance.c_str(), sizeof store.AffectedSOPInstanceUID);
    store.DataSetType = DIMSE_DATASET_PRESENT;
    store.Priority = DIMSE_PRIORITY_MEDIUM;
    // The dataset is written in the chosen context's syntax; if that fails, the sub-operation
    // reports 0xC000.
    if (sendDIMSEMessage(storeID, &request, file.getDataset()).bad()) return 0xC000;
    T_DIMSE_Message response{};
    T_ASC_PresentationContextID responseID = 0;
    DcmDataset* detail = nullptr;
    // Waits up to 10 s for the receiver's answer; any status detail is freed unread.
    const OFCondition cond = receiveDIMSECommand(&responseID, &response, &detail, nullptr, 10);
    delete detail;
    // A timeout, a broken association or any command other than a C-STORE response counts as
    // 0xC000.
    if (cond.bad() || response.CommandField != DIMSE_C_STORE_RSP) return 0xC000;
    return response.msg.CStoreRSP.DimseStatus;
  }

  OFCondition Answer(const T_DIMSE_C_GetRQ& request, T_ASC_PresentationContextID presID, Uint16 status,
                     size_t remaining, Uint16 completed, Uint16 failed) {
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_C_GET_RSP;
    T_DIMSE_C_GetRSP& response = message.msg.CGetRSP;
    response.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                        sizeof response.AffectedSOPClassUID);
    response.DimseStatus = status;
    response.DataSetType = DIMSE_DATASET_NULL;
    // The count is truncated to 16 bits.
    response.NumberOfRemainingSubOperations = Uint16(remaining);
    response.NumberOfCompletedSubOperations = completed;
    response.NumberOfFailedSubOperations = failed;
    response.NumberOfWarningSubOperations = 0;
    response.opts = O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS |
                    O_GET_NUMBEROFFAILEDSUBOPERATIONS | O_GET_NUMBEROFWARNINGSUBOPERATIONS;
    // The remaining count is sent only in pending responses; final responses omit it even though 0
    // is passed.
    if (status == STATUS_GET_Pending_SubOperationsAreContinuing) response.opts |= O_GET_NUMBEROFREMAININGSUBOPERATIONS;
    return sendDIMSEMessage(presID, &message, nullptr);
  }

  TransferStation& station_;
  Uint16 nextId_ = 1;
};

}  // namespace

TransferStation::TransferStation(std::vector<fs::path> files)
    : files_(std::move(files)), port_(orvanta::test::FreeLoopbackPort()) {
  // The SCP is built and configured on the thread that runs listen(), so it lives and dies there.
  thread_ = std::thread([this] {
    StationScp scp(*this);
    scp.getConfig().setPort(static_cast<Uint16>(port_));
    scp.getConfig().setAETitle("CLOUD");
    scp.listen();
  });
  // Blocks until the port accepts connections; the result of WaitUntil is not checked.
  orvanta::test::WaitUntil([this] { return peer::Listening(port_); });
}

TransferStation::~TransferStation() {
  // Seen by stopAfterConnectionTimeout within about a second; join then waits for listen() to
  // return.
  stop_ = true;
  thread_.join();
}

bool TransferStation::Listening() const { return peer::Listening(port_); }

std::vector<std::string> TransferStation::Keys() const {
  // Returns a copy taken under the lock, so the caller never reads while the SCP thread appends.
  std::lock_guard<std::mutex> hold(mutex_);
  return keys_;
}

std::vector<unsigned> TransferStation::StoreStatuses() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return statuses_;
}

void TransferStation::Record(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  keys_.push_back(key);
}

void TransferStation::RecordStatus(unsigned status) {
  std::lock_guard<std::mutex> hold(mutex_);
  statuses_.push_back(status);
}

}  // namespace studytest
