// pread and pread64 of this program, found ahead of the C library's: both names, for callers built
// with 64-bit file offsets and without (the same call on this 64-bit system). No DICOM or store
// header here, whose declarations of them may be redirected.

#include "ReadFault.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

static_assert(sizeof(off_t) == 8, "pread64 takes a 64-bit offset");

namespace {

std::atomic<dev_t> g_device{0};
std::atomic<ino_t> g_inode{0};  // 0: nothing fails

using Pread = ssize_t (*)(int, void*, size_t, off_t);

bool Failing(int fd) {
  const ino_t inode = g_inode.load();
  struct stat st {};
  return inode != 0 && ::fstat(fd, &st) == 0 && st.st_ino == inode && st.st_dev == g_device.load();
}

ssize_t Read(int fd, void* data, size_t size, off_t offset) {
  if (Failing(fd)) {
    errno = EIO;
    return -1;
  }
  static const Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
  return real(fd, data, size, offset);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* data, size_t size,
                                                                off_t offset) {
  return Read(fd, data, size, offset);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread64(int fd, void* data, size_t size,
                                                                  off_t offset) {
  return Read(fd, data, size, offset);
}

namespace readfault {

void Arm(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return;
  g_device = st.st_dev;
  g_inode = st.st_ino;
}

void Clear() {
  g_inode = 0;
}

}  // namespace readfault
