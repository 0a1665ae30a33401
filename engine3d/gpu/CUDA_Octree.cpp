/*
 * Manages a brick octree whose descriptor is a host struct and whose node, brick, level-count and
 * level-pointer tables are device allocations. The tables are sized and allocated on the host,
 * then linked and filled by device launches. An update recomputes flags from the mask and palette
 * and reads back the visible corners. The calls run in this order: AllocDeviceOctree,
 * BuildDeviceOctree, then UpdateDeviceOctree as often as needed.
 */
#include "CUDA_Octree.h"

#include <chrono>

#include "SOLog.h"

bool AllocDeviceOctree(DeviceApi& dev, const V3VolumeData& volume, Octree& octree, int levels) {
  FreeDeviceOctree(dev, octree);
  Octree o{};
  // Only kOctreeLevels is accepted. The old octree was already freed, so a mismatch leaves it
  // empty.
  if (levels != kOctreeLevels || !SizeOctree(volume.dims, o)) return false;
  int32_t full[4], partial[4];
  ComputeLevelCounts(kBrickSide, full);
  // Counts for a last, partial layer of bricks holding the leftover dims[2] % kBrickSide slices.
  ComputeLevelCounts(volume.dims[2] % kBrickSide, partial);
  o.nodes = static_cast<OctreeNode*>(dev.Alloc(size_t(OctreeNodeCount(o)) * sizeof(OctreeNode)));
  o.bricks = static_cast<OctreeBrick*>(dev.Alloc(size_t(o.brickCount) * sizeof(OctreeBrick)));
  o.fullLevelCounts = static_cast<int32_t*>(dev.Alloc(sizeof full));
  o.partialLevelCounts = static_cast<int32_t*>(dev.Alloc(sizeof partial));
  // One node pointer per brick per level.
  o.levelNodes = static_cast<OctreeNode**>(dev.Alloc(size_t(o.brickCount) * o.levels * sizeof(OctreeNode*)));
  const bool ok = o.nodes && o.bricks && o.fullLevelCounts && o.partialLevelCounts && o.levelNodes &&
                  dev.CopyToDevice(o.fullLevelCounts, full, sizeof full) &&
                  dev.CopyToDevice(o.partialLevelCounts, partial, sizeof partial);
  if (!ok) {
    // Releases every table allocated here; the octree keeps the empty state left by the free at
    // the start.
    dev.Free(o.nodes), dev.Free(o.bricks), dev.Free(o.fullLevelCounts), dev.Free(o.partialLevelCounts);
    dev.Free(o.levelNodes);
    return false;
  }
  octree = o;
  return true;
}

bool FreeDeviceOctree(DeviceApi& dev, Octree& octree) {
  // A non-null nodes table marks an allocated octree.
  if (!octree.nodes) return true;
  dev.Free(octree.nodes), dev.Free(octree.bricks), dev.Free(octree.fullLevelCounts);
  dev.Free(octree.partialLevelCounts), dev.Free(octree.levelNodes);
  octree = Octree{};
  return true;
}

bool BuildDeviceOctree(DeviceApi& dev, const V3VolumeData& volume, Octree& octree) {
  // The initialisation runs only if the link launch succeeded.
  return dev.BuildOctree(octree) && dev.InitOctree(volume, octree);
}

bool UpdateDeviceOctree(DeviceApi& dev, const V3VolumeMark& mark, const VolumePalette& palette,
                        const V3VolumeData& volume, VolumeParam& param, Octree& octree) {
  if (!octree.nodes) return false;
  const auto start = std::chrono::steady_clock::now();
  if (!dev.UpdateOctree(mark, palette, octree)) return false;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  SOLog::Print("UpdateOctree take time %llu\n", (unsigned long long)ms.count());
  // A scratch buffer of 24 floats, eight corners of three coordinates each, freed whatever the
  // outcome.
  float* corners = static_cast<float*>(dev.Alloc(24 * sizeof(float)));
  const bool ok = corners && dev.UpdateVisibleBox(volume, octree, corners) &&
                  dev.CopyToHost(&param.opacityCorners[0][0], corners, 24 * sizeof(float));
  dev.Free(corners);
  return ok;
}
