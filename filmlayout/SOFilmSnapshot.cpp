#include "SOFilmSnapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ISOFilmSession.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmGetSet.h"
#include "SODcmUtil.h"
#include "SOFilmGeometry.h"
#include "SOImageObject.h"
#include "SOLog.h"

namespace {

// An image object showing what another one shows, with the same presentation state.
class SOFilmImageCopy : public SOImageObject {
 public:
  explicit SOFilmImageCopy(SOImageObject& source) {
    SetDcmObject(source.GetDcmObject(), source.GetFrameIndex());
    State() = source.GetImagePresentationState();
    ActiveUpdateBitmapFlag();
  }
  // Its pixels and bitmaps are needed no more once its cell is drawn.
  void Discard() { DiscardPixelCaches(); }
};

// The patient, study, series and equipment attributes a Secondary Capture image must carry
// beyond what the film says: present, empty where nothing is known.
void WriteRequiredAttributes(SODcmDataset& dataset) {
  for (unsigned long tag : {0x00100020UL, 0x00100030UL, 0x00100040UL, 0x00080020UL, 0x00080030UL, 0x00080090UL,
                            0x00200010UL, 0x00080050UL, 0x00200011UL, 0x00200013UL, 0x00200020UL, 0x00200060UL})
    dataset.SetString(tag, "");
  dataset.SetString(0x00080060, "OT");
  dataset.SetString(0x00080064, "WSD");
}

constexpr const char* kLeftoverPrefix = "orvanta-film-";

bool NoSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The file the frames are written to, without a name: a kill leaves nothing behind. Where the
// temporary folder takes no such file, a named one loses its name at once (RemoveLeftovers takes
// what a kill in between leaves).
class FrameFile {
 public:
  FrameFile() = default;
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;
  ~FrameFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(SOError& why) {
    std::error_code ec;
    folder_ = std::filesystem::temp_directory_path(ec).string();
    if (ec) return Fail(why, filmexport::kTempFolder, "film export: no temporary folder: " + ec.message());
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      std::string named = folder_ + "/" + kLeftoverPrefix + "XXXXXX";
      fd_ = ::mkostemp(named.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(named.c_str());
    }
    if (fd_ >= 0) return true;
    const int error = errno;
    return Fail(why, NoSpace(error) ? filmexport::kNoSpace : filmexport::kTempFolder,
                "film export: no frame file can be made in " + folder_ + ": " + std::strerror(error));
  }
  bool Write(const unsigned char* bytes, size_t count, SOError& why) {
    while (count > 0) {
      const ssize_t n = ::write(fd_, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        return Fail(why, NoSpace(error) ? filmexport::kNoSpace : filmexport::kTempFolder,
                    "film export: the frame file in " + folder_ + " cannot be written: " + std::strerror(error));
      }
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  // The descriptor, no longer closed here.
  int Release() { return std::exchange(fd_, -1); }

 private:
  static bool Fail(SOError& why, const char* code, std::string message) {
    why.Keep(SOLog::Level::Error, code, std::move(message));
    return false;
  }
  int fd_ = -1;
  std::string folder_;
};

// Guarded by g_faultLock; set by tests while no export runs.
std::mutex g_faultLock;
std::function<bool(int film)> g_renderFault;

bool RenderFaultFor(int film) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  return g_renderFault && g_renderFault(film);
}

}  // namespace

SOFilmSnapshot::SOFilmSnapshot() = default;
SOFilmSnapshot::~SOFilmSnapshot() = default;

void SOFilmSnapshot::AddFilm(const SOFilmBox& filmBox) {
  Film film;
  std::vector<SOImageObject*> shown;
  for (SOImageObject* image : filmBox.GetImages()) {
    film.images.push_back(std::make_unique<SOFilmImageCopy>(*image));
    shown.push_back(film.images.back().get());
  }
  film.box = filmBox.CloneWith(std::move(shown));
  films_.push_back(std::move(film));
}

bool SOFilmSnapshot::Export(SODcmFile* out, const char* caption, const Report& report, SOError& why) {
  why.Clear();
  int width = 0, height = 0;
  film::FilmSizePixels(filmSize, dpi, width, height);
  if (!out || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    why.Keep(SOLog::Level::Error, filmexport::kNothing, "film export: nothing to export or a film size of no pixels");
    return false;
  }
  const int total = allFilms ? static_cast<int>(films_.size()) : 1;
  // One frame's rows and the frame count: the module's 16-bit row count holds any number of
  // films that way.
  SODcmImagePixel pixel;
  pixel.photometric = PHOTOMETRIC_MONOCHROME2;
  pixel.rows = static_cast<unsigned short>(height);
  pixel.columns = static_cast<unsigned short>(width);
  pixel.numberOfFrames = total;
  const uint64_t stored = SODcmGetSet::PaddedBytes(pixel);
  if (stored == 0) {
    why.Keep(SOLog::Level::Error, filmexport::kTooManyFilms,
             "film export: " + std::to_string(total) + " films of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels are more than one object holds");
    return false;
  }

  SODcmDataset& dataset = *out->GetDataset();
  dataset.SetString(0x00080005, "ISO_IR 192");
  dataset.SetString(0x0020000D, studyUID);
  dataset.SetString(0x0020000E, SODcmUtil::GenerateUID());
  dataset.SetString(0x00080016, "1.2.840.10008.5.1.4.1.1.7");
  dataset.SetString(0x00080018, SODcmUtil::GenerateUID());
  dataset.SetString(0x00100010, std::wstring(title.c_wstr()));
  dataset.SetString(0x00281050, "128");
  dataset.SetString(0x00281051, "256");
  WriteRequiredAttributes(dataset);

  const auto stopped = [&](int done) {
    why.Keep(SOLog::Level::Info, filmexport::kCancelled,
             "film export: stopped after " + std::to_string(done) + " of " + std::to_string(total) + " films");
    return false;
  };
  if (!report(0, total, false)) return stopped(0);
  // The frames go to a file one by one and the dataset reads them from there when it is saved:
  // memory holds one film at a time however many there are.
  FrameFile file;
  if (!file.Open(why)) return false;
  std::vector<unsigned char> frame(static_cast<size_t>(width) * height);
  int done = 0;
  for (size_t k = 0; k < films_.size() && static_cast<int>(k) < total; ++k) {
    const bool rendered =
        !RenderFaultFor(static_cast<int>(k)) &&
        films_[k].box->Render(width, height, frame.data(), static_cast<long long>(frame.size()), caption,
                              [](SOImageObject* image) { static_cast<SOFilmImageCopy*>(image)->Discard(); });
    films_[k] = Film{};
    if (!rendered) {
      why.Keep(SOLog::Level::Error, filmexport::kRenderFailed,
               "film export: film " + std::to_string(k + 1) + " of " + std::to_string(total) + " does not render");
      return false;
    }
    if (!file.Write(frame.data(), frame.size(), why)) return false;
    if (!report(++done, total, false)) return stopped(done);
  }
  const unsigned char pad = 0;
  // The current film of a session that has none is a black frame.
  for (int black = done; black < total; ++black)
    if (!file.Write(frame.data(), frame.size(), why)) return false;
  if (stored % 2 != 0 && !file.Write(&pad, 1, why)) return false;
  if (!SODcmGetSet::CreateFromDescriptor(dataset, pixel, file.Release())) {
    why.Keep(SOLog::Level::Error, filmexport::kTempFolder, "film export: the frame file cannot be attached");
    return false;
  }
  if (allFilms) dataset.SetInt32(0x00280008, total);
  report(done, total, true);
  return true;
}

void SOFilmSnapshot::RemoveLeftovers() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    struct stat info {};
    if (path.filename().string().rfind(kLeftoverPrefix, 0) != 0 || ::lstat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    std::error_code removing;
    if (std::filesystem::remove(path, removing))
      SOLog::Info("film export: removed the frame file %s left by an earlier run\n", path.c_str());
  }
}

void SOFilmSnapshot::InjectRenderFault(std::function<bool(int film)> fault) {
  std::lock_guard<std::mutex> lock(g_faultLock);
  g_renderFault = std::move(fault);
}
