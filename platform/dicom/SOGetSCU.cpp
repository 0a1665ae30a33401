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

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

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

constexpr const char* kCompressions[] = {
    UID_JPEGProcess14SV1TransferSyntax, UID_JPEGLSLosslessTransferSyntax,       UID_RLELosslessTransferSyntax,
    UID_JPEGProcess1TransferSyntax,     UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEG2000TransferSyntax};
// Each class takes a context of the uncompressed syntaxes and one of each compression; with the
// retrieve's own context, this many classes fill an association's 128.
constexpr size_t kClassesPerAssociation = (128 - 1) / (1 + std::size(kCompressions));
constexpr size_t kInstancesPerRetrieve = 500;

// The storage contexts offered in the SCP role: the classes in compressed take the uncompressed
// syntaxes in one context and each compression in a context of its own beside it, so a node can
// send what it holds as it holds it (one that cannot transcode it sends nothing else); the
// classes in plain take the uncompressed syntaxes only.
void AddStorageContexts(DcmSCU& scu, const std::vector<std::string>& compressed,
                        const std::vector<std::string>& plain) {
  const OFList<OFString> uncompressed = sodcm::UncompressedSyntaxes();
  for (const std::string& sopClass : compressed) {
    scu.addPresentationContext(sopClass.c_str(), uncompressed, ASC_SC_ROLE_SCP);
    for (const char* syntax : kCompressions) {
      OFList<OFString> one;
      one.push_back(syntax);
      scu.addPresentationContext(sopClass.c_str(), one, ASC_SC_ROLE_SCP);
    }
  }
  for (const std::string& sopClass : plain)
    scu.addPresentationContext(sopClass.c_str(), uncompressed, ASC_SC_ROLE_SCP);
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
  // The classes the node names are offered with their compressions; those past one association's
  // contexts go over more associations, each asking for the instances of its own classes (a node
  // fails a whole retrieve at an object it cannot send). A node that names none is offered the
  // common classes in one, the usual image classes with their compressions. The query has a
  // whole-call deadline of its own.
  std::vector<SODcmReferencedSOP> named;
  {
    sodcm::CallScope query(*guard_, error_, "C-GET", *peer_);
    if (!ClassesNamed(*keys, query, named)) return false;
  }
  std::vector<std::string> classes;
  for (const SODcmReferencedSOP& ref : named)
    if (std::find(classes.begin(), classes.end(), ref.sopClassUID) == classes.end())
      classes.push_back(ref.sopClassUID);
  struct Part {
    std::vector<std::string> compressed, plain;
    std::unique_ptr<SODcmDataset> keys;  // the instances of its classes; null: the caller's keys
  };
  // The instances listed are the study's: only keys of the study level may be replaced by them.
  std::string level;
  const bool wholeStudy = keys->GetString(0x00080052, level) && level.rfind("STUDY", 0) == 0;
  std::vector<Part> parts;
  for (size_t at = 0; at < classes.size(); at += kClassesPerAssociation) {
    const std::vector<std::string> batch(
        classes.begin() + at, classes.begin() + std::min(classes.size(), at + kClassesPerAssociation));
    if (classes.size() <= kClassesPerAssociation || !wholeStudy) {
      parts.emplace_back().compressed = batch;
      continue;
    }
    // At most kInstancesPerRetrieve UIDs a retrieve: a UI value holds at most 64 KB.
    std::vector<std::string> instances;
    for (const SODcmReferencedSOP& ref : named)
      if (std::find(batch.begin(), batch.end(), ref.sopClassUID) != batch.end())
        instances.push_back(ref.sopInstanceUID);
    for (size_t first = 0; first < instances.size(); first += kInstancesPerRetrieve) {
      Part& part = parts.emplace_back();
      part.compressed = batch;
      std::string list;
      for (size_t i = first; i < std::min(instances.size(), first + kInstancesPerRetrieve); ++i)
        list += (list.empty() ? "" : "\\") + instances[i];
      part.keys = std::make_unique<SODcmDataset>();
      part.keys->SetString(0x00080052, "IMAGE");
      part.keys->SetString(0x00080018, list);
    }
  }
  if (parts.empty()) {
    Part& part = parts.emplace_back();
    part.compressed = {UID_CTImageStorage,
                       UID_MRImageStorage,
                       UID_SecondaryCaptureImageStorage,
                       UID_ComputedRadiographyImageStorage,
                       UID_DigitalXRayImageStorageForPresentation,
                       UID_UltrasoundImageStorage};
    for (int i = 0; i < numberOfDcmShortSCUStorageSOPClassUIDs; ++i)
      if (std::find(part.compressed.begin(), part.compressed.end(), dcmShortSCUStorageSOPClassUIDs[i]) ==
          part.compressed.end())
        part.plain.push_back(dcmShortSCUStorageSOPClassUIDs[i]);
  }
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
  bool ok = true;
  for (size_t i = 0; ok && i < parts.size(); ++i)
    ok = GetOnce(sopClass, parts[i].keys ? *parts[i].keys : *keys, parts[i].compressed, parts[i].plain, spill,
                 scope, received);
  fs::remove_all(folder, ec);
  return ok;
}

bool SOGetSCU::ClassesNamed(SODcmDataset& keys, sodcm::CallScope& scope,
                            std::vector<SODcmReferencedSOP>& named) {
  std::string studies;
  if (!keys.GetString(0x0020000D, studies) || studies.empty()) return true;
  sodcm::FindSCU scu(*guard_);
  peer_->ApplyTo(scu);
  sodcm::OfferUncompressed(scu, UID_FINDStudyRootQueryRetrieveInformationModel);
  OFCondition cond = scu.Associate();
  const T_ASC_PresentationContextID presID =
      cond.good() ? scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, "") : 0;
  std::vector<SODcmReferencedSOP> found;
  Uint16 status = STATUS_Success;
  for (size_t at = 0; presID != 0 && cond.good() && status == STATUS_Success && at <= studies.size();) {
    const size_t end = std::min(studies.find('\\', at), studies.size());
    cond = scu.FindInstances(presID, studies.substr(at, end - at), found, status);
    at = end + 1;
  }
  // A node out of reach, silent past a limit, cut or cancelled fails the call here, as its
  // retrieve would; one that takes no query, fails it or answers what cannot be read is still
  // asked for the objects.
  if (cond.bad() && (!guard_->Connected() || guard_->TimedOut() || guard_->Interrupted())) {
    scope.Fail(cond);
    scu.Abort();
    return false;
  }
  if (cond.bad() || presID == 0 || status != STATUS_Success) {
    scu.Abort();
    return true;
  }
  scu.releaseAssociation();
  const char* const* taken = dcmLongSCUStorageSOPClassUIDs;
  for (const SODcmReferencedSOP& ref : found)
    if (std::any_of(taken, taken + numberOfDcmLongSCUStorageSOPClassUIDs,
                    [&](const char* uid) { return ref.sopClassUID == uid; }))
      named.push_back(ref);
  return !guard_->Interrupted();
}

bool SOGetSCU::GetOnce(const char* sopClass, SODcmDataset& keys, const std::vector<std::string>& compressed,
                       const std::vector<std::string>& plain, sodcm::SpillFolder& spill,
                       sodcm::CallScope& scope, std::vector<SODcmReferencedSOP>& received) {
  GetSCU scu(*guard_, callback_, received, *peer_, spill);
  peer_->ApplyTo(scu);
  sodcm::OfferUncompressed(scu, sopClass);
  AddStorageContexts(scu, compressed, plain);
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
  DcmItem* source = keys.GetDcmItem();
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
  return ok;
}
