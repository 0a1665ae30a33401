#include "SODcmSCP.h"

#include "DcmInflater.h"
#include "DcmTagOrder.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmNetUtil.h"
#include "SOLog.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scpthrd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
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
    for (const char* uid : {UID_JPEGLSLosslessTransferSyntax, UID_JPEGProcess14SV1TransferSyntax,
                            UID_JPEGProcess14TransferSyntax, UID_RLELosslessTransferSyntax,
                            UID_JPEG2000LosslessOnlyTransferSyntax, UID_DeflatedExplicitVRLittleEndianTransferSyntax})
      out.push_back(uid);
  }
  if (format >= SODcmTransferFormat_All) {
    for (const char* uid : {UID_JPEGProcess1TransferSyntax, UID_JPEGProcess2_4TransferSyntax,
                            UID_JPEGLSLossyTransferSyntax, UID_JPEG2000TransferSyntax,
                            UID_MPEG2MainProfileAtMainLevelTransferSyntax, UID_MPEG4HighProfileLevel4_1TransferSyntax,
                            UID_MPEG4BDcompatibleHighProfileLevel4_1TransferSyntax})
      out.push_back(uid);
  }
  out.push_back(UID_LittleEndianExplicitTransferSyntax);
  out.push_back(UID_BigEndianExplicitTransferSyntax);
  out.push_back(UID_LittleEndianImplicitTransferSyntax);
  return out;
}

// Objects up to this size (inflated, for a deflated one) are received in memory; a larger one,
// or one with a larger value, goes to a temporary file.
constexpr size_t kInMemoryLimit = 16 << 20;
// Objects are refused (out of resources) while the spill folder's filesystem, which is the
// store's, has less free space than NetLimits::freeSpaceReserve; checked before each object and
// while a large one arrives, every kFreeSpaceStep bytes.
constexpr uint64_t kFreeSpaceStep = uint64_t(64) << 20;
constexpr const char* kDiskShort = "the store's disk is short of free space";
// A data set with more elements out of order than this is refused before DCMTK reads it, which
// would take time in the square of its size; a few stray ones (real devices send them) pass.
constexpr size_t kMaxBackward = 64;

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

bool FreeSpaceLow(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  return uint64_t(st.f_bavail) * st.f_frsize < sodcm::Limits().freeSpaceReserve;
}

// The service's spill folder: the names of the temporary files of large objects, and whether its
// filesystem is short of space before an object, looked at afresh at most every kRecheck: a look
// is a system call, which objects arriving a few hundred microseconds apart need not each pay,
// and a disk that fills meanwhile fails the saves of those objects instead. Thread-safe.
class SpillFolder {
 public:
  explicit SpillFolder(fs::path dir) : dir_(std::move(dir)) {}

  const fs::path& Dir() const { return dir_; }
  fs::path NextFile() { return dir_ / ("rx-" + std::to_string(++counter_) + ".dcm"); }
  bool Low() {
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    int64_t checked = checked_.load(std::memory_order_relaxed);
    if (checked != kNever && now - checked < kRecheck) return low_.load(std::memory_order_relaxed);
    // Gone with the store's folder (removed while the service runs): made again, owner-only, so
    // large objects can be received again.
    if (::access(dir_.c_str(), F_OK) != 0 && errno == ENOENT) {
      fs::path made;
      for (const fs::path& part : dir_) ::mkdir((made /= part).c_str(), 0700);
    }
    const bool low = FreeSpaceLow(dir_);
    low_.store(low, std::memory_order_relaxed);
    checked_.store(now, std::memory_order_relaxed);
    return low;
  }

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kRecheck =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100)).count();
  const fs::path dir_;
  std::atomic<unsigned long> counter_{0};
  std::atomic<int64_t> checked_{kNever};  // steady clock ticks of the last look
  std::atomic<bool> low_{false};
};
// Received bytes are held in blocks of this size, so that growing never copies them; the
// blocks of an object this size stay allocated for the next one.
constexpr size_t kBlockSize = 256 << 10;
constexpr size_t kKeptBlocks = 8;

using Blocks = std::vector<std::unique_ptr<char[]>>;

// A temporary file for an object received deflated, which takes the object inflated: its file
// meta information says Explicit VR Little Endian, so that reading it leaves large values on
// disk as for an object received plain.
OFCondition CreateInflatedFile(const fs::path& path, const T_DIMSE_C_StoreRQ& req, const char* callingAE,
                               DcmOutputFileStream** stream) {
  DcmFileFormat format;
  DcmDataset* dataset = format.getDataset();
  dataset->putAndInsertString(DCM_SOPClassUID, req.AffectedSOPClassUID);
  dataset->putAndInsertString(DCM_SOPInstanceUID, req.AffectedSOPInstanceUID);
  OFCondition cond = format.validateMetaInfo(EXS_LittleEndianExplicit);
  DcmMetaInfo* meta = format.getMetaInfo();
  if (cond.good()) cond = meta->putAndInsertString(DCM_SourceApplicationEntityTitle, callingAE);
  // The group length, computed before the title was added, counts it too.
  if (cond.good()) cond = meta->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit);
  if (cond.bad()) return cond;
  auto file = std::make_unique<DcmOutputFileStream>(path.c_str());
  if (!file->good()) return file->status();
  meta->transferInit();
  cond = meta->write(*file, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
  meta->transferEnd();
  if (cond.bad()) return cond;
  *stream = file.release();
  return EC_Normal;
}

// Where the bytes of one received dataset go. While the object stays within kInMemoryLimit
// they are parsed as they arrive (so the parsing is done when the last byte is) and also kept
// as they came; past the limit the parsed part is dropped and a temporary file with file meta
// information takes what was kept and everything after it, inflated when it came deflated.
// Only a data set that ends exactly with its last element, nested no deeper than DcmTagOrder
// allows, is loaded.
class ObjectSink : public DcmConsumer {
 public:
  // blocks: memory kept from object to object; xfer: the transfer syntax of the data.
  ObjectSink(Blocks& blocks, fs::path path, const T_DIMSE_C_StoreRQ& req, T_ASC_Association* assoc,
             T_ASC_PresentationContextID presID, E_TransferSyntax xfer, bool refuse)
      : blocks_(blocks),
        path_(std::move(path)),
        req_(req),
        assoc_(assoc),
        presID_(presID),
        xfer_(xfer),
        maxBytes_(sodcm::Limits().objectBytes),
        order_(DcmXfer(xfer).isExplicitVR(), DcmXfer(xfer).getByteOrder() == EBO_BigEndian),
        inflater_(DcmXfer(xfer).getStreamCompression() == ESC_none ? nullptr
                                                                   : std::make_unique<DcmInflater>()),
        refusal_(refuse ? kStoreNotKept : kSuccess),
        why_(refuse ? kDiskShort : "") {
    dataset_->transferInit();
  }
  ~ObjectSink() override { Discard(); }

  OFBool good() const override { return status_.good(); }
  OFCondition status() const override { return status_; }
  OFBool isFlushed() const override { return !file_ || file_->isFlushed(); }
  offile_off_t avail() const override { return good() ? std::numeric_limits<offile_off_t>::max() : 0; }
  void flush() override {
    if (file_) file_->flush();
  }

  offile_off_t write(const void* buf, offile_off_t length) override {
    if (!good()) return 0;
    const char* bytes = static_cast<const char*>(buf);
    const size_t n = static_cast<size_t>(length);
    received_ += n;
    const uint64_t inflatedBefore = inflated_;
    // The elements are followed as they come, inflated first when deflated; an object past the
    // size limit either way ends the association. Once spilled, a deflated object goes to its
    // file as it inflates.
    if (inflater_ && refusal_ == kSuccess)
      inflater_->Feed(bytes, n, [&](const unsigned char* plain, size_t m) {
        inflated_ += m;
        if (inflated_ > maxBytes_) return false;
        Follow(plain, m);
        if (refusal_ == kSuccess && spilled_) return WriteFile(reinterpret_cast<const char*>(plain), m);
        return refusal_ == kSuccess;
      });
    if (!good()) return 0;
    if (received_ > maxBytes_ || inflated_ > maxBytes_) {
      // Cut now: DCMTK would otherwise read on to the data set's end, which need never come.
      status_ = makeDcmnetCondition(DIMSEC_OUTOFRESOURCES, OF_error, "object larger than the service takes");
      if (const std::shared_ptr<sodcm::ServiceLink> link = sodcm::LinkOf(assoc_)) link->Cut();
      return 0;
    }
    if (!inflater_ && refusal_ == kSuccess) Follow(reinterpret_cast<const unsigned char*>(bytes), n);
    // A refused object is read to its end, so the association goes on, and dropped.
    if (refusal_ != kSuccess) return length;
    const uint64_t onDisk = inflater_ ? inflated_ : received_;
    const uint64_t onDiskBefore = inflater_ ? inflatedBefore : received_ - n;
    if (spilled_ && onDisk / kFreeSpaceStep != onDiskBefore / kFreeSpaceStep &&
        FreeSpaceLow(path_.parent_path())) {
      Refuse(kStoreNotKept, kDiskShort);
      return length;
    }
    // A value declared past the limit goes to the file before DCMTK sees its header, which would
    // have it allocate the whole value at once.
    if (!spilled_ && size_ + n <= kInMemoryLimit && inflated_ <= kInMemoryLimit &&
        order_.ValueLeft() <= kInMemoryLimit) {
      Keep(bytes, n);
      if (parsed_ == EC_StreamNotifyClient) {
        in_.setBuffer(bytes, length);
        parsed_ = dataset_->read(in_, xfer_, EGL_noChange);
        in_.releaseBuffer();
      }
      return length;
    }
    if (!spilled_) {
      spilled_ = true;
      dataset_.reset();
      DcmOutputFileStream* stream = nullptr;
      status_ = inflater_ ? CreateInflatedFile(path_, req_, assoc_->params->DULparams.callingAPTitle, &stream)
                          : DIMSE_createFilestream(path_.c_str(), &req_, assoc_, presID_, OFTrue, &stream);
      file_.reset(stream);
      if (!good() || !file_) return 0;
      // A deflated object's bytes so far, these among them, inflate into the file once more.
      std::optional<DcmInflater> again;
      if (inflater_) {
        Keep(bytes, n);
        again.emplace();
      }
      for (size_t i = 0; good() && i * kBlockSize < size_; ++i) {
        const char* block = blocks_[i].get();
        const size_t m = std::min(kBlockSize, size_ - i * kBlockSize);
        if (!again)
          WriteFile(block, m);
        else
          again->Feed(block, m, [&](const unsigned char* plain, size_t k) {
            return WriteFile(reinterpret_cast<const char*>(plain), k);
          });
      }
      Forget();
      if (!good()) return 0;
    }
    if (inflater_) return length;
    return WriteFile(bytes, n) ? length : 0;
  }

  // The object is not kept, and its sender is answered with status: what came and what comes
  // is dropped. why: the reason the log gives.
  void Refuse(Uint16 status, const char* why = "it cannot be understood") {
    Discard();
    refusal_ = status;
    why_ = why;
  }
  // The status of a refused object, kSuccess while it is not, and why it was refused.
  Uint16 Refusal() const { return refusal_; }
  const char* Why() const { return why_; }

  // The received object for the listener: parsed in memory, or read from the temporary file
  // with large values left on disk. False when it does not parse.
  bool Load(SODcmFile& file) {
    if (refusal_ != kSuccess) return false;
    if (!order_.Whole() || (inflater_ && !inflater_->Ended())) {
      Refuse(kCannotUnderstand,
             "its data set does not end with its last element (cut short, or bytes after it)");
      return false;
    }
    if (spilled_) {
      file_.reset();
      return good() && file.LoadFile(path_.c_str(), false);
    }
    const bool any = size_ > 0;
    if (parsed_ == EC_StreamNotifyClient) {
      in_.setEos();
      parsed_ = dataset_->read(in_, xfer_, EGL_noChange);
    }
    dataset_->transferEnd();
    if (!any || parsed_.bad()) return false;
    file.TakeDataset(dataset_.release());
    // The file meta information a file received straight to disk would carry.
    DcmFileFormat* format = file.GetFileFormat();
    format->validateMetaInfo(xfer_);
    format->getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle,
                                              assoc_->params->DULparams.callingAPTitle);
    // The bytes as they came stay with the file until Discard, so that a save of an unchanged
    // dataset writes them instead of encoding it again.
    std::vector<std::span<const char>> pieces;
    for (size_t i = 0; i * kBlockSize < size_; ++i)
      pieces.emplace_back(blocks_[i].get(), std::min(kBlockSize, size_ - i * kBlockSize));
    file.SetReceivedBytes(std::move(pieces));
    return true;
  }

  // Drops what was received and the temporary file.
  void Discard() {
    Forget();
    dataset_.reset();
    file_.reset();
    if (spilled_) {
      std::error_code ec;
      fs::remove(path_, ec);
      spilled_ = false;
    }
  }

 private:
  void Keep(const char* bytes, size_t n) {
    while (n > 0) {
      const size_t offset = size_ % kBlockSize;
      const size_t block = size_ / kBlockSize;
      if (block == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      const size_t take = std::min(n, kBlockSize - offset);
      std::memcpy(blocks_[block].get() + offset, bytes, take);
      bytes += take;
      n -= take;
      size_ += take;
    }
  }

  // Follows the plain bytes of the data set before DCMTK reads them: too many elements out of
  // order, or sequences nested too deep, refuse it.
  void Follow(const unsigned char* plain, size_t n) {
    order_.Feed(plain, n);
    if (order_.Backward() > kMaxBackward)
      Refuse(kCannotUnderstand, "its data set has too many elements out of order");
    else if (order_.TooDeep())
      Refuse(kCannotUnderstand, "its sequences nest too deep");
  }

  void Forget() {
    if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
    size_ = 0;
  }

  bool WriteFile(const char* bytes, size_t n) {
    while (n > 0) {
      offile_off_t written = file_->write(bytes, static_cast<offile_off_t>(n));
      if (written <= 0 || !file_->good()) {
        status_ = file_->good() ? makeDcmnetCondition(DIMSEC_OUTOFRESOURCES, OF_error, "temporary file not written")
                                : file_->status();
        return false;
      }
      bytes += written;
      n -= static_cast<size_t>(written);
    }
    return true;
  }

  Blocks& blocks_;
  size_t size_ = 0;  // bytes kept in blocks_
  uint64_t received_ = 0;  // bytes of the object so far
  uint64_t inflated_ = 0;  // the same, inflated, of a deflated object
  fs::path path_;
  const T_DIMSE_C_StoreRQ& req_;
  T_ASC_Association* assoc_;
  T_ASC_PresentationContextID presID_;
  E_TransferSyntax xfer_;
  const uint64_t maxBytes_;
  DcmInputBufferStream in_;
  std::unique_ptr<DcmDataset> dataset_ = std::make_unique<DcmDataset>();
  OFCondition parsed_ = EC_StreamNotifyClient;  // the parser wants more data while it says so
  std::unique_ptr<DcmOutputFileStream> file_;
  bool spilled_ = false;
  DcmTagOrder order_;
  std::unique_ptr<DcmInflater> inflater_;  // for a deflated data set
  Uint16 refusal_;
  const char* why_;  // why it was refused, with refusal_
  OFCondition status_ = EC_Normal;
};

// DCMTK's output stream over a consumer of our own.
class SinkStream : public DcmOutputStream {
 public:
  explicit SinkStream(DcmConsumer* sink) : DcmOutputStream(sink) {}
};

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

// Who may be served: at most kWorking associations at once and at most kPerHost of them from one
// host address (whatever AE titles it calls with), and a host that holds a place leaves the last
// free one to a host that holds none. A request over those limits takes the place of the
// association that has been silent longest, when that one has been silent for the held limit
// (sodcm::Limits), among the host's own when the host is at its share, else among all; that
// association is cut. So associations held open and idle never keep a new sender out. Thread-safe.
class Admission {
 public:
  static constexpr size_t kWorking = 8;
  static constexpr size_t kPerHost = 4;

  // False when no place is free or can be freed; owner names the place for Leave.
  bool Enter(const void* owner, const std::string& host, std::shared_ptr<sodcm::ServiceLink> link) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t mine = std::count_if(places_.begin(), places_.end(), [&](const Place& p) { return p.host == host; });
    const bool hostFull = mine >= kPerHost;
    const bool full = places_.size() >= kWorking || (mine > 0 && places_.size() + 1 >= kWorking);
    if (hostFull || full) {
      const double held = sodcm::Limits().held;
      auto victim = places_.end();
      double longest = 0;
      for (auto p = places_.begin(); p != places_.end(); ++p) {
        if (!p->link || (hostFull && p->host != host)) continue;
        const double idle = p->link->IdleSeconds();
        if (idle >= held && idle > longest) victim = p, longest = idle;
      }
      if (victim == places_.end()) return false;
      victim->link->Cut();
      places_.erase(victim);
    }
    places_.push_back({owner, host, std::move(link)});
    return true;
  }
  // Gives back owner's place, unless it was taken for another.
  void Leave(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(places_, [&](const Place& p) { return p.owner == owner; });
  }

 private:
  struct Place {
    const void* owner;
    std::string host;
    std::shared_ptr<sodcm::ServiceLink> link;
  };
  std::mutex mutex_;  // guards places_
  std::vector<Place> places_;
};

// One association, on DCMTK's handling of it (DcmThreadSCP::run) with the association at
// hand, so that C-STORE data are received straight into memory or a file as the object's
// size asks. Destroying the handler drops and frees the association.
class AssociationHandler : public DcmThreadSCP {
 public:
  AssociationHandler(Events& events, Admission& admission, SpillFolder& spill, Blocks& blocks,
                     T_ASC_Association* assoc)
      : events_(events), admission_(admission), spill_(spill), blocks_(blocks), assoc_(assoc) {}

  // Negotiates, serves and ends the association.
  OFCondition Serve() {
    OFCondition cond = run(assoc_);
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
    admitted_ = admission_.Enter(this, params_.peerHost, sodcm::LinkOf(assoc_));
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
    const T_ASC_PresentationContextID presID = info.presentationContextID;
    switch (msg->CommandField) {
      case DIMSE_C_STORE_RQ:
        return HandleStore(msg->msg.CStoreRQ, presID);
      case DIMSE_C_FIND_RQ: {
        DcmDataset* keys = nullptr;
        OFCondition cond = receiveFINDRequest(msg->msg.CFindRQ, presID, keys);
        if (cond.bad()) return cond;
        std::vector<SODcmFindMatch> matches;
        bool listed = false;
        bool ok = WithKeys(keys, [&](SODcmDataset* k) {
          listed = events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnFindMatches(params_, k, matches); });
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
        DcmDataset* keys = nullptr;
        OFString destination;
        OFCondition cond = receiveMOVERequest(msg->msg.CMoveRQ, presID, keys, destination);
        if (cond.bad()) return cond;
        bool ok = WithKeys(keys, [&](SODcmDataset* k) {
          return events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnMove(params_, k, destination.c_str()); });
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

 private:
  template <class F>
  bool WithKeys(DcmDataset* keys, F f) {
    SODcmDataset dataset;
    if (keys) dataset.Reset(keys, true);
    return f(&dataset);
  }

  OFCondition HandleStore(T_DIMSE_C_StoreRQ& req, T_ASC_PresentationContextID presID) {
    if (!storeBegun_) {
      storeBegun_ = true;
      events_.Tell([&](ISODcmSCPCallback& c) { c.OnStoreBegin(params_); });
    }
    if (req.DataSetType == DIMSE_DATASET_NULL) return DIMSE_BADMESSAGE;
    // The data go as they came into memory, or for a large object into a temporary file,
    // which the listener then reads values from only as it needs them.
    T_ASC_PresentationContext context;
    if (ASC_findAcceptedPresentationContext(assoc_->params, presID, &context).bad()) return DIMSE_BADMESSAGE;
    ObjectSink sink(blocks_, spill_.NextFile(), req, assoc_, presID,
                    DcmXfer(context.acceptedTransferSyntax).getXfer(), spill_.Low());
    T_ASC_PresentationContextID dataID = presID;
    OFCondition cond;
    {
      SinkStream stream(&sink);
      cond = DIMSE_receiveDataSetInFile(assoc_, getConfig().getDIMSEBlockingMode(),
                                        static_cast<int>(getConfig().getDIMSETimeout()), &dataID, &stream, nullptr,
                                        nullptr);
    }
    if (cond.good() && dataID != presID)
      cond = makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                                 "DIMSE: Presentation Contexts of Command and Data Set differ");
    if (cond.bad()) return cond;
    Uint16 status = sink.Refusal();
    const char* why = sink.Why();
    if (status == kSuccess) {
      SODcmFile file;
      if (!sink.Load(file)) {
        status = kCannotUnderstand;
        why = sink.Refusal() != kSuccess ? sink.Why() : "its data set cannot be read";
      } else if (!Identified(file)) {
        status = kCannotUnderstand, why = "its study, series or instance UID is no UID";
      } else if (!events_.Ask(false, [&](ISODcmSCPCallback& c) { return c.OnStore(params_, &file); })) {
        status = kStoreNotKept, why = "the store did not keep it";
      }
    }
    sink.Discard();
    if (status != kSuccess)
      SOLog::Warning("Receiving service: object %s from %s at %s refused with status %04X: %s",
                     req.AffectedSOPInstanceUID, params_.callingAE.c_str(), params_.peerHost.c_str(), status,
                     why);
    return sendSTOREResponse(presID, req, status);
  }

  OFCondition HandleGet(T_DIMSE_C_GetRQ& req, T_ASC_PresentationContextID presID) {
    DcmDataset* keys = nullptr;
    OFCondition cond = receiveDIMSEDataset(&presID, &keys);
    if (cond.bad()) return cond;
    if (!getBegun_) {
      getBegun_ = true;
      events_.Tell([&](ISODcmSCPCallback& c) { c.OnGetBegin(params_); });
    }
    std::vector<std::string> files;
    bool listed = false;
    bool ok = WithKeys(keys, [&](SODcmDataset* k) {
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
    DcmFileFormat file;
    OFCondition cond = file.loadFile(path.c_str());
    if (cond.bad()) return cond;
    DcmDataset* dataset = file.getDataset();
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
    cond = DIMSE_storeUser(assoc_, presID, &request, nullptr, dataset, nullptr, nullptr,
                           getConfig().getDIMSEBlockingMode(), static_cast<int>(getConfig().getDIMSETimeout()),
                           &response, &statusDetail);
    delete statusDetail;
    if (cond.good() && response.DimseStatus != kSuccess) return DIMSE_BADDATA;
    return cond;
  }

  OFCondition HandleCommit(T_DIMSE_N_ActionRQ& req, T_ASC_PresentationContextID presID) {
    DcmDataset* request = nullptr;
    Uint16 actionType = 0;
    OFCondition cond = receiveACTIONRequest(req, presID, request, actionType);
    if (cond.bad()) return cond;
    std::unique_ptr<DcmDataset> owned(request);
    SODcmCommitResult result;
    std::vector<SODcmReferencedSOP> refs;
    bool ok = actionType == 1 && request && sodcm::ReadCommitRequest(*request, result.transactionUID, refs) &&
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
  Admission& admission_;
  SpillFolder& spill_;
  Blocks& blocks_;
  T_ASC_Association* assoc_;
  SODcmAssociationParams params_;
  bool admitted_ = false;   // holds a place in admission_
  bool overLimit_ = false;
  bool storeBegun_ = false;
  bool getBegun_ = false;
  Uint16 eventMessageID_ = 0;
  Uint16 subMessageID_ = 0;  // of the C-STORE sub-operations of C-GETs
};

}  // namespace

// The running service: a pool of threads, each taking an association request and serving
// that association to its end, so a slow or hostile peer holds one thread and never the
// others. More threads wait for requests than associations may be served (Admission), so
// connections that stay silent leave threads to answer the others, at once. The threads share
// DCMTK's network and the negotiation settings; the spill folder is the service's, the
// received-data blocks each thread's own.
class SODcmSCPServer {
 public:
  SODcmSCPServer(ISODcmSCPCallback* callback, fs::path tempDir)
      : events_(callback), spill_(std::move(tempDir)) {}
  ~SODcmSCPServer() {
    if (network_) ASC_dropNetwork(&network_);
  }

  DcmSCPConfig& Config() { return *config_; }
  sodcm::ServiceLayer& Layer() { return layer_; }

  // Listens on the configured port; false when it cannot.
  bool Open() {
    OFString reason;
    if (config_->checkAssociationProfile(config_->getActiveAssociationProfile(), reason).bad()) return false;
    if (ASC_initializeNetwork(NET_ACCEPTOR, config_->getPort(), static_cast<int>(config_->getACSETimeout()), &network_)
            .bad())
      return false;
    return ASC_setTransportLayer(network_, &layer_, OFFalse).good();
  }

  // Serves until Stop.
  void Run() {
    std::vector<std::thread> pool;
    for (int i = 0; i < kPoolSize; ++i) pool.emplace_back([this] { Work(); });
    for (std::thread& t : pool) t.join();
  }

  // The thread waiting for a connection looks at the stop only once a second; a connection of
  // our own, which the stopped layer drops at once, wakes it now.
  void Stop() {
    layer_.Stop();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(config_->getPort());
    [[maybe_unused]] int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }

 private:
  static constexpr int kPoolSize = 40;

  void Work() {
    Blocks blocks;
    while (!layer_.Stopped()) {
      T_ASC_Association* assoc = nullptr;
      OFCondition cond = layer_.Receive(network_, &assoc, config_->getMaxReceivePDULength());
      if (cond.good()) {
        AssociationHandler handler(events_, admission_, spill_, blocks, assoc);
        handler.setSharedConfig(config_);
        handler.Serve();
      } else if (assoc) {
        // A request that never came whole, or a connection that was no request: drop it now.
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
      }
    }
  }

  Events events_;
  Admission admission_;
  SpillFolder spill_;
  DcmSharedSCPConfig config_;
  sodcm::ServiceLayer layer_;
  T_ASC_Network* network_ = nullptr;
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
  // A folder of the service's own, made new (mkdtemp: a name nobody can guess, mode 0700).
  std::error_code ec;
  fs::path parent = spillParent_.empty() ? fs::temp_directory_path(ec) : fs::path(spillParent_);
  fs::create_directories(parent, ec);
  std::string pattern = (parent / "orvanta-scp-XXXXXX").string();
  fs::path tempDir;
  if (::mkdtemp(pattern.data())) tempDir = pattern;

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
    server->Run();
    running_ = false;
    std::lock_guard<std::mutex> lock(serverMutex_);
    server_ = nullptr;
  }
  server.reset();
  if (callback_) callback_->OnStateChanged(false);
  if (!tempDir.empty()) fs::remove_all(tempDir, ec);
  return ok;
}
