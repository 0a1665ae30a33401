#include "DcmObjectSink.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/lst.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "DcmDoor.h"
#include "SODcmFile.h"
#include "SODcmNetUtil.h"

namespace fs = std::filesystem;

namespace sodcm {

namespace {

constexpr size_t kBlockSize = 256 << 10;
// The blocks of an object this size stay allocated for the next one.
constexpr size_t kKeptBlocks = 8;
// While a large object arrives, the free space is looked at again every this many bytes.
constexpr uint64_t kFreeSpaceStep = uint64_t(64) << 20;

bool FreeSpaceLow(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  return uint64_t(st.f_bavail) * st.f_frsize < Limits().freeSpaceReserve;
}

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
  if (cond.good())
    cond = meta->computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianExplicit);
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

// Whether syntax is among those proposed for the context presID: ours, requesting, or the peer's,
// accepting. The lists are walked in place, once an object: copying each context out
// (ASC_getPresentationContext) would cost a receiver a good part of its time per object.
template <class T>
T* First(LST_HEAD** list) {
  return static_cast<T*>(LST_Position(list, LST_Head(list)));
}

bool Proposed(T_ASC_Association* assoc, T_ASC_PresentationContextID presID, const char* syntax) {
  LST_HEAD** contexts = &assoc->params->DULparams.requestedPresentationContext;
  for (auto* pc = First<DUL_PRESENTATIONCONTEXT>(contexts); pc;
       pc = static_cast<DUL_PRESENTATIONCONTEXT*>(LST_Next(contexts))) {
    if (pc->presentationContextID != presID) continue;
    for (auto* ts = First<DUL_TRANSFERSYNTAX>(&pc->proposedTransferSyntax); ts;
         ts = static_cast<DUL_TRANSFERSYNTAX*>(LST_Next(&pc->proposedTransferSyntax)))
      if (std::strcmp(ts->transferSyntax, syntax) == 0) return true;
  }
  return false;
}

// DCMTK's output stream over a consumer of our own.
class SinkStream : public DcmOutputStream {
 public:
  explicit SinkStream(DcmConsumer* sink) : DcmOutputStream(sink) {}
};

}  // namespace

bool SpillFolder::Low() {
  constexpr int64_t kRecheck =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100)).count();
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int64_t checked = checked_.load(std::memory_order_relaxed);
  if (checked != std::numeric_limits<int64_t>::min() && now - checked < kRecheck)
    return low_.load(std::memory_order_relaxed);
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

fs::path MakePrivateFolder(const fs::path& parent, const char* prefix) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

namespace {

// The folder locked for a run: one of this user's, for nobody else, that no live run holds and
// that still has this name; its descriptor, else -1.
int Hold(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held = {}, named = {};
  if (::fstat(fd, &held) != 0 || held.st_uid != ::geteuid() || (held.st_mode & 077) != 0 ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::lstat(folder.c_str(), &named) != 0 ||
      named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SpillPlace::SpillPlace(const fs::path& parent, const char* name) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  const fs::path shared = parent / name;
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec))
    if (entry.path().filename().string().starts_with(std::string(name) + "-")) left.push_back(entry.path());
  for (const fs::path& folder : left) {
    const int fd = Hold(folder);
    if (fd < 0) continue;
    fs::remove_all(folder, ec);
    ::close(fd);
  }
  if (::mkdir(shared.c_str(), 0700) == 0 || errno == EEXIST) fd_ = Hold(shared);
  if (fd_ >= 0) {
    dir_ = shared;
    for (const fs::directory_entry& entry : fs::directory_iterator(shared, ec))
      fs::remove_all(entry.path(), ec);
  } else {
    dir_ = MakePrivateFolder(parent, name);
    fd_ = dir_.empty() ? -1 : Hold(dir_);
  }
}

SpillPlace::~SpillPlace() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  if (fd_ >= 0) ::close(fd_);
}

SpillFolder* InflateSpill() {
  static const fs::path parent = [] {
    std::error_code ec;
    return fs::temp_directory_path(ec);
  }();
  if (parent.empty()) return nullptr;
  static SpillPlace place(parent, "orvanta-inflate");
  static SpillFolder folder(place.Dir(), "the temporary folder's disk is short of free space");
  return place.Dir().empty() ? nullptr : &folder;
}

DcmObjectSink::DcmObjectSink(Blocks& blocks, T_ASC_Association* assoc, T_ASC_PresentationContextID presID,
                             const T_DIMSE_C_StoreRQ& req, SpillFolder& spill)
    : DcmObjectSink(blocks, assoc, presID, Limits().objectBytes) {
  req_ = &req;
  spill_ = &spill;
  if (outcome_.verdict == DcmVerdict::kRead && spill.Low()) Refuse(DcmVerdict::kTooLarge, spill.ShortWhy());
}

DcmObjectSink::DcmObjectSink(Blocks& blocks, T_ASC_Association* assoc, T_ASC_PresentationContextID presID)
    : DcmObjectSink(blocks, assoc, presID, kInMemoryLimit) {}

DcmObjectSink::DcmObjectSink(Blocks& blocks, T_ASC_Association* assoc, T_ASC_PresentationContextID presID,
                             uint64_t maxBytes)
    : blocks_(blocks), assoc_(assoc), presID_(presID), maxBytes_(maxBytes) {
  // A node may answer a proposal with any syntax; only one this side proposed (or, serving,
  // accepted from those proposed) is read.
  T_ASC_PresentationContext context;
  if (ASC_findAcceptedPresentationContext(assoc->params, presID, &context).bad()) {
    Refuse(DcmVerdict::kRefused, "it came on no accepted presentation context");
    return;
  }
  xfer_ = DcmXfer(context.acceptedTransferSyntax).getXfer();
  if (!Proposed(assoc, presID, context.acceptedTransferSyntax) || xfer_ == EXS_Unknown) {
    Refuse(DcmVerdict::kRefused, std::string("its transfer syntax ") + context.acceptedTransferSyntax +
                                     " was never proposed for its context");
    return;
  }
  if (DcmXfer(xfer_).getStreamCompression() != ESC_none) inflater_ = std::make_unique<DcmInflater>();
}

DcmObjectSink::~DcmObjectSink() {
  Discard();
}

offile_off_t DcmObjectSink::avail() const {
  return good() ? std::numeric_limits<offile_off_t>::max() : 0;
}

void DcmObjectSink::flush() {
  if (file_) file_->flush();
}

offile_off_t DcmObjectSink::write(const void* buf, offile_off_t length) {
  if (!good()) return 0;
  const char* bytes = static_cast<const char*>(buf);
  const size_t n = static_cast<size_t>(length);
  const bool accepted = outcome_.verdict == DcmVerdict::kRead;
  received_ += n;
  const uint64_t inflatedBefore = inflated_;
  // A deflated data set is inflated as it comes, once: measured, and kept so.
  if (inflater_ && accepted)
    inflater_->Feed(bytes, n, [&](const unsigned char* plain, size_t m) {
      inflated_ += m;
      if (inflated_ > maxBytes_) return false;
      return Take(reinterpret_cast<const char*>(plain), m);
    });
  if (!good()) return 0;
  if (received_ > maxBytes_ || inflated_ > maxBytes_) {
    // Cut now: the data set's end need never come.
    status_ = makeDcmnetCondition(DIMSEC_OUTOFRESOURCES, OF_error, "data set larger than this side takes");
    outcome_ = {DcmVerdict::kTooLarge, "it is larger than this side takes"};
    if (const std::shared_ptr<ServiceLink> link = LinkOf(assoc_)) link->Cut();
    return 0;
  }
  if (outcome_.verdict != DcmVerdict::kRead) return length;
  const uint64_t onDisk = inflater_ ? inflated_ : received_;
  const uint64_t onDiskBefore = inflater_ ? inflatedBefore : received_ - n;
  if (spilled_ && onDisk / kFreeSpaceStep != onDiskBefore / kFreeSpaceStep &&
      FreeSpaceLow(path_.parent_path())) {
    Refuse(DcmVerdict::kTooLarge, spill_->ShortWhy());
    return length;
  }
  if (!inflater_ && !Take(bytes, n)) return 0;
  return length;
}

bool DcmObjectSink::Take(const char* bytes, size_t n) {
  // Only an object's data set may pass the memory limit (maxBytes_ holds the others to it).
  if (!spilled_ && size_ + n <= kInMemoryLimit) {
    Keep(bytes, n);
    return true;
  }
  if (!spilled_) {
    spilled_ = true;
    // Named only now: most objects never need the file.
    path_ = spill_->NextFile();
    DcmOutputFileStream* stream = nullptr;
    status_ = inflater_ ? CreateInflatedFile(path_, *req_, assoc_->params->DULparams.callingAPTitle, &stream)
                        : DIMSE_createFilestream(path_.c_str(), req_, assoc_, presID_, OFTrue, &stream);
    file_.reset(stream);
    if (!good() || !file_) return false;
    for (const std::span<const char>& piece : Pieces())
      if (!WriteFile(piece.data(), piece.size())) break;
    Forget();
    if (!good()) return false;
  }
  return WriteFile(bytes, n);
}

OFCondition DcmObjectSink::Receive(T_DIMSE_BlockingMode mode, int timeout) {
  T_ASC_PresentationContextID dataID = presID_;
  OFCondition cond;
  {
    SinkStream stream(this);
    cond = DIMSE_receiveDataSetInFile(assoc_, mode, timeout, &dataID, &stream, nullptr, nullptr);
  }
  if (cond.good() && dataID != presID_)
    cond = makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                               "DIMSE: Presentation Contexts of Command and Data Set differ");
  return cond;
}

void DcmObjectSink::Refuse(DcmVerdict verdict, std::string why) {
  Discard();
  outcome_ = {verdict, std::move(why)};
}

bool DcmObjectSink::Load(SODcmFile& file) {
  if (outcome_.verdict != DcmVerdict::kRead) return false;
  if (!DeflatedWhole()) return false;
  if (spilled_) {
    file_.reset();
    if (!good()) return false;
    if (!file.LoadFile(path_.c_str(), false)) {
      outcome_ = file.LastRead();
      return false;
    }
    return true;
  }
  std::unique_ptr<DcmDataset> dataset = Read();
  if (!dataset) return false;
  // The bytes as they came stay with the file until Discard, so that a save of an unchanged
  // dataset writes them instead of encoding it again (a deflated one's are kept inflated).
  file.TakeReceived(dataset.release(), DcmXfer(xfer_).getXferID(), assoc_->params->DULparams.callingAPTitle,
                    inflater_ ? std::vector<std::span<const char>>{} : Pieces());
  return true;
}

bool DcmObjectSink::DeflatedWhole() {
  if (!inflater_ || outcome_.verdict != DcmVerdict::kRead) return outcome_.verdict == DcmVerdict::kRead;
  if (inflater_->Broken())
    Refuse(DcmVerdict::kRefused, "its deflated bytes are no deflate stream");
  else if (inflater_->BytesAfterEnd())
    Refuse(DcmVerdict::kRefused, "bytes follow the end of its deflate stream");
  else if (!inflater_->Ended())
    Refuse(DcmVerdict::kTorn, "its deflated data set does not end with its stream");
  return outcome_.verdict == DcmVerdict::kRead;
}

std::unique_ptr<DcmDataset> DcmObjectSink::Read() {
  if (!DeflatedWhole()) return nullptr;
  if (size_ == 0) {
    outcome_ = {DcmVerdict::kTorn, "its data set is empty"};
    return nullptr;
  }
  // Kept inflated, a deflated data set is read as the plain bytes it holds.
  std::unique_ptr<DcmDataset> dataset = DcmDoor::ReadDataset(Pieces(), xfer_, outcome_, inflater_ != nullptr);
  if (!dataset && outcome_.verdict == DcmVerdict::kRead)
    outcome_ = {DcmVerdict::kRefused, "it cannot be read"};
  return dataset;
}

void DcmObjectSink::Discard() {
  Forget();
  file_.reset();
  if (spilled_) {
    std::error_code ec;
    fs::remove(path_, ec);
    spilled_ = false;
  }
}

void DcmObjectSink::Keep(const char* bytes, size_t n) {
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

void DcmObjectSink::Forget() {
  if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
  size_ = 0;
}

bool DcmObjectSink::WriteFile(const char* bytes, size_t n) {
  while (n > 0) {
    offile_off_t written = file_->write(bytes, static_cast<offile_off_t>(n));
    if (written <= 0 || !file_->good()) {
      status_ = file_->good()
                    ? makeDcmnetCondition(DIMSEC_OUTOFRESOURCES, OF_error, "temporary file not written")
                    : file_->status();
      return false;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

std::vector<std::span<const char>> DcmObjectSink::Pieces() const {
  std::vector<std::span<const char>> pieces;
  for (size_t i = 0; i * kBlockSize < size_; ++i)
    pieces.emplace_back(blocks_[i].get(), std::min(kBlockSize, size_ - i * kBlockSize));
  return pieces;
}

Uint16 StoreStatus(DcmVerdict verdict) {
  return verdict == DcmVerdict::kTooLarge || verdict == DcmVerdict::kUnreadable
             ? STATUS_STORE_Refused_OutOfResources
             : STATUS_STORE_Error_CannotUnderstand;
}

std::unique_ptr<DcmDataset> ReceiveDataset(T_ASC_Association* assoc, T_DIMSE_BlockingMode mode, int timeout,
                                           T_ASC_PresentationContextID presID, DcmReadOutcome& outcome,
                                           OFCondition& cond) {
  Blocks blocks;
  DcmObjectSink sink(blocks, assoc, presID);
  cond = sink.Receive(mode, timeout);
  std::unique_ptr<DcmDataset> dataset = cond.good() ? sink.Read() : nullptr;
  outcome = sink.Outcome();
  return dataset;
}

}  // namespace sodcm
