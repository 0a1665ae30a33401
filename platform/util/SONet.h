#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "OrvantaUtilExport.h"

// Told of a download's progress, on the downloading thread: the total size in bytes (0 while
// unknown) and the bytes received so far.
class INetCallback {
 public:
  virtual void OnNetProgress(double total, double done) = 0;

 protected:
  ~INetCallback() = default;
};

class ORVANTAUTIL_EXPORT SONet {
 public:
  // Downloads url into path over HTTP(S), blocking. The bytes go to path + ".part", which is
  // renamed to path only when the server answered 2xx and the body is known to be whole: its
  // announced length arrived, or its chunked or HTTP/2 framing ended properly (a body that only
  // ends where the connection closes may have been cut, and is refused); otherwise it is removed
  // and path is left as it was. The transfer is given up when cancel (may be null) turns true
  // (within about a second) and when it stalls or crawls (under 1 KB/s for lowSpeedSeconds); one
  // that keeps moving is never cut, however long it takes. A body may not grow past the length
  // the server announced, or without one past unannouncedLimit bytes: past it the transfer
  // fails, so an endless body cannot fill the disk. progress may be null.
  static bool Download(const char* url, const char* path, INetCallback* progress,
                       const std::atomic<bool>* cancel = nullptr, long lowSpeedSeconds = 30,
                       uint64_t unannouncedLimit = uint64_t(1) << 30);
};
