#include "DcmReadBound.h"

#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcstack.h>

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
      stackLimit_(stackBytes.load(std::memory_order_relaxed)) {}

DcmReadBound::~DcmReadBound() {
  const int64_t spentNs = startNs_ < 0 ? 0 : ThreadCpuNs() - startNs_;
  last = {calls_, bytes_, spentNs, kBaseNs + int64_t(bytes_) * kNsPerByte, exceeded_};
}

DcmReadBound::Spent DcmReadBound::LastOnThisThread() {
  return last;
}

void DcmReadBound::SetStackBytes(size_t bytes) {
  stackBytes.store(bytes ? bytes : kStackBytes, std::memory_order_relaxed);
}

bool DcmReadBound::CheckTime() {
  if (startNs_ < 0) {
    startNs_ = ThreadCpuNs();
    return true;
  }
  const int64_t allowed = kBaseNs + int64_t(bytes_) * kNsPerByte;
  if (ThreadCpuNs() - startNs_ > allowed) return Exceed("reading it takes more processor time than it may");
  return true;
}

bool DcmReadBound::Realign(DcmObject& top) {
  for (DcmObject* at = &top; !at->isLeaf();) {
    // The one under way is the sequence or item not yet read whole; failing that, a value: the
    // last one under way (odd-length values stay so once read, and count for nothing here).
    DcmObject* inWork = nullptr;
    for (DcmObject* o = at->nextInContainer(nullptr); o; o = at->nextInContainer(o)) {
      if (o->transferState() != ERW_inWork) continue;
      if (!o->isLeaf()) {
        inWork = o;
        break;
      }
      inWork = o;
    }
    if (!inWork) return true;
    // A sequence reads on from its last item, whatever is current; an item from its current element.
    const DcmEVR vr = at->ident();
    if (vr == EVR_item || vr == EVR_dataset || vr == EVR_metainfo || vr == EVR_dirRecord) {
      DcmStack found;
      if (at->search(inWork->getTag(), found, ESM_fromHere, OFFalse).bad() || found.top() != inWork)
        return false;
    }
    at = inWork;
  }
  return true;
}
