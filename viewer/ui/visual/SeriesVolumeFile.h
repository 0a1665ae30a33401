#pragma once

// One phase of a 4D study as a 16-bit volume kept in a mapped file, not on the heap: the planes
// of the series' volume (VolumeGrid), rows x columns little-endian values each, one after
// another. The file lives exactly as long as this object and is held exclusively, so a second
// object for the same series gets no slices instead of truncating the first one's live mapping.

#include <memory>
#include <string>

#include "LumexaExport.h"
#include "SOError.h"
#include "SOWin32.h"
#include "V3VolumeData.h"

class ISODcmSeries;

class LUMEXA_EXPORT SeriesVolumeFile {
 public:
  explicit SeriesVolumeFile(ISODcmSeries* series);
  SeriesVolumeFile(const SeriesVolumeFile&) = delete;
  SeriesVolumeFile& operator=(const SeriesVolumeFile&) = delete;

  // "Pravello" in the program-data folder (SOUtil::GetProgramDataPath).
  static std::string Folder();
  // Deletes the volume files left in Folder() by a run that crashed (those nobody holds);
  // returns how many went.
  static int RemoveStale();

  ISODcmSeries* GetSeries() const { return series_; }
  const std::string& GetPath() const { return file_.path(); }
  // Slices are null when the series could not become a volume; GetError says why.
  const V3VolumeData& GetVolume() const { return volume_; }
  bool HasSlices() const { return volume_.slices != nullptr; }
  const SOError& GetError() const { return error_; }

 private:
  bool Build();
  // Keeps and logs why; the grid's refusals arrive logged already.
  bool Fail(const std::string& why);
  bool Fail(const SOError& error);

  // The volume file, held exclusively; unlinked before its handle closes, so the name is
  // never free while the file is ours.
  class LockedFile {
   public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    // Creates (or empties) path for this object alone; false when another holds it.
    bool Create(const std::string& path);
    HANDLE get() const { return handle_; }
    const std::string& path() const { return path_; }

   private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;  // empty when no file was made
  };
  struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
  };
  struct ViewUnmapper {
    void operator()(int16_t* view) const { UnmapViewOfFile(view); }
  };

  ISODcmSeries* series_;
  V3VolumeData volume_{};
  // Declared in the order they are made, so they go in reverse: view, mapping, file.
  LockedFile file_;
  std::unique_ptr<void, HandleCloser> mapping_;
  std::unique_ptr<int16_t, ViewUnmapper> view_;
  std::unique_ptr<int16_t*[]> sliceTable_;
  SOError error_;
};
