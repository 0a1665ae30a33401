#pragma once

#include <sys/types.h>

#include <cstddef>

#include "KelvastExport.h"

// The store's own system calls on its journals and folders, through one place, so that a test
// can make them fail as a full or failing disk does: it arms a fault for one kind of call, and
// the nth call of that kind from then on (and, if persistent, every later one) fails with the
// fault's error instead of reaching the system. Unarmed, each call costs one atomic load.
// Files the DICOM toolkit saves and the databases' own I/O do not pass through here.
namespace storeio {

enum class Op { kOpen, kRead, kWrite, kTruncate, kRename, kSync, kCount };

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* data, size_t size);
ssize_t Write(int fd, const void* data, size_t size);
int Truncate(int fd, off_t size);
int Rename(const char* from, const char* to);
int Fsync(int fd);
int Fdatasync(int fd);
int Syncfs(int fd);

// Test hook. error 0 on kWrite: the call writes half its bytes and answers that count, as a
// write that fills the disk does. Arming an op again replaces its fault and restarts its count.
KELVAST_EXPORT void Fail(Op op, int nth, int error, bool persistent = false);
// Disarms every fault; the counts restart.
KELVAST_EXPORT void ClearFaults();
// Calls of op since it was armed (or since the last ClearFaults).
KELVAST_EXPORT int Calls(Op op);

}  // namespace storeio
