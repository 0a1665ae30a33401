#include "SOFilmSnapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmGetSet.h"
#include "SODcmUtil.h"
#include "SOFilmGeometry.h"
#include "SOImageObject.h"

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

// A temporary file the frames are written to, removed unless released.
class FrameFile {
 public:
  FrameFile() = default;
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;
  ~FrameFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  bool Open() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "orvanta-film-XXXXXX").string();
    if (ec) return false;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = pattern;
    return true;
  }
  bool Write(const unsigned char* bytes, size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd_, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // The path, no longer removed here.
  std::string Release() { return std::exchange(path_, std::string()); }

 private:
  int fd_ = -1;
  std::string path_;
};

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

bool SOFilmSnapshot::Export(SODcmFile* out, const char* caption, const Report& report) {
  if (!out) return false;
  int width = 0, height = 0;
  film::FilmSizePixels(filmSize, dpi, width, height);
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;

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

  const int total = allFilms ? static_cast<int>(films_.size()) : 1;
  report(0, total, false);
  // One frame's rows and the frame count: the module's 16-bit row count holds any number of
  // films that way.
  SODcmImagePixel pixel;
  pixel.photometric = PHOTOMETRIC_MONOCHROME2;
  pixel.rows = static_cast<unsigned short>(height);
  pixel.columns = static_cast<unsigned short>(width);
  pixel.numberOfFrames = total;
  const uint64_t stored = SODcmGetSet::PaddedBytes(pixel);
  if (stored == 0) return false;
  // The frames go to a file one by one and the dataset reads them from there when it is saved:
  // memory holds one film at a time however many there are.
  FrameFile file;
  if (!file.Open()) return false;
  std::vector<unsigned char> frame(static_cast<size_t>(width) * height);
  int done = 0;
  for (size_t k = 0; k < films_.size() && static_cast<int>(k) < total; ++k) {
    if (!films_[k].box->Render(width, height, frame.data(), static_cast<long long>(frame.size()), caption,
                               [](SOImageObject* image) { static_cast<SOFilmImageCopy*>(image)->Discard(); }))
      std::fill(frame.begin(), frame.end(), 0);
    films_[k] = Film{};
    if (!file.Write(frame.data(), frame.size())) return false;
    report(++done, total, false);
  }
  const unsigned char pad = 0;
  if (stored % 2 != 0 && !file.Write(&pad, 1)) return false;
  if (!file.Close() || !SODcmGetSet::CreateFromFile(dataset, pixel, file.Release())) return false;
  if (allFilms) dataset.SetInt32(0x00280008, total);
  report(done, total, true);
  return true;
}
