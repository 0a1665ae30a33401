/*
 * Sends the store's open, read, write, truncate, rename and sync calls through one check that asks
 * Injected whether a test has armed a fault for that kind of call. Fail, ClearFaults and Calls
 * work on a per-kind Fault table under faultsLock and set the armed flag that the check reads
 * first.
 */
#include "StoreIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace storeio {

namespace {

// One Fault slot for each Op; kCount sizes the table.
constexpr int kOps = static_cast<int>(Op::kCount);

struct Fault {
  int nth = 0;  // 0: not armed
  int error = 0;
  bool persistent = false;
  // Counts each call of this kind from the moment it was armed, including calls that go ahead.
  int calls = 0;
};

// Read without the lock, so calls made while nothing is armed never take the mutex.
std::atomic<bool> armed{false};
std::mutex faultsLock;  // guards faults
Fault faults[kOps];

// What the call of op is to do: 0 go ahead, -1 write half (a short write), else fail with it.
int Injected(Op op) {
  if (!armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> hold(faultsLock);
  Fault& fault = faults[static_cast<int>(op)];
  ++fault.calls;
  // With nth 3 and not persistent, calls 1 and 2 go ahead, call 3 fails and calls 4 onward go
  // ahead; with persistent set, call 3 and every later call fail.
  if (fault.nth == 0 || fault.calls < fault.nth || (fault.calls > fault.nth && !fault.persistent)) return 0;
  // Error 0 answers 0 (go ahead) for every op except kWrite, where it asks for a short write.
  return fault.error == 0 && op == Op::kWrite ? -1 : fault.error;
}

// Runs call unless a fault is due, which then sets errno and answers -1.
template <typename Call>
auto Guard(Op op, Call call) -> decltype(call()) {
  const int injected = Injected(op);
  // Only a positive value fails the call, so the -1 for a short write reaches the system call
  // unchanged; Write checks for that case itself.
  if (injected > 0) {
    errno = injected;
    return -1;
  }
  return call();
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  return Guard(Op::kOpen, [&] { return ::open(path, flags, mode); });
}

ssize_t Read(int fd, void* data, size_t size) {
  return Guard(Op::kRead, [&] { return ::read(fd, data, size); });
}

ssize_t Write(int fd, const void* data, size_t size) {
  const int injected = Injected(Op::kWrite);
  if (injected > 0) {
    errno = injected;
    return -1;
  }
  // A short write asks for half the bytes, so 10 bytes become 5, and the count ::write returns is
  // passed on.
  return ::write(fd, data, injected < 0 ? size / 2 : size);
}

int Truncate(int fd, off_t size) {
  return Guard(Op::kTruncate, [&] { return ::ftruncate(fd, size); });
}

int Rename(const char* from, const char* to) {
  return Guard(Op::kRename, [&] { return ::rename(from, to); });
}

// Fsync, Fdatasync and Syncfs all share the kSync count, so nth counts across the three.
int Fsync(int fd) {
  return Guard(Op::kSync, [&] { return ::fsync(fd); });
}

int Fdatasync(int fd) {
  return Guard(Op::kSync, [&] { return ::fdatasync(fd); });
}

int Syncfs(int fd) {
  return Guard(Op::kSync, [&] { return ::syncfs(fd); });
}

void Fail(Op op, int nth, int error, bool persistent) {
  std::lock_guard<std::mutex> hold(faultsLock);
  // The count starts again at 0 each time an op is armed.
  faults[static_cast<int>(op)] = Fault{nth, error, persistent, 0};
  armed = true;
}

void ClearFaults() {
  std::lock_guard<std::mutex> hold(faultsLock);
  for (Fault& fault : faults) fault = Fault{};
  armed = false;
}

int Calls(Op op) {
  std::lock_guard<std::mutex> hold(faultsLock);
  return faults[static_cast<int>(op)].calls;
}

}  // namespace storeio
