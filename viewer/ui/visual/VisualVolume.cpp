/*
 * Holds the control's volume for one series, either lending the series' frames or copying them
 * into voxels_. It also keeps the phase volumes of a 4D study in SeriesVolumeFile objects and
 * provides helpers for slab graphics and colour presets. Build and Fail leave either a complete
 * volume or an empty one with error_ set. BuildPhases compares each phase with volume_, so Build
 * must come first. The volumes it returns point into files owned by phases_ and stay valid until
 * ReleasePhases.
 */
#include "VisualVolume.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "IImageData.h"
#include "ISODcmObject.h"
#include "ISODcmStudy.h"
#include "ISOGraphic.h"
#include "ISOImageObject.h"
#include "VolumeGrid.h"

VisualVolume::~VisualVolume() {
  Release();
  ReleasePhases();
}

bool VisualVolume::Fail(const SOError& error) {
  error_ = error;
  // The volume is emptied, so its slices are null, but the error is kept.
  volume_ = V3VolumeData{};
  sliceTable_.clear();
  voxels_.clear();
  return false;
}

void VisualVolume::Release() {
  volume_ = V3VolumeData{};
  evenlySpaced_ = true;
  sliceTable_.clear();
  voxels_.clear();
  // clear alone would keep the capacity, and shrink_to_fit gives the copied voxels back.
  voxels_.shrink_to_fit();
}

bool VisualVolume::Build(ISODcmSeries* series) {
  // The previous volume is freed before planning, so it is never held alongside the new copy.
  Release();
  error_.Clear();
  VolumeGrid grid;
  if (!grid.Plan(series)) return Fail(grid.GetError());
  volume_ = grid.GetGeometry();
  sliceTable_.resize(grid.GetPlaneCount());
  // Frames are lent as they are when they already hold modality values; else the volume is a
  // copy.
  if (!grid.Lend(sliceTable_.data())) {
    // This is a zero-filled copy of planeValues * planeCount values, for example 262144 * 300 =
    // 78643200 int16s.
    voxels_.assign(grid.GetPlaneValues() * grid.GetPlaneCount(), 0);
    for (int k = 0; k < grid.GetPlaneCount(); ++k)
      sliceTable_[k] = voxels_.data() + grid.GetPlaneValues() * k;
    if (!grid.Fill(sliceTable_.data())) return Fail(grid.GetError());
  }
  evenlySpaced_ = grid.IsEvenlySpaced();
  // slices points into sliceTable_, so it is valid only while this object keeps its table.
  volume_.slices = sliceTable_.data();
  return true;
}

std::vector<V3VolumeData> VisualVolume::BuildPhases(ISODcmStudy* study) {
  std::vector<V3VolumeData> volumes;
  if (!study) return volumes;
  for (int i = 0; i < study->GetSeriesCount(); ++i) {
    // A phase that fails or is skipped is destroyed at the end of the iteration, together with its
    // file.
    auto phase = std::make_unique<SeriesVolumeFile>(study->GetSeriesAt(i));
    if (!phase->HasSlices()) continue;
    const V3VolumeData& v = phase->GetVolume();
    // Only phases with exactly volume_'s dimensions are kept, so the result can have fewer entries
    // than the study has series.
    if (v.dims[0] != volume_.dims[0] || v.dims[1] != volume_.dims[1] || v.dims[2] != volume_.dims[2])
      continue;
    // The copied V3VolumeData points into the phase's own slice table. Moving the unique_ptr
    // leaves that object in place, so the pointer survives.
    volumes.push_back(v);
    phases_.push_back(std::move(phase));
  }
  return volumes;
}

void VisualVolume::ReleasePhases() {
  // Destroying the files unmaps them, and the volumes BuildPhases returned are then no longer
  // valid.
  phases_.clear();
}

std::vector<V3SliceParam> VisualVolume::SlabPlanes(ISOImageObject* image, float& thickness,
                                                   ISOGraphic* skip) {
  // This stays 1 without a slab graphic; otherwise the last slab graphic's thickness wins.
  thickness = 1.0f;
  std::vector<V3SliceParam> planes;
  ISOGraphicMgr* graphics = image ? image->GetGraphicMgr() : nullptr;
  if (!graphics) return planes;
  for (int g = 0; g < graphics->GetCount(); ++g) {
    ISOGraphic* graphic = graphics->GetGraphicAt(g);
    if (!graphic || graphic == skip || !graphic->CheckType("SLICES")) continue;
    const SOGraphicValues& s = graphic->GetData()->values;
    double u[3], v[3];
    std::memcpy(u, s.lineDirection, sizeof u);
    std::memcpy(v, s.planeNormal, sizeof v);
    // The axis with the larger x component becomes right and is made to point toward +x. Down is
    // flipped so its larger y/z component ends up positive y or negative z, for example (0,0,1)
    // becomes (0,0,-1).
    if (std::abs(v[0]) > std::abs(u[0])) std::swap(u, v);
    if (u[0] < 0)
      for (double& x : u) x = -x;
    if ((std::abs(v[1]) > std::abs(v[2]) && v[1] < 0) || (std::abs(v[1]) <= std::abs(v[2]) && v[2] > 0))
      for (double& x : v) x = -x;
    // The half field is truncated to an integer, so 301 gives 150.
    const int half = s.fov / 2;
    for (int j = 0; j < s.lineCount; ++j) {
      V3SliceParam p{};
      for (int k = 0; k < 3; ++k) {
        // The corner is the slab centre moved back half a field along right and down, then j steps
        // of spacing along stepDirection. With centre 0, right (1,0,0), down (0,0,-1), half 100,
        // spacing 2, step (0,1,0) and j 3, this gives (-100,6,100).
        p.corner[k] = s.slabCenter[k] - u[k] * half - v[k] * half + s.stepDirection[k] * s.spacing * j;
        p.right[k] = u[k];
        p.down[k] = v[k];
      }
      p.fieldOfView = s.fov;
      planes.push_back(p);
    }
    thickness = static_cast<float>(s.thickness);
  }
  return planes;
}

int VisualVolume::AddSlices(ISOImageObject* image, int count) {
  ISOGraphicMgr* graphics = image ? image->GetGraphicMgr() : nullptr;
  if (!graphics || count < 1) return -1;
  const int rows = image->GetRows(), cols = image->GetColumns();
  // Slices start a sixth of the rows down and split four sixths among count. With 600 rows and
  // count 4 they land at y 100, 200, 300 and 400.
  const int step = (rows / 6) * 4 / count;
  ISOGraphic* firstAdded = nullptr;
  for (int i = 0, y = rows / 6; i < count; ++i, y += step) {
    ISOGraphic* g = graphics->AddSlices(SOPointF{float(cols / 2), float(y)}, false);
    if (!firstAdded) firstAdded = g;
  }
  // The result is -1 when nothing was added; otherwise it is the index of the first added graphic,
  // which is also selected.
  if (!firstAdded) return -1;
  const int index = graphics->GetGraphicIndex(firstAdded);
  graphics->SetSelectedAt(index);
  return index;
}

bool VisualVolume::AddSlices(ISOImageObject* image, const std::vector<std::string>& labels) {
  ISOGraphicMgr* graphics = image ? image->GetGraphicMgr() : nullptr;
  const int n = static_cast<int>(labels.size());
  if (!graphics || n < 1) return false;
  const int rows = image->GetRows(), cols = image->GetColumns();
  // Spacing works as in the count version, and each added graphic is titled with its label in
  // order. The result is true if at least one was added.
  const int step = (rows / 6) * 4 / n;
  bool added = false;
  for (int i = 0, y = rows / 6; i < n; ++i, y += step)
    if (ISOGraphic* g = graphics->AddSlices(SOPointF{float(cols / 2), float(y)}, true)) {
      g->SetTitle(labels[i].c_str());
      added = true;
    }
  return added;
}

bool VisualVolume::ColorPreset(int preset, V3Palette& palette) {
  static const std::vector<V3PalettePoint> kPresets[4] = {
      {{145, 0xFF1111, 0.05f}, {264, 0xFFFF75, 0.17f}, {336, 0xFFFFFF, 0.28f}, {1448, 0xFFF5F5, 0.62f}},
      {{-322, 0xFF0000, 0.0f}, {-172, 0xFFAD5B, 0.265487f}, {-57, 0xFFFFFF, 1.0f}, {1878, 0xFFFFFF, 1.0f}},
      {{-829, 0xFF0000, 0.0f}, {-636, 0xFFFFFF, 0.168142f}, {-450, 0x800080, 0.0f}},
      {{-586, 0xFFFFFF, 0.0f},
       {-500, 0xFFFFFF, 0.238938f},
       {-400, 0xFFFFFF, 0.0f},
       {150, 0xFF0000, 0.0f},
       {278, 0xFFD732, 0.690265f},
       {378, 0xFFFFFF, 0.982301f},
       {1443, 0xFFFFFF, 0.99115f}},
  };
  // Only presets 0 to 3 exist, and any other value leaves palette untouched.
  if (preset < 0 || preset > 3) return false;
  // Resetting first means no point of an earlier palette remains.
  palette = V3Palette{};
  const auto& points = kPresets[preset];
  // The point count is the preset's, for example 4 for preset 0 and 7 for preset 3.
  palette.points.Resize(static_cast<uint32_t>(points.size()));
  std::copy(points.begin(), points.end(), palette.points.data);
  return true;
}
