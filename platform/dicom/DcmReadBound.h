#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>

#include <cstddef>
#include <cstdint>

#include "OrvantaDicomExport.h"
#include "SOSanitized.h"

class DcmObject;

// The bounds of one read of bytes from outside by the toolkit, checked from inside that read.
// Every producer that hands the toolkit such bytes (DcmDoor's pieces, SODcmFile's file) asks Allow
// on each call, which the toolkit makes for each element it reads, so the bound sees what the
// toolkit really does, however it came to do it: the stack used since the read began (its reading
// recurses once per level of nesting, and ends the thread's stack past some thousands), the
// thread's processor time (some shapes cost it time in the square of their size) and how many
// calls it made (each element costs it memory, a zero-length one some 26 bytes a byte). Past a
// bound the producer ends its stream with an error: the toolkit unwinds as from a cut stream, and
// the caller refuses the input, naming the bound. Made on the thread that reads, right before the
// read.
class ORVANTADICOM_EXPORT DcmReadBound {
  static constexpr int64_t kInstrumented = ORVANTA_SANITIZED ? 4 : 1;

 public:
  // The stack a read may use: some 700 levels of the toolkit's recursion.
  static constexpr size_t kStackBytes = size_t(1) << 20;
  // Reads of the toolkit: about four an element. Real objects have up to some hundred thousand.
  static constexpr uint64_t kMaxCalls = uint64_t(8) << 20;
  // Processor time: a base, and an allowance for each byte read (not for values passed unread).
  // Instrumented builds (the sanitizers) spend some four times the time on the same bytes.
  static constexpr int64_t kBaseNs = 2'000'000'000 * kInstrumented;
  static constexpr int64_t kNsPerByte = 200 * kInstrumented;
  // The thread's processor clock is a system call, dear beside the read of a small header: it is
  // looked at once every this many calls, and first started at the first look, so that most
  // files' headers are read without it. What the calls before cost goes uncounted: some hundred
  // elements' worth, a few milliseconds at most, where the bound allows seconds.
  static constexpr uint64_t kCallsPerLook = 1024;
  static_assert((kCallsPerLook & (kCallsPerLook - 1)) == 0, "looks are counted by a mask");

  DcmReadBound();
  ~DcmReadBound();
  DcmReadBound(const DcmReadBound&) = delete;
  DcmReadBound& operator=(const DcmReadBound&) = delete;

  // Whether the read may go on, counting a call of the toolkit's that reads `bytes`.
  bool Allow(uint64_t bytes = 0) {
    if (exceeded_) return false;
    ++calls_;
    bytes_ += bytes;
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (base_ > here && base_ - here > stackLimit_)
      return Exceed("it nests deeper than the reader's stack allows");
    if (calls_ > kMaxCalls) return Exceed("it holds more elements than the reader takes");
    return (calls_ & (kCallsPerLook - 1)) != 0 || CheckTime();
  }
  // The pause that keeps what the toolkit throws from leaking. DCMTK 3.6.7 throws
  // std::out_of_range from DcmDirectoryRecord::read (lookForRecordType, then
  // DcmByteString::verify) on a record type value whose last component is some 34 bytes or
  // longer, once it has read the record. The items of any sequence tagged (0004,1220) are such
  // records, and the sequence is still outside the tree then (DcmItem::readSubElement inserts an
  // element after its read): the throw would leak it and everything under it. A read paused
  // while such a sequence is under way returns with every element under way inserted in its
  // parent (the toolkit inserts them on any outcome, so that a read can go on), and the caller
  // reads on (ReadOn): whatever the toolkit throws after, the tree holds all it made. So the
  // producers show the bound the bytes of the toolkit's small reads (tags, lengths), and the bound
  // pauses the read once where the toolkit next asks how many bytes it may read at least 8 bytes
  // past that tag's (either byte order), which is past the sequence's header.
  void Handed(const char* bytes, size_t n, uint64_t at) {
    if (n > kWatchedRead) return;
    for (size_t i = 0; i < n; ++i, ++at) {
      recent_ = (at == recentEnd_ ? recent_ << 8 : 0) | uint8_t(bytes[i]);
      recentEnd_ = at + 1;
      const uint32_t tag = uint32_t(recent_);
      if ((tag == 0x04002012u || tag == 0x00041220u) && recentEnd_ >= 4 && recentEnd_ > seenTo_) {
        if (!pausing_) pauseFrom_ = recentEnd_ + 8;
        seenTo_ = recentEnd_;
        pausing_ = true;
      }
    }
  }
  // Whether the toolkit, asking at `at` how many bytes it may read, is told none for now.
  bool Pause(uint64_t at) {
    if (!pausing_ || at < pauseFrom_) return false;
    // Tags seen since still want a pause of their own past their sequence's header.
    pausing_ = seenTo_ + 8 > at;
    pauseFrom_ = seenTo_ + 8;
    paused_ = true;
    return true;
  }
  // read() (the toolkit's read of top on this bound's producer, giving its OFCondition), and again
  // after each pause, until it ends otherwise.
  template <class Read>
  OFCondition ReadOn(DcmObject& top, Read read) {
    OFCondition result = read();
    while (result == EC_StreamNotifyClient && paused_) {
      paused_ = false;
      if (!Realign(top)) {
        Exceed("its read cannot go on where it was paused");
        break;
      }
      result = read();
    }
    return result;
  }

  // Why the read was ended; null while it goes on.
  const char* Exceeded() const { return exceeded_; }
  uint64_t Calls() const { return calls_; }
  uint64_t Bytes() const { return bytes_; }

  // What the last read that ended on this thread did, for tests: its calls, the bytes it read,
  // the processor time it took from the first look on (0 when it ended before one) and what it
  // was allowed, and why it was ended (null when not).
  struct Spent {
    uint64_t calls = 0, bytes = 0;
    int64_t cpuNs = 0, allowedNs = 0;
    const char* exceeded = nullptr;
  };
  static Spent LastOnThisThread();

  // Sets the stack bound of reads begun after on this process's threads (a test sets it out of
  // reach to show what the bound saves); 0 puts back kStackBytes.
  static void SetStackBytes(size_t bytes);

 private:
  bool Exceed(const char* why) {
    exceeded_ = why;
    return false;
  }
  bool CheckTime();
  // Makes each element under way the current one of its item again, where the toolkit reads on: an
  // element it inserted out of tag order leaves another current (DcmItem::insert's order check
  // moves to the last). False when an item under way has lost it (a second element of the same
  // tag, which the toolkit drops).
  static bool Realign(DcmObject& top);

  uintptr_t base_;
  size_t stackLimit_;
  int64_t startNs_ = -1;  // the thread's processor time at the first look; -1 before it
  uint64_t calls_ = 0, bytes_ = 0;
  const char* exceeded_ = nullptr;
  // Reads longer than this are values, not tags.
  static constexpr size_t kWatchedRead = 16;
  uint64_t recent_ = 0;     // the last bytes handed out, the latest lowest
  uint64_t recentEnd_ = 0;  // where they end in the stream
  uint64_t seenTo_ = 0;     // where the last (0004,1220) seen ends
  uint64_t pauseFrom_ = 0;  // the pause due, with pausing_
  bool pausing_ = false;
  bool paused_ = false;  // the read stopped at a pause
};
