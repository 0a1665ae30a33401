#pragma once

#include <cstddef>
#include <cstdint>

#include "OrvantaDicomExport.h"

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
 public:
  // The stack a read may use: some 700 levels of the toolkit's recursion.
  static constexpr size_t kStackBytes = size_t(1) << 20;
  // Reads of the toolkit: about four an element. Real objects have up to some hundred thousand.
  static constexpr uint64_t kMaxCalls = uint64_t(8) << 20;
  // Processor time: a base, and an allowance for each byte read (not for values passed unread).
  static constexpr int64_t kBaseNs = 2'000'000'000;
  static constexpr int64_t kNsPerByte = 200;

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
    return (calls_ & 255) != 0 || CheckTime();
  }
  // Why the read was ended; null while it goes on.
  const char* Exceeded() const { return exceeded_; }
  uint64_t Calls() const { return calls_; }
  uint64_t Bytes() const { return bytes_; }

  // What the last read that ended on this thread did, for tests: its calls, the bytes it read,
  // the processor time it took and what it was allowed, and why it was ended (null when not).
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

  uintptr_t base_;
  size_t stackLimit_;
  int64_t startNs_;
  uint64_t calls_ = 0, bytes_ = 0;
  const char* exceeded_ = nullptr;
};
