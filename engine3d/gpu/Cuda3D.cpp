/*
 * Mirrors one main volume, a shared mask and palette, and any number of attached volumes of the
 * same dimensions on a DeviceApi, each volume with its own octree, and renders them. InitData
 * uploads and builds everything in a fixed order. SetPalette and SetVolumeMark re-upload the
 * shared data, then refresh the flags of every octree. SetVisibleBox writes one crop into every
 * volume's parameters. ImagingVR renders the main volume or an attached one chosen by index, and
 * ImagingVE renders only the main one, each through a device image mirror. All state sits in
 * Cuda3DState behind m_state and is used without locking.
 */
#include "Cuda3D.h"

#include <chrono>
#include <vector>

#include "CUDA_Data.h"
#include "CUDA_Octree.h"
#include "DeviceApi.h"
#include "SOLog.h"

// One attached volume: its own volume mirror, geometry and octree; mask and palette are shared.
struct GpuVolume {
  // Built from this entry's own volume, but its flags come from the shared mask and palette.
  Octree octree{};
  V3VolumeData volume{};
  // Filled by UploadVolume. Its visible box is copied from the main volume on attach and kept in
  // step by SetVisibleBox.
  VolumeParam param{};
};

// Owned by the one thread that drives the engine; no lock.
struct Cuda3DState {
  // Borrowed. When it is null, Clear and ClearAttachVolume return at once and SupportCuda reports
  // false.
  DeviceApi* device = nullptr;
  V3AnatomicalPlane plane = V3PLANE_AXIAL;
  V3AnatomicalPart part = V3PART_LOWER;
  bool anatomicalEnabled = false;
  // Set to the centre of the bounds by InitData or by SetAnatomicalCenter. Only ImagingVR reads
  // it, through AnatomicalClip.
  double anatomicalCenter[3] = {0, 0, 0};
  V3VolumeData volume{};
  V3VolumeMark mark{};
  VolumePalette palette{};
  VolumeParam param{};
  // Device mirror of the VE output. It is uploaded again on each ImagingVE call and reset only by
  // Clear.
  V3ImageRGB veImage{};
  Octree octree{};
  // Entry i is render index i + 1 in ImagingVR, since index 0 selects the main volume.
  std::vector<GpuVolume> attached;
};

extern "C" {
// Asks hybrid-graphics drivers to run the process on the discrete GPU.
__attribute__((visibility("default"))) uint32_t NvOptimusEnablementCuda = 1;
}

namespace {

// Same release order Clear uses for the main volume: octree first, then the volume mirror.
void FreeGpuVolume(DeviceApi& dev, GpuVolume& g) {
  FreeDeviceOctree(dev, g.octree);
  UploadVolume(dev, g.volume, nullptr, nullptr);
}

// Whole milliseconds since start on the steady clock, used by the timing log lines.
uint64_t Since(std::chrono::steady_clock::time_point start) {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace

Cuda3D::Cuda3D() : Cuda3D(DefaultDevice()) {}

Cuda3D::Cuda3D(DeviceApi* device) : m_state(new Cuda3DState) {
  m_state->device = device;
}

// Clear goes through the stored device, so that device must still exist when the object is
// destroyed.
Cuda3D::~Cuda3D() {
  Clear();
}

bool Cuda3D::SupportCuda() {
  return m_state->device && m_state->device->DeviceCount() > 0;
}

bool Cuda3D::InitData(const V3VolumeData& volume, const V3VolumeMark& mark, const VolumePalette& palette) {
  // Clears first, so an earlier volume is gone even when this init fails.
  Clear();
  Cuda3DState& s = *m_state;
  if (!SupportCuda()) return false;
  DeviceApi& dev = *s.device;
  // Order matters: the octree is sized and built from the uploaded volume, and its flags need the
  // mark and palette before UpdateDeviceOctree. The && chain stops at the first failing step.
  const bool ok = UploadVolume(dev, s.volume, &s.param, &volume) &&
                  AllocDeviceOctree(dev, s.volume, s.octree, kOctreeLevels) &&
                  BuildDeviceOctree(dev, s.volume, s.octree) && UploadMark(dev, s.mark, &mark) &&
                  UploadPalette(dev, s.palette, &palette) &&
                  UpdateDeviceOctree(dev, s.mark, s.palette, s.volume, s.param, s.octree);
  // Releases whatever steps succeeded before reporting failure.
  if (!ok) {
    Clear();
    return false;
  }
  // As on the CPU, clipping starts at the centre of the volume.
  for (int i = 0; i < 3; ++i)
    s.anatomicalCenter[i] = (double(s.param.boundsMin[i]) + s.param.boundsMax[i]) / 2;
  return true;
}

// Every volume's flags follow the shared mask and palette.
bool Cuda3D::UpdateAllOctrees() {
  Cuda3DState& s = *m_state;
  // The main octree is updated first. After the first failure, && skips the remaining volumes and
  // leaves their flags unchanged.
  bool ok = UpdateDeviceOctree(*s.device, s.mark, s.palette, s.volume, s.param, s.octree);
  for (GpuVolume& g : s.attached)
    ok = ok && UpdateDeviceOctree(*s.device, s.mark, s.palette, g.volume, g.param, g.octree);
  return ok;
}

bool Cuda3D::SetPalette(const VolumePalette& palette) {
  Cuda3DState& s = *m_state;
  // A null slices pointer means no InitData has succeeded, so nothing is uploaded.
  if (!s.volume.slices) return false;
  return UploadPalette(*s.device, s.palette, &palette) && UpdateAllOctrees();
}

bool Cuda3D::SetVolumeMark(const V3VolumeMark& mark) {
  Cuda3DState& s = *m_state;
  if (!s.volume.slices) return false;
  return UploadMark(*s.device, s.mark, &mark) && UpdateAllOctrees();
}

bool Cuda3D::SetVisibleBox(const float* a, const float* b) {
  Cuda3DState& s = *m_state;
  if (!s.volume.slices) return false;
  // Orders each axis, so the two corners may come in either order. For example, a = {5, 0, 2} and
  // b = {1, 3, 2} give min {1, 0, 2} and max {5, 3, 2}.
  auto apply = [&](VolumeParam& vp) {
    for (int i = 0; i < 3; ++i) {
      vp.visibleMin[i] = a[i] < b[i] ? a[i] : b[i];
      vp.visibleMax[i] = a[i] < b[i] ? b[i] : a[i];
    }
  };
  apply(s.param);
  for (GpuVolume& g : s.attached) apply(g.param);
  return true;
}

bool Cuda3D::GetVisibleBox(float* low, float* high) {
  const Cuda3DState& s = *m_state;
  if (!s.volume.slices) return false;
  // Reads only the main box, which every attached box matches through SetVisibleBox and
  // AttachVolumeData.
  for (int i = 0; i < 3; ++i) low[i] = s.param.visibleMin[i], high[i] = s.param.visibleMax[i];
  return true;
}

void Cuda3D::Clear() {
  Cuda3DState& s = *m_state;
  if (!s.device) return;
  DeviceApi& dev = *s.device;
  // Also run by the destructor and at the start of InitData. Attached volumes are released before
  // the main mirrors.
  ClearAttachVolume();
  FreeDeviceOctree(dev, s.octree);
  UploadVolume(dev, s.volume, nullptr, nullptr);
  UploadMark(dev, s.mark, nullptr);
  UploadPalette(dev, s.palette, nullptr);
  UploadImage(dev, s.veImage, nullptr);
}

bool Cuda3D::ImagingVR(V3ImageRGB* image, int index) {
  Cuda3DState& s = *m_state;
  // Refuses unless the volume, mask and palette mirrors exist and an output image is given.
  if (!s.volume.slices || !s.mark.slices || !s.palette.labels[0] || !image) return false;
  DeviceApi& dev = *s.device;
  // A fresh mirror on each call, reset at the end whether or not the render succeeded.
  V3ImageRGB mirror{};
  if (!UploadImage(dev, mirror, image)) return false;
  const int attached = int(s.attached.size());
  // Index 1 to attached picks attached[index - 1]. Zero, negative and too-large indices fall back
  // to the main volume: with two attached volumes, index 3 renders the main one.
  const V3VolumeData& volume = index > 0 && index <= attached ? s.attached[index - 1].volume : s.volume;
  const VolumeParam& vp = index > 0 && index <= attached ? s.attached[index - 1].param : s.param;
  const Octree& octree = index > 0 && index <= attached ? s.attached[index - 1].octree : s.octree;
  RenderParam rp;
  SetupRays(vp, *image, kVRStepFactor, kNoDepthLimit, vp.opacityCorners, rp);
  AnatomicalClip(s.anatomicalEnabled, s.plane, s.part, s.anatomicalCenter, rp);
  bool ok = true;
  // An empty ray rectangle skips both the launch and the download yet returns true, leaving the
  // image as given.
  if (rp.rectPixels > 0) {
    SOLog::Print("Block(%d, %d, %d) Thread(%d, %d, %d)\n", BlocksFor(rp.rectWidth, kImageBlock),
                 BlocksFor(rp.rectHeight, kImageBlock), 1, kImageBlock, kImageBlock, 1);
    const auto start = std::chrono::steady_clock::now();
    ok = dev.ImagingVR(volume, s.mark, vp, rp, s.palette, octree, mirror);
    SOLog::Print("Imaging_VR Kernel take time %llu\n", (unsigned long long)Since(start));
    ok = ok && DownloadImage(dev, mirror, image);
  }
  // Reached on every path once the upload has succeeded.
  UploadImage(dev, mirror, nullptr);
  return ok;
}

bool Cuda3D::ImagingVE(V3ViewPoint viewPoint, float viewAngle, V3ImageRGB* image) {
  Cuda3DState& s = *m_state;
  if (!s.volume.slices || !s.mark.slices || !s.palette.labels[0] || !image) return false;
  DeviceApi& dev = *s.device;
  if (!UploadImage(dev, s.veImage, image)) return false;
  RenderParam rp{};
  // Always uses the main volume's parameters, so attached volumes are never rendered in VE.
  SetupViewPoint(s.param, viewPoint, viewAngle, *image, rp);
  SOLog::Print("Block(%d, %d, %d) Thread(%d, %d, %d)\n", BlocksFor(rp.width, kImageBlock),
               BlocksFor(rp.height, kImageBlock), 1, kImageBlock, kImageBlock, 1);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = dev.ImagingVE(s.volume, s.mark, s.param, rp, s.palette, s.octree, s.veImage);
  SOLog::Print("Imaging_VE Kernel take time %llu\n", (unsigned long long)Since(start));
  // The image is downloaded only when the kernel succeeded.
  return ok && DownloadImage(dev, s.veImage, image);
}

bool Cuda3D::SetAnatomicalRenderEnable(bool enabled) {
  m_state->anatomicalEnabled = enabled;
  return true;
}

bool Cuda3D::SetAnatomicalPart(V3AnatomicalPart part) {
  m_state->part = part;
  return true;
}

bool Cuda3D::SetAnatomicalPlane(V3AnatomicalPlane plane) {
  m_state->plane = plane;
  return true;
}

// Reads exactly three floats and does not compare them with the volume bounds.
bool Cuda3D::SetAnatomicalCenter(float* center) {
  for (int i = 0; i < 3; ++i) m_state->anatomicalCenter[i] = center[i];
  return true;
}

int Cuda3D::AttachVolumeData(const V3VolumeData& volume) {
  Cuda3DState& s = *m_state;
  // Needs an initialised main volume and identical dims on all three axes. A return of 0 means the
  // volume was refused.
  if (!s.volume.slices || !volume.slices) return 0;
  for (int i = 0; i < 3; ++i)
    if (volume.dims[i] != s.volume.dims[i]) return 0;
  DeviceApi& dev = *s.device;
  GpuVolume g;
  // Same steps as InitData, except the flags are computed against the mask and palette already
  // uploaded.
  bool ok = UploadVolume(dev, g.volume, &g.param, &volume) &&
            AllocDeviceOctree(dev, g.volume, g.octree, kOctreeLevels) &&
            BuildDeviceOctree(dev, g.volume, g.octree) &&
            UpdateDeviceOctree(dev, s.mark, s.palette, g.volume, g.param, g.octree);
  if (ok) {
    // Phases share the crop of the main volume.
    for (int i = 0; i < 3; ++i)
      g.param.visibleMin[i] = s.param.visibleMin[i], g.param.visibleMax[i] = s.param.visibleMax[i];
    // push_back copies g. If it throws bad_alloc, the device memory g holds is released below.
    try {
      s.attached.push_back(g);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    FreeGpuVolume(dev, g);
    return 0;
  }
  // The new count is the index ImagingVR takes for this volume: the first attach returns 1.
  return int(s.attached.size());
}

void Cuda3D::ClearAttachVolume() {
  Cuda3DState& s = *m_state;
  if (!s.device) return;
  for (GpuVolume& g : s.attached) FreeGpuVolume(*s.device, g);
  s.attached.clear();
}
