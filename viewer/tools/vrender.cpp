// Renders a volume to PNG from the command line: a synthetic phantom of HU ellipsoids with
// noise, or a folder of DICOM slices, in any of the engine's modes.
//
//   vrender [--phantom NX NY NZ SX SY SZ | --dicom DIR] [--mode M] [--size WxH]
//           [--rotate H V] [--tf V:RRGGBB:A,...] [--slab MM] [--compare] -o OUT.png
//
// Modes: vr ve mip minip aip axial coronal sagittal oblique slab-mip slab-aip slab-minip.
// Grey modes show a DICOM folder through its own window (its middle slice's first window, else
// the volume's whole range) and the phantom through CT windows.
// --compare (vr) also renders with every octree cell visible and rays over the whole image,
// and prints how many pixels differ: empty-space skipping must not change the picture.

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Engine3D.h"
#include "EngineMPR.h"
#include "ISODcmDataCenter.h"
#include "ISODcmObject.h"
#include "ISODcmStudy.h"
#include "OctreeBuild.h"
#include "PaletteTables.h"
#include "RayCast.h"
#include "VisualVolume.h"

namespace {

// Grey window bounds in stored values: SaveGrey maps low to black and high to white, clamping
// everything outside.
struct Window {
  int low, high;
};

// Owns the phantom's voxels as one contiguous block plus a table of per-slice pointers into it;
// data.slices points at that table, so a copy of a Volume would still point into the original's
// storage. For a DICOM folder, ReadDicom replaces data with the builder's volume and voxels stay
// empty.
struct Volume {
  std::vector<int16_t> voxels;
  std::vector<int16_t*> slices;
  V3VolumeData data{};
  std::optional<Window> window;  // a DICOM folder's own window; none for the phantom

  // Every voxel starts at -1024. Slice z starts nx*ny*z elements into the block: for 4 x 3 x 2,
  // slice 1 begins at element 12. Spacing and orientation are left to the caller.
  void Allocate(int nx, int ny, int nz) {
    voxels.assign(size_t(nx) * ny * nz, -1024);
    slices.resize(nz);
    for (int z = 0; z < nz; ++z) slices[z] = voxels.data() + size_t(nx) * ny * z;
    data.slices = slices.data();
    data.dims[0] = nx, data.dims[1] = ny, data.dims[2] = nz;
  }
};

// Each voxel is mapped into a -1..1 cube and takes the HU of the last listed ellipsoid that
// contains it, or -1000 (air) if none does.
void Phantom(Volume& v, int nx, int ny, int nz, float sx, float sy, float sz) {
  v.Allocate(nx, ny, nz);
  v.data.spacing[0] = sx, v.data.spacing[1] = sy, v.data.spacing[2] = sz;
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 9, v.data.orientation);
  // Fixed seed, so the same arguments give the same phantom and the same picture on every run.
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0, 20);
  struct Ellipsoid {
    float c[3], r[3], hu;
  };
  // Order matters: the 35 HU ellipsoid overrides the inside of the 1200 HU one, leaving a bright
  // shell about 0.1 thick; the later ellipsoids sit inside and override both.
  const Ellipsoid parts[] = {
      {{0, 0, 0}, {0.9f, 0.95f, 0.85f}, 1200},           {{0, 0, 0}, {0.8f, 0.85f, 0.75f}, 35},
      {{-0.15f, 0, 0}, {0.1f, 0.3f, 0.15f}, 5},          {{0.15f, 0, 0}, {0.1f, 0.3f, 0.15f}, 5},
      {{0.3f, -0.3f, 0.3f}, {0.12f, 0.12f, 0.12f}, 300}, {{0, -0.7f, -0.3f}, {0.2f, 0.15f, 0.2f}, -800}};
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        // x = 0 maps to -1 and x = nx/2 to 0; the last column stays just below 1. With nx = 128, x
        // = 64 gives 0.
        const float p[3] = {2.0f * x / nx - 1, 2.0f * y / ny - 1, 2.0f * z / nz - 1};
        float hu = -1000;
        for (const Ellipsoid& e : parts) {
          float s = 0;
          // s <= 1 means inside. The point (0.85, 0, 0) gives s ≈ 0.89 against the 0.9 shell but ≈
          // 1.13 against the 0.8 body, so it keeps 1200.
          for (int i = 0; i < 3; ++i) s += (p[i] - e.c[i]) * (p[i] - e.c[i]) / (e.r[i] * e.r[i]);
          if (s <= 1) hu = e.hu;
        }
        // Noise is added to every voxel, air included, before clamping. Air at -1000 with noise
        // below -24 is therefore held at -1024.
        v.slices[z][x + y * nx] = int16_t(std::lround(std::clamp(hu + noise(rng), -1024.0f, 3000.0f)));
      }
}

// The first series of a folder, built into a volume as the 3D/MPR control builds it.
struct DicomVolume {
  // The data center is freed through ReleaseDcmDataCenter. Members are destroyed in reverse order,
  // so volume goes before the data center it was built from.
  std::unique_ptr<ISODcmDataCenter, void (*)(ISODcmDataCenter*)> data{CreateDcmDataCenter(),
                                                                      ReleaseDcmDataCenter};
  VisualVolume volume;
};

// Loads the folder and builds the first series of the first study; any other series is ignored.
// main keeps the DicomVolume alive for the whole render.
bool ReadDicom(Volume& v, DicomVolume& dicom, const std::string& folder) {
  dicom.data->LoadFolder(folder.c_str());
  ISODcmStudy* study = dicom.data->GetStudyAt(0);
  ISODcmSeries* series = study ? study->GetSeriesAt(0) : nullptr;
  if (!series || !dicom.volume.Build(series)) return false;  // a refusal is in the log
  if (!dicom.volume.IsEvenlySpaced()) std::printf("unevenly spaced: resampled onto an even grid\n");
  v.data = dicom.volume.GetVolume();
  // The window comes from the middle object: with 24 objects, index 12.
  ISODcmObject* middle = series->GetObjectAt(series->GetObjectCount() / 2);
  const double center = middle->GetWindowCenter(), width = middle->GetWindowWidth();
  // A center of 40 and width of 400 give -160..240. A width below 1 counts as no window, and the
  // whole volume's value range is used instead.
  if (width >= 1) {
    v.window = Window{int(std::lround(center - width / 2)), int(std::lround(center + width / 2))};
  } else {
    // Starting at the int16 extremes lets the first slice set both bounds.
    int low = 32767, high = -32768;
    const size_t values = size_t(v.data.dims[0]) * v.data.dims[1];
    for (int z = 0; z < v.data.dims[2]; ++z) {
      const auto [lo, hi] = std::minmax_element(v.data.slices[z], v.data.slices[z] + values);
      low = std::min<int>(low, *lo), high = std::max<int>(high, *hi);
    }
    v.window = Window{low, high};
  }
  return true;
}

// Red, green and blue are read from bits 8, 16 and 24, and the lowest byte is dropped. For
// example, 0x30201000 saves as red 0x10, green 0x20, blue 0x30.
bool SaveRGB(const std::string& path, const uint32_t* p, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = p[x + y * w];
      image.setPixel(x, y, qRgb((v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF));
    }
  return image.save(QString::fromStdString(path), "PNG");
}

// With a window of -1024..1500 the range is 2524, so a value of 238 gives 1262 * 255 / 2524 = 127.
// The max with 1 avoids a division by zero when low equals high. Values below low go negative and
// clamp to 0.
bool SaveGrey(const std::string& path, const int16_t* p, int w, int h, Window window) {
  QImage image(w, h, QImage::Format_Grayscale8);
  const int range = std::max(1, window.high - window.low);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.scanLine(y)[x] = uchar(std::clamp((p[x + y * w] - window.low) * 255 / range, 0, 255));
  return image.save(QString::fromStdString(path), "PNG");
}

// Parses entries such as "-1000:000000:0,300:FFFFFF:0.8" into two points; each value is cast to
// int16. An empty entry ("a,,b") fails sscanf and rejects the whole text. The palette is filled
// before the count check, so a single point is stored yet still returns false.
bool ParsePalette(const std::string& text, V3Palette& palette) {
  std::vector<V3PalettePoint> points;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    int value;
    unsigned color;
    float alpha;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%d:%x:%f", &value, &color, &alpha) != 3) return false;
    points.push_back({int16_t(value), color, alpha});
    at = end + 1;
  }
  palette.points.Resize(uint32_t(points.size()));
  std::copy(points.begin(), points.end(), palette.points.data);
  return points.size() >= 2;
}

// The same VR frame rendered with every octree cell visible and rays over the whole image.
int CompareWithFullRays(const Volume& v, Engine3D& engine, const V3ImageRGB& frame,
                        const std::vector<uint32_t>& skipped) {
  // Rebuilds the engine's setup from scratch: volume parameters with the engine's visible box, a
  // label palette from its palette, and a fresh octree.
  VolumeParam vp;
  BuildVolumeParam(v.data, vp);
  engine.GetVisibleBox(vp.visibleMin, vp.visibleMax);
  V3Palette user;
  engine.GetPalette(user);
  VolumePalette palette{};
  BuildLabelPalette(palette, user, 0);
  Octree full{};
  BuildOctree(v.data, full);
  InitOctreeBricks(v.data, full);
  // Marking every node visible disables empty-space skipping, so each ray walks the full volume.
  for (int64_t i = 0; i < OctreeNodeCount(full); ++i) full.nodes[i].flag = kFlagVisible;
  std::vector<uint32_t> brute(skipped.size(), 0);
  V3ImageRGB image = frame;
  image.pixels = brute.data();
  RenderParam rp;
  SetupRays(vp, image, kVRStepFactor, kNoDepthLimit, vp.corners, rp);
  // Widening the ray rectangle to the whole frame makes every pixel get a ray, not only those
  // inside a projected area.
  rp.rectMin[0] = rp.rectMin[1] = 0;
  rp.rectWidth = frame.width, rp.rectHeight = frame.height, rp.rectPixels = frame.width * frame.height;
  const V3VolumeMark* mark = engine.GetMarkData();
  // Calls VRPixel once per pixel on this thread, writing into brute, with the engine's own cut
  // mask.
  for (int i = 0; i < rp.rectPixels; ++i) VRPixel(i, v.data, *mark, vp, rp, palette, full, brute.data());
  FreeOctree(full);
  FreeVolumePalette(palette);
  int far = 0, differing = 0;
  for (size_t i = 0; i < brute.size(); ++i) {
    int worst = 0;
    // Compares all four bytes, including the one SaveRGB drops, and keeps the largest per-channel
    // difference.
    for (int s = 0; s < 32; s += 8)
      worst = std::max(worst, std::abs(int((brute[i] >> s) & 0xFF) - int((skipped[i] >> s) & 0xFF)));
    differing += worst > 0;
    far += worst > 2;
  }
  std::printf("compare: %d of %zu pixels differ, %d by more than 2 per channel\n", differing, brute.size(),
              far);
  // Passes while at most one pixel in a thousand differs by more than 2: for 512 x 512 (262144
  // pixels) that is up to 262 pixels.
  return far * 1000 <= int(brute.size()) ? 0 : 1;
}

// Returns exit code 2 so that callers can write return Usage().
int Usage() {
  std::fprintf(stderr,
               "vrender [--phantom NX NY NZ SX SY SZ | --dicom DIR] [--mode M] [--size WxH] [--rotate H V]\n"
               "        [--tf V:RRGGBB:A,...] [--slab MM] [--compare] -o OUT.png\n"
               "modes: vr ve mip minip aip axial coronal sagittal oblique slab-mip slab-aip slab-minip\n");
  return 2;
}

}  // namespace

// Options may come in any order. --phantom builds its volume at once, while --dicom is only read
// after parsing. If both are given, the DICOM volume and window replace the phantom's.
int main(int argc, char** argv) {
  Volume volume;
  DicomVolume dicomVolume;
  std::string mode = "vr", out, tf, dicom;
  int width = 512, height = 512;
  float rotateH = 0, rotateV = 0, slab = 20;
  bool compare = false, loaded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // need(n) checks that n values follow the flag. A flag without enough values falls through to
    // Usage.
    auto need = [&](int n) { return i + n < argc; };
    if (a == "--phantom" && need(6)) {
      Phantom(volume, std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]),
              float(std::atof(argv[i + 4])), float(std::atof(argv[i + 5])), float(std::atof(argv[i + 6])));
      loaded = true, i += 6;
    } else if (a == "--dicom" && need(1)) {
      dicom = argv[++i];
    } else if (a == "--mode" && need(1)) {
      mode = argv[++i];
    } else if (a == "--size" && need(1)) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return Usage();
    } else if (a == "--rotate" && need(2)) {
      rotateH = float(std::atof(argv[i + 1])), rotateV = float(std::atof(argv[i + 2])), i += 2;
    } else if (a == "--tf" && need(1)) {
      tf = argv[++i];
    } else if (a == "--slab" && need(1)) {
      slab = float(std::atof(argv[++i]));
    } else if (a == "--compare") {
      compare = true;
    } else if (a == "-o" && need(1)) {
      out = argv[++i];
    } else {
      return Usage();
    }
  }
  if (!dicom.empty()) {
    if (!ReadDicom(volume, dicomVolume, dicom)) {
      std::fprintf(stderr, "no usable DICOM slices in %s\n", dicom.c_str());
      return 1;
    }
    loaded = true;
  }
  // Size and output are checked only after the DICOM read, so a bad folder reports itself before a
  // missing -o does.
  if (!loaded || out.empty() || width < 1 || height < 1) return Usage();

  Engine3D engine;
  if (!engine.InitData(volume.data)) {
    std::fprintf(stderr, "the engine refused the volume\n");
    return 1;
  }
  if (!tf.empty()) {
    V3Palette palette;
    if (!ParsePalette(tf, palette)) return Usage();
    engine.SetPalette(palette);
  }
  engine.RotateH(rotateH);
  engine.RotateV(rotateV);

  float lo[3], hi[3];
  engine.GetBoundingBox(lo, hi);
  double centre[3];
  // For a box of 0..100, 0..80 and 0..60, the centre is (50, 40, 30) and fov is 100, the longest
  // edge.
  for (int i = 0; i < 3; ++i) centre[i] = (double(lo[i]) + hi[i]) / 2;
  const double fov = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // The oblique plane of the MPR and slab modes: turned 0.4 rad about x and 0.3 about y.
  V3SliceParam oblique{};
  // right lies in the x-z plane and down in the y-z plane. The corner is centre - fov/2 * right -
  // fov/2 * down, so the plane is centred on the box centre.
  const double right[3] = {std::cos(0.3), 0, std::sin(0.3)}, down[3] = {0, std::cos(0.4), -std::sin(0.4)};
  for (int i = 0; i < 3; ++i) {
    oblique.right[i] = right[i], oblique.down[i] = down[i];
    oblique.corner[i] = centre[i] - right[i] * fov / 2 - down[i] * fov / 2;
  }
  oblique.fieldOfView = fov;

  // The image is saved before the comparison runs, so it is written even when --compare then
  // returns 1. Only vr is compared.
  if (mode == "vr" || mode == "ve") {
    std::vector<uint32_t> pixels(size_t(width) * height);
    V3ImageRGB frame{};
    engine.SetRenderType(mode == "vr" ? V3RENDER_VR : V3RENDER_VE);
    if (!engine.Imaging(height, width, pixels.data(), false, &frame, 0) ||
        !SaveRGB(out, pixels.data(), width, height))
      return 1;
    return compare && mode == "vr" ? CompareWithFullRays(volume, engine, frame, pixels) : 0;
  }
  if (mode == "mip" || mode == "minip" || mode == "aip") {
    std::vector<int16_t> pixels(size_t(width) * height);
    const bool ok = mode == "mip"   ? engine.ImagingMIP(height, width, pixels.data(), false, nullptr)
                    : mode == "aip" ? engine.ImagingAIP(height, width, pixels.data(), false, nullptr)
                                    : engine.ImagingMinIP(height, width, pixels.data(), false, nullptr);
    // Without a DICOM window the phantom uses -1024..200 for MinIP and -1024..1500 for MIP and
    // AIP.
    const Window ct{-1024, mode == "minip" ? 200 : 1500};
    return ok && SaveGrey(out, pixels.data(), width, height, volume.window.value_or(ct)) ? 0 : 1;
  }
  V3ImageData plane;
  bool ok = false;
  if (mode == "axial" || mode == "coronal" || mode == "sagittal" || mode == "oblique") {
    EngineMPR mpr;
    ok = mpr.InitData(volume.data);
    // For oblique this type is computed but unused, since the oblique branch passes the slice
    // parameters instead.
    const V3MPRType type = mode == "axial" ? V3MPR_AXIAL : mode == "coronal" ? V3MPR_CORONAL : V3MPR_SAGITTAL;
    ok = ok && (mode == "oblique" ? mpr.Imaging(oblique, &plane) : mpr.Imaging(type, &plane));
  } else if (mode == "slab-mip") {
    ok = engine.ImagingMIP(oblique, slab, &plane);
  } else if (mode == "slab-aip") {
    ok = engine.ImagingAIP(oblique, slab, &plane);
  } else if (mode == "slab-minip") {
    ok = engine.ImagingMinIP(oblique, slab, &plane);
  } else {
    return Usage();
  }
  // rfind(prefix, 0) == 0 tests for a prefix: slab modes get -200..1500 and MPR planes -200..300.
  // Unknown modes have already returned Usage above.
  const Window ct{-200, mode.rfind("slab", 0) == 0 ? 1500 : 300};
  return ok && SaveGrey(out, plane.data.data, plane.columns, plane.rows, volume.window.value_or(ct)) ? 0 : 1;
}
