#pragma once

#include <vector>

#include "OrvantaDicomExport.h"

// The well-known colour palettes: 256 entries, each R, G, B bytes (768 bytes).
namespace DcmColors {
ORVANTADICOM_EXPORT extern const std::vector<unsigned char> HotIron;
ORVANTADICOM_EXPORT extern const std::vector<unsigned char> PET;
ORVANTADICOM_EXPORT extern const std::vector<unsigned char> HotMetalBlue;
ORVANTADICOM_EXPORT extern const std::vector<unsigned char> PET20Step;
}  // namespace DcmColors
