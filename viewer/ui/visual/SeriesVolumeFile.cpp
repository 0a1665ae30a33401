/*
 * Builds one series' 16-bit volume in a file-backed memory mapping instead of heap memory. The
 * constructor runs Build, which plans the grid, creates an exclusively held file named after the
 * Series Instance UID, sizes and maps it, points one slice pointer at each plane and has the grid
 * fill them. On any failure the error is kept and the slice table is dropped, so the volume's
 * slices are null. RemoveStale deletes leftover volume files that no live object still holds open.
 */
#include "SeriesVolumeFile.h"

#include <regex>
#include <vector>

#include "ISODcmObject.h"
#include "ISODcmStudy.h"
#include "SOUtil.h"
#include "VolumeGrid.h"

namespace {

// RemoveStale finds volume files by this five-character suffix.
constexpr const char* kExtension = ".data";

// Series Instance UIDs become file names: digits and dots only, as DICOM writes them.
bool IsSafeUid(const char* uid) {
  // regex_match needs the whole string to match, so "1.2.840" passes, while a slash, a letter or
  // more than 64 characters fails.
  static const std::regex pattern("[0-9.]{1,64}");
  return uid && std::regex_match(uid, pattern);
}

}  // namespace

SeriesVolumeFile::LockedFile::~LockedFile() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (!path_.empty()) DeleteFileA(path_.c_str());
  CloseHandle(handle_);
}

bool SeriesVolumeFile::LockedFile::Create(const std::string& path) {
  // Share mode 0 refuses every other open while this handle lives; CREATE_ALWAYS truncates a file
  // of that name that nobody holds.
  handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  // The path is set only after a successful create, so the destructor deletes only a file this
  // object made.
  path_ = path;
  return true;
}

std::string SeriesVolumeFile::Folder() {
  return SOUtil::GetProgramDataPath() + "/Pravello";
}

int SeriesVolumeFile::RemoveStale() {
  std::vector<std::string> files;
  // A folder that cannot be listed counts as nothing removed.
  if (!SOUtil::FindFiles(Folder().c_str(), files)) return 0;
  int removed = 0;
  for (const std::string& path : files) {
    if (path.size() < 5 || path.compare(path.size() - 5, 5, kExtension) != 0) continue;
    // A file whose owner lives is locked; one we can lock belongs to nobody any more. It is
    // unlinked while we hold it, so no new owner can slip in between.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file still held by a live owner cannot be opened with share mode 0 and is left alone.
    if (h == INVALID_HANDLE_VALUE) continue;
    const std::unique_ptr<void, HandleCloser> held(h);
    if (DeleteFileA(path.c_str())) ++removed;
  }
  return removed;
}

SeriesVolumeFile::SeriesVolumeFile(ISODcmSeries* series) : series_(series) {
  // Build may already have set volume_'s geometry; resetting the table makes the next line store
  // null slices, which HasSlices reports.
  if (!Build()) sliceTable_.reset();
  volume_.slices = sliceTable_.get();
}

bool SeriesVolumeFile::Fail(const std::string& why) {
  ISODcmObject* first = series_ && series_->GetObjectCount() > 0 ? series_->GetObjectAt(0) : nullptr;
  const char* uid = first ? first->GetSeriesInstanceUID() : nullptr;
  KeepVolumeRefusal(error_, uid ? uid : "", why);
  return false;
}

bool SeriesVolumeFile::Fail(const SOError& error) {
  error_ = error;
  return false;
}

bool SeriesVolumeFile::Build() {
  const int n = series_ ? series_->GetObjectCount() : 0;
  // A null series counts as zero images and is refused here, before any file is made.
  if (n < 2) return Fail("a volume needs at least two images");
  VolumeGrid grid;
  if (!grid.Plan(series_)) return Fail(grid.GetError());
  volume_ = grid.GetGeometry();

  const char* uid = series_->GetObjectAt(0)->GetSeriesInstanceUID();
  if (!IsSafeUid(uid)) return Fail("the Series Instance UID is not a valid UID");
  const std::string folder = Folder();
  if (!SOUtil::CreateDir(folder.c_str())) return Fail("cannot create " + folder);
  const std::string path = folder + "/" + uid + kExtension;
  if (!file_.Create(path)) return Fail("the volume file is in use or cannot be created: " + path);
  const int planes = grid.GetPlaneCount();
  const uint64_t planeValues = grid.GetPlaneValues();
  // Two bytes per value: for example, 262144 values per plane times 300 planes times 2 gives
  // 157286400 bytes.
  const uint64_t bytes = planeValues * uint64_t(planes) * 2;
  // The size is split into high and low 32-bit halves. A mapping larger than the empty file grows
  // the file, so a lack of disk space shows up here.
  mapping_.reset(CreateFileMappingA(file_.get(), nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                    static_cast<DWORD>(bytes & 0xFFFFFFFFu), nullptr));
  if (!mapping_) return Fail("cannot size the volume file (disk full?)");
  // Size 0 maps the whole mapping.
  view_.reset(static_cast<int16_t*>(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0)));
  if (!view_) return Fail("cannot map the volume file");

  // The series may have changed while the file was made.
  if (series_->GetObjectCount() != n) return Fail("the series changed while its volume was built");
  sliceTable_ = std::make_unique<int16_t*[]>(planes);
  // Plane k starts planeValues * k values into the view, so with 262144 values plane 2 starts at
  // value 524288.
  for (int k = 0; k < planes; ++k) sliceTable_[k] = view_.get() + planeValues * uint64_t(k);
  // Fail runs only when Fill returns false, and it keeps the grid's error.
  return grid.Fill(sliceTable_.get()) || Fail(grid.GetError());
}
