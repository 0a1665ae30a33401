#include "VolumeGrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "IImageData.h"
#include "ISODcmObject.h"
#include "ISODcmStudy.h"
#include "Lumexa.h"
#include "SOUtil.h"

namespace {

// A slice within this fraction of a step of its even place counts as evenly placed; decimal
// positions rounded by the writer stay far inside it, one missing slice far outside.
constexpr double kEvenTolerance = 0.05;
// Neighbours up to this many grid steps apart are interpolated; a wider gap is left empty.
constexpr double kWidestInterpolated = 2.0;
// Slices closer than this (mm) lie at one place; their step says nothing of the grid's.
constexpr double kSamePlace = 0.01;
// A grid of more planes than this many times the slices is refused rather than allocated.
constexpr int kMostPlanesPerSlice = 4;
// Direction cosines closer than this are one orientation (writers round them differently).
constexpr double kSameOrientation = 0.01;
constexpr char kRefusalHead[] = "no 3D/MPR volume of series ";

// Why a series makes no volume, as the log and the windows say it; the windows show each through
// the catalogues, so every one is listed in kReasons. %d: the image or frame a reason names.
constexpr char kNoImages[] = "the series has no images";
constexpr char kMissingImages[] = "the series has missing images";
constexpr char kTooFewFrames[] = "a single image needs two frames or more";
constexpr char kNoFramePosition[] = "the frames carry no position";
constexpr char kNoPosition[] = "the images carry no position or orientation";
constexpr char kNoSize[] = "the first image has no size";
constexpr char kSizesDiffer[] = "the images of the series differ in size";
constexpr char kNoOrientation[] = "the images carry no orientation or pixel spacing";
constexpr char kBadGeometry[] = "the pixel spacing or orientation is zero or not a number";
constexpr char kOrientationsDiffer[] = "the images of the series differ in orientation";
constexpr char kBadPosition[] = "an image position is not a number";
constexpr char kBadSpacing[] = "the slice spacing is zero or not a number";
constexpr char kTooFarApart[] = "the slices lie too far apart to make one volume";
constexpr char kUnreadableImage[] = "image %d has no readable pixels";
constexpr char kUnreadableFrame[] = "frame %d has no readable pixels";
constexpr const char* kReasons[] = {
    kNoImages,    kMissingImages, kTooFewFrames,  kNoFramePosition, kNoPosition,
    kNoSize,      kSizesDiffer,   kNoOrientation, kBadGeometry,     kOrientationsDiffer,
    kBadPosition, kBadSpacing,    kTooFarApart,   kUnreadableImage, kUnreadableFrame};

using Point = std::array<double, 3>;

bool Finite(const double* v, int n) {
  return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
}

double Dot(const Point& a, const Point& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Point Minus(const Point& a, const Point& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The objects of a series in the order of their positions along the first one's normal; empty
// when an image, its position or orientation is missing.
std::vector<ISODcmObject*> SlicesByPosition(ISODcmSeries* series) {
  const int n = series->GetObjectCount();
  ISODcmObject* first = series->GetObjectAt(0);
  double r[6];
  if (!first || !first->GetImageOrientationPatient(r, 0)) return {};
  const Point normal = {r[1] * r[5] - r[2] * r[4], r[2] * r[3] - r[0] * r[5], r[0] * r[4] - r[1] * r[3]};
  std::vector<std::pair<double, ISODcmObject*>> stack;
  for (int i = 0; i < n; ++i) {
    ISODcmObject* object = series->GetObjectAt(i);
    Point p;
    if (!object || !object->GetImagePositionPatient(p.data(), 0)) return {};
    stack.push_back({Dot(p, normal), object});
  }
  std::stable_sort(stack.begin(), stack.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ISODcmObject*> slices;
  for (const auto& entry : stack) slices.push_back(entry.second);
  return slices;
}

// Stored values into modality values, which the palettes, presets and windows use.
void Rescale(int16_t* values, size_t count, double slope, double intercept) {
  if (slope == 1.0 && intercept == 0.0) return;
  for (size_t i = 0; i < count; ++i)
    values[i] =
        static_cast<int16_t>(std::clamp(std::round(values[i] * slope + intercept), -32768.0, 32767.0));
}

bool StoresModalityValues(ISODcmObject* object) {
  return object->GetRescaleSlope() == 1.0 && object->GetRescaleIntercept() == 0.0;
}

}  // namespace

void KeepVolumeRefusal(SOError& error, const std::string& seriesUid, const std::string& why) {
  error.Keep(SOLog::Level::Warning, "VolumeRefused", kRefusalHead + seriesUid + ": " + why);
}

std::string VolumeRefusalWhy(const SOError& error) {
  if (error.message.rfind(kRefusalHead, 0) != 0) return error.message;
  const size_t colon = error.message.find(": ");
  return colon == std::string::npos ? error.message : error.message.substr(colon + 2);
}

std::vector<std::string> VolumeRefusalReasons() {
  return {std::begin(kReasons), std::end(kReasons)};
}

std::string TranslateVolumeRefusal(const std::string& why, const char* (*translate)(const char*)) {
  if (why.empty()) return why;
  // A numbered reason is found by its number: the pattern is translated and the number kept.
  for (const char* numbered : {kUnreadableImage, kUnreadableFrame}) {
    const std::string lead(numbered, std::strchr(numbered, '%'));
    int number = 0;
    if (why.rfind(lead, 0) != 0 || std::sscanf(why.c_str() + lead.size(), "%d", &number) != 1) continue;
    if (SOUtil::Format(numbered, number) == why) return SOUtil::Format(translate(numbered), number);
  }
  return translate(why.c_str());
}

bool VolumeGrid::Fail(std::string why) {
  KeepVolumeRefusal(error_, seriesUid_, why);
  geometry_ = V3VolumeData{};
  slices_.clear();
  planes_.clear();
  return false;
}

bool VolumeGrid::Plan(ISODcmSeries* series) {
  geometry_ = V3VolumeData{};
  slices_.clear();
  planes_.clear();
  even_ = false;
  error_.Clear();
  const int n = series ? series->GetObjectCount() : 0;
  ISODcmObject* first = n > 0 ? series->GetObjectAt(0) : nullptr;
  const char* uid = first ? first->GetSeriesInstanceUID() : nullptr;
  seriesUid_ = uid ? uid : "";
  if (n == 0) return Fail(kNoImages);
  if (!first) return Fail(kMissingImages);
  std::vector<Point> positions;
  if (n == 1) {
    int frames = 0;
    if (!first->GetFrameNumber(frames) || frames < 2) return Fail(kTooFewFrames);
    for (int f = 0; f < frames; ++f) {
      Point p;
      if (!first->GetImagePositionPatient(p.data(), f)) return Fail(kNoFramePosition);
      slices_.push_back({first, f, 0});
      positions.push_back(p);
    }
  } else {
    for (ISODcmObject* object : SlicesByPosition(series)) {
      Point p;
      object->GetImagePositionPatient(p.data(), 0);  // read once already: the stack is sorted by it
      slices_.push_back({object, 0, 0});
      positions.push_back(p);
    }
    if (slices_.empty()) return Fail(kNoPosition);
  }
  ISODcmObject* head = slices_[0].object;
  const int rows = head->GetRows(), columns = head->GetColumns();
  if (rows <= 0 || columns <= 0) return Fail(kNoSize);
  // The engines read every slice at the first one's size: a smaller one would be read past its end.
  for (const Slice& s : slices_)
    if (s.object->GetRows() != rows || s.object->GetColumns() != columns) return Fail(kSizesDiffer);
  double spacing[2], orientation[6];
  if (!head->GetPixelSpacing(spacing, 0) || !head->GetImageOrientationPatient(orientation, 0))
    return Fail(kNoOrientation);
  if (!Finite(spacing, 2) || spacing[0] <= 0 || spacing[1] <= 0 || !Finite(orientation, 6))
    return Fail(kBadGeometry);
  // An image at another orientation (a sagittal scout in an axial stack) is no slice of the stack.
  for (const Slice& s : slices_) {
    double other[6];
    if (!s.object->GetImageOrientationPatient(other, s.frame)) return Fail(kNoOrientation);
    for (int k = 0; k < 6; ++k)
      if (!(std::abs(other[k] - orientation[k]) < kSameOrientation)) return Fail(kOrientationsDiffer);
  }
  for (const Point& p : positions)
    if (!Finite(p.data(), 3)) return Fail(kBadPosition);

  // The stack runs from the first slice towards the one farthest from it.
  const Point& origin = positions[0];
  Point direction{};
  double extent = 0;
  for (const Point& p : positions) {
    const Point d = Minus(p, origin);
    const double length = std::sqrt(Dot(d, d));
    if (length > extent) extent = length, direction = d;
  }
  if (!(extent > 0)) return Fail(kBadSpacing);
  for (double& x : direction) x /= extent;
  for (size_t i = 0; i < slices_.size(); ++i) slices_[i].along = Dot(Minus(positions[i], origin), direction);

  const int count = static_cast<int>(slices_.size());
  const double step = (slices_.back().along - slices_.front().along) / (count - 1);
  even_ = step > 0;
  for (int i = 0; i < count && even_; ++i)
    even_ = std::abs(slices_[i].along - i * step) <= kEvenTolerance * step;

  geometry_.dims[0] = columns;
  geometry_.dims[1] = rows;
  geometry_.spacing[0] = static_cast<float>(spacing[1]);
  geometry_.spacing[1] = static_cast<float>(spacing[0]);
  for (int k = 0; k < 6; ++k) geometry_.orientation[k] = static_cast<float>(orientation[k]);
  for (int k = 0; k < 3; ++k) geometry_.orientation[6 + k] = static_cast<float>(direction[k]);
  if (even_) {
    geometry_.dims[2] = count;
    geometry_.spacing[2] = static_cast<float>(step);
    for (int k = 0; k < 3; ++k) geometry_.origin[k] = static_cast<float>(origin[k]);
    for (int i = 0; i < count; ++i) planes_.push_back({i, i, 0});
    return true;
  }
  // Resampled: the grid starts at the lowest slice and steps by the stack's usual step.
  std::stable_sort(slices_.begin(), slices_.end(),
                   [](const Slice& a, const Slice& b) { return a.along < b.along; });
  std::vector<double> steps;
  for (int i = 1; i < count; ++i)
    if (double d = slices_[i].along - slices_[i - 1].along; d > kSamePlace) steps.push_back(d);
  if (steps.empty()) return Fail(kBadSpacing);
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  const double gridStep = steps[steps.size() / 2];
  const double low = slices_.front().along, span = slices_.back().along - low;
  const double planes = std::floor(span / gridStep + 0.5) + 1;
  if (planes > double(kMostPlanesPerSlice) * count) return Fail(kTooFarApart);
  geometry_.dims[2] = static_cast<int>(planes);
  geometry_.spacing[2] = static_cast<float>(gridStep);
  for (int k = 0; k < 3; ++k) geometry_.origin[k] = static_cast<float>(origin[k] + direction[k] * low);
  for (Slice& s : slices_) s.along -= low;
  PlanResampled(gridStep);
  return true;
}

void VolumeGrid::PlanResampled(double gridStep) {
  const double near = kEvenTolerance * gridStep;
  const int count = static_cast<int>(slices_.size());
  int above = 0;  // the first slice at or beyond the plane
  for (int k = 0; k < geometry_.dims[2]; ++k) {
    const double at = k * gridStep;
    while (above < count - 1 && slices_[above].along < at) ++above;
    const int below = std::max(0, slices_[above].along <= at ? above : above - 1);
    const double from = slices_[below].along, to = slices_[above].along;
    if (std::abs(at - from) <= near || above == below)
      planes_.push_back({below, below, 0});
    else if (std::abs(to - at) <= near)
      planes_.push_back({above, above, 0});
    else if (to - from <= kWidestInterpolated * gridStep + near)
      planes_.push_back({below, above, (at - from) / (to - from)});
    else
      planes_.push_back({-1, -1, 0});
  }
}

bool VolumeGrid::Lend(int16_t** planes) const {
  if (!even_ || slices_.size() < 2 || slices_[0].object == slices_[1].object) return false;
  std::vector<int16_t*> lent;
  for (const Slice& s : slices_) {
    IImageData* image = s.object->GetImageData();
    if (!StoresModalityValues(s.object) || !image || image->GetRows() != geometry_.dims[1] ||
        image->GetColumns() != geometry_.dims[0])
      return false;
    int16_t* pixels = image->GetFramePixelData(0);
    if (!pixels) return false;
    lent.push_back(pixels);
  }
  std::copy(lent.begin(), lent.end(), planes);
  return true;
}

bool VolumeGrid::ReadSlice(int index, int16_t* out) {
  const Slice& s = slices_[index];
  IImageData* image = s.object->GetImageData();
  const size_t values = GetPlaneValues();
  if (!image || image->GetRows() != geometry_.dims[1] || image->GetColumns() != geometry_.dims[0] ||
      !image->CopyFramePixelData(out, static_cast<unsigned>(values), s.frame)) {
    const bool frames = slices_.front().object == slices_.back().object;
    return Fail(frames ? SOUtil::Format(kUnreadableFrame, s.frame + 1)
                       : SOUtil::Format(kUnreadableImage, index + 1));
  }
  Rescale(out, values, s.object->GetRescaleSlope(), s.object->GetRescaleIntercept());
  return true;
}

bool VolumeGrid::Fill(int16_t* const* planes) {
  const size_t values = GetPlaneValues();
  std::vector<int16_t> upper;
  bool anyFill = false;
  int16_t lowest = 32767;
  for (size_t k = 0; k < planes_.size(); ++k) {
    const Plane& p = planes_[k];
    int16_t* out = planes[k];
    if (p.below < 0) {
      anyFill = true;
      continue;
    }
    if (!ReadSlice(p.below, out)) return false;
    if (p.above != p.below) {
      upper.resize(values);
      if (!ReadSlice(p.above, upper.data())) return false;
      for (size_t i = 0; i < values; ++i)
        out[i] = static_cast<int16_t>(std::lround(out[i] + (upper[i] - out[i]) * p.weight));
    }
    if (!even_) lowest = std::min(lowest, *std::min_element(out, out + values));
  }
  if (anyFill)
    for (size_t k = 0; k < planes_.size(); ++k)
      if (planes_[k].below < 0) std::fill(planes[k], planes[k] + values, lowest);
  return true;
}
