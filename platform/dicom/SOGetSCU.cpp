#include "SOGetSCU.h"

#include "DcmObjectSink.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmNetUtil.h"
#include "SOLog.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

const char* GetSOPClass(int model) {
  switch (model) {
    case SODcmQRModel_PatientRoot:
      return UID_GETPatientRootQueryRetrieveInformationModel;
    case SODcmQRModel_StudyRoot:
      return UID_GETStudyRootQueryRetrieveInformationModel;
    case SODcmQRModel_PatientStudyOnly:
      return UID_RETIRED_GETPatientStudyOnlyQueryRetrieveInformationModel;
    default:
      return nullptr;
  }
}

// The storage contexts offered in the SCP role. Every common storage class takes the
// uncompressed syntaxes; the usual image classes also take each common compression in a
// context of its own, so the node can send what it holds as it holds it. All of it stays
// below the 128 contexts of one association.
void AddStorageContexts(DcmSCU& scu) {
  const OFList<OFString> plain = sodcm::UncompressedSyntaxes();
  for (int i = 0; i < numberOfDcmShortSCUStorageSOPClassUIDs; ++i)
    scu.addPresentationContext(dcmShortSCUStorageSOPClassUIDs[i], plain, ASC_SC_ROLE_SCP);
  for (const char* sopClass : {UID_CTImageStorage, UID_MRImageStorage, UID_SecondaryCaptureImageStorage,
                               UID_ComputedRadiographyImageStorage, UID_DigitalXRayImageStorageForPresentation,
                               UID_UltrasoundImageStorage}) {
    for (const char* syntax : {UID_JPEGProcess14SV1TransferSyntax, UID_JPEGLSLosslessTransferSyntax,
                               UID_RLELosslessTransferSyntax, UID_JPEGProcess1TransferSyntax,
                               UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEG2000TransferSyntax}) {
      OFList<OFString> one;
      one.push_back(syntax);
      scu.addPresentationContext(sopClass, one, ASC_SC_ROLE_SCP);
    }
  }
}

class GetSCU : public sodcm::LayeredSCU<DcmSCU> {
 public:
  GetSCU(sodcm::CallGuard& guard, ISODcmGetSCUCallback* callback, std::vector<SODcmReferencedSOP>& received,
         const sodcm::PeerSettings& peer, sodcm::SpillFolder& spill)
      : LayeredSCU(guard),
        guard_(guard),
        callback_(callback),
        received_(received),
        peer_(peer),
        spill_(spill) {}

  T_ASC_PresentationContextID getContext = 0;

 protected:
  // DCMTK's session reads each object into memory unjudged: the objects are received here,
  // through the door, as the receiving service receives them.
  OFCondition handleCGETSession(const T_ASC_PresentationContextID, DcmDataset*,
                                OFList<RetrieveResponse*>* responses) override {
    OFCondition result = EC_Normal;
    for (OFBool going = OFTrue; going;) {
      T_DIMSE_Message msg{};
      T_ASC_PresentationContextID presID = 0;
      DcmDataset* detail = nullptr;
      result = receiveDIMSECommand(&presID, &msg, &detail, nullptr);
      std::unique_ptr<DcmDataset> ownedDetail(detail);
      if (result.bad()) break;
      if (msg.CommandField == DIMSE_C_GET_RSP) {
        const T_DIMSE_C_GetRSP& rsp = msg.msg.CGetRSP;
        // A failure's identifier (the instances that failed) is read through the door and dropped.
        if (rsp.DataSetType != DIMSE_DATASET_NULL) {
          DcmReadOutcome outcome;
          sodcm::ReceiveDataset(Association(), getDIMSEBlockingMode(), static_cast<int>(getDIMSETimeout()),
                                presID, outcome, result);
          if (result.bad()) break;
        }
        auto response = std::make_unique<RetrieveResponse>();
        response->m_affectedSOPClassUID = rsp.AffectedSOPClassUID;
        response->m_messageIDRespondedTo = rsp.MessageIDBeingRespondedTo;
        response->m_status = rsp.DimseStatus;
        response->m_numberOfRemainingSubops = rsp.NumberOfRemainingSubOperations;
        response->m_numberOfCompletedSubops = rsp.NumberOfCompletedSubOperations;
        response->m_numberOfFailedSubops = rsp.NumberOfFailedSubOperations;
        response->m_numberOfWarningSubops = rsp.NumberOfWarningSubOperations;
        response->m_statusDetail = ownedDetail.release();
        result = HandleResponse(presID, response.get(), going);
        if (result.good() && responses) responses->push_back(response.release());
      } else if (msg.CommandField == DIMSE_C_STORE_RQ) {
        const Uint16 status = Store(presID, msg.msg.CStoreRQ, result);
        if (result.bad()) break;
        result = sendSTOREResponse(presID, status, msg.msg.CStoreRQ);
        if (result.bad()) break;
        CancelIfAsked();
      } else {
        result = DIMSE_BADCOMMANDTYPE;
        break;
      }
    }
    return result;
  }

 private:
  T_ASC_Association* Association() { return sodcm::AssociationOf(*this); }

  OFCondition HandleResponse(T_ASC_PresentationContextID presID, RetrieveResponse* response, OFBool& going) {
    OFCondition cond = DcmSCU::handleCGETResponse(presID, response, going);
    guard_.ObjectsAnnounced(size_t(response->m_numberOfRemainingSubops) +
                            response->m_numberOfCompletedSubops + response->m_numberOfWarningSubops +
                            response->m_numberOfFailedSubops);
    if (callback_) {
      SODcmGetProgress counters;
      counters.remaining = response->m_numberOfRemainingSubops;
      counters.completed = response->m_numberOfCompletedSubops + response->m_numberOfWarningSubops;
      counters.failed = response->m_numberOfFailedSubops;
      callback_->OnProgress(nullptr, &counters);
    }
    CancelIfAsked();
    return cond;
  }

  // One sub-operation's object: the status it is answered with; cond bad when the association
  // cannot go on.
  Uint16 Store(T_ASC_PresentationContextID presID, const T_DIMSE_C_StoreRQ& req, OFCondition& cond) {
    sodcm::DcmObjectSink sink(blocks_, Association(), presID, req, spill_);
    cond = sink.Receive(getDIMSEBlockingMode(), static_cast<int>(getDIMSETimeout()));
    if (cond.bad()) return STATUS_STORE_Error_CannotUnderstand;
    guard_.ObjectArrived();
    SODcmFile file;
    if (!sink.Load(file)) {
      const Uint16 status = sodcm::StoreStatus(sink.Outcome().verdict);
      SOLog::Warning("C-GET: object %s from %s at %s:%u refused with status %04X: %s",
                     req.AffectedSOPInstanceUID, peer_.calledAE.c_str(), peer_.host.c_str(),
                     unsigned(peer_.port), status, sink.Outcome().why.c_str());
      return status;
    }
    OFString sopClass, sopInstance;
    DcmDataset* dataset = file.GetFileFormat()->getDataset();
    dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
    dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    const bool kept = !callback_ || callback_->OnFileReceived(&file);
    if (kept) received_.push_back({sopClass.c_str(), sopInstance.c_str()});
    return kept ? STATUS_Success : STATUS_STORE_Refused_OutOfResources;
  }

  void CancelIfAsked() {
    if (guard_.Cancelled() && !cancelSent_ && isConnected()) {
      cancelSent_ = true;
      sendCANCELRequest(getContext);
    }
  }

  sodcm::CallGuard& guard_;
  ISODcmGetSCUCallback* callback_;
  std::vector<SODcmReferencedSOP>& received_;
  const sodcm::PeerSettings& peer_;
  sodcm::SpillFolder& spill_;
  sodcm::Blocks blocks_;
  bool cancelSent_ = false;
};

}  // namespace

SOGetSCU::SOGetSCU() : peer_(std::make_unique<sodcm::PeerSettings>()), guard_(std::make_unique<sodcm::CallGuard>()) {}

SOGetSCU::~SOGetSCU() = default;

bool SOGetSCU::Init(const char* host, int port, const char* calledAE, const char* callingAE, const char*) {
  return peer_->Set(host, port, calledAE, callingAE);
}

void SOGetSCU::SetCallback(ISODcmGetSCUCallback* callback) { callback_ = callback; }

void SOGetSCU::Cancel() { guard_->Cancel(); }

bool SOGetSCU::RequestGet(int model, SODcmDataset* keys, std::vector<SODcmReferencedSOP>& received) {
  received.clear();
  const char* sopClass = GetSOPClass(model);
  if (!peer_->valid) return sodcm::RefuseCall(error_, "C-GET", "no valid node is set");
  if (!sopClass || !keys) return sodcm::RefuseCall(error_, "C-GET", "no keys or an unknown query model");
  // Each object that arrives earns its share of the whole-call deadline.
  sodcm::CallScope scope(*guard_, error_, "C-GET", *peer_, 0, true);
  // Objects past the memory limit wait in a folder of the call's own until the listener took them.
  std::error_code ec;
  const fs::path folder = sodcm::MakePrivateFolder(fs::temp_directory_path(ec), "orvanta-get");
  if (folder.empty()) {
    scope.Fail(SODcmNetError::kNetwork, "no temporary folder for the objects could be made");
    return false;
  }
  sodcm::SpillFolder spill(folder, "the temporary folder's disk is short of free space");
  GetSCU scu(*guard_, callback_, received, *peer_, spill);
  peer_->ApplyTo(scu);
  sodcm::OfferUncompressed(scu, sopClass);
  AddStorageContexts(scu);
  OFCondition cond = scu.Associate();
  if (cond.bad()) {
    scope.Fail(cond);
    return false;
  }
  scu.getContext = scu.findPresentationContextID(sopClass, "");
  if (scu.getContext == 0) {
    scope.Fail(NET_EC_NoAcceptablePresentationContexts);
    scu.Abort();
    return false;
  }
  DcmDataset identifier;
  DcmItem* source = keys->GetDcmItem();
  for (unsigned long i = 0; i < source->card(); ++i)
    identifier.insert(OFstatic_cast(DcmElement*, source->getElement(i)->clone()));

  OFList<RetrieveResponse*> responses;
  cond = scu.sendCGETRequest(scu.getContext, &identifier, &responses);
  Uint16 finalStatus = 0xFFFF;
  if (!responses.empty()) finalStatus = responses.back()->m_status;
  for (RetrieveResponse* r : responses) delete r;

  const bool statusOk = finalStatus == 0x0000 || (finalStatus & 0xF000) == 0xB000;
  if (cond.bad())
    scope.Fail(cond);
  else if (!statusOk && !guard_->Interrupted())
    scope.FailStatus("C-GET", finalStatus);
  const bool ok = cond.good() && !guard_->Interrupted() && statusOk;
  if (cond.good() && scu.isConnected())
    scu.releaseAssociation();
  else
    scu.Abort();
  fs::remove_all(folder, ec);
  return ok;
}
