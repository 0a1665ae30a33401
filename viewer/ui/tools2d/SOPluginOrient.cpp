#include "SOPluginOrient.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ISODcmObject.h"
#include "ISOImageObject.h"
#include "SOGdi.h"
#include "SOGdiPlus.h"
#include "SOImageObject.h"

namespace {

struct Letter {
  char c;
  double weight;
};

// The letters of one side, at most one per axis, the heaviest first.
struct Side {
  std::array<Letter, 3> letters{};
  int count = 0;
};

// Inserts before the first letter of smaller weight, so equal weights keep x, y, z order.
void Place(Side& side, Letter letter) {
  int at = 0;
  while (at < side.count && side.letters[at].weight >= letter.weight) ++at;
  for (int i = side.count; i > at; --i) side.letters[i] = side.letters[i - 1];
  side.letters[at] = letter;
  ++side.count;
}

// The letters of the side a direction comes from (minus) and points to (plus).
void Letters(const double* v, std::string& minus, std::string& plus) {
  static const char kMinus[3][2] = {{'R', 'L'}, {'A', 'P'}, {'F', 'H'}};  // for a positive, negative component
  Side m, p;
  for (int i = 0; i < 3; ++i) {
    const double a = std::fabs(v[i]);
    if (!(a > 0.1)) continue;
    const bool positive = v[i] > 0;
    const char from = positive ? kMinus[i][0] : kMinus[i][1];
    const char to = positive ? kMinus[i][1] : kMinus[i][0];
    Place(m, {from, a});
    Place(p, {to, a});
  }
  minus.clear();
  plus.clear();
  for (int i = 0; i < m.count; ++i) minus += m.letters[i].c;
  for (int i = 0; i < p.count; ++i) plus += p.letters[i].c;
}

}  // namespace

void SOPluginOrient::Labels(const double orientation[6], const SOMatrix2R2C& view, std::string& left,
                            std::string& bottom) {
  std::string rowMinus, rowPlus, columnMinus, columnPlus;
  Letters(orientation, rowMinus, rowPlus);
  Letters(orientation + 3, columnMinus, columnPlus);
  left.clear();
  bottom.clear();
  // Where the image's left edge (-1, 0) and bottom edge (0, -1) go under the view (row vectors).
  const double ax = -view.m00, ay = -view.m01;
  const double bx = -view.m10, by = -view.m11;
  if (ax > 0) left = rowPlus;
  else if (ax < 0) left = rowMinus;
  else if (ay > 0) bottom = rowMinus;
  else if (ay < 0) bottom = rowPlus;
  if (bx > 0) left = columnPlus;
  else if (bx < 0) left = columnMinus;
  else if (by > 0) bottom = columnMinus;
  else if (by < 0) bottom = columnPlus;
}

void SOPluginOrient::Draw(HDC hdc, RECT r) {
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  if (!enabled_ || !image) return;
  ISODcmObject* object = image->GetDcmObject();
  double orientation[6];
  auto* own = dynamic_cast<SOImageObject*>(image);
  const int frame = own ? static_cast<int>(own->GetFrameIndex()) : 0;
  if (!object || !object->GetImageOrientationPatient(orientation, frame)) return;
  std::string left, bottom;
  Labels(orientation, image->GetImagePresentationState().matrix, left, bottom);
  const int dpi = std::max(1, ::GetDeviceCaps(hdc, LOGPIXELSY));
  float size = static_cast<float>(std::abs(r.bottom - r.top) * 0.0625 * 72 / dpi);
  host_->GetFontSize(size);
  if (!(size > 0)) return;
  Gdiplus::Graphics g(hdc);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  if (!font_ || font_->GetSize() != size)
    font_ = std::make_unique<Gdiplus::Font>(L"Microsoft YaHei", size, Gdiplus::FontStyleRegular,
                                            Gdiplus::UnitPixel);
  const Gdiplus::Font& font = *font_;
  Gdiplus::SolidBrush brush(Gdiplus::Color(0xFFFFEC8B));
  Gdiplus::SolidBrush edge(Gdiplus::Color(0xFF000000));
  const Gdiplus::RectF layout(static_cast<float>(r.left), static_cast<float>(r.top),
                              static_cast<float>(r.right - r.left), static_cast<float>(r.bottom - r.top));
  // A dark edge around the light letters keeps them readable on a white image as on a black one.
  auto outlined = [&](const std::wstring& text, const Gdiplus::StringFormat& format) {
    g.DrawEdgedString(text.c_str(), -1, &font, layout, &format, &brush, &edge);
  };
  const std::wstring l(left.begin(), left.end()), b(bottom.begin(), bottom.end());
  Gdiplus::StringFormat leftFormat;
  leftFormat.SetAlignment(Gdiplus::StringAlignmentNear);
  leftFormat.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  outlined(l, leftFormat);
  Gdiplus::StringFormat bottomFormat;
  bottomFormat.SetAlignment(Gdiplus::StringAlignmentCenter);
  bottomFormat.SetLineAlignment(Gdiplus::StringAlignmentFar);
  outlined(b, bottomFormat);
}
