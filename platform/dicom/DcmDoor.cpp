#include "DcmDoor.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcistrma.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "DcmInflater.h"
#include "DcmTagOrder.h"
#include "SODcmNetUtil.h"

namespace {

// The pieces of a data set read in order as one stream, without copying them into one buffer.
class PiecesProducer : public DcmProducer {
 public:
  explicit PiecesProducer(const std::vector<std::span<const char>>& pieces) : pieces_(pieces) {
    for (const std::span<const char>& piece : pieces_) {
      starts_.push_back(size_);
      size_ += offile_off_t(piece.size());
    }
  }

  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool eos() override { return pos_ >= size_; }
  offile_off_t avail() override { return size_ - pos_; }

  offile_off_t read(void* buf, offile_off_t buflen) override {
    char* out = static_cast<char*>(buf);
    offile_off_t done = 0;
    while (done < buflen && pos_ < size_) {
      const std::span<const char>& piece = pieces_[index_];
      const offile_off_t at = pos_ - starts_[index_];
      const offile_off_t take = std::min(buflen - done, offile_off_t(piece.size()) - at);
      std::memcpy(out + done, piece.data() + at, size_t(take));
      done += take;
      Seek(pos_ + take);
    }
    return done;
  }

  offile_off_t skip(offile_off_t skiplen) override {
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

  const std::vector<std::span<const char>>& pieces_;
  std::vector<offile_off_t> starts_;  // where each piece starts in the stream
  offile_off_t size_ = 0, pos_ = 0;
  size_t index_ = 0;
};

class PiecesStream : public DcmInputStream {
 public:
  explicit PiecesStream(const std::vector<std::span<const char>>& pieces)
      : DcmInputStream(&producer_), producer_(pieces) {}
  // Every value is read now: the pieces need not outlive the data set.
  DcmInputStreamFactory* newFactory() const override { return nullptr; }

 private:
  PiecesProducer producer_;
};

}  // namespace

DcmDoor::Judge::Judge(E_TransferSyntax xfer, uint64_t limit, bool bytesAfterDeflate)
    : xfer_(xfer),
      limit_(limit),
      bytesAfterDeflate_(bytesAfterDeflate),
      order_(std::make_unique<DcmTagOrder>(xfer)),
      inflater_(DcmXfer(xfer).getStreamCompression() == ESC_zlib ? std::make_unique<DcmInflater>()
                                                                 : nullptr) {}

DcmDoor::Judge::~Judge() = default;

void DcmDoor::Judge::Feed(const char* bytes, size_t n) {
  received_ += n;
  if (!Wants()) return;
  if (!inflater_) {
    order_->Feed(reinterpret_cast<const unsigned char*>(bytes), n);
    return;
  }
  inflater_->Feed(bytes, n, [&](const unsigned char* plain, size_t m) {
    inflated_ += m;
    if (inflated_ > limit_) return false;
    order_->Feed(plain, m);
    return order_->Following();
  });
}

bool DcmDoor::Judge::Wants() const {
  return received_ <= limit_ && inflated_ <= limit_ && order_->Following() && !order_->Ended() &&
         !(inflater_ && inflater_->Broken());
}

uint64_t DcmDoor::Judge::ValueLeft() const {
  return inflater_ ? 0 : order_->ValueLeft();
}

void DcmDoor::Judge::Pass(uint64_t n) {
  if (inflater_) return;
  const uint64_t before = order_->ValueLeft();
  order_->Pass(n);
  received_ += before - order_->ValueLeft();
}

DcmReadOutcome DcmDoor::Judge::Verdict() const {
  const DcmXfer syntax(xfer_);
  if (xfer_ == EXS_Unknown || syntax.getStreamCompression() == ESC_unsupported)
    return {DcmVerdict::kRefused, "its transfer syntax is not one the toolkit reads"};
  if (received_ > limit_) return {DcmVerdict::kTooLarge, "it is larger than the limit"};
  if (inflated_ > limit_) return {DcmVerdict::kTooLarge, "inflated, it is larger than the limit"};
  if (inflater_ && order_->Following()) {
    if (inflater_->Broken()) return {DcmVerdict::kRefused, "its deflated bytes are no deflate stream"};
    if (inflater_->BytesAfterEnd() && !bytesAfterDeflate_)
      return {DcmVerdict::kRefused, "bytes follow the end of its deflate stream"};
    if (!inflater_->Ended() && !inflater_->BytesAfterEnd())
      return {DcmVerdict::kTorn, "its deflate stream is cut short"};
  }
  return order_->Verdict();
}

std::unique_ptr<DcmDataset> DcmDoor::ReadDataset(const std::vector<std::span<const char>>& pieces,
                                                 E_TransferSyntax xfer, DcmReadOutcome& outcome) {
  Judge judge(xfer, sodcm::Limits().objectBytes);
  // The toolkit reads the data set whole, as it reads a file: the end of the bytes closes what
  // is open of defined length.
  judge.Order().CloseAtEnd();
  for (const std::span<const char>& piece : pieces) {
    if (!judge.Wants()) break;
    judge.Feed(piece.data(), piece.size());
  }
  outcome = judge.Verdict();
  if (outcome.verdict == DcmVerdict::kRead && judge.Order().Backward() > DcmTagOrder::kMaxBackward)
    outcome = {DcmVerdict::kRefused, "its data set has too many elements out of order"};
  if (outcome.verdict != DcmVerdict::kRead) return nullptr;
  auto dataset = std::make_unique<DcmDataset>();
  try {
    PiecesStream in(pieces);
    dataset->transferInit();
    const OFCondition result = dataset->read(in, xfer, EGL_noChange);
    dataset->transferEnd();
    if (result.bad()) {
      outcome = {DcmVerdict::kRefused, std::string("the toolkit cannot parse it: ") + result.text()};
      return nullptr;
    }
  } catch (const std::exception& e) {
    outcome = {DcmVerdict::kRefused, std::string("the toolkit failed reading it: ") + e.what()};
    return nullptr;
  } catch (...) {
    outcome = {DcmVerdict::kRefused, "the toolkit failed reading it"};
    return nullptr;
  }
  return dataset;
}
