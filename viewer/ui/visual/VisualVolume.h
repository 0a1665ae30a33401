#pragma once

// The data side of the 3D/MPR control: the volume of its first series, the phase volumes of a 4D
// load, the oblique planes made from the slab lines of an MPR image, slab lines added from the
// host, and the built-in colour palettes. UI thread only, except Build, which the control runs on
// its build thread while the UI thread leaves the volume alone.

#include <memory>
#include <string>
#include <vector>

#include "LumexaExport.h"
#include "SOError.h"
#include "SeriesVolumeFile.h"
#include "V3VolumeData.h"

class ISODcmSeries;
class ISODcmStudy;
class ISOGraphic;
class ISOImageObject;

class LUMEXA_EXPORT VisualVolume {
 public:
  VisualVolume() = default;
  ~VisualVolume();
  VisualVolume(const VisualVolume&) = delete;
  VisualVolume& operator=(const VisualVolume&) = delete;

  // The series' volume, laid out by VolumeGrid: an evenly spaced stack of objects that store
  // modality values lends their frames' own pixels; anything else (a multi-frame object, a
  // rescale, an unevenly spaced stack) is a copy. Refused (GetError says why): fewer than two
  // slices, slices of differing size, unreadable pixels or geometry, a zero or non-finite spacing.
  bool Build(ISODcmSeries* series);
  // Frees the volume and its copy; the phase volumes stay (ReleasePhases).
  void Release();
  const V3VolumeData& GetVolume() const { return volume_; }
  bool HasVolume() const { return volume_.slices != nullptr; }
  const SOError& GetError() const { return error_; }
  // False when the built volume's slices were unevenly spaced and it was resampled.
  bool IsEvenlySpaced() const { return evenlySpaced_; }

  // One mapped volume per series of the study whose size matches the volume's; the others are
  // left out. Returns the volumes handed to the background builders (valid until ReleasePhases).
  std::vector<V3VolumeData> BuildPhases(ISODcmStudy* study);
  // Deletes the phase volumes and their files; the background builders must be idle.
  void ReleasePhases();
  int GetPhaseCount() const { return static_cast<int>(phases_.size()); }

  // The square planes of side FOV through every line of the image's slab graphics, and the
  // thickness of the last slab graphic (1.0 without one). skip, when given, is left out (a
  // graphic about to be deleted).
  static std::vector<V3SliceParam> SlabPlanes(ISOImageObject* image, float& thickness,
                                              ISOGraphic* skip = nullptr);
  // Adds count slab graphics spread down the middle of the image; the index of the first one,
  // selected, or -1 when nothing was added.
  static int AddSlices(ISOImageObject* image, int count);
  // One slab graphic per label, titled with it; false when nothing was added.
  static bool AddSlices(ISOImageObject* image, const std::vector<std::string>& labels);
  // Built-in palettes 0 to 3; false for any other number.
  static bool ColorPreset(int preset, V3Palette& palette);

 private:
  bool Fail(const SOError& error);

  V3VolumeData volume_{};
  std::vector<int16_t*> sliceTable_;
  std::vector<int16_t> voxels_;  // the copy, when the frames are not lent
  bool evenlySpaced_ = true;
  std::vector<std::unique_ptr<SeriesVolumeFile>> phases_;
  SOError error_;
};
