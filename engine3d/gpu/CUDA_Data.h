#pragma once

// Device mirrors: records of the host types whose pointers point into device memory. Every
// operation frees the mirror's old device memory first; a failed upload leaves it empty.

#include "DeviceApi.h"
#include "NimbrelExport.h"

NIMBREL_EXPORT bool UploadVolume(DeviceApi& dev, V3VolumeData& mirror, VolumeParam* param,
                                 const V3VolumeData* source);
bool UploadMark(DeviceApi& dev, V3VolumeMark& mirror, const V3VolumeMark* source);
NIMBREL_EXPORT bool UploadPalette(DeviceApi& dev, VolumePalette& mirror, const VolumePalette* source);
NIMBREL_EXPORT bool UploadImage(DeviceApi& dev, V3ImageRGB& mirror, const V3ImageRGB* source);
NIMBREL_EXPORT bool DownloadImage(DeviceApi& dev, const V3ImageRGB& mirror, V3ImageRGB* destination);
