/*
 * Reads one frame's values from an enhanced multi-frame dataset. The constructor looks up the
 * frame's per-frame item and the shared item once. FindInMacro then tries each functional group
 * macro in per-frame, shared and top-level order, and ReadFrameValues and ReadFrameRescale keep
 * what the first successful read finds.
 */
#include "FrameGroups.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "SODcmTags.h"

FrameGroups::FrameGroups(const SODcmDataset& dataset, unsigned long frame)
    : FrameGroups(dataset, frame, dataset.TagExists(dcmtag::NumberOfFrames)) {}

FrameGroups::FrameGroups(const SODcmDataset& dataset, unsigned long frame, bool multiFrame)
    : dataset_(dataset) {
  if (!multiFrame) return;
  // An item that is not found is reset, so InGroups skips it.
  if (!dataset.GetSequenceItem(dcmtag::PerFrameFunctionalGroupsSequence, frame, perFrame_.emplace()))
    perFrame_.reset();
  if (!dataset.GetSequenceItem(dcmtag::SharedFunctionalGroupsSequence, 0, shared_.emplace())) shared_.reset();
}

bool ReadDoubles(const SODcmDataset& dataset, unsigned long tag, double* out, int n) {
  // One look-up for all values: the text is "v0\\v1\\...".
  const char* text = nullptr;
  if (!dataset.GetString(tag, text) || !text) return false;
  const char* const stop = text + std::strlen(text);
  double values[6];
  for (int i = 0; i < n; ++i) {
    while (text < stop && (*text == ' ' || *text == '+')) ++text;
    auto [end, error] = std::from_chars(text, stop, values[i]);  // not locale-dependent
    if (error != std::errc()) return false;
    while (end < stop && *end == ' ') ++end;
    if (i + 1 < n && (end == stop || *end++ != '\\')) return false;
    text = end;
  }
  // Values are copied only after all n parse, so out is untouched on failure.
  std::copy(values, values + n, out);
  return true;
}

void ReadFrameValues(const FrameGroups& groups, FrameValues& values) {
  groups.FindInMacro(dcmtag::FrameVOILUTSequence, [&](const SODcmDataset& item) {
    bool center = item.GetFloat64(dcmtag::WindowCenter, values.windowCenter);
    bool width = item.GetFloat64(dcmtag::WindowWidth, values.windowWidth);
    // An item with either value ends the search, leaving the other value as it was.
    return center || width;
  });
  groups.FindInMacro(dcmtag::PixelMeasuresSequence, [&](const SODcmDataset& item) {
    return ReadDoubles(item, dcmtag::PixelSpacing, values.spacing, 2);
  });
  groups.FindInMacro(dcmtag::PlanePositionSequence, [&](const SODcmDataset& item) {
    return ReadDoubles(item, dcmtag::ImagePositionPatient, values.position, 3);
  });
  groups.FindInMacro(dcmtag::PlaneOrientationSequence, [&](const SODcmDataset& item) {
    return ReadDoubles(item, dcmtag::ImageOrientationPatient, values.orientation, 6);
  });
}

void ReadFrameRescale(const FrameGroups& groups, double& intercept, double& slope) {
  intercept = 0;
  slope = 1.0;
  groups.FindInMacro(dcmtag::PixelValueTransformationSequence, [&](const SODcmDataset& item) {
    double s;
    if (item.GetFloat64(dcmtag::RescaleSlope, s) && s != 0) slope = s;
    // Each place tried may set the slope, but the search stops at the first intercept.
    return item.GetFloat64(dcmtag::RescaleIntercept, intercept);
  });
}
