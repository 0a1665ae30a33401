#pragma once

#include <zlib.h>

#include <cstddef>

// Inflates a deflated data set (raw deflate, as the deflated transfer syntax has it) in pieces as
// they come, for what needs to see its elements before DCMTK reads it, or to write it inflated.
class DcmInflater {
 public:
  DcmInflater() : initialized_(inflateInit2(&z_, -MAX_WBITS) == Z_OK), ok_(initialized_) {}
  // The zlib state is freed however the stream ended: whole, broken or cut short.
  ~DcmInflater() {
    if (initialized_) inflateEnd(&z_);
  }
  DcmInflater(const DcmInflater&) = delete;
  DcmInflater& operator=(const DcmInflater&) = delete;

  // out(bytes, n) for each piece inflated from these bytes, until it answers false.
  template <class Out>
  void Feed(const char* bytes, size_t n, Out out) {
    if (ended_) {
      after_ += n;
      return;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z_.avail_in = static_cast<uInt>(n);
    // Bytes may inflate past the buffer many times over: go on while it comes back full.
    bool full = true;
    while (ok_ && (z_.avail_in > 0 || full)) {
      z_.next_out = buffer_;
      z_.avail_out = sizeof buffer_;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ok_ = false;
      const size_t produced = sizeof buffer_ - z_.avail_out;
      full = z_.avail_out == 0;
      if (produced > 0 && !out(buffer_, produced)) return;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        after_ = z_.avail_in;
        return;
      }
      if (rc == Z_BUF_ERROR && produced == 0) return;
    }
  }

  // The stream inflated to its end, followed by nothing but the pad byte that evens its length.
  bool Ended() const { return ok_ && ended_ && after_ <= 1; }
  // The bytes are no deflate stream (or zlib failed): nothing after them inflates.
  bool Broken() const { return !ok_; }
  // More than the pad byte follows the end of the stream.
  bool BytesAfterEnd() const { return ended_ && after_ > 1; }

 private:
  z_stream z_{};
  const bool initialized_;
  bool ok_;
  bool ended_ = false;
  size_t after_ = 0;  // bytes fed after the end of the stream
  unsigned char buffer_[64 << 10];
};
