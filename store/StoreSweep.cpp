#include "StoreSweep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "CppSQLite3.h"
#include "QueueJournal.h"
#include "SODcmFile.h"
#include "SOLog.h"
#include "StoreIO.h"
#include "StoreLayout.h"

namespace fs = std::filesystem;

namespace {

// Its change time is when the last whole sweep began.
constexpr const char* kStamp = "DB/.swept";
// Series folders changed this long before the last sweep began are looked into again: a clock
// set back a little, or a file left young by that sweep, is still found.
constexpr std::time_t kStampSlack = 3600;

// "<digits>_<UID>", the store's name of a series folder or file, with width digits (or a
// negative number's sign and digits).
bool IsStoreName(const std::string& name, size_t width) {
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos || underscore < width) return false;
  for (size_t i = 0; i < underscore; ++i)
    if (!(name[i] >= '0' && name[i] <= '9') && !(i == 0 && name[i] == '-')) return false;
  return StoreLayout::IsSafeUID(name.substr(underscore + 1));
}

// The entries of a folder, by kind; false when it cannot be listed.
bool List(const fs::path& folder, std::vector<std::string>& folders, std::vector<std::string>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    const fs::file_status status = it->symlink_status(kind);
    if (kind) continue;
    if (fs::is_directory(status)) folders.push_back(it->path().filename().string());
    if (fs::is_regular_file(status)) files.push_back(it->path().filename().string());
  }
  return !ec;
}

std::time_t ChangedAt(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : std::time_t(-1);
}

// What the journals name: store paths relative to the store and absolute paths of files
// registered in place. False when one of them cannot be read.
bool JournalNames(const fs::path& store, std::set<std::string>& relative, std::set<std::string>& absolute) {
  std::error_code ec;
  const fs::path queue = store / ".queue";
  if (!fs::exists(queue, ec)) return !ec;
  for (fs::directory_iterator it(queue, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    QueueJournal::Segment journal(it->path().string(), -1);
    std::vector<std::string> lines;
    if (!journal.Lines(lines)) return false;
    for (const std::string& line : lines) {
      if (line.size() < 3 || line[1] != ' ') continue;
      (line[0] == 'S' ? relative : absolute).insert(line.substr(2));
    }
  }
  return !ec;
}

// "<series folder>/<file>" of every instance row of a study database, by its place in the layout
// and by the last two parts of its stored path; false when the database cannot be read.
bool RowNames(const fs::path& database, std::set<std::string>& named) {
  try {
    CppSQLite3DB db;
    db.Open(database.c_str(), false);
    CppSQLite3Query q = db.Query("SELECT series_id, id, storePath FROM dcm_instance");
    for (; !q.Eof(); q.NextRow()) {
      const char* series = q.FieldText(0);
      const char* id = q.FieldText(1);
      const char* stored = q.FieldText(2);
      if (series && id) named.insert(std::string(series) + "/" + id);
      if (stored && *stored) {
        const fs::path path(stored);
        named.insert((path.parent_path().filename() / path.filename()).string());
      }
    }
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

}  // namespace

size_t StoreSweep::RemoveUnnamedFiles(const std::string& storeFolder, std::chrono::seconds minAge,
                                      const std::atomic<bool>& stop) {
  // Absolute, as journals name files registered in place.
  std::error_code absolute;
  const fs::path store = fs::absolute(storeFolder, absolute).lexically_normal();
  if (absolute) return 0;
  const std::time_t began = std::time(nullptr);
  const std::time_t oldest = began - std::time_t(minAge.count());
  const std::time_t stamp = ChangedAt(store / kStamp);
  std::set<std::string> journalRelative, journalAbsolute;
  if (!JournalNames(store, journalRelative, journalAbsolute)) return 0;
  std::vector<std::string> studies, ignored;
  if (!List(store, studies, ignored)) return 0;
  size_t removed = 0;
  bool whole = true;
  for (const std::string& study : studies) {
    if (stop) return removed;
    if (!StoreLayout::IsSafeUID(study)) continue;
    bool emptied = false;  // a series folder of the study was left empty and removed
    std::vector<std::string> series;
    if (!List(store / study, series, ignored)) {
      whole = false;
      continue;
    }
    // Read once a changed series folder of the study holds a file no journal names.
    bool rowsRead = false, rowsReadable = false, hasDatabase = false;
    std::set<std::string> named;
    for (const std::string& folder : series) {
      if (stop) return removed;
      if (!IsStoreName(folder, 8)) continue;
      const fs::path seriesPath = store / study / folder;
      if (stamp != -1 && ChangedAt(seriesPath) < stamp - kStampSlack) continue;
      std::vector<std::string> files, subfolders;
      if (!List(seriesPath, subfolders, files)) {
        whole = false;
        continue;
      }
      size_t gone = 0;
      for (const std::string& file : files) {
        const std::string relative = study + "/" + folder + "/" + file;
        const fs::path path = store / relative;
        if (!IsStoreName(file, 6) || journalRelative.count(relative) || journalAbsolute.count(path.string()))
          continue;
        // Young files may be a running save's, named by its journal right after.
        if (ChangedAt(path) > oldest) continue;
        if (!rowsRead) {
          rowsRead = true;
          std::error_code ec;
          const fs::path database = store / "DB" / study;
          hasDatabase = fs::exists(database, ec) || ec;
          rowsReadable = hasDatabase && RowNames(database, named);
        }
        if (named.count(folder + "/" + file)) continue;
        if (hasDatabase && !rowsReadable) continue;
        // A whole DICOM file may be a user's own: one registered in place since the journals
        // were read (it keeps its old change time), or one of a store whose index was lost. Only
        // a file whose bytes end before its last element is a save cut short; one that cannot be
        // read now (permissions, descriptors, a failing disk) or is refused for what it holds is
        // an image all the same.
        const int fd = storeio::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
          SOLog::Warning("Kelvast: kept %s, which no index row or queue journal names: it cannot be opened: %s",
                         path.c_str(), std::strerror(errno));
          continue;
        }
        ::close(fd);
        SODcmFile dicom;
        if (dicom.LoadFile(path.c_str(), false)) continue;
        if (dicom.LastRead().verdict != DcmVerdict::kTorn) {
          SOLog::Warning("Kelvast: kept %s, which no index row or queue journal names: %s", path.c_str(),
                         dicom.LastRead().why.c_str());
          continue;
        }
        if (::unlink(path.c_str()) == 0) {
          ++gone;
          SOLog::Warning("Kelvast: removed %s, which no index row or queue journal names (a save cut short)",
                         path.c_str());
        }
      }
      removed += gone;
      if (gone > 0 && gone == files.size() && subfolders.empty())
        emptied = ::rmdir(seriesPath.c_str()) == 0 || emptied;
    }
    if (emptied) ::rmdir((store / study).c_str());  // only when left empty
  }
  // The next sweep looks only at folders changed since a little before this one began.
  if (whole) {
    const std::string path = (store / kStamp).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      const struct timespec times[2] = {{began, 0}, {began, 0}};
      ::futimens(fd, times);
      ::close(fd);
    }
  }
  return removed;
}
