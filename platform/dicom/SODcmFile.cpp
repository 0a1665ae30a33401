#include "SODcmFile.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "DcmDoor.h"
#include "DcmInternal.h"
#include "DcmReadBound.h"
#include "SODcmNetUtil.h"
#include "SOFile.h"
#include "SOLog.h"

namespace fs = std::filesystem;

namespace {

// Values above this many bytes stay on disk until they are asked for.
constexpr Uint32 kMaxReadLength = 4096;

// Reads of a few hundred KB: system calls are dear (a few microseconds each in a virtual
// machine), and a block still fits in the processor's second-level cache for the scan that follows.
constexpr offile_off_t kScanBlock = 256 * 1024;

// A buffer to read trailing zeros into, taken from a pool and given back for the next file: the
// first touch of fresh memory costs a page fault per page, more than reading the zeros.
class ScanBuffer {
 public:
  ScanBuffer() {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer_ = std::move(free_.back());
      free_.pop_back();
    }
  }
  ~ScanBuffer() {
    if (!buffer_) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer_));
  }
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;
  unsigned char* get() {
    if (!buffer_) buffer_.reset(new unsigned char[kScanBlock]);
    return buffer_.get();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<std::unique_ptr<unsigned char[]>> free_;  // guarded by mutex_
  std::unique_ptr<unsigned char[]> buffer_;
};

constexpr unsigned char kZeros[4096] = {};

// Whether `length` bytes from `bytes` are all zeros, compared with a page of zeros from the front.
bool AllZerosByCompare(const unsigned char* bytes, size_t length) {
  for (size_t at = 0; at < length; at += sizeof kZeros)
    if (std::memcmp(bytes + at, kZeros, std::min(sizeof kZeros, length - at)) != 0) return false;
  return true;
}

#if defined(__x86_64__)
// The same, 512 bytes a step with one load a vector into four registers, where the compare takes
// two: looking at the zeros that end a file costs a fifth of reading them, and half of that so.
__attribute__((target("avx2"))) bool AllZerosAvx2(const unsigned char* bytes, size_t length) {
  size_t at = 0;
  for (; at + 512 <= length; at += 512) {
    const auto* v = reinterpret_cast<const __m256i*>(bytes + at);
    __m256i a = _mm256_loadu_si256(v), b = _mm256_loadu_si256(v + 1);
    __m256i c = _mm256_loadu_si256(v + 2), d = _mm256_loadu_si256(v + 3);
    for (int k = 4; k < 16; k += 4) {
      a = _mm256_or_si256(a, _mm256_loadu_si256(v + k));
      b = _mm256_or_si256(b, _mm256_loadu_si256(v + k + 1));
      c = _mm256_or_si256(c, _mm256_loadu_si256(v + k + 2));
      d = _mm256_or_si256(d, _mm256_loadu_si256(v + k + 3));
    }
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, any)) return false;
  }
  return AllZerosByCompare(bytes + at, length - at);
}
#endif

// Whether `length` bytes from `bytes` are all zeros, looked at from the front: a value that merely
// starts with a zero byte (a row count of 512) is told apart at once, where a look from the back
// would first walk the zeros that often open the pixel data behind it. With AVX2 where the
// processor has it.
bool AllZeros(const unsigned char* bytes, size_t length) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return AllZerosAvx2(bytes, length);
#endif
  return AllZerosByCompare(bytes, length);
}

// `length` less the zero bytes that end `bytes`, looked at a page at a time from the back.
size_t LengthBeforeZeros(const unsigned char* bytes, size_t length) {
  while (length > 0) {
    const size_t page = std::min(length, sizeof kZeros);
    if (!AllZeros(bytes + length - page, page)) break;
    length -= page;
  }
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

// The end of the last data the filesystem holds for fd in [from, size): holes read as zeros and
// need not be read. size when the file has more extents than are worth asking for.
offile_off_t EndOfExtents(int fd, offile_off_t from, offile_off_t size) {
  offile_off_t end = from;
  for (int extents = 0; end < size; ++extents) {
    if (extents == 64) return size;
    const off_t data = ::lseek(fd, off_t(end), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? end : size;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return size;
    end = std::min<offile_off_t>(hole, size);
  }
  return end;
}

// Zeros are looked for backwards this far at most: a padded file has some megabytes of them, and
// past this the toolkit's read of what is left is bounded by DcmReadBound.
constexpr offile_off_t kMaxZeroScan = offile_off_t(256) << 20;

// The end of the data in the last page of [from, end) of the file fd: past `last`, that page's
// start, when it holds any; `last` when it is all zeros; -1 when it cannot be read.
offile_off_t DataEndInLastPage(int fd, offile_off_t from, offile_off_t end, offile_off_t& last) {
  unsigned char page[sizeof kZeros];
  constexpr offile_off_t kPage = sizeof page;
  last = std::max(from, (end - 1) / kPage * kPage);
  const size_t length = size_t(end - last);
  if (::pread(fd, page, length, last) != ssize_t(length)) return -1;
  return last + offile_off_t(LengthBeforeZeros(page, length));
}

// The end of the last byte that is not zero from `from` to `size` in the file fd, read backwards
// from the end of its last extent; `from` when there is none, -1 when the file cannot be read,
// and the end of the stretch scanned when no data turned up in kMaxZeroScan bytes (what lies
// before is then read as it is). The last page is read before the filesystem is asked for holes:
// it settles most files with one read.
offile_off_t EndOfData(int fd, offile_off_t from, offile_off_t size) {
  if (size <= from) return from;
  offile_off_t last = from;
  offile_off_t end = DataEndInLastPage(fd, from, size, last);
  if (end != last) return end;
  if (const offile_off_t extents = EndOfExtents(fd, from, size); extents < size) {
    if (extents <= from) return from;
    end = DataEndInLastPage(fd, from, extents, last);
    if (end != last) return end;
  }
  ScanBuffer buffer;
  end = last;
  while (end > from) {
    if (last - end >= kMaxZeroScan) return last;
    // Blocks on multiples of their size, from the end backwards.
    const offile_off_t start = std::max(from, (end - 1) / kScanBlock * kScanBlock);
    const size_t length = size_t(end - start);
    if (::pread(fd, buffer.get(), length, start) != ssize_t(length)) return -1;
    const size_t kept = LengthBeforeZeros(buffer.get(), length);
    end = start + offile_off_t(kept);
    if (kept > 0) break;
  }
  return end;
}

// Zeros read before the filesystem is asked where holes lie: the padding most writers leave is
// shorter, and is read whole anyway, where the two questions would be system calls for nothing.
// A hole this long costs under a millisecond to read.
constexpr offile_off_t kScanBeforeHoles = offile_off_t(4) << 20;

// The first byte that is not zero from `from` to `size` in the file fd, read forwards past holes
// (which the filesystem says hold zeros); `size` when there is none, -1 when the file cannot be
// read. Stops at the first data: the zeros after are not read. The filesystem is asked where
// data lie once per stretch of them, not once per read: each question is a system call.
offile_off_t DataFrom(int fd, offile_off_t from, offile_off_t size) {
  ScanBuffer buffer;
  // [from, extentEnd) is read without asking: data, or zeros not worth a question
  offile_off_t extentEnd = std::min(size, from + kScanBeforeHoles);
  while (from < size) {
    if (from >= extentEnd) {
      const off_t data = ::lseek(fd, off_t(from), SEEK_DATA);
      if (data < 0 && errno == ENXIO) return size;
      extentEnd = size;  // where the filesystem cannot tell, every byte is read
      if (data >= 0) {
        from = std::max<offile_off_t>(from, data);
        if (const off_t hole = ::lseek(fd, off_t(from), SEEK_HOLE); hole > off_t(from))
          extentEnd = std::min<offile_off_t>(hole, size);
      }
      if (from >= size) return size;
    }
    const size_t length = size_t(std::min(kScanBlock, extentEnd - from));
    if (::pread(fd, buffer.get(), length, from) != ssize_t(length)) return -1;
    for (size_t at = 0; at < length; at += sizeof kZeros) {
      const size_t n = std::min(sizeof kZeros, length - at);
      if (AllZeros(buffer.get() + at, n)) continue;
      while (buffer.get()[at] == 0) ++at;
      return from + offile_off_t(at);
    }
    from += offile_off_t(length);
  }
  return size;
}

// Shorter runs of zeros after a data set cost little to parse.
constexpr offile_off_t kMinZeroTail = 1024;

// A file read through a buffer of its own. DCMTK's file stream goes through stdio with a call per
// tag, length and value, which cost as much as the parsing itself on a series of small headers.
class BufferedFileProducer : public DcmProducer {
 public:
  explicit BufferedFileProducer(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ::fstat(fd_, &opened_) != 0) {
      openError_ = errno;
      status_ = EC_InvalidFilename;
    } else
      size_ = zeroTail_ = opened_.st_size;
  }
  ~BufferedFileProducer() override {
    if (fd_ >= 0) ::close(fd_);
  }
  BufferedFileProducer(const BufferedFileProducer&) = delete;
  BufferedFileProducer& operator=(const BufferedFileProducer&) = delete;

  // The status of the file as opened, its descriptor (for reads of one's own), and the error
  // that kept it from being opened.
  const struct stat& Opened() const { return opened_; }
  int Fd() const { return fd_; }
  int OpenError() const { return openError_; }

  // Whether only zeros are left from here, where DCMTK is about to read an element, and at least
  // `atLeast` of them. They are looked for once, the first time the next bytes are zeros and no
  // data is known to lie ahead, from there to the end; every byte is looked at: whatever follows
  // a stretch of zeros must be parsed.
  bool AtZeroTail(offile_off_t atLeast) {
    if (!tailSought_) {
      // DCMTK asks here at the start of values too, and an image's pixel data often starts and
      // ends with rows of zeros (the air around the body): the zeros are read forwards only to
      // the first data after them, which rules out a tail up to it; none are read twice.
      if (pos_ < dataAhead_ || !NextBytesAreZero()) return false;
      // A page from the middle of what is left shows data at once for most images; past a
      // middle of zeros they most often run to the end, and are read in whole blocks.
      if (bufferEnd_ < size_) {
        dataAhead_ = DataInPage((bufferEnd_ + size_) / 2);
        if (dataAhead_ > pos_) return false;
      }
      const offile_off_t data = bufferEnd_ < size_ ? DataFrom(fd_, bufferEnd_, size_) : size_;
      if (data < 0) return false;
      if (data < size_) {
        dataAhead_ = data;
        return false;
      }
      tailSought_ = true;
      // Nothing but zeros from here on: they may have started inside the value just passed, not
      // before the data set (zeros that end the file meta information are values of it).
      const offile_off_t end = EndOfData(fd_, dataSetStart_, pos_);
      const offile_off_t tail = end + (end & 1);  // elements start on even offsets
      if (end >= 0 && size_ - tail >= atLeast) zeroTail_ = tail;
    }
    return pos_ >= zeroTail_;
  }

  // Trailing zeros are counted from here on.
  void StartOfDataSet() { dataSetStart_ = pos_; }

  const DcmReadBound& Bound() const { return bound_; }
  DcmReadBound& Bound() { return bound_; }
  bool AtEnd() const { return pos_ >= size_; }
  // The file could not be read (as opposed to its bytes being refused).
  bool Failed() const { return status_.bad(); }

  OFBool good() const override { return status_.good() && !bound_.Exceeded(); }
  OFCondition status() const override { return bound_.Exceeded() ? EC_InvalidStream : status_; }
  OFBool eos() override { return !good() || pos_ >= size_ || !bound_.Allow(); }
  offile_off_t avail() override {
    return good() && bound_.Allow() && !bound_.Pause(uint64_t(pos_)) ? size_ - pos_ : 0;
  }

  offile_off_t read(void* buf, offile_off_t buflen) override {
    if (!bound_.Allow(uint64_t(std::max<offile_off_t>(buflen, 0)))) return 0;
    char* out = static_cast<char*>(buf);
    const offile_off_t start = pos_;
    offile_off_t done = 0;
    while (good() && done < buflen && pos_ < size_) {
      if (pos_ < bufferStart_ || pos_ >= bufferEnd_) {
        // A large value goes straight to the caller.
        if (buflen - done >= kBufferSize) {
          const ssize_t n = ::pread(fd_, out + done, buflen - done, pos_);
          if (n <= 0) {
            status_ = EC_InvalidStream;
            break;
          }
          done += n;
          pos_ += n;
          continue;
        }
        if (!Fill()) break;
      }
      const offile_off_t take = std::min(buflen - done, bufferEnd_ - pos_);
      std::memcpy(out + done, buffer_ + (pos_ - bufferStart_), take);
      done += take;
      pos_ += take;
    }
    bound_.Handed(out, size_t(done), uint64_t(start));
    return done;
  }

  offile_off_t skip(offile_off_t skiplen) override {
    if (!good() || skiplen <= 0 || !bound_.Allow()) return 0;
    const offile_off_t n = std::min(skiplen, size_ - pos_);
    pos_ += n;
    return n;
  }

  void putback(offile_off_t num) override {
    if (!good() || num <= 0) return;
    if (num > pos_)
      status_ = EC_PutbackFailed;
    else
      pos_ -= num;
  }

 private:
  // The buffer filled from the current position.
  bool Fill() {
    const ssize_t n = ::pread(fd_, buffer_, kBufferSize, pos_);
    if (n <= 0) {
      status_ = EC_InvalidStream;
      return false;
    }
    bufferStart_ = pos_;
    bufferEnd_ = pos_ + n;
    return true;
  }

  // Whether the next bytes, as many as the buffer holds, are all zeros. The buffer is filled from
  // here when it holds fewer of them, which costs a read only where they are zeros so far (or
  // where DCMTK's next read would fill it anyway).
  bool NextBytesAreZero() {
    for (bool filled = false;; filled = true) {
      if ((pos_ < bufferStart_ || pos_ >= bufferEnd_) && !Fill()) return false;
      const unsigned char* next = reinterpret_cast<const unsigned char*>(buffer_) + (pos_ - bufferStart_);
      if (*next != 0 || !AllZeros(next, size_t(bufferEnd_ - pos_))) return false;
      if (filled || bufferEnd_ - pos_ >= std::min(kBufferSize, size_ - pos_)) return true;
      bufferEnd_ = bufferStart_;  // too few to tell: fill from here
    }
  }

  // The end of the last byte that is not zero in the page that holds `at`; 0 when there is none
  // or the page cannot be read.
  offile_off_t DataInPage(offile_off_t at) {
    unsigned char page[sizeof kZeros];
    constexpr offile_off_t kPage = sizeof page;
    const offile_off_t start = at / kPage * kPage;
    const ssize_t n = ::pread(fd_, page, size_t(std::min(kPage, size_ - start)), start);
    const size_t kept = n > 0 ? LengthBeforeZeros(page, size_t(n)) : 0;
    return kept > 0 ? start + offile_off_t(kept) : 0;
  }

  static constexpr offile_off_t kBufferSize = 8192;
  DcmReadBound bound_;
  int fd_;
  int openError_ = 0;
  struct stat opened_ {};
  OFCondition status_ = EC_Normal;
  offile_off_t size_ = 0, pos_ = 0, bufferStart_ = 0, bufferEnd_ = 0;
  offile_off_t zeroTail_ = 0;   // where the trailing zeros start; the file's size until they are found
  offile_off_t dataAhead_ = 0;  // no trailing zeros start before this: data was seen up to it
  offile_off_t dataSetStart_ = 0;
  bool tailSought_ = false;
  char buffer_[kBufferSize];
};

class BufferedFileStream : public DcmInputStream {
 public:
  // Some writers pad a file with megabytes of zeros after its dataset, which DCMTK would read as
  // hundreds of thousands of empty elements. With `stopAtZeroTail` the dataset ends where the
  // zeros begin, wherever DCMTK looks for its next element; a value that starts inside them (a
  // value of zeros that ends the file) fails the read instead, and the caller reads again without
  // stopping. What DCMTK logs once the zeros are reached is not logged.
  // Only where DCMTK reads the file itself: a deflate filter reads ahead.
  BufferedFileStream(const char* path, bool stopAtZeroTail)
      : DcmInputStream(&producer_), producer_(path), path_(path), stopAtZeroTail_(stopAtZeroTail) {}
  const struct stat& Opened() const { return producer_.Opened(); }
  int Fd() const { return producer_.Fd(); }
  int OpenError() const { return producer_.OpenError(); }
  const DcmReadBound& Bound() const { return producer_.Bound(); }
  DcmReadBound& Bound() { return producer_.Bound(); }
  bool Failed() const { return producer_.Failed(); }
  // Every byte was taken, or the read stopped at trailing zeros.
  bool AtEnd() const { return producer_.AtEnd() || quiet_.has_value(); }

  OFBool eos() override {
    if (DcmInputStream::eos()) return true;
    if (!stopAtZeroTail_ || !dataSet_ || currentProducer() != &producer_ ||
        !producer_.AtZeroTail(kMinZeroTail))
      return false;
    if (!quiet_) quiet_.emplace();
    return true;
  }
  // Whether the stream ended at trailing zeros.
  bool StoppedAtZeroTail() const { return quiet_.has_value(); }
  // Trailing zeros end the data set, not the file meta information before it: looked for from
  // here on.
  void StartOfDataSet() {
    dataSet_ = true;
    producer_.StartOfDataSet();
  }

  // A deflated data set is inflated by the caller, not through the toolkit's inflating filter,
  // which reads ahead of the elements, out of the bound's sight: where the toolkit, by its own
  // reading of the meta information, asks for that filter, the read ends and says where the
  // deflated bytes start.
  OFCondition installCompressionFilter(E_StreamCompression) override {
    deflatedAt_ = tell();
    return EC_UnsupportedEncoding;
  }
  std::optional<offile_off_t> DeflatedAt() const { return deflatedAt_; }

  // Values left on disk are read later through DCMTK's own file stream, as after loadFile; none
  // are left once a compression filter sits in between.
  DcmInputStreamFactory* newFactory() const override {
    return currentProducer() == &producer_ ? new DcmInputFileStreamFactory(path_, tell()) : nullptr;
  }

 private:
  BufferedFileProducer producer_;
  OFFilename path_;
  bool stopAtZeroTail_;
  bool dataSet_ = false;
  std::optional<offile_off_t> deflatedAt_;
  std::optional<DcmQuietLog> quiet_;
};

// A deflated data set from offset on in the file fd of size bytes, inflated and read by the door;
// spill gets the file its large values stay in, if it needs one.
DcmReadOutcome ReadDeflated(DcmDataset& dataset, int fd, uint64_t offset, uint64_t size,
                            std::shared_ptr<const DcmSpill>& spill) {
  if (offset >= size) return {DcmVerdict::kTorn, "its data set is missing"};
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED)
    return {DcmVerdict::kUnreadable, std::string("it cannot be read: ") + std::strerror(errno)};
  const std::vector<std::span<const char>> deflated{
      std::span<const char>(static_cast<const char*>(mapped) + offset, size_t(size - offset))};
  const DcmReadOutcome outcome = DcmDoor::ReadDeflated(dataset, deflated, true, &spill);
  ::munmap(mapped, size);
  return outcome;
}

// One read of the file at path by the toolkit through the bounded buffered stream: its file meta
// information by the toolkit's own rule (its group length, in any encoding), then its data set, as
// DcmFileFormat::read has them; `opened` is the file's status as opened. Null, outcome saying why,
// when refused; `stopped` tells whether the read ended at trailing zeros; spill gets the file that
// a deflated data set's large values stay in, if it needed one.
std::unique_ptr<DcmFileFormat> ReadOnce(const char* path, struct stat& opened, bool stopAtZeroTail,
                                        bool& stopped, DcmReadOutcome& outcome,
                                        std::shared_ptr<const DcmSpill>& spill) {
  BufferedFileStream stream(path, stopAtZeroTail);
  stopped = false;
  if (stream.status().bad()) {
    outcome = {DcmVerdict::kUnreadable,
               std::string("it cannot be opened: ") + std::strerror(stream.OpenError())};
    return nullptr;
  }
  opened = stream.Opened();
  if (opened.st_size == 0) {
    outcome = {DcmVerdict::kTorn, "it is empty"};
    return nullptr;
  }
  auto format = std::make_unique<DcmFileFormat>();
  format->transferInit();
  DcmMetaInfo* meta = format->getMetaInfo();
  // Read on after a pause in the encoding the first read found: the meta information is told it
  // anew each time, and knows it only after its preamble.
  E_TransferSyntax metaXfer = EXS_Unknown;
  OFCondition result = stream.Bound().ReadOn(*meta, [&] {
    const OFCondition read = meta->read(stream, metaXfer, EGL_noChange, kMaxReadLength);
    metaXfer = meta->getOriginalXfer();
    return read;
  });
  // The meta information read, DcmFileFormat::read goes on with the data set, if any, in the
  // syntax it takes from the meta information.
  stream.StartOfDataSet();
  if (result.good() && !stream.eos())
    result = stream.Bound().ReadOn(
        *format, [&] { return format->read(stream, EXS_Unknown, EGL_noChange, kMaxReadLength); });
  format->transferEnd();
  if (stream.DeflatedAt()) {
    outcome = ReadDeflated(*format->getDataset(), stream.Fd(), uint64_t(*stream.DeflatedAt()),
                           uint64_t(opened.st_size), spill);
  } else {
    outcome = stream.Failed() ? DcmReadOutcome{DcmVerdict::kUnreadable, "it cannot be read"}
                              : DcmDoor::Outcome(result, stream.Bound(), stream.AtEnd());
    // Only a read the toolkit could not finish is worth another past the zeros, and only when it
    // read something before them: else they are all there is.
    stopped = stream.StoppedAtZeroTail() && outcome.verdict != DcmVerdict::kRead &&
              !stream.Bound().Exceeded() && format->getDataset()->card() + meta->card() > 0;
  }
  for (DcmItem* read : {static_cast<DcmItem*>(meta), static_cast<DcmItem*>(format->getDataset())})
    if (outcome.verdict == DcmVerdict::kRead || outcome.verdict == DcmVerdict::kTorn)
      outcome = DcmDoor::CheckTree(*read, outcome);
  if (outcome.verdict == DcmVerdict::kRead && format->getDataset()->card() == 0 && meta->card() == 0)
    outcome = {DcmVerdict::kRefused, "it holds no element"};
  if (outcome.verdict != DcmVerdict::kRead) spill.reset();
  return outcome.verdict == DcmVerdict::kRead ? std::move(format) : nullptr;
}

// Elements of group 0002 that DCMTK read into the data set because the meta information's group
// length left them out (as files saved with an element added after it was computed have them)
// go back to the meta information, so that no save or send carries them in the data set.
void ReturnMetaElements(DcmFileFormat& format) {
  DcmDataset& dataset = *format.getDataset();
  DcmMetaInfo& meta = *format.getMetaInfo();
  // Elements are kept in the order of their tags: those of group 0002 come first but for 0000.
  for (DcmObject* next = dataset.nextInContainer(nullptr); next && next->getGTag() <= 0x0002;) {
    DcmObject* object = next;
    next = dataset.nextInContainer(object);
    if (object->getGTag() != 0x0002) continue;
    DcmElement* element = dataset.remove(object);
    if (element && (meta.tagExists(element->getTag()) || meta.insert(element).bad())) delete element;
  }
}

// DcmFileFormat::loadFile over the buffered stream, as ReadOnce (outcome says why not). A read that
// failed where it took trailing zeros for the end is read again without stopping, which says what
// is wrong if anything is. An exception the toolkit throws is a refusal.
std::unique_ptr<DcmFileFormat> ReadFile(const char* path, struct stat& opened, DcmReadOutcome& outcome,
                                        std::shared_ptr<const DcmSpill>& spill) {
  std::unique_ptr<DcmFileFormat> format;
  try {
    bool stopped = false;
    format = ReadOnce(path, opened, true, stopped, outcome, spill);
    if (!format && stopped) format = ReadOnce(path, opened, false, stopped, outcome, spill);
  } catch (const std::exception& e) {
    format.reset();
    outcome = {DcmVerdict::kRefused, std::string("the toolkit failed reading it: ") + e.what()};
  } catch (...) {
    format.reset();
    outcome = {DcmVerdict::kRefused, "the toolkit failed reading it"};
  }
  if (!format) {
    spill.reset();
    SOLog::Warning("%s is not read: %s", path, outcome.why.c_str());
    return nullptr;
  }
  ReturnMetaElements(*format);
  return format;
}

// A file written from a buffer of the thread's own, for saves flushed before they return: written
// through the page cache and flushed once, so the file's data and its allocation reach the disk
// in one pass (written past the page cache, a new file's blocks went out on their own, each
// thread waiting for them apart from the flush that follows).
class SyncedFileConsumer : public DcmConsumer {
 public:
  // create: O_TRUNC, or O_EXCL for a file that must be new.
  SyncedFileConsumer(const char* path, int create, mode_t mode)
      : fd_(::open(path, O_WRONLY | O_CREAT | create | O_CLOEXEC, mode)) {
    if (fd_ < 0) {
      openError_ = errno;
      status_ = EC_InvalidFilename;
    }
    thread_local std::unique_ptr<char[]> kept;
    if (!kept) kept.reset(new (std::nothrow) char[kBufferSize]);
    buffer_ = kept.get();
    if (!buffer_) status_ = EC_MemoryExhausted;
  }
  ~SyncedFileConsumer() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // The file made, to tell it from one another save puts under the same name.
  bool Identify(struct stat& made) const { return fd_ >= 0 && ::fstat(fd_, &made) == 0; }
  int OpenError() const { return openError_; }
  SyncedFileConsumer(const SyncedFileConsumer&) = delete;
  SyncedFileConsumer& operator=(const SyncedFileConsumer&) = delete;

  OFBool good() const override { return status_.good(); }
  OFCondition status() const override { return status_; }
  // What is buffered here is written by Finish.
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return good() ? OFnumeric_limits<offile_off_t>::max() : 0; }
  void flush() override {}

  offile_off_t write(const void* buf, offile_off_t buflen) override {
    const char* in = static_cast<const char*>(buf);
    offile_off_t done = 0;
    while (good() && done < buflen) {
      const size_t take = std::min(size_t(buflen - done), kBufferSize - filled_);
      std::memcpy(buffer_ + filled_, in + done, take);
      filled_ += take;
      done += offile_off_t(take);
      if (filled_ == kBufferSize) WriteOut();
    }
    return done;
  }

  // Writes what is left and flushes the file.
  bool Finish() {
    WriteOut();
    if (good() && ::fsync(fd_) != 0) status_ = EC_InvalidStream;
    return good();
  }

 private:
  static constexpr size_t kBufferSize = size_t(1) << 20;

  void WriteOut() {
    for (size_t written = 0; good() && written < filled_;) {
      const ssize_t w = ::write(fd_, buffer_ + written, filled_ - written);
      if (w > 0)
        written += size_t(w);
      else if (w == 0 || errno != EINTR)
        status_ = EC_InvalidStream;
    }
    filled_ = 0;
  }

  int fd_;
  int openError_ = 0;
  char* buffer_ = nullptr;  // this thread's, kept for its next saves
  size_t filled_ = 0;
  OFCondition status_ = EC_Normal;
};

class SyncedFileStream : public DcmOutputStream {
 public:
  SyncedFileStream(const char* path, int create, mode_t mode)
      : DcmOutputStream(&consumer_), consumer_(path, create, mode) {}
  const SyncedFileConsumer& Consumer() const { return consumer_; }
  // A deflated save still holds its last compressed bytes in the stream's filter: they go to the
  // consumer first.
  bool Finish() {
    flush();
    return isFlushed() && consumer_.Finish();
  }

 private:
  SyncedFileConsumer consumer_;
};

// Removes a file a save made under its final name and could not finish, unless another save
// has meanwhile put its own whole file there (a rename over ours): told by the inode.
void RemoveUnfinished(const std::string& target, const struct stat& made) {
  struct stat now {};
  if (::lstat(target.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
    ::unlink(target.c_str());
}

// DcmFileFormat::saveFile's encoding into a file, flushed before this returns. kNew: only when
// no file has the name yet, else false with taken set; an unfinished one is removed.
enum class Target { kReplaced, kNew };
bool SaveSynced(DcmFileFormat& format, const std::string& path, E_TransferSyntax xfer,
                Target target = Target::kReplaced, mode_t mode = 0666, bool* taken = nullptr) {
  SyncedFileStream stream(path.c_str(), target == Target::kNew ? O_EXCL : O_TRUNC, mode);
  if (taken) *taken = stream.Consumer().OpenError() == EEXIST;
  if (stream.status().bad()) return false;
  struct stat made {};
  const bool known = target == Target::kNew && stream.Consumer().Identify(made);
  DcmWriteCache cache;
  format.transferInit();
  OFCondition result = format.write(stream, xfer, EET_UndefinedLength, &cache, EGL_recalcGL);
  format.transferEnd();
  if (result.good() && stream.Finish()) return true;
  if (known) RemoveUnfinished(path, made);
  return false;
}

// Renames from to a name nothing has yet; false when the name is taken (ec clear) or the rename
// failed (ec set). Where the filesystem cannot refuse a taken name, a look decides.
bool RenameNew(const std::string& from, const std::string& to, std::error_code& ec) {
  ec.clear();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  if (fs::exists(to, ec) || ec) return false;
  fs::rename(from, to, ec);
  return !ec;
}

bool FlushFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fdatasync(fd) == 0;
  ::close(fd);
  return flushed;
}

// Follows the file DCMTK writes and tells whether it is the file meta information followed by
// exactly the bytes the dataset was received as; the meta information is kept, to be written in
// front of those bytes.
class ReceivedMatch : public DcmConsumer {
 public:
  explicit ReceivedMatch(const std::vector<std::span<const char>>& received) : received_(received) {}

  OFBool good() const override { return true; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return true; }
  offile_off_t avail() const override { return std::numeric_limits<offile_off_t>::max(); }
  void flush() override {}

  offile_off_t write(const void* buf, offile_off_t length) override {
    const char* in = static_cast<const char*>(buf);
    size_t n = static_cast<size_t>(length);
    while (n > 0 && same_) {
      if (head_.size() < headSize_) {
        const size_t take = std::min(n, headSize_ - head_.size());
        head_.append(in, take);
        in += take;
        n -= take;
        if (head_.size() == kFixedHead) ReadHeadSize();
        continue;
      }
      if (piece_ == received_.size()) {
        same_ = false;  // longer than what was received
        break;
      }
      const std::span<const char> piece = received_[piece_];
      const size_t take = std::min(n, piece.size() - offset_);
      same_ = std::memcmp(piece.data() + offset_, in, take) == 0;
      in += take;
      n -= take;
      offset_ += take;
      if (offset_ == piece.size()) ++piece_, offset_ = 0;
    }
    return length;
  }

  // True when what was written ended where the received bytes end, all of them the same.
  bool Matched() const { return same_ && headSize_ > kFixedHead && piece_ == received_.size(); }
  const std::string& Head() const { return head_; }

 private:
  // The preamble, "DICM" and the meta information's group length, which gives the rest of it.
  static constexpr size_t kFixedHead = 128 + 4 + 12;

  void ReadHeadSize() {
    const auto* h = reinterpret_cast<const unsigned char*>(head_.data());
    static constexpr unsigned char kGroupLength[] = {'D', 'I', 'C', 'M', 2, 0, 0, 0, 'U', 'L', 4, 0};
    if (std::memcmp(h + 128, kGroupLength, sizeof kGroupLength) != 0) {
      same_ = false;
      return;
    }
    const uint32_t group =
        uint32_t(h[140]) | uint32_t(h[141]) << 8 | uint32_t(h[142]) << 16 | uint32_t(h[143]) << 24;
    if (group == 0 || group > (1u << 20)) same_ = false;
    headSize_ = kFixedHead + group;
  }

  const std::vector<std::span<const char>>& received_;
  std::string head_;
  size_t headSize_ = kFixedHead;
  size_t piece_ = 0;   // the received piece compared next
  size_t offset_ = 0;  // how far into it
  bool same_ = true;
};

class ConsumerStream : public DcmOutputStream {
 public:
  explicit ConsumerStream(DcmConsumer* consumer) : DcmOutputStream(consumer) {}
};

// DcmFileFormat::saveFile's encoding of the file; true when it is the meta information (into
// head) followed by the received bytes.
bool EncodesAsReceived(DcmFileFormat& format, E_TransferSyntax xfer,
                       const std::vector<std::span<const char>>& received, std::string& head) {
  ReceivedMatch match(received);
  {
    ConsumerStream stream(&match);
    DcmWriteCache cache;
    format.transferInit();
    const OFCondition written = format.write(stream, xfer, EET_UndefinedLength, &cache, EGL_recalcGL,
                                             EPD_noChange, 0, 0, 0, EWM_createNewMeta);
    format.transferEnd();
    stream.flush();
    if (written.bad() || !match.Matched()) return false;
  }
  head = match.Head();
  return true;
}

// Writes head and then the received pieces to fd, whole.
bool WriteWhole(int fd, const std::string& head, const std::vector<std::span<const char>>& pieces) {
  std::vector<iovec> parts;
  parts.push_back({const_cast<char*>(head.data()), head.size()});
  for (const std::span<const char>& piece : pieces)
    parts.push_back({const_cast<char*>(piece.data()), piece.size()});
  for (size_t first = 0; first < parts.size();) {
    const int count = static_cast<int>(std::min<size_t>(parts.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, parts.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      iovec& part = parts[first];
      const size_t take = std::min(left, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + take;
      part.iov_len -= take;
      left -= take;
      if (part.iov_len == 0) ++first;
    }
    while (first < parts.size() && parts[first].iov_len == 0) ++first;
  }
  return true;
}

using SOFile::TemporaryBeside;

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

}  // namespace

SODcmFile::SODcmFile() : fileFormat_(new DcmFileFormat) {
  Rebind();
}

SODcmFile::~SODcmFile() {
  // The dataset object must not outlive the file format that owns its item.
  dataset_.Reset(nullptr, false);
}

void SODcmFile::Rebind() {
  dataset_.Reset(fileFormat_->getDataset(), false);
}

bool SODcmFile::LoadFile(const char* path, bool loadAll) {
  lastRead_ = {DcmVerdict::kUnreadable, "no file named"};
  if (!path || !*path) return false;
  struct stat opened {};
  std::shared_ptr<const DcmSpill> spill;
  std::unique_ptr<DcmFileFormat> loaded = ReadFile(path, opened, lastRead_, spill);
  if (!loaded) return false;
  bool all = !loadAll;
  try {
    all = all || loaded->loadAllDataIntoMemory().good();
  } catch (const std::exception&) {
  }
  if (!all) {
    lastRead_ = {DcmVerdict::kUnreadable, "its values cannot be read"};
    return false;
  }
  lastRead_ = {DcmVerdict::kRead, {}};
  fileFormat_ = std::move(loaded);
  received_.clear();
  Rebind();
  path_ = path;
  // A deflated data set's large values stay in the file it was inflated to, kept as long as they
  // may be asked for.
  spill_ = loadAll ? nullptr : std::move(spill);
  source_ = loadAll ? "" : spill_ ? spill_->path.string() : path;
  dataset_.SetSourceFile(source_, spill_ ? nullptr : &opened);
  return true;
}

bool SODcmFile::SaveFile(const char* path) {
  return SaveFile(path, true);
}

std::unique_ptr<DcmFileFormat> SODcmFile::FileToWrite() const {
  return nullptr;
}

bool SODcmFile::SaveFile(const char* path, bool keepTransferSyntax, Flush flush, bool ownerOnly,
                         uint64_t* size) {
  if (!path || !*path) return false;
  std::lock_guard<std::recursive_mutex> guard(dataset_.Lock());
  // Values still on disk are read from the file this object came from; when that file is about to
  // be replaced, read them now.
  if (SameFile(path, source_)) {
    if (fileFormat_->loadAllDataIntoMemory().bad()) return false;
    source_.clear();
    spill_.reset();
    dataset_.SetSourceFile(source_);
  }

  const std::unique_ptr<DcmFileFormat> corrected = FileToWrite();
  DcmFileFormat& written = corrected ? *corrected : *fileFormat_;
  DcmDataset* dataset = written.getDataset();

  E_TransferSyntax xfer = dataset->getCurrentXfer();
  if (xfer == EXS_Unknown) xfer = EXS_LittleEndianExplicit;
  if (!keepTransferSyntax && xfer != EXS_LittleEndianExplicit) {
    if (DcmXfer(xfer).isEncapsulated()) {
      RegisterDcmCodecs();
      if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() &&
          dataset->canWriteXfer(EXS_LittleEndianExplicit))
        xfer = EXS_LittleEndianExplicit;
    } else {
      xfer = EXS_LittleEndianExplicit;
    }
  }

  const bool always = flush != Flush::kWhenReplacing;
  std::string head;
  if (!always && !corrected && !received_.empty() && EncodesAsReceived(*fileFormat_, xfer, received_, head)) {
    if (!SaveReceived(path, head, ownerOnly ? 0600 : 0666)) return false;
    if (size) {
      *size = head.size();
      for (const std::span<const char>& piece : received_) *size += piece.size();
    }
    return true;
  }

  std::string target = path;
  if (flush == Flush::kAlwaysNewInPlace) {
    // Made with its mode and flushed where it stays, the file's one flush also brings its
    // folder's new entry to the disk, where a rename and a mode change after it want another.
    bool taken = false;
    if (SaveSynced(written, target, xfer, Target::kNew, ownerOnly ? 0600 : 0666, &taken)) {
      path_ = target;
      return true;
    }
    if (!taken) return false;
  }
  std::string temp = TemporaryBeside(target);
  bool ok = always ? SaveSynced(written, temp, xfer) : written.saveFile(temp.c_str(), xfer).good();
  if (ok && ownerOnly) ok = ::chmod(temp.c_str(), 0600) == 0;
  struct stat saved {};
  if (ok && size) {
    ok = ::stat(temp.c_str(), &saved) == 0;
    *size = static_cast<uint64_t>(saved.st_size);
  }
  std::error_code ec;
  // A new file takes its name in one step, without a look for the target first; one that would
  // replace a file is flushed before its rename, so the rename never leaves a torn file where
  // an intact one was.
  bool renamed = false;
  if (ok && !always) {
    renamed = RenameNew(temp, target, ec);
    ok = renamed || (!ec && FlushFile(temp));
  }
  if (ok && !renamed) fs::rename(temp, target, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    return false;
  }
  path_ = target;
  return true;
}

bool SODcmFile::SaveReceived(const std::string& target, const std::string& head, mode_t mode) {
  // A new name: nothing can point at the file before the caller has it, so it is written in place.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    const bool written = WriteWhole(fd, head, received_);
    struct stat mine {};
    const bool known = !written && ::fstat(fd, &mine) == 0;
    if (::close(fd) == 0 && written) {
      path_ = target;
      return true;
    }
    // A close that fails after the data were written (which the local filesystems never do)
    // leaves no way to tell whose file is there, and removes it.
    if (written)
      ::unlink(target.c_str());
    else if (known)
      RemoveUnfinished(target, mine);
    return false;
  }
  if (errno != EEXIST) return false;
  // A file is there: the new one is written beside it and flushed before it takes its place.
  const std::string temp = TemporaryBeside(target);
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, head, received_) && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(temp, target, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    return false;
  }
  path_ = target;
  return true;
}

bool SODcmFile::ConvertToUTF8() {
  return dataset_.ConvertToUTF8();
}

const char* SODcmFile::GetFilePath() const {
  return path_.c_str();
}

SODcmDataset* SODcmFile::GetDataset() {
  return &dataset_;
}

const SODcmDataset* SODcmFile::GetDataset() const {
  return &dataset_;
}

DcmFileFormat* SODcmFile::GetFileFormat() const {
  return fileFormat_.get();
}

void SODcmFile::TakeDataset(DcmDataset* dataset) {
  if (!dataset) return;
  // Elements of group 0002 describe a file, and a file's meta information is made by this side:
  // left in a data set, they would be written after the meta information and read back as part of
  // it, in its encoding, which a data set of another syntax makes unreadable. They are dropped,
  // as the toolkit's own readers pass them by; a sender that puts them there meant nothing else.
  for (DcmObject* next = dataset->nextInContainer(nullptr); next && next->getGTag() <= 0x0002;) {
    DcmObject* object = next;
    next = dataset->nextInContainer(object);
    if (object->getGTag() == 0x0002) delete dataset->remove(object);
  }
  fileFormat_ = std::make_unique<DcmFileFormat>(dataset, OFFalse);
  received_.clear();
  Rebind();
  path_.clear();
  source_.clear();
  spill_.reset();
  dataset_.SetSourceFile(source_);
}

void SODcmFile::TakeReceived(DcmDataset* dataset, const char* syntaxUid, const char* sender,
                             std::vector<std::span<const char>> pieces) {
  if (!dataset) return;
  TakeDataset(dataset);
  fileFormat_->validateMetaInfo(DcmXfer(syntaxUid).getXfer());
  fileFormat_->getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle, sender);
  SetReceivedBytes(std::move(pieces));
}

void SODcmFile::SetReceivedBytes(std::vector<std::span<const char>> pieces) {
  std::erase_if(pieces, [](const std::span<const char>& piece) { return piece.empty(); });
  received_ = std::move(pieces);
}

void SODcmFile::CopyFrom(const SODcmFile& other) {
  if (&other == this) return;
  fileFormat_ = std::make_unique<DcmFileFormat>(*other.fileFormat_);
  received_.clear();
  Rebind();
  path_.clear();
  source_ = other.source_;
  spill_ = other.spill_;
  dataset_.SetSourceFile(source_);
}

DcmReadOutcome ReadDataSetFile(DcmDataset& dataset, const char* path, E_TransferSyntax xfer, bool loadAll) {
  BufferedFileStream stream(path, false);
  if (stream.status().bad())
    return {DcmVerdict::kUnreadable,
            std::string("its inflated bytes cannot be opened: ") + std::strerror(stream.OpenError())};
  dataset.transferInit();
  const OFCondition result = stream.Bound().ReadOn(
      dataset, [&] { return dataset.read(stream, xfer, EGL_noChange, kMaxReadLength); });
  dataset.transferEnd();
  if (stream.Failed()) return {DcmVerdict::kUnreadable, "its inflated bytes cannot be read"};
  const DcmReadOutcome outcome = DcmDoor::Outcome(result, stream.Bound(), stream.AtEnd());
  if (outcome.verdict == DcmVerdict::kRead && loadAll && dataset.loadAllDataIntoMemory().bad())
    return {DcmVerdict::kUnreadable, "its inflated values cannot be read"};
  return outcome;
}
