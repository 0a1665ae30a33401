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
#include <cstdio>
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

constexpr size_t kInstancesPerRetrieve = 500;
// An association holds at most 128 contexts; the retrieve takes one of them.
constexpr size_t kStorageContexts = 127;

bool IsVideo(const std::string& sopClass) {
  for (const char* uid :
       {UID_VideoEndoscopicImageStorage, UID_VideoMicroscopicImageStorage, UID_VideoPhotographicImageStorage})
    if (sopClass == uid) return true;
  return false;
}

// The compressions a class is offered in beside the uncompressed syntaxes: the node sends an
// object as it holds it only in a context of that syntax (one that cannot transcode it sends
// nothing else), and the node's answers name no syntax, so each compression the program takes
// of the class's kind gets a context of its own. Any class not of video may hold compressed
// pixel data.
std::vector<const char*> CompressionsOf(const std::string& sopClass) {
  std::vector<const char*> out;
  if (IsVideo(sopClass)) {
    out = sodcm::VideoSyntaxes();
    out.push_back(UID_JPEGProcess1TransferSyntax);
  } else {
    out = sodcm::LosslessImageSyntaxes();
    const std::vector<const char*>& lossy = sodcm::LossyImageSyntaxes();
    out.insert(out.end(), lossy.begin(), lossy.end());
  }
  return out;
}

size_t ContextsOf(const std::string& sopClass) {
  return 1 + CompressionsOf(sopClass).size();
}

// The storage contexts offered in the SCP role: each class in the uncompressed syntaxes and in
// each compression of its kind (CompressionsOf); the classes in plain uncompressed only.
void AddStorageContexts(DcmSCU& scu, const std::vector<std::string>& classes,
                        const std::vector<std::string>& plain) {
  const OFList<OFString> uncompressed = sodcm::UncompressedSyntaxes();
  for (const std::string& sopClass : classes) {
    scu.addPresentationContext(sopClass.c_str(), uncompressed, ASC_SC_ROLE_SCP);
    for (const char* syntax : CompressionsOf(sopClass)) {
      OFList<OFString> one;
      one.push_back(syntax);
      scu.addPresentationContext(sopClass.c_str(), one, ASC_SC_ROLE_SCP);
    }
  }
  for (const std::string& sopClass : plain)
    scu.addPresentationContext(sopClass.c_str(), uncompressed, ASC_SC_ROLE_SCP);
}

// One association's offer and what it asks for.
struct Part {
  std::vector<std::string> classes, plain;
  std::unique_ptr<SODcmDataset> keys;  // the instances of its classes; null: the caller's keys
  size_t listed = 0;                   // instances the node listed for it
};

// What to offer when the node could not be asked which classes the keys name: the common image
// classes and the video classes in their compressions, and as many other classes as there are
// contexts left, uncompressed.
Part WideOffer() {
  Part part;
  size_t used = 0;
  for (const char* uid :
       {UID_CTImageStorage, UID_MRImageStorage, UID_ComputedRadiographyImageStorage,
        UID_DigitalXRayImageStorageForPresentation, UID_DigitalMammographyXRayImageStorageForPresentation,
        UID_UltrasoundImageStorage, UID_XRayAngiographicImageStorage, UID_SecondaryCaptureImageStorage,
        UID_VideoEndoscopicImageStorage, UID_VideoPhotographicImageStorage}) {
    part.classes.push_back(uid);
    used += ContextsOf(uid);
  }
  for (int i = 0; i < numberOfDcmShortSCUStorageSOPClassUIDs && used < kStorageContexts; ++i) {
    const std::string uid = dcmShortSCUStorageSOPClassUIDs[i];
    if (std::find(part.classes.begin(), part.classes.end(), uid) != part.classes.end()) continue;
    part.plain.push_back(uid);
    ++used;
  }
  return part;
}

// The associations for the instances the node listed: their classes packed into as few as hold
// their contexts. When one holds them all it asks with the caller's keys; otherwise each asks
// for the instances of its own classes by SOP Instance UID (a node fails a whole retrieve at an
// object it has no context for). Nothing listed: the wide offer with the caller's keys.
std::vector<Part> Plan(const std::vector<SODcmReferencedSOP>& listed) {
  std::vector<std::vector<std::string>> batches;
  size_t used = kStorageContexts;
  for (const SODcmReferencedSOP& ref : listed) {
    bool seen = false;
    for (const auto& batch : batches)
      seen = seen || std::find(batch.begin(), batch.end(), ref.sopClassUID) != batch.end();
    if (seen) continue;
    const size_t contexts = ContextsOf(ref.sopClassUID);
    if (used + contexts > kStorageContexts) {
      batches.emplace_back();
      used = 0;
    }
    batches.back().push_back(ref.sopClassUID);
    used += contexts;
  }
  std::vector<Part> parts;
  if (batches.empty()) {
    parts.push_back(WideOffer());
  } else if (batches.size() == 1) {
    Part& part = parts.emplace_back();
    part.classes = batches[0];
    part.listed = listed.size();
  } else {
    for (const std::vector<std::string>& batch : batches) {
      std::vector<std::string> instances;
      for (const SODcmReferencedSOP& ref : listed)
        if (std::find(batch.begin(), batch.end(), ref.sopClassUID) != batch.end())
          instances.push_back(ref.sopInstanceUID);
      // A UI value holds at most 64 KB.
      for (size_t first = 0; first < instances.size(); first += kInstancesPerRetrieve) {
        Part& part = parts.emplace_back();
        part.classes = batch;
        std::string list;
        const size_t last = std::min(instances.size(), first + kInstancesPerRetrieve);
        for (size_t i = first; i < last; ++i) list += (list.empty() ? "" : "\\") + instances[i];
        part.keys = std::make_unique<SODcmDataset>();
        part.keys->SetString(0x00080052, "IMAGE");
        part.keys->SetString(0x00080018, list);
        part.listed = last - first;
      }
    }
  }
  return parts;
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

  // What the call's earlier associations did and its later ones are to ask: the counters the
  // callback hears run over the whole call.
  SODcmGetProgress base;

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
      counters.remaining += base.remaining;
      counters.completed += base.completed;
      counters.failed += base.failed;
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

SOGetSCU::SOGetSCU()
    : peer_(std::make_unique<sodcm::PeerSettings>()), guard_(std::make_unique<sodcm::CallGuard>()) {}

SOGetSCU::~SOGetSCU() = default;

bool SOGetSCU::Init(const char* host, int port, const char* calledAE, const char* callingAE, const char*) {
  return peer_->Set(host, port, calledAE, callingAE);
}

void SOGetSCU::SetCallback(ISODcmGetSCUCallback* callback) {
  callback_ = callback;
}

void SOGetSCU::Cancel() {
  guard_->Cancel();
}

bool SOGetSCU::RequestGet(int model, SODcmDataset* keys, std::vector<SODcmReferencedSOP>& received) {
  received.clear();
  const char* sopClass = GetSOPClass(model);
  if (!peer_->valid) return sodcm::RefuseCall(error_, "C-GET", "no valid node is set");
  if (!sopClass || !keys) return sodcm::RefuseCall(error_, "C-GET", "no keys or an unknown query model");
  // The query has a whole-call deadline of its own.
  std::vector<SODcmReferencedSOP> listed;
  {
    sodcm::CallScope query(*guard_, error_, "C-GET", *peer_);
    if (!query.Run([&] { return ClassesNamed(*keys, query, listed); })) return false;
  }
  const std::vector<Part> parts = Plan(listed);
  // Each object that arrives earns its share of the whole-call deadline.
  sodcm::CallScope scope(*guard_, error_, "C-GET", *peer_, 0, true);
  return scope.Run([&] {
    // Objects past the memory limit wait in a folder of the call's own until the listener took them.
    std::error_code ec;
    const fs::path folder = sodcm::MakePrivateFolder(fs::temp_directory_path(ec), "orvanta-get");
    if (folder.empty()) {
      scope.Fail(SODcmNetError::kNetwork, "no temporary folder for the objects could be made");
      return false;
    }
    sodcm::SpillFolder spill(folder, "the temporary folder's disk is short of free space");
    // A part the node fails leaves the others to be asked; a broken or cancelled call ends here.
    bool ok = true;
    size_t named = 0;
    uint16_t failedStatus = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const size_t before = received.size();
      GetOutcome outcome;
      outcome.base.completed = int(before);
      outcome.base.failed = int(named - std::min(named, before));
      for (size_t later = i + 1; later < parts.size(); ++later)
        outcome.base.remaining += int(parts[later].listed);
      if (!GetOnce(sopClass, parts[i].keys ? *parts[i].keys : *keys, parts[i].classes, parts[i].plain, spill,
                   scope, received, outcome)) {
        ok = false;
        break;
      }
      named += std::max({outcome.named, parts[i].listed, received.size() - before});
      if (outcome.status != 0 && (outcome.status & 0xF000) != 0xB000 && !failedStatus)
        failedStatus = outcome.status;
    }
    fs::remove_all(folder, ec);
    if (!ok) return false;
    if (received.size() < named || failedStatus) {
      // Fewer objects came than the node named: a partial retrieve, said with its count, unless
      // the node failed it before any came.
      std::string reason = std::to_string(received.size()) + " of " +
                           std::to_string(std::max(named, received.size())) + " objects arrived";
      if (failedStatus) {
        char status[8];
        std::snprintf(status, sizeof status, "%04X", failedStatus);
        reason += std::string("; the node answered C-GET with status 0x") + status;
      }
      if (received.empty() && failedStatus)
        scope.FailStatus("C-GET", failedStatus);
      else
        scope.Fail(SODcmNetError::kPartial, reason);
      return false;
    }
    return true;
  });
}

bool SOGetSCU::ClassesNamed(SODcmDataset& keys, sodcm::CallScope& scope,
                            std::vector<SODcmReferencedSOP>& named) {
  // The node is asked at the image level for what the keys name at theirs.
  std::string level, uids;
  keys.GetString(0x00080052, level);
  level = level.substr(0, level.find_last_not_of(' ') + 1);
  DcmTagKey key;
  if (level == "STUDY")
    key = DCM_StudyInstanceUID;
  else if (level == "SERIES")
    key = DCM_SeriesInstanceUID;
  else if (level == "IMAGE")
    key = DCM_SOPInstanceUID;
  else
    return true;
  OFString values;
  keys.GetDcmItem()->findAndGetOFStringArray(key, values);
  uids = values.c_str();
  if (uids.empty()) return true;
  sodcm::FindSCU scu(*guard_);
  peer_->ApplyTo(scu);
  sodcm::OfferUncompressed(scu, UID_FINDStudyRootQueryRetrieveInformationModel);
  OFCondition cond = scu.Associate();
  const T_ASC_PresentationContextID presID =
      cond.good() ? scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, "") : 0;
  std::vector<SODcmReferencedSOP> found;
  Uint16 status = STATUS_Success;
  // Lists of UIDs in parts a UI value holds; studies one at a time, as a node may answer a
  // list at the study level with nothing.
  const size_t perQuery = key == DCM_StudyInstanceUID ? 1 : kInstancesPerRetrieve;
  for (size_t at = 0; presID != 0 && cond.good() && status == STATUS_Success && at <= uids.size();) {
    size_t end = at;
    for (size_t n = 0; n < perQuery && end < uids.size(); ++n)
      end = std::min(uids.find('\\', end + 1), uids.size());
    cond = scu.FindInstances(presID, key, uids.substr(at, end - at), found, status);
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

bool SOGetSCU::GetOnce(const char* sopClass, SODcmDataset& keys, const std::vector<std::string>& classes,
                       const std::vector<std::string>& plain, sodcm::SpillFolder& spill,
                       sodcm::CallScope& scope, std::vector<SODcmReferencedSOP>& received,
                       GetOutcome& outcome) {
  GetSCU scu(*guard_, callback_, received, *peer_, spill);
  scu.base = outcome.base;
  peer_->ApplyTo(scu);
  sodcm::OfferUncompressed(scu, sopClass);
  AddStorageContexts(scu, classes, plain);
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
  if (!responses.empty()) {
    const RetrieveResponse& last = *responses.back();
    finalStatus = last.m_status;
    outcome.named = size_t(last.m_numberOfRemainingSubops) + last.m_numberOfCompletedSubops +
                    last.m_numberOfWarningSubops + last.m_numberOfFailedSubops;
  }
  for (RetrieveResponse* r : responses) delete r;
  outcome.status = finalStatus;

  const bool ok = cond.good() && !guard_->Interrupted();
  if (cond.bad()) scope.Fail(cond);
  if (ok && scu.isConnected())
    scu.releaseAssociation();
  else
    scu.Abort();
  return ok;
}
