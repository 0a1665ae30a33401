#include "SOStoreSCU.h"

#include "DcmInternal.h"
#include "SODcmFile.h"
#include "SODcmNetUtil.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmnet/diutil.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>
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
  std::string syntax;       // its transfer syntax UID
  bool metaSyntax = false;  // the syntax is the one its meta information names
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
  // Large values (pixel data) stay on disk: only the header is wanted here.
  SODcmFile file;
  if (!file.LoadFile(path.c_str())) {
    reason = file.LastRead().why;
    return false;
  }
  OFString sopClass, sopInstance, syntax;
  DcmDataset* ds = file.GetFileFormat()->getDataset();
  ds->findAndGetOFStringArray(DCM_SOPClassUID, sopClass);
  ds->findAndGetOFStringArray(DCM_SOPInstanceUID, sopInstance);
  file.GetFileFormat()->getMetaInfo()->findAndGetOFStringArray(DCM_TransferSyntaxUID, syntax);
  entry.metaSyntax = !syntax.empty();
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

// A stored object's data set that the toolkit's network layer sends as the bytes its file holds
// after the meta information, unchanged: the toolkit would write a loaded object anew (sequences
// with explicit lengths, group lengths recalculated, trailing padding dropped), and a node that
// takes the object in its stored syntax should get it as stored. It holds only the SOP Class and
// Instance UIDs the request is made from; the bytes stream from the file in pieces as the
// network layer asks for them.
class StoredDataSet : public DcmDataset {
 public:
  // Opens path, whose meta information must name syntax, and checks that the file is whole as
  // its elements tell; false with the reason when it is not.
  bool Open(const std::string& path, const std::string& syntax, std::string& reason) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    struct stat before = {}, after = {}, named = {};
    if (!file_ || fstat(fileno(file_.get()), &before) != 0) {
      reason = std::string("it cannot be read: ") + std::strerror(errno);
      return false;
    }
    // The file is judged whole by the door, values left on disk; only where its data set starts
    // is asked of the toolkit's meta information read.
    SODcmFile judged;
    if (!judged.LoadFile(path.c_str())) {
      reason = judged.LastRead().why;
      return false;
    }
    OFString metaSyntax;
    judged.GetFileFormat()->getMetaInfo()->findAndGetOFStringArray(DCM_TransferSyntaxUID, metaSyntax);
    if (metaSyntax != syntax.c_str()) {
      reason = "its transfer syntax changed since the send began";
      return false;
    }
    DcmInputFileStream in(path.c_str());
    DcmMetaInfo meta;
    OFCondition cond = in.status();
    if (cond.good()) {
      meta.transferInit();
      cond = meta.read(in, EXS_Unknown, EGL_noChange, kHeaderOnly);
      meta.transferEnd();
    }
    if (cond.bad()) {
      reason = std::string("it cannot be read: ") + cond.text();
      return false;
    }
    start_ = static_cast<uint64_t>(in.tell());
    // The file checked is the one open, as it was when opened.
    if (fstat(fileno(file_.get()), &after) != 0 || stat(path.c_str(), &named) != 0 ||
        after.st_ino != named.st_ino || after.st_dev != named.st_dev || after.st_size != before.st_size ||
        static_cast<uint64_t>(after.st_size) < start_) {
      reason = "it changed while it was read";
      return false;
    }
    length_ = static_cast<uint64_t>(after.st_size) - start_;
    buffer_.resize(64 << 10);
    OFString sopClass, sopInstance;
    DcmDataset* elements = judged.GetFileFormat()->getDataset();
    elements->findAndGetOFStringArray(DCM_SOPClassUID, sopClass);
    elements->findAndGetOFStringArray(DCM_SOPInstanceUID, sopInstance);
    putAndInsertString(DCM_SOPClassUID, sopClass.c_str());
    putAndInsertString(DCM_SOPInstanceUID, sopInstance.c_str());
    return true;
  }

  // Why the bytes could not all be sent; empty when they were.
  const std::string& Failure() const { return failure_; }

  void transferInit() override {
    DcmDataset::transferInit();
    sent_ = 0;
    begin_ = end_ = 0;
    failure_.clear();
    if (fseeko(file_.get(), static_cast<off_t>(start_), SEEK_SET) != 0)
      failure_ = std::string("it cannot be read: ") + std::strerror(errno);
  }

  OFCondition write(DcmOutputStream& out, const E_TransferSyntax, const E_EncodingType,
                    DcmWriteCache*) override {
    return Stream(out);
  }
  OFCondition write(DcmOutputStream& out, const E_TransferSyntax, const E_EncodingType, DcmWriteCache*,
                    const E_GrpLenEncoding, const E_PaddingEncoding, const Uint32, const Uint32,
                    Uint32) override {
    return Stream(out);
  }

 private:
  static constexpr Uint32 kHeaderOnly = 4096;

  // As many bytes as out takes now: EC_StreamNotifyClient while some are left, EC_Normal after
  // the last. A file that ends early fails the send, which leaves the object incomplete.
  OFCondition Stream(DcmOutputStream& out) {
    while (failure_.empty()) {
      if (begin_ == end_) {
        if (sent_ == length_) return EC_Normal;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), length_ - sent_));
        end_ = std::fread(buffer_.data(), 1, want, file_.get());
        begin_ = 0;
        if (end_ < want) {
          failure_ = std::ferror(file_.get()) ? std::string("it cannot be read: ") + std::strerror(errno)
                                              : "it was shortened while it was sent";
          break;
        }
      }
      const offile_off_t taken = out.write(buffer_.data() + begin_, static_cast<offile_off_t>(end_ - begin_));
      begin_ += static_cast<size_t>(taken);
      sent_ += static_cast<uint64_t>(taken);
      if (begin_ < end_) return EC_StreamNotifyClient;
    }
    return EC_InvalidStream;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
  uint64_t start_ = 0;   // where the data set begins in the file
  uint64_t length_ = 0;  // its bytes
  uint64_t sent_ = 0;    // bytes handed to the network layer
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0, end_ = 0;  // the bytes of buffer_ not handed on yet
  std::string failure_;
};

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

SOStoreSCU::SOStoreSCU()
    : peer_(std::make_unique<sodcm::PeerSettings>()), guard_(std::make_unique<sodcm::CallGuard>()) {}

SOStoreSCU::~SOStoreSCU() = default;

bool SOStoreSCU::InitSCU(const char* host, int port, const char* calledAE, const char* callingAE,
                         const char*) {
  return peer_->Set(host, port, calledAE, callingAE);
}

void SOStoreSCU::RegisterCallback(ISODcmStoreSCUCallback* callback) {
  callback_ = callback;
}

void SOStoreSCU::Cancel() {
  guard_->Cancel();
}

bool SOStoreSCU::SendFiles(const std::vector<std::string>& files, std::vector<std::string>& sent,
                           bool checkValues) {
  sent.clear();
  failures_.clear();
  if (!peer_->valid) return sodcm::RefuseCall(error_, "C-STORE", "no valid node is set");
  const int total = static_cast<int>(files.size());
  sodcm::CallScope scope(*guard_, error_, "C-STORE", *peer_, files.size());
  return scope.Run([&] {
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
                   " in none of the transfer syntaxes offered (" +
                   DcmXfer(entry.syntax.c_str()).getXferName() + ", explicit or implicit VR little endian)");
          progress();
          continue;
        }
        // An object the node takes in its stored syntax goes as stored; any other is loaded whole
        // and decoded.
        StoredDataSet asStored;
        SODcmFile loaded;
        DcmDataset* dataset = nullptr;
        std::string reason;
        if (!converted && entry.metaSyntax) {
          if (asStored.Open(entry.path, entry.syntax, reason)) dataset = &asStored;
        } else {
          if (!loaded.LoadFile(entry.path.c_str(), true))
            reason = loaded.LastRead().why;
          else if (!converted || DecompressForSending(*loaded.GetFileFormat()->getDataset(),
                                                      DcmXfer(entry.syntax.c_str()).getXfer(), reason))
            dataset = loaded.GetFileFormat()->getDataset();
        }
        if (!dataset) {
          fail(entry.path, E::kInvalid, reason);
          progress();
          continue;
        }
        Uint16 status = 0;
        const OFCondition stored = scu.sendSTORERequest(id, OFFilename(), dataset, status);
        if (stored.good() && StoredStatus(status)) {
          sent.push_back(entry.path);
        } else if (stored.good()) {
          fail(entry.path, E::kStatus, StatusWords(status));
        } else if (!asStored.Failure().empty()) {
          // The file failed part way: the association is aborted so that the node drops what came.
          fail(entry.path, E::kInvalid, asStored.Failure());
          broken = true;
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
  });
}
