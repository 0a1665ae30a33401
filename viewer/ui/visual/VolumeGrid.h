#pragma once

// How the images of a series become the slices of one 16-bit volume: which images, in which
// order, where each lies along the stack, the even grid the engines read, and the modality
// values (HU for CT) of every grid plane. The one place where a series' volume geometry,
// rescale and slice order are worked out; the displayed volume, the phase volumes and the
// render tool all build through it.
//
// An evenly spaced stack (every slice within a twentieth of a step of its even place) is the
// grid itself: plane k is slice k. Any other stack is resampled onto an even grid at its usual
// step, from the slices' own positions: a plane at a slice takes it, a plane between two slices
// at most two steps apart is interpolated between them, and a plane inside a wider gap (a run
// of missing slices) holds the series' lowest value, the same as the space outside the volume,
// so nothing is shown where nothing was imaged.

#include <string>
#include <vector>

#include "SOError.h"
#include "V3VolumeData.h"

class ISODcmObject;
class ISODcmSeries;

class VolumeGrid {
 public:
  // Lays out the images of a series: two or more objects stacked by position along their
  // normal (instance numbers need not follow it), or the frames of a single multi-frame object
  // in their stored order. False, GetError saying why, for fewer than two slices, slices of
  // differing size or orientation, missing or non-finite geometry, all slices at one place, or
  // slices so far apart that their grid would be more than four times their number.
  bool Plan(ISODcmSeries* series);

  // dims, spacing, origin and orientation of the grid; slices null.
  const V3VolumeData& GetGeometry() const { return geometry_; }
  int GetPlaneCount() const { return geometry_.dims[2]; }
  size_t GetPlaneValues() const { return size_t(geometry_.dims[0]) * size_t(geometry_.dims[1]); }
  bool IsEvenlySpaced() const { return even_; }

  // Points planes[k] at the pixels of the images themselves, when they can be read as they
  // stand: an evenly spaced stack of several objects whose stored values are modality values.
  // False, with nothing lent, otherwise.
  bool Lend(int16_t** planes) const;
  // Writes every grid plane's modality values into planes[k] (GetPlaneValues() each). False,
  // GetError saying why, when an image has no readable pixels.
  bool Fill(int16_t* const* planes);

  // Why Plan or Fill refused the series; the refusal was written to the log once.
  const SOError& GetError() const { return error_; }

 private:
  struct Slice {
    ISODcmObject* object;
    int frame;
    double along;  // mm along the stack from the volume's first plane
  };
  // Grid plane k: slice below alone (weight 0), the mix of below and above with weight on
  // above, or outside fill (below < 0).
  struct Plane {
    int below, above;
    double weight;
  };

  bool Fail(std::string why);
  void PlanResampled(double gridStep);
  bool ReadSlice(int index, int16_t* out);

  V3VolumeData geometry_{};
  std::vector<Slice> slices_;
  std::vector<Plane> planes_;
  bool even_ = false;
  std::string seriesUid_;  // for the log line
  SOError error_;
};

// Keeps why a series gives no volume and writes it to the log as a warning, one line naming the
// series.
void KeepVolumeRefusal(SOError& error, const std::string& seriesUid, const std::string& why);
// The reason of a kept refusal alone, without the series, for a window to show.
std::string VolumeRefusalWhy(const SOError& error);
