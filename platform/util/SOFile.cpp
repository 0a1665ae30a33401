/*
 * Owns descriptors and writes files: ReplaceFile writes a mkostemp file beside the target through
 * WriteAll, syncs it, renames it over the target and flushes the folder with SyncFolder.
 * TemporaryBeside and IsLeftByEndedSave share the "<target>.part<pid>_<n>" names so leftovers of
 * ended processes can be found.
 */
#include "SOFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace SOFile {

Handle::~Handle() {
  if (fd_ >= 0) ::close(fd_);
}

bool Handle::Close() {
  const int fd = fd_;
  // Cleared before closing, so the destructor never closes the number again even when close fails.
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const std::string& text) {
  return WriteAll(fd, text.data(), text.size());
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      // An interrupted write is retried; a short one goes on from done.
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  Handle dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

std::string TemporaryBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".part" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

bool IsLeftByEndedSave(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t at = path.rfind(".part");
  // ".part" must lie in the last path component.
  if (at == std::string::npos || (slash != std::string::npos && at < slash)) return false;
  const char* digits = path.c_str() + at + 5;
  char* end = nullptr;
  const long pid = std::strtol(digits, &end, 10);
  if (end == digits || *end != '_' || pid <= 0 || pid > INT_MAX) return false;
  // Signal 0 only probes the pid; ESRCH means no such process, while EPERM (alive, another user's)
  // gives false.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  Handle file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return false;
  const bool written =
      ::fchmod(file.get(), 0600) == 0 && WriteAll(file.get(), text) && ::fsync(file.get()) == 0;
  if (!file.Close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // "/a.cfg" syncs "/", "a.cfg" syncs ".".
  const size_t slash = path.rfind('/');
  // The new name is in place; a folder that cannot be flushed leaves it to the next flush.
  SyncFolder(slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash));
  return true;
}

}  // namespace SOFile
