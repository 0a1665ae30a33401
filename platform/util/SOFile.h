#pragma once
// A small owner of file descriptors, and the one way settings files are replaced.

#include <cstddef>
#include <string>

#include "OrvantaUtilExport.h"

namespace SOFile {

// Owns a file descriptor; closes it when it goes out of scope.
class ORVANTAUTIL_EXPORT Handle {
 public:
  explicit Handle(int fd = -1) : fd_(fd) {}
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a failed close can mean lost data).
  bool Close();

 private:
  int fd_;
};

// Writes all of text to fd, going on after interruptions; false on the first failed write.
ORVANTAUTIL_EXPORT bool WriteAll(int fd, const std::string& text);
ORVANTAUTIL_EXPORT bool WriteAll(int fd, const char* bytes, size_t n);

// Flushes a folder's entries (a file created or renamed in it) to the disk.
ORVANTAUTIL_EXPORT bool SyncFolder(const std::string& folder);

// A name beside target for a save's temporary file, "<target>.part<pid>_<n>": unique in the
// process, and telling whose save it is.
ORVANTAUTIL_EXPORT std::string TemporaryBeside(const std::string& target);
// True for a save's temporary file (as TemporaryBeside names them; a new study database being
// built, too) whose process has ended: what a save cut by a kill leaves.
ORVANTAUTIL_EXPORT bool IsLeftByEndedSave(const std::string& path);

// Writes text to a new file beside path (mode 0600), flushes it, renames it over path and flushes
// the folder, so that readers and a power cut find the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& text);

}  // namespace SOFile
