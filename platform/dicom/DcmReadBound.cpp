#include "DcmReadBound.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<size_t> stackBytes{DcmReadBound::kStackBytes};

int64_t ThreadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

thread_local DcmReadBound::Spent last;

}  // namespace

DcmReadBound::DcmReadBound()
    : base_(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))),
      stackLimit_(stackBytes.load(std::memory_order_relaxed)),
      startNs_(ThreadCpuNs()) {}

DcmReadBound::~DcmReadBound() {
  last = {calls_, bytes_, ThreadCpuNs() - startNs_, kBaseNs + int64_t(bytes_) * kNsPerByte, exceeded_};
}

DcmReadBound::Spent DcmReadBound::LastOnThisThread() {
  return last;
}

void DcmReadBound::SetStackBytes(size_t bytes) {
  stackBytes.store(bytes ? bytes : kStackBytes, std::memory_order_relaxed);
}

bool DcmReadBound::CheckTime() {
  const int64_t allowed = kBaseNs + int64_t(bytes_) * kNsPerByte;
  if (ThreadCpuNs() - startNs_ > allowed) return Exceed("reading it takes more processor time than it may");
  return true;
}
