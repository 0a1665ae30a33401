#include "DcmDoor.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "DcmInflater.h"
#include "DcmInternal.h"
#include "DcmObjectSink.h"
#include "DcmReadBound.h"
#include "SODcmNetUtil.h"
#include "SOFile.h"

namespace {

// The pieces of a data set read in order as one stream, without copying them into one buffer,
// bounded by its read's DcmReadBound.
class PiecesProducer : public DcmProducer {
 public:
  explicit PiecesProducer(const std::vector<std::span<const char>>& pieces) : pieces_(pieces) {
    for (const std::span<const char>& piece : pieces_) {
      starts_.push_back(size_);
      size_ += offile_off_t(piece.size());
    }
  }

  const DcmReadBound& Bound() const { return bound_; }
  DcmReadBound& Bound() { return bound_; }
  bool AtEnd() const { return pos_ >= size_; }
  offile_off_t Size() const { return size_; }

  OFBool good() const override { return !bound_.Exceeded(); }
  OFCondition status() const override { return bound_.Exceeded() ? EC_InvalidStream : EC_Normal; }
  OFBool eos() override { return pos_ >= size_ || !bound_.Allow(); }
  offile_off_t avail() override { return bound_.Allow() && !bound_.Pause(uint64_t(pos_)) ? size_ - pos_ : 0; }

  offile_off_t read(void* buf, offile_off_t buflen) override {
    if (!bound_.Allow(uint64_t(std::max<offile_off_t>(buflen, 0)))) return 0;
    char* out = static_cast<char*>(buf);
    const offile_off_t start = pos_;
    offile_off_t done = 0;
    while (done < buflen && pos_ < size_) {
      const std::span<const char>& piece = pieces_[index_];
      const offile_off_t at = pos_ - starts_[index_];
      const offile_off_t take = std::min(buflen - done, offile_off_t(piece.size()) - at);
      std::memcpy(out + done, piece.data() + at, size_t(take));
      done += take;
      Seek(pos_ + take);
    }
    bound_.Handed(out, size_t(done), uint64_t(start));
    return done;
  }

  offile_off_t skip(offile_off_t skiplen) override {
    if (!bound_.Allow()) return 0;
    const offile_off_t n = std::clamp<offile_off_t>(skiplen, 0, size_ - pos_);
    Seek(pos_ + n);
    return n;
  }

  void putback(offile_off_t num) override { Seek(pos_ - std::clamp<offile_off_t>(num, 0, pos_)); }

 private:
  // The piece that holds pos, the first of those that start there (empty pieces are passed).
  void Seek(offile_off_t pos) {
    pos_ = pos;
    index_ = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos_) - starts_.begin());
    index_ = index_ > 0 ? index_ - 1 : 0;
    while (index_ + 1 < pieces_.size() && pos_ - starts_[index_] >= offile_off_t(pieces_[index_].size()))
      ++index_;
  }

  DcmReadBound bound_;
  const std::vector<std::span<const char>>& pieces_;
  std::vector<offile_off_t> starts_;  // where each piece starts in the stream
  offile_off_t size_ = 0, pos_ = 0;
  size_t index_ = 0;
};

class PiecesStream : public DcmInputStream {
 public:
  explicit PiecesStream(const std::vector<std::span<const char>>& pieces)
      : DcmInputStream(&producer_), producer_(pieces) {}
  // Every value is read now, so the pieces need not outlive the data set; but a value longer than
  // all the bytes (MaxReadLength), which the toolkit would make room for before reading what there
  // is, is passed by as one to load later, from a stream of no bytes.
  DcmInputStreamFactory* newFactory() const override;
  const PiecesProducer& Producer() const { return producer_; }
  PiecesProducer& Producer() { return producer_; }
  // The longest value read now.
  Uint32 MaxReadLength() const {
    return Uint32(std::min<offile_off_t>(producer_.Size(), DCM_UndefinedLength - 1));
  }

 private:
  PiecesProducer producer_;
};

class NoBytesFactory : public DcmInputStreamFactory {
 public:
  DcmInputStream* create() const override {
    static const std::vector<std::span<const char>> none;
    return new PiecesStream(none);
  }
  DcmInputStreamFactory* clone() const override { return new NoBytesFactory; }
  // The type names only the toolkit's own two factories, and the toolkit (3.6.7) never asks a
  // factory for it: what is said here decides nothing.
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputTempFileStreamFactory; }
};

DcmInputStreamFactory* PiecesStream::newFactory() const {
  return new NoBytesFactory;
}

// Moves the elements of plain, read from a deflated data set's inflated bytes, into dataset, which
// then says it was read deflated, as a read through the toolkit's own inflating filter has it (saves
// keep the syntax): an empty deflate stream read through that filter sets the syntax only.
void SayDeflated(DcmDataset& plain, DcmDataset& dataset) {
  static constexpr char kEmptyStream[] = {0x03, 0x00};
  const std::vector<std::span<const char>> empty{std::span<const char>(kEmptyStream, 2)};
  PiecesStream in(empty);
  dataset.clear();
  dataset.transferInit();
  dataset.read(in, EXS_DeflatedLittleEndianExplicit, EGL_noChange);
  dataset.transferEnd();
  while (plain.card() > 0) dataset.insert(plain.remove(0ul), false, false);
}

// A deflated data set's inflated bytes as they come: in blocks within sodcm::kInMemoryLimit, past
// it in a file of the inflating spill folder, which is then all there is of them.
class InflatedBytes {
 public:
  bool Take(const char* bytes, size_t n) {
    if (!spill_ && size_ + n <= sodcm::kInMemoryLimit) {
      Keep(bytes, n);
      return true;
    }
    if (!spill_ && !Spill()) return false;
    if (folder_->Low()) return Fail(DcmVerdict::kTooLarge, folder_->ShortWhy());
    return SOFile::WriteAll(file_->get(), bytes, n) || Fail(DcmVerdict::kUnreadable, Written());
  }

  // Why Take refused bytes, if it did.
  const std::optional<DcmReadOutcome>& Failure() const { return failure_; }
  // The file the bytes went to, closed; null while they are in memory, or when the close failed
  // (Failure says so).
  std::shared_ptr<const DcmSpill> Spilled() {
    if (!spill_ || !file_->Close()) {
      if (spill_) Fail(DcmVerdict::kUnreadable, Written());
      return nullptr;
    }
    return spill_;
  }
  std::vector<std::span<const char>> Pieces() const {
    std::vector<std::span<const char>> pieces;
    for (size_t i = 0; i * kBlockSize < size_; ++i)
      pieces.emplace_back(blocks_[i].get(), std::min(kBlockSize, size_ - i * kBlockSize));
    return pieces;
  }

 private:
  static constexpr size_t kBlockSize = 256 << 10;

  void Keep(const char* bytes, size_t n) {
    while (n > 0) {
      if (size_ / kBlockSize == blocks_.size())
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      const size_t take = std::min(n, kBlockSize - size_ % kBlockSize);
      std::memcpy(blocks_[size_ / kBlockSize].get() + size_ % kBlockSize, bytes, take);
      bytes += take;
      n -= take;
      size_ += take;
    }
  }

  // Moves what is kept to a new file of the spill folder.
  bool Spill() {
    folder_ = sodcm::InflateSpill();
    if (!folder_)
      return Fail(DcmVerdict::kUnreadable, "inflated, it needs a temporary file, and none can be made");
    if (folder_->Low()) return Fail(DcmVerdict::kTooLarge, folder_->ShortWhy());
    spill_ = std::make_shared<const DcmSpill>(folder_->NextFile());
    file_.emplace(::open(spill_->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file_->get() < 0) return Fail(DcmVerdict::kUnreadable, Written());
    for (const std::span<const char>& piece : Pieces())
      if (!SOFile::WriteAll(file_->get(), piece.data(), piece.size()))
        return Fail(DcmVerdict::kUnreadable, Written());
    blocks_.clear();
    size_ = 0;
    return true;
  }

  std::string Written() const {
    return "its inflated bytes cannot be written to " + spill_->path.string() + ": " + std::strerror(errno);
  }
  bool Fail(DcmVerdict verdict, std::string why) {
    failure_ = DcmReadOutcome{verdict, std::move(why)};
    return false;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t size_ = 0;  // bytes kept in blocks_
  sodcm::SpillFolder* folder_ = nullptr;
  std::shared_ptr<const DcmSpill> spill_;
  std::optional<SOFile::Handle> file_;  // once spilled
  std::optional<DcmReadOutcome> failure_;
};

// A read of a data set into dataset by read(target), which reads into target; with `inflated`
// into a data set of its own first, whose elements then go to dataset, which says it was read
// deflated. What the toolkit throws is a refusal, and what it built is held to the limits.
template <class Read>
DcmReadOutcome ReadGuarded(DcmDataset& dataset, bool inflated, Read read) {
  DcmReadOutcome outcome;
  try {
    DcmDataset plain;
    DcmDataset& target = inflated ? plain : dataset;
    outcome = read(target);
    if (inflated && outcome.verdict == DcmVerdict::kRead) SayDeflated(plain, dataset);
  } catch (const std::exception& e) {
    outcome = {DcmVerdict::kRefused, std::string("the toolkit failed reading it: ") + e.what()};
  } catch (...) {
    outcome = {DcmVerdict::kRefused, "the toolkit failed reading it"};
  }
  if (outcome.verdict == DcmVerdict::kRead || outcome.verdict == DcmVerdict::kTorn)
    outcome = DcmDoor::CheckTree(dataset, outcome);
  return outcome;
}

// What the toolkit's reading of an element costs it besides the value: the element, its tag and
// the list entry that holds it.
constexpr uint64_t kElementCost = 160;

}  // namespace

bool DcmDoor::Inflate(const std::vector<std::span<const char>>& pieces, uint64_t limit,
                      const std::function<bool(const char*, size_t)>& out, DcmReadOutcome& outcome,
                      bool bytesAfterEnd) {
  DcmInflater inflater;
  uint64_t inflated = 0;
  bool refused = false;
  for (const std::span<const char>& piece : pieces) {
    inflater.Feed(piece.data(), piece.size(), [&](const unsigned char* plain, size_t n) {
      inflated += n;
      if (inflated > limit) return false;
      refused = !out(reinterpret_cast<const char*>(plain), n);
      return !refused;
    });
    if (inflated > limit || refused || inflater.Broken()) break;
  }
  if (inflated > limit)
    outcome = {DcmVerdict::kTooLarge,
               "inflated, it is larger than the object limit of " + std::to_string(limit) + " bytes"};
  else if (refused)
    outcome = {DcmVerdict::kUnreadable, "its inflated bytes cannot be kept"};
  else if (inflater.Broken())
    outcome = {DcmVerdict::kRefused, "its deflated bytes are no deflate stream"};
  else if (inflater.BytesAfterEnd() && !bytesAfterEnd)
    outcome = {DcmVerdict::kRefused, "bytes follow the end of its deflate stream"};
  else if (!inflater.Ended() && !inflater.BytesAfterEnd())
    outcome = {DcmVerdict::kTorn, "its deflate stream is cut short"};
  else
    outcome = {DcmVerdict::kRead, {}};
  return outcome.verdict == DcmVerdict::kRead;
}

DcmReadOutcome DcmDoor::Outcome(const OFCondition& result, const DcmReadBound& bound, bool atEnd) {
  // The same bytes would pass the bound again: refused, not put off for want of resources.
  if (const char* why = bound.Exceeded()) return {DcmVerdict::kRefused, why};
  if (result.good())
    return atEnd ? DcmReadOutcome{DcmVerdict::kRead, {}}
                 : DcmReadOutcome{DcmVerdict::kRefused, "bytes follow the end of its data set"};
  // Every byte is there for the toolkit when it asks: bytes it misses are bytes cut short, and so,
  // where every byte was taken, are its complaints of a missing end.
  if (result == EC_StreamNotifyClient || result == EC_EndOfStream ||
      (atEnd && (result == EC_InvalidStream || result == EC_SequDelimitationItemMissing ||
                 result == EC_ItemDelimitationItemMissing)))
    return {DcmVerdict::kTorn, "its data set ends before its last element"};
  return {DcmVerdict::kRefused, std::string("the toolkit cannot parse it: ") + result.text()};
}

DcmReadOutcome DcmDoor::CheckTree(DcmItem& top, const DcmReadOutcome& read) {
  struct Open {
    DcmItem* item;
    size_t depth;  // sequences around it
  };
  // Encapsulated pixel data under a native syntax are read, but would be stored so and read back
  // by nobody; so would pixel data read as a sequence of defined length, which a save writes with
  // an undefined one.
  const bool native = top.ident() == EVR_dataset &&
                      !DcmXfer(static_cast<DcmDataset&>(top).getOriginalXfer()).isEncapsulated();
  std::vector<Open> open{{&top, 0}};
  uint64_t elements = 0, bytes = 0;
  while (!open.empty()) {
    const Open at = open.back();
    open.pop_back();
    size_t creators = 0;
    for (DcmObject* object = at.item->nextInContainer(nullptr); object;
         object = at.item->nextInContainer(object)) {
      if (++elements > kMaxElements)
        return {DcmVerdict::kRefused, "it holds more elements than the reader takes"};
      const DcmTagKey tag = object->getTag();
      if (tag.isPrivateReservation() && ++creators > kMaxCreators)
        return {DcmVerdict::kRefused, "it has more private creators than the reader takes"};
      bytes += kElementCost;
      if (native && tag == DCM_PixelData &&
          (object->getLengthField() == DCM_UndefinedLength || object->ident() == EVR_SQ))
        return {DcmVerdict::kRefused, "its pixel data are encapsulated, which its transfer syntax is not"};
      if (object->isLeaf()) {
        const auto* element = static_cast<DcmElement*>(object);
        if (element->valueLoaded()) bytes += element->getLengthField();
        continue;
      }
      if (object->ident() != EVR_SQ) continue;
      if (at.depth + 1 > kMaxNesting) return {DcmVerdict::kRefused, "its sequences nest too deep"};
      auto* sequence = static_cast<DcmSequenceOfItems*>(object);
      for (DcmObject* item = sequence->nextInContainer(nullptr); item;
           item = sequence->nextInContainer(item)) {
        if (++elements > kMaxElements)
          return {DcmVerdict::kRefused, "it holds more elements than the reader takes"};
        bytes += kElementCost;
        open.push_back({static_cast<DcmItem*>(item), at.depth + 1});
      }
    }
  }
  if (bytes > sodcm::Limits().objectBytes)
    return {DcmVerdict::kTooLarge, "it costs more memory than the limit"};
  return read;
}

std::unique_ptr<DcmDataset> DcmDoor::ReadDataset(const std::vector<std::span<const char>>& pieces,
                                                 E_TransferSyntax xfer, DcmReadOutcome& outcome,
                                                 bool inflated) {
  const DcmXfer syntax(xfer);
  if (xfer == EXS_Unknown || syntax.getStreamCompression() == ESC_unsupported) {
    outcome = {DcmVerdict::kRefused, "its transfer syntax is not one the toolkit reads"};
    return nullptr;
  }
  auto dataset = std::make_unique<DcmDataset>();
  if (syntax.getStreamCompression() == ESC_zlib)
    outcome = inflated ? ReadInto(*dataset, pieces, EXS_LittleEndianExplicit, true)
                       : ReadDeflated(*dataset, pieces, false);
  else
    outcome = ReadInto(*dataset, pieces, xfer);
  if (outcome.verdict != DcmVerdict::kRead) return nullptr;
  return dataset;
}

DcmReadOutcome DcmDoor::ReadInto(DcmDataset& dataset, const std::vector<std::span<const char>>& pieces,
                                 E_TransferSyntax xfer, bool inflated) {
  return ReadGuarded(dataset, inflated, [&](DcmDataset& target) {
    PiecesStream in(pieces);
    target.transferInit();
    const OFCondition result = in.Producer().Bound().ReadOn(
        target, [&] { return target.read(in, xfer, EGL_noChange, in.MaxReadLength()); });
    target.transferEnd();
    return Outcome(result, in.Producer().Bound(), in.Producer().AtEnd());
  });
}

DcmReadOutcome DcmDoor::ReadDeflated(DcmDataset& dataset, const std::vector<std::span<const char>>& deflated,
                                     bool bytesAfterEnd, std::shared_ptr<const DcmSpill>* spill) {
  // Inflated by us, once: the toolkit's own inflating filter reads ahead of its elements, out of
  // the bound's sight.
  InflatedBytes kept;
  DcmReadOutcome outcome;
  if (!Inflate(
          deflated, sodcm::Limits().objectBytes,
          [&](const char* bytes, size_t n) { return kept.Take(bytes, n); }, outcome, bytesAfterEnd))
    return kept.Failure() ? *kept.Failure() : outcome;
  std::shared_ptr<const DcmSpill> file = kept.Spilled();
  if (kept.Failure()) return *kept.Failure();
  if (!file) return ReadInto(dataset, kept.Pieces(), EXS_LittleEndianExplicit, true);
  outcome = ReadGuarded(dataset, true, [&](DcmDataset& target) {
    return ReadDataSetFile(target, file->path.c_str(), EXS_LittleEndianExplicit, spill == nullptr);
  });
  if (spill && outcome.verdict == DcmVerdict::kRead) *spill = std::move(file);
  return outcome;
}

DcmSpill::~DcmSpill() {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}
