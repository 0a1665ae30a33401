/*
 * Opens one association offering the study-root find model uncompressed, sends one query per study
 * UID on it, and then releases the association when every query succeeded or aborts it otherwise.
 * Init must succeed before FindInstances; the peer settings and call guard belong to the object
 * and serve each call, and error_ keeps why the last call failed.
 */
#include "SOFindSCU.h"

#include "SODcmNetUtil.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/scu.h>

#include <memory>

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
  return scope.Run([&] {
    sodcm::FindSCU scu(*guard_);
    peer_->ApplyTo(scu);
    sodcm::OfferUncompressed(scu, UID_FINDStudyRootQueryRetrieveInformationModel);
    OFCondition cond = scu.Associate();
    if (cond.bad()) {
      scope.Fail(cond);
      return false;
    }
    const T_ASC_PresentationContextID presID =
        scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, "");
    // A presentation context ID of 0 means the node accepted no context for the find model, so no
    // query is sent.
    bool ok = presID != 0;
    if (!ok) scope.Fail(NET_EC_NoAcceptablePresentationContexts);
    for (size_t i = 0; ok && i < studyUIDs.size(); ++i) {
      // 0xFFFF stays only when no response arrived, which sets silence apart from a failure
      // status.
      Uint16 status = 0xFFFF;
      cond = scu.FindInstances(presID, studyUIDs[i], found, status);
      ok = cond.good() && status == STATUS_Success;
      if (cond.bad())
        scope.Fail(cond);
      else if (status == 0xFFFF)
        scope.Fail(SODcmNetError::kNetwork, "the node sent no response");
      else if (!ok)
        scope.FailStatus("C-FIND", status);
      // Once the deadline has passed, the remaining studies are not asked and the call returns
      // false.
      ok = ok && !guard_->DeadlinePassed();
    }
    if (ok)
      scu.releaseAssociation();
    else
      scu.Abort();
    return ok;
  });
}
