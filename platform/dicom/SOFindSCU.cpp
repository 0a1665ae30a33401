#include "SOFindSCU.h"

#include "SODcmNetUtil.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/scu.h>

#include <memory>

#include "DcmObjectSink.h"

namespace {

// DCMTK's C-FIND reads each answer into memory unjudged: here they come through the door.
class FindSCU : public sodcm::LayeredSCU<DcmSCU> {
 public:
  explicit FindSCU(sodcm::CallGuard& guard) : LayeredSCU(guard) {}

  // An answer the door refused fails the query, which would otherwise end short of it.
  OFCondition sendFINDRequest(const T_ASC_PresentationContextID presID, DcmDataset* keys,
                              OFList<QRResponse*>* responses) override {
    T_DIMSE_Message msg{};
    msg.CommandField = DIMSE_C_FIND_RQ;
    T_DIMSE_C_FindRQ& req = msg.msg.CFindRQ;
    req.MessageID = ++messageID_;
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    OFString abstractSyntax, transferSyntax;
    findPresentationContext(presID, abstractSyntax, transferSyntax);
    OFStandard::strlcpy(req.AffectedSOPClassUID, abstractSyntax.c_str(), sizeof req.AffectedSOPClassUID);
    OFCondition cond = sendDIMSEMessage(presID, &msg, keys);
    for (OFBool going = OFTrue; cond.good() && going;) {
      T_DIMSE_Message rsp{};
      T_ASC_PresentationContextID rspID = presID;
      DcmDataset* detail = nullptr;
      cond = receiveDIMSECommand(&rspID, &rsp, &detail, nullptr);
      auto response = std::make_unique<QRResponse>();
      response->m_statusDetail = detail;
      if (cond.bad()) break;
      if (rsp.CommandField != DIMSE_C_FIND_RSP) return DIMSE_BADCOMMANDTYPE;
      response->m_affectedSOPClassUID = rsp.msg.CFindRSP.AffectedSOPClassUID;
      response->m_messageIDRespondedTo = rsp.msg.CFindRSP.MessageIDBeingRespondedTo;
      response->m_status = rsp.msg.CFindRSP.DimseStatus;
      if (rsp.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL) {
        DcmReadOutcome outcome;
        std::unique_ptr<DcmDataset> answer =
            sodcm::ReceiveDataset(sodcm::AssociationOf(*this), getDIMSEBlockingMode(),
                                  static_cast<int>(getDIMSETimeout()), rspID, outcome, cond);
        if (cond.bad()) break;
        if (!answer)
          return makeDcmnetCondition(DIMSEC_BADDATA, OF_error,
                                     ("an answer cannot be read: " + outcome.why).c_str());
        response->m_dataset = answer.release();
      }
      going = DICOM_PENDING_STATUS(response->m_status);
      if (responses) responses->push_back(response.release());
    }
    return cond;
  }

 private:
  Uint16 messageID_ = 0;
};

}  // namespace

SOFindSCU::SOFindSCU()
    : peer_(std::make_unique<sodcm::PeerSettings>()), guard_(std::make_unique<sodcm::CallGuard>()) {}

SOFindSCU::~SOFindSCU() = default;

bool SOFindSCU::Init(const char* host, int port, const char* calledAE, const char* callingAE) {
  return peer_->Set(host, port, calledAE, callingAE);
}

bool SOFindSCU::FindInstances(const std::vector<std::string>& studyUIDs,
                              std::vector<SODcmReferencedSOP>& found) {
  if (!peer_->valid) return sodcm::RefuseCall(error_, "C-FIND", "no valid node is set");
  sodcm::CallScope scope(*guard_, error_, "C-FIND", *peer_);
  FindSCU scu(*guard_);
  peer_->ApplyTo(scu);
  sodcm::OfferUncompressed(scu, UID_FINDStudyRootQueryRetrieveInformationModel);
  OFCondition cond = scu.Associate();
  if (cond.bad()) {
    scope.Fail(cond);
    return false;
  }
  const T_ASC_PresentationContextID presID =
      scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, "");
  bool ok = presID != 0;
  if (!ok) scope.Fail(NET_EC_NoAcceptablePresentationContexts);
  for (size_t i = 0; ok && i < studyUIDs.size(); ++i) {
    DcmDataset keys;
    keys.putAndInsertOFStringArray(DCM_QueryRetrieveLevel, "IMAGE");
    keys.putAndInsertOFStringArray(DCM_StudyInstanceUID, studyUIDs[i].c_str());
    keys.putAndInsertOFStringArray(DCM_SeriesInstanceUID, "");
    keys.putAndInsertOFStringArray(DCM_SOPInstanceUID, "");
    keys.putAndInsertOFStringArray(DCM_SOPClassUID, "");
    OFList<QRResponse*> responses;
    cond = scu.sendFINDRequest(presID, &keys, &responses);
    ok = cond.good();
    if (!ok) scope.Fail(cond);
    const QRResponse* last = responses.empty() ? nullptr : responses.back();
    for (QRResponse* response : responses) {
      if (ok && response->m_dataset && DICOM_PENDING_STATUS(response->m_status)) {
        OFString sopClass, sopInstance;
        response->m_dataset->findAndGetOFString(DCM_SOPClassUID, sopClass);
        if (response->m_dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance).good() &&
            !sopInstance.empty())
          found.push_back({sopClass.c_str(), sopInstance.c_str()});
      }
      // The last response carries the query's final status.
      if (response == last && ok && response->m_status != STATUS_Success) {
        scope.FailStatus("C-FIND", response->m_status);
        ok = false;
      }
      delete response;
    }
    if (ok && !last) scope.Fail(SODcmNetError::kNetwork, "the node sent no response");
    ok = ok && last && !guard_->DeadlinePassed();
  }
  if (ok)
    scu.releaseAssociation();
  else
    scu.Abort();
  return ok;
}
