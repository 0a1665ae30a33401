#include "QueueJournal.h"

#include "StoreIO.h"
#include "StoreLayout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffix = ".journal";

}  // namespace

QueueJournal::Segment::Segment(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), end_(fd >= 0 ? std::max<off_t>(::lseek(fd, 0, SEEK_END), 0) : 0) {}

QueueJournal::Segment::Segment(Segment&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), end_(other.end_), torn_(other.torn_) {
  other.fd_ = -1;
}

QueueJournal::Segment& QueueJournal::Segment::operator=(Segment&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    end_ = other.end_;
    torn_ = other.torn_;
    other.fd_ = -1;
  }
  return *this;
}

QueueJournal::Segment::~Segment() { Close(); }

void QueueJournal::Segment::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool QueueJournal::Segment::Append(const std::string& line) {
  if (fd_ < 0) return false;
  // Nothing goes after a torn entry: the line written next would be joined to it and lost.
  if (torn_) {
    if (storeio::Truncate(fd_, end_) != 0) return false;
    torn_ = false;
  }
  const std::string whole = line + "\n";
  for (;;) {
    ssize_t n = storeio::Write(fd_, whole.data(), whole.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(whole.size())) {
      end_ += n;
      return true;
    }
    // The entry counts as not written. Its torn start is cut off (a kill before the cut leaves a
    // torn last line, which reading skips); while it cannot be, the segment takes no entry.
    if (n > 0) torn_ = storeio::Truncate(fd_, end_) != 0;
    return false;
  }
}

bool QueueJournal::Segment::Unlinked() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool QueueJournal::Segment::Lines(std::vector<std::string>& lines) const {
  lines.clear();
  const int fd = storeio::Open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  char buffer[1 << 14];
  ssize_t n = 0;
  while ((n = storeio::Read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (n < 0) return false;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) lines.push_back(text.substr(start, end - start));
  return true;
}

void QueueJournal::Segment::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  Close();
  path_.clear();
}

bool QueueJournal::Append(const std::string& line) {
  if (!AppendOnce(line)) return false;
  if (!current_.Unlinked()) return true;
  // Looked at after the write, so an entry never rests in a journal deleted before it was
  // written. What the deleted journal held before went with the store's folder, files and all.
  current_ = Segment();
  return AppendOnce(line) && !current_.Unlinked();
}

bool QueueJournal::AppendOnce(const std::string& line) {
  if (!current_.Open()) {
    StoreLayout::CreatePrivateFolders(folder_);
    const std::string path = (fs::path(folder_) / (StoreLayout::UniqueName() + kSuffix)).string();
    const std::string made = path + ".new";
    int fd = storeio::Open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Locked before it gets the name other stores look for, and held until removed, so a store
    // opening meanwhile never takes it for a journal left behind.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || storeio::Rename(made.c_str(), path.c_str()) != 0) {
      ::close(fd);
      ::unlink(made.c_str());
      return false;
    }
    current_ = Segment(path, fd);
  }
  return current_.Append(line);
}

QueueJournal::Segment QueueJournal::Take() { return std::move(current_); }

std::vector<QueueJournal::Segment> QueueJournal::TakeOrphans() const {
  std::vector<Segment> orphans;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    const std::string path = entry.path().string();
    const bool unnamed = entry.path().extension() == ".new";
    if (!unnamed && entry.path().extension() != kSuffix) continue;
    int fd = storeio::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // left for the next opening
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a live store's
      continue;
    }
    if (unnamed) {
      // Killed before its first entry.
      ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    orphans.emplace_back(path, fd);
  }
  return orphans;
}
