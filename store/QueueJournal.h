#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "KelvastExport.h"

// The files a store saved and acknowledged whose index rows are still waiting for a commit, one
// line each, in journal files of the store's own. An entry is written to the operating system
// (not flushed) before the save is acknowledged, so a killed process loses none: the store
// opened next finds the journals no open store holds and commits their entries.
//
// A journal is held (an exclusive lock on its open file) by the store writing to it until its
// entries are committed and the file removed, so a store never takes another live store's.
// Not thread-safe: the store calls it under its pending lock.
class KELVAST_EXPORT QueueJournal {
 public:
  // One journal file, held while the object lives.
  class Segment {
   public:
    Segment() = default;
    Segment(std::string path, int fd);
    Segment(Segment&& other) noexcept;
    Segment& operator=(Segment&& other) noexcept;
    ~Segment();

    bool Open() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // One write of line and its end, so a kill leaves whole lines; a write cut short (a full
    // disk) is cut off the file again, so the next line does not join the torn one. False when
    // the line is not in the file.
    bool Append(const std::string& line);
    // Whether the file was deleted while open (its folder removed): entries written there are
    // found by nobody.
    bool Unlinked() const;
    // Every whole line, in order; false when the file could not be read whole.
    bool Lines(std::vector<std::string>& lines) const;
    // Deletes the file (its entries are committed) and lets it go.
    void Remove();

   private:
    void Close();
    std::string path_;
    int fd_ = -1;
    off_t end_ = 0;      // where the last whole line ends
    bool torn_ = false;  // a torn entry after end_ could not be cut off yet
  };

  // folder: where the journal files live; made when the first entry is written.
  explicit QueueJournal(std::string folder) : folder_(std::move(folder)) {}

  // Appends an entry to the journal being written, starting one when there is none or when the
  // entry went into one deleted meanwhile.
  bool Append(const std::string& line);
  // The journal written so far, handed to its committer; the next entry starts another.
  Segment Take();
  // The journals left by stores that are gone, each now held by the caller.
  std::vector<Segment> TakeOrphans() const;

 private:
  bool AppendOnce(const std::string& line);

  std::string folder_;
  Segment current_;
};
