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
#include "DcmTagOrder.h"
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

// `length` less the zero bytes that end `bytes`, compared a page at a time with a page of zeros.
size_t LengthBeforeZeros(const unsigned char* bytes, size_t length) {
  while (length > 0) {
    const size_t page = std::min(length, sizeof kZeros);
    if (std::memcmp(bytes + length - page, kZeros, page) != 0) break;
    length -= page;
  }
  while (length > 0 && bytes[length - 1] == 0) --length;
  return length;
}

// Whether `length` bytes from `bytes` are all zeros, compared from the front: a value that merely
// starts with a zero byte (a row count of 512) is told apart at once, where a look from the back
// would first walk the zeros that often open the pixel data behind it.
bool AllZeros(const unsigned char* bytes, size_t length) {
  for (size_t at = 0; at < length; at += sizeof kZeros)
    if (std::memcmp(bytes + at, kZeros, std::min(sizeof kZeros, length - at)) != 0) return false;
  return true;
}

// The end of the last byte that is not zero from `from` to `size` in the file fd, read backwards
// (the last page alone first, which settles it for most files); `from` when there is none, -1
// when the file cannot be read.
offile_off_t EndOfData(int fd, offile_off_t from, offile_off_t size) {
  unsigned char page[sizeof kZeros];
  constexpr offile_off_t kPage = sizeof page;
  const offile_off_t last = std::max(from, (size - 1) / kPage * kPage);
  if (size > from) {
    const size_t length = size_t(size - last);
    if (::pread(fd, page, length, last) != ssize_t(length)) return -1;
    const size_t kept = LengthBeforeZeros(page, length);
    if (kept > 0) return last + offile_off_t(kept);
  }
  ScanBuffer buffer;
  offile_off_t end = last;
  while (end > from) {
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
      if (pos_ < dataAhead_ || size_ - pos_ < atLeast || !NextBytesAreZero()) return false;
      // DCMTK asks here at the start of values too, and an image's pixel data often starts and
      // ends with rows of zeros (the air around the body): a page from the middle of what is
      // left shows data at once, which rules out a tail up to it without reading the rest.
      if (bufferEnd_ < size_) {
        dataAhead_ = DataInPage((bufferEnd_ + size_) / 2);
        if (dataAhead_ > pos_) return false;
      }
      tailSought_ = true;
      const offile_off_t end = bufferEnd_ < size_ ? EndOfData(fd_, bufferEnd_, size_) : bufferEnd_;
      const offile_off_t tail = end == bufferEnd_ ? pos_ : end + (end & 1);  // elements start on even offsets
      if (end >= 0 && size_ - tail >= atLeast) zeroTail_ = tail;
    }
    return pos_ >= zeroTail_;
  }
  // Where the trailing zeros of at least `atLeast` bytes start in a file of `size` bytes, found
  // before: they are not looked for again while the file has that size.
  void KnowZeroTail(offile_off_t tail, offile_off_t size) {
    if (size != size_ || tail < 0 || tail > size_) return;
    tailSought_ = true;
    zeroTail_ = tail;
  }

  OFBool good() const override { return status_.good(); }
  OFCondition status() const override { return status_; }
  OFBool eos() override { return !good() || pos_ >= size_; }
  offile_off_t avail() override { return good() ? size_ - pos_ : 0; }

  offile_off_t read(void* buf, offile_off_t buflen) override {
    char* out = static_cast<char*>(buf);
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
    return done;
  }

  offile_off_t skip(offile_off_t skiplen) override {
    if (!good() || skiplen <= 0) return 0;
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
  int fd_;
  int openError_ = 0;
  struct stat opened_ {};
  OFCondition status_ = EC_Normal;
  offile_off_t size_ = 0, pos_ = 0, bufferStart_ = 0, bufferEnd_ = 0;
  offile_off_t zeroTail_ = 0;   // where the trailing zeros start; the file's size until they are found
  offile_off_t dataAhead_ = 0;  // no trailing zeros start before this: data was seen up to it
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
  // The zeros' start as BufferedFileProducer::KnowZeroTail has it.
  void KnowZeroTail(offile_off_t tail, offile_off_t size) { producer_.KnowZeroTail(tail, size); }
  const struct stat& Opened() const { return producer_.Opened(); }
  int Fd() const { return producer_.Fd(); }
  int OpenError() const { return producer_.OpenError(); }

  OFBool eos() override {
    if (DcmInputStream::eos()) return true;
    if (!stopAtZeroTail_ || currentProducer() != &producer_ || !producer_.AtZeroTail(kMinZeroTail))
      return false;
    if (!quiet_) quiet_.emplace();
    return true;
  }
  // Whether the stream ended at trailing zeros.
  bool StoppedAtZeroTail() const { return quiet_.has_value(); }

  // Values left on disk are read later through DCMTK's own file stream, as after loadFile; none
  // are left once a compression filter sits in between.
  DcmInputStreamFactory* newFactory() const override {
    return currentProducer() == &producer_ ? new DcmInputFileStreamFactory(path_, tell()) : nullptr;
  }

 private:
  BufferedFileProducer producer_;
  OFFilename path_;
  bool stopAtZeroTail_;
  std::optional<DcmQuietLog> quiet_;
};

// Where a file's trailing zeros start (its size when fewer than kMinZeroTail end it), in a file of
// size bytes; -1 when not known.
struct ZeroTail {
  offile_off_t start = -1, size = -1;
};

// One DcmFileFormat::read over the buffered stream; `opened` is the file's status as opened.
// Null when the file cannot be parsed; `stopped` tells whether the read ended at trailing zeros.
std::unique_ptr<DcmFileFormat> ReadOnce(const char* path, struct stat& opened, bool stopAtZeroTail,
                                        bool& stopped, const ZeroTail& tail) {
  BufferedFileStream stream(path, stopAtZeroTail);
  if (stream.status().bad()) return nullptr;
  stream.KnowZeroTail(tail.start, tail.size);
  opened = stream.Opened();
  auto format = std::make_unique<DcmFileFormat>();
  format->transferInit();
  const OFCondition result = format->read(stream, EXS_Unknown, EGL_noChange, kMaxReadLength);
  format->transferEnd();
  stopped = stream.StoppedAtZeroTail();
  return result.good() ? std::move(format) : nullptr;
}

// DcmItem's own guess of a data set's plain transfer syntax from its first element, which
// DcmDataset::read makes for a file whose meta information names none it knows.
struct SyntaxGuess : DcmItem {
  using DcmItem::checkTransferSyntax;
};

// The door's verdict on the file at path, before DCMTK reads it. The file meta information is
// followed first (a nesting there is read by recursion too), then read by DCMTK's DcmMetaInfo,
// which says where it ends, whatever its length, and names the data set's transfer syntax (or
// DCMTK guesses a plain one as it does for the data set); the data set is judged from there to
// the file's end, or to a zero-filled tail where the file reader stops. Values are passed
// unread, but for a deflated data set, which is bounded as the receiver bounds one.
DcmReadOutcome JudgeFile(const char* path, ZeroTail& tail) {
  BufferedFileStream stream(path, false);
  if (stream.status().bad())
    return {DcmVerdict::kUnreadable,
            std::string("it cannot be opened: ") + std::strerror(stream.OpenError())};
  const int fd = stream.Fd();
  const uint64_t size = uint64_t(stream.Opened().st_size);
  if (size == 0) return {DcmVerdict::kTorn, "it is empty"};
  constexpr size_t kChunk = 16 << 10;
  unsigned char buf[kChunk];
  // Bytes from offset on, fed to judge until it has its verdict; false when they cannot be read.
  auto feed = [&](DcmDoor::Judge& judge, uint64_t offset) {
    while (offset < size && judge.Wants()) {
      if (judge.ValueLeft() > kChunk) {
        const uint64_t pass = std::min(judge.ValueLeft(), size - offset);
        judge.Pass(pass);
        offset += pass;
        continue;
      }
      const ssize_t got = ::pread(fd, buf, size_t(std::min<uint64_t>(kChunk, size - offset)), off_t(offset));
      if (got <= 0) return false;
      judge.Feed(reinterpret_cast<const char*>(buf), size_t(got));
      offset += uint64_t(got);
    }
    return true;
  };
  const DcmReadOutcome unread = {DcmVerdict::kUnreadable, "it cannot be read"};
  char magic[4] = {};
  const uint64_t metaStart =
      size >= 132 && ::pread(fd, magic, 4, 128) == 4 && std::memcmp(magic, "DICM", 4) == 0 ? 132 : 0;
  DcmDoor::Judge meta(EXS_LittleEndianExplicit, std::numeric_limits<uint64_t>::max());
  meta.Order().EndAtGroupOtherThanMeta();
  if (!feed(meta, metaStart)) return unread;
  if (DcmReadOutcome verdict = meta.Verdict(); verdict.verdict != DcmVerdict::kRead) {
    verdict.why = "its file meta information: " + verdict.why;
    return verdict;
  }
  DcmMetaInfo info;
  info.transferInit();
  const OFCondition read = info.read(stream, EXS_Unknown, EGL_noChange, kMaxReadLength);
  info.transferEnd();
  if (read.bad() && read != EC_EndOfStream)
    return {DcmVerdict::kRefused, std::string("its file meta information cannot be parsed: ") + read.text()};
  E_TransferSyntax xfer = EXS_Unknown;
  const char* uid = nullptr;
  if (info.findAndGetString(DCM_TransferSyntaxUID, uid).good() && uid) xfer = DcmXfer(uid).getXfer();
  const uint64_t start = uint64_t(stream.tell());
  if (start >= size) return {DcmVerdict::kRead, {}};
  if (xfer == EXS_Unknown) xfer = SyntaxGuess().checkTransferSyntax(stream);
  DcmDoor::Judge judge(xfer, sodcm::Limits().objectBytes, true);
  judge.Order().CloseAtEnd();
  if (DcmXfer(xfer).getStreamCompression() == ESC_none) {
    const offile_off_t end = EndOfData(fd, offile_off_t(start), offile_off_t(size));
    if (end < 0) return unread;
    const uint64_t zeros = uint64_t(end) + (end & 1);  // elements start on even offsets
    tail = {offile_off_t(size), offile_off_t(size)};
    if (zeros < size && size - zeros >= uint64_t(kMinZeroTail)) {
      judge.Order().EndAtZeros(zeros - start);
      tail.start = offile_off_t(zeros);
    }
  }
  if (!feed(judge, start)) return unread;
  return judge.Verdict();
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

// DcmFileFormat::loadFile over the buffered stream, as ReadOnce, once the door has let the file
// in (outcome says why not). A read that failed where it took trailing zeros for the end is read
// again without stopping, which says what is wrong if anything is. An exception the toolkit
// throws is a refusal.
std::unique_ptr<DcmFileFormat> ReadFile(const char* path, struct stat& opened, DcmReadOutcome& outcome) {
  std::unique_ptr<DcmFileFormat> format;
  try {
    ZeroTail tail;
    outcome = JudgeFile(path, tail);
    if (outcome.verdict == DcmVerdict::kRead) {
      bool stopped = false;
      format = ReadOnce(path, opened, true, stopped, tail);
      if (!format && stopped) format = ReadOnce(path, opened, false, stopped, tail);
      if (!format) outcome = {DcmVerdict::kRefused, "the toolkit cannot parse it"};
    }
  } catch (const std::exception& e) {
    format.reset();
    outcome = {DcmVerdict::kRefused, std::string("the toolkit failed reading it: ") + e.what()};
  } catch (...) {
    format.reset();
    outcome = {DcmVerdict::kRefused, "the toolkit failed reading it"};
  }
  if (!format) {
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
  std::unique_ptr<DcmFileFormat> loaded = ReadFile(path, opened, lastRead_);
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
  source_ = loadAll ? "" : path;
  dataset_.SetSourceFile(source_, &opened);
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
  fileFormat_ = std::make_unique<DcmFileFormat>(dataset, OFFalse);
  received_.clear();
  Rebind();
  path_.clear();
  source_.clear();
  dataset_.SetSourceFile(source_);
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
  dataset_.SetSourceFile(source_);
}
