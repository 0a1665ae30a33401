#include "SOStoreSCU.h"

#include "DcmInternal.h"
#include "SODcmNetUtil.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmnet/diutil.h>

#include <iomanip>
#include <set>
#include <sstream>
#include <utility>

namespace {

namespace E = SODcmNetError;

bool StoredStatus(Uint16 status) {
  // Success and the warnings (0001, Bxxx) all mean the node kept the object.
  return status == 0x0000 || status == 0x0001 || (status & 0xF000) == 0xB000;
}

// One file to send, as its header tells.
struct Entry {
  std::string path;
  std::string sopClass;
  std::string sopInstance;
  std::string syntax;  // its transfer syntax UID
  bool done = false;
};

// DICOM allows 128 presentation contexts on one association.
constexpr size_t kMaxContexts = 128;

using Context = std::pair<std::string, std::string>;  // SOP class, transfer syntax ("" = uncompressed)

// The contexts an entry is offered in: its own syntax alone, so that a node taking it keeps the
// object as stored, and the uncompressed ones it is decoded to otherwise.
std::vector<Context> ContextsOf(const Entry& entry) {
  return {{entry.sopClass, entry.syntax}, {entry.sopClass, ""}};
}

bool ReadEntry(const std::string& path, bool checkValues, Entry& entry, std::string& reason) {
  DcmFileFormat file;
  // Values over 4 KB (pixel data) stay on disk: only the header is wanted here.
  const OFCondition cond = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
  if (cond.bad()) {
    reason = std::string("it cannot be read: ") + cond.text();
    return false;
  }
  OFString sopClass, sopInstance, syntax;
  DcmDataset* ds = file.getDataset();
  ds->findAndGetOFStringArray(DCM_SOPClassUID, sopClass);
  ds->findAndGetOFStringArray(DCM_SOPInstanceUID, sopInstance);
  file.getMetaInfo()->findAndGetOFStringArray(DCM_TransferSyntaxUID, syntax);
  if (syntax.empty()) syntax = DcmXfer(ds->getOriginalXfer()).getXferID();
  if (sopClass.empty() || sopInstance.empty() || syntax.empty()) {
    reason = "it has no SOP Class UID, SOP Instance UID or transfer syntax";
    return false;
  }
  if (checkValues && (DcmUniqueIdentifier::checkStringValue(sopClass, "1").bad() ||
                      DcmUniqueIdentifier::checkStringValue(sopInstance, "1").bad() ||
                      DcmUniqueIdentifier::checkStringValue(syntax, "1").bad())) {
    reason = "its SOP Class UID, SOP Instance UID or transfer syntax UID is not valid";
    return false;
  }
  entry.path = path;
  entry.sopClass = sopClass.c_str();
  entry.sopInstance = sopInstance.c_str();
  entry.syntax = syntax.c_str();
  return true;
}

std::string StatusWords(Uint16 status) {
  std::ostringstream text;
  text << "the node refused it with status 0x" << std::hex << std::uppercase << std::setw(4)
       << std::setfill('0') << status << " (" << DU_cstoreStatusString(status) << ")";
  return text.str();
}

class StoreSCU : public sodcm::LayeredSCU<DcmSCU> {
 public:
  explicit StoreSCU(sodcm::CallGuard& guard) : LayeredSCU(guard) {}

  // Proposes the contexts of the entries not done from `from` on, in order, as many whole
  // entries as one association holds; returns the end of those entries (from when none is left).
  size_t Propose(const std::vector<Entry>& entries, size_t from) {
    clearPresentationContexts();
    std::set<Context> offered;
    size_t end = from;
    for (; end < entries.size(); ++end) {
      if (entries[end].done) continue;
      std::vector<Context> wanted;
      for (const Context& c : ContextsOf(entries[end]))
        if (!offered.count(c)) wanted.push_back(c);
      if (offered.size() + wanted.size() > kMaxContexts) break;
      for (const Context& c : wanted) {
        if (c.second.empty()) {
          sodcm::OfferUncompressed(*this, c.first.c_str());
        } else {
          OFList<OFString> own;
          own.push_back(c.second.c_str());
          addPresentationContext(c.first.c_str(), own);
        }
        offered.insert(c);
      }
    }
    return offered.empty() ? from : end;
  }

  // The accepted context to send entry on; converted tells whether the object must be decoded
  // first. 0 when the node took none of its contexts.
  T_ASC_PresentationContextID ContextFor(const Entry& entry, bool& converted) {
    converted = false;
    if (T_ASC_PresentationContextID id =
            findPresentationContextID(entry.sopClass.c_str(), entry.syntax.c_str()))
      return id;
    converted = true;
    for (const char* syntax :
         {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax})
      if (T_ASC_PresentationContextID id = findPresentationContextID(entry.sopClass.c_str(), syntax))
        return id;
    return 0;
  }
};

}  // namespace

SOStoreSCU::SOStoreSCU() : peer_(std::make_unique<sodcm::PeerSettings>()), guard_(std::make_unique<sodcm::CallGuard>()) {}

SOStoreSCU::~SOStoreSCU() = default;

bool SOStoreSCU::InitSCU(const char* host, int port, const char* calledAE, const char* callingAE, const char*) {
  return peer_->Set(host, port, calledAE, callingAE);
}

void SOStoreSCU::RegisterCallback(ISODcmStoreSCUCallback* callback) { callback_ = callback; }

void SOStoreSCU::Cancel() { guard_->Cancel(); }

bool SOStoreSCU::SendFiles(const std::vector<std::string>& files, std::vector<std::string>& sent, bool checkValues) {
  sent.clear();
  failures_.clear();
  if (!peer_->valid) return sodcm::RefuseCall(error_, "C-STORE", "no valid node is set");
  const int total = static_cast<int>(files.size());
  sodcm::CallScope scope(*guard_, error_, "C-STORE", *peer_, files.size());
  const char* firstCode = nullptr;
  auto progress = [&] {
    if (callback_) callback_->OnProgress(nullptr, static_cast<int>(sent.size()), total);
  };
  auto fail = [&](const std::string& path, const char* code, const std::string& reason) {
    SOLog::Warning("C-STORE with %s at %s:%u: %s is not stored: %s", peer_->calledAE.c_str(),
                   peer_->host.c_str(), unsigned(peer_->port), path.c_str(), reason.c_str());
    failures_.push_back({path, reason});
    if (!firstCode) firstCode = code;
  };

  // Files that cannot even be read are failed (and done) at once.
  std::vector<Entry> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    Entry entry;
    std::string reason;
    if (ReadEntry(file, checkValues, entry, reason)) {
      entries.push_back(std::move(entry));
    } else {
      fail(file, E::kInvalid, reason);
      progress();
    }
  }

  StoreSCU scu(*guard_);
  peer_->ApplyTo(scu);
  bool ok = true;
  size_t next = 0;  // the first entry not done
  // Each round opens an association for the contexts of the entries that are left (at most 128
  // contexts) and sends them until the node breaks it; the next round goes on after that entry.
  while (!guard_->Cancelled()) {
    while (next < entries.size() && entries[next].done) ++next;
    const size_t end = scu.Propose(entries, next);
    if (end == next) break;
    const OFCondition cond = scu.Associate();
    // An acceptance that took none of the contexts: each entry of the round is failed below.
    if (cond.bad() && !(cond == NET_EC_NoAcceptablePresentationContexts && guard_->Accepted())) {
      scope.Fail(cond);
      ok = false;
      scu.Abort();
      break;
    }
    bool broken = false;
    for (size_t i = next; i < end && !broken && !guard_->Cancelled(); ++i) {
      Entry& entry = entries[i];
      if (entry.done) continue;
      entry.done = true;
      bool converted = false;
      const T_ASC_PresentationContextID id = cond.good() ? scu.ContextFor(entry, converted) : 0;
      if (id == 0) {
        fail(entry.path, E::kNoContext,
             "the node takes " +
                 std::string(dcmFindNameOfUID(entry.sopClass.c_str(), entry.sopClass.c_str())) +
                 " in none of the transfer syntaxes offered (" + DcmXfer(entry.syntax.c_str()).getXferName() +
                 ", explicit or implicit VR little endian)");
        progress();
        continue;
      }
      DcmFileFormat file;
      std::string reason;
      const OFCondition read =
          file.loadFile(entry.path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
      if (read.bad()) reason = std::string("it cannot be read: ") + read.text();
      if (read.bad() ||
          (converted &&
           !DecompressForSending(*file.getDataset(), DcmXfer(entry.syntax.c_str()).getXfer(), reason))) {
        fail(entry.path, E::kInvalid, reason);
        progress();
        continue;
      }
      Uint16 status = 0;
      const OFCondition stored = scu.sendSTORERequest(id, OFFilename(), file.getDataset(), status);
      if (stored.good() && StoredStatus(status)) {
        sent.push_back(entry.path);
      } else if (stored.good()) {
        fail(entry.path, E::kStatus, StatusWords(status));
      } else {
        broken = true;
        ok = false;
        if (guard_->Interrupted()) {
          entry.done = false;
        } else {
          const char* code = E::kNetwork;
          SOLog::Level level;
          const std::string why = scope.Explain(stored, code, level);
          fail(entry.path, code, why);
          // A node that fell silent is not asked again; one that ended the association is.
          if (guard_->TimedOut()) scope.Fail(code, why);
        }
      }
      progress();
    }
    if (guard_->Interrupted() || error_.Failed()) break;
    if (broken)
      scu.Abort();
    else if (scu.isConnected())
      scu.releaseAssociation();
  }
  if (guard_->Interrupted()) {
    scope.Fail(EC_Normal);
    ok = false;
  }
  scu.Abort();
  // The files never tried, or whose answer never came (after a cancel, a cut or an association
  // that could not be made), fail with the call's reason, which the log has once.
  for (const Entry& entry : entries)
    if (!entry.done) failures_.push_back({entry.path, error_.message});
  if (!error_.Failed() && !failures_.empty()) {
    std::ostringstream summary;
    summary << failures_.size() << " of " << total << " objects were not stored; the first, "
            << failures_[0].path << ": " << failures_[0].reason;
    scope.Fail(firstCode ? firstCode : E::kStatus, summary.str(),
               ok ? SOLog::Level::Warning : SOLog::Level::Error);
  }
  if (callback_) callback_->OnFinish(static_cast<int>(sent.size()), total);
  return ok;
}
