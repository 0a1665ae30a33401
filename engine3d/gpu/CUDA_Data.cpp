/*
 * Copies volume, mask, palette and image records into device memory through DeviceApi, keeping a
 * host-side mirror record whose pointers refer to device allocations. Slice data goes up one
 * allocation per slice, plus a device table of those slice pointers that the mirror's slices field
 * points to. Freeing reads that table back to the host to find each slice. The volume, mask and
 * palette uploads first free and reset the old mirror, and release any partial allocations when
 * they fail. An image upload instead keeps its old buffer when the size is unchanged.
 */
#include "CUDA_Data.h"

#include <chrono>
#include <vector>

#include "SOLog.h"

namespace {

// Frees a table of dims[2] device slices and the table itself.
template <typename T>
void FreeSlices(DeviceApi& dev, T**& table, int count) {
  if (!table) return;
  // A zero or negative count skips the read-back, so only the table itself is freed. The host
  // keeps only the table pointer, so the slice pointers are copied back from the device before
  // they can be freed.
  std::vector<T*> slices(count > 0 ? count : 0);
  if (!slices.empty() && dev.CopyToHost(slices.data(), table, slices.size() * sizeof(T*)))
    for (T* s : slices) dev.Free(s);
  dev.Free(table);
  table = nullptr;
}

// Uploads dims[2] slices of dims[0] x dims[1] elements and their table.
template <typename T>
bool UploadSlices(DeviceApi& dev, T* const* source, const int32_t* dims, T**& table) {
  const size_t bytes = size_t(dims[0]) * dims[1] * sizeof(T);
  std::vector<T*> slices;
  slices.reserve(dims[2]);
  bool ok = true;
  // The loop stops at the first failed allocation or copy. A null allocation is not pushed, so the
  // cleanup below frees only real slices.
  for (int z = 0; z < dims[2] && ok; ++z) {
    T* s = static_cast<T*>(dev.Alloc(bytes));
    ok = s != nullptr;
    if (s) slices.push_back(s);
    ok = ok && dev.CopyToDevice(s, source[z], bytes);
  }
  if (ok) {
    table = static_cast<T**>(dev.Alloc(slices.size() * sizeof(T*)));
    ok = table && dev.CopyToDevice(table, slices.data(), slices.size() * sizeof(T*));
  }
  if (!ok) {
    for (T* s : slices) dev.Free(s);
    dev.Free(table);
    table = nullptr;
  }
  return ok;
}

bool UsableDims(const int32_t* dims) {
  return dims[0] > 0 && dims[1] > 0 && dims[2] > 0;
}

void* UploadArray(DeviceApi& dev, const void* host, size_t bytes) {
  void* p = dev.Alloc(bytes);
  if (p && !dev.CopyToDevice(p, host, bytes)) {
    dev.Free(p);
    p = nullptr;
  }
  return p;
}

void FreeLabels(DeviceApi& dev, VolumePalette& mirror) {
  for (VolumeLabelPalette*& label : mirror.labels) {
    if (!label) continue;
    VolumeLabelPalette host;
    // The label record lives on the device and holds device pointers to its rgb and alpha arrays,
    // so it is copied to the host to reach them.
    if (dev.CopyToHost(&host, label, sizeof host)) {
      dev.Free(host.rgb);
      dev.Free(host.alpha);
    }
    dev.Free(label);
    label = nullptr;
  }
  dev.Free(mirror.opacity);
  mirror.opacity = nullptr;
}

}  // namespace

bool UploadVolume(DeviceApi& dev, V3VolumeData& mirror, VolumeParam* param, const V3VolumeData* source) {
  // Frees using the old mirror's slice count, before the reset clears it.
  FreeSlices(dev, mirror.slices, mirror.dims[2]);
  mirror = V3VolumeData{};
  if (!source || !IsVolumeUsable(*source)) return false;
  const auto start = std::chrono::steady_clock::now();
  V3VolumeData copy = *source;
  if (!UploadSlices(dev, source->slices, source->dims, copy.slices)) return false;
  mirror = copy;
  // The parameters are derived from the host source, not from the device copy.
  if (param) BuildVolumeParam(*source, *param);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  SOLog::Print("Cuda3D image data load time %llu\n", (unsigned long long)ms.count());
  return true;
}

bool UploadMark(DeviceApi& dev, V3VolumeMark& mirror, const V3VolumeMark* source) {
  FreeSlices(dev, mirror.slices, mirror.dims[2]);
  mirror = V3VolumeMark{};
  // A null source just clears the mask and counts as success, unlike UploadVolume and
  // UploadPalette.
  if (!source) return true;
  if (!source->slices || !UsableDims(source->dims)) return false;
  V3VolumeMark copy = *source;
  if (!UploadSlices(dev, source->slices, source->dims, copy.slices)) return false;
  mirror = copy;
  return true;
}

bool UploadPalette(DeviceApi& dev, VolumePalette& mirror, const VolumePalette* source) {
  FreeLabels(dev, mirror);
  mirror = VolumePalette{};
  if (!source) return false;
  VolumePalette copy{};
  bool ok = true;
  // Empty slots stay null in the copy. The loop stops at the first label that fails.
  for (int i = 0; i < 64 && ok; ++i) {
    const VolumeLabelPalette* label = source->labels[i];
    if (!label) continue;
    VolumeLabelPalette host = *label;
    host.rgb = static_cast<uint8_t*>(UploadArray(dev, label->rgb, size_t(label->count) * 3));
    host.alpha = static_cast<float*>(UploadArray(dev, label->alpha, size_t(label->count) * sizeof(float)));
    // The record is uploaded only once both arrays are on the device, because its rgb and alpha
    // fields must already hold device pointers.
    copy.labels[i] = host.rgb && host.alpha
                         ? static_cast<VolumeLabelPalette*>(UploadArray(dev, &host, sizeof host))
                         : nullptr;
    if (!copy.labels[i]) {
      dev.Free(host.rgb);
      dev.Free(host.alpha);
      ok = false;
    }
  }
  copy.base = source->base;
  copy.count = source->count;
  // Opacity is uploaded only for a positive count; otherwise the copy's opacity stays null.
  if (ok && source->opacity && source->count > 0) {
    copy.opacity =
        static_cast<float*>(UploadArray(dev, source->opacity, size_t(source->count) * sizeof(float)));
    ok = copy.opacity != nullptr;
  }
  if (!ok) {
    // The labels uploaded so far and any opacity array are freed, leaving the mirror empty.
    FreeLabels(dev, copy);
    return false;
  }
  mirror = copy;
  return true;
}

bool UploadImage(DeviceApi& dev, V3ImageRGB& mirror, const V3ImageRGB* source) {
  // The buffer is reused only for the same size. For example, 512x512 to 512x512 keeps it, while
  // 512x512 to 256x256 frees it so that 256*256*4 = 262144 bytes are allocated below.
  if (!source || source->width != mirror.width || source->height != mirror.height) {
    dev.Free(mirror.pixels);
    mirror.pixels = nullptr;
  }
  if (!source || !source->pixels || source->width <= 0 || source->height <= 0) {
    mirror = V3ImageRGB{};
    return false;
  }
  uint32_t* buffer = mirror.pixels;
  // Copies the header fields but keeps the device buffer, which may be null and is allocated next.
  mirror = *source;
  mirror.pixels = buffer;
  const size_t bytes = size_t(source->width) * source->height * sizeof(uint32_t);
  if (!mirror.pixels) mirror.pixels = static_cast<uint32_t*>(dev.Alloc(bytes));
  if (!mirror.pixels || !dev.CopyToDevice(mirror.pixels, source->pixels, bytes)) {
    dev.Free(mirror.pixels);
    mirror = V3ImageRGB{};
    return false;
  }
  return true;
}

bool DownloadImage(DeviceApi& dev, const V3ImageRGB& mirror, V3ImageRGB* destination) {
  // The destination must match the mirror's size exactly; nothing is resized.
  if (!mirror.pixels || !destination || !destination->pixels || destination->width != mirror.width ||
      destination->height != mirror.height)
    return false;
  return dev.CopyToHost(destination->pixels, mirror.pixels,
                        size_t(mirror.width) * mirror.height * sizeof(uint32_t));
}
