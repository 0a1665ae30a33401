#include "SOFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace SOFile {

Handle::~Handle() {
  if (fd_ >= 0) ::close(fd_);
}

bool Handle::Close() {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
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

bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  Handle file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return false;
  const bool written = ::fchmod(file.get(), 0600) == 0 && WriteAll(file.get(), text) && ::fsync(file.get()) == 0;
  if (!file.Close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  const size_t slash = path.rfind('/');
  // The new name is in place; a folder that cannot be flushed leaves it to the next flush.
  SyncFolder(slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash));
  return true;
}

}  // namespace SOFile
