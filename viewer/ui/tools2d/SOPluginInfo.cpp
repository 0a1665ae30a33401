/*
 * Builds and draws the four corner texts of an image cell and a pointer readout. DrawCorners makes
 * each corner from the SOOverInfoConfig item list through FormatCornerText and ValueOf. It keeps
 * the texts of the last few images keyed by image, object, instance, index, hiding and window, so
 * repaints of the same state reuse them. Each edge's two blocks are drawn apart while they fit;
 * when they would meet, ShareEdge splits the width and ElideLines cuts lines to it, with widths
 * remembered by TextWidth. OnMessage tracks the pointer, and for single-value pixel formats
 * PointerText puts an "X Y Val" line above the bottom-left text.
 */
#include "SOPluginInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "DcmImageInputData.h"
#include "ISODcmObject.h"
#include "ISOImageObject.h"
#include "ISOImageWnd.h"
#include "SODcmConvert.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "SODcmUtil.h"
#include "SOGdi.h"
#include "SOGdiPlus.h"
#include "SOOverInfoConfig.h"

namespace {

constexpr unsigned long kPatientName = 0x00100010;
// Images whose corner texts a cell keeps.
constexpr size_t kKeptTexts = 4;

std::wstring Number(const wchar_t* format, double value) {
  wchar_t text[64] = {};
  std::swprintf(text, 64, format, value);
  return text;
}

std::wstring Integer(int value) {
  return std::to_wstring(value);
}

std::wstring Widen(const std::string& s) {
  // The text is widened one char at a time; here it carries formatted date and time text.
  return std::wstring(s.begin(), s.end());
}

// Text values come decoded through the file's Specific Character Set.
std::wstring TextOf(ISODcmObject* object, unsigned long tag) {
  std::wstring value;
  return object->GetAttributeValue(tag, value, 0) ? value : std::wstring();
}

std::wstring ValueOf(const SOOverInfoItem& item, ISOImageObject* image, int imageIndex, bool hide) {
  ISODcmObject* object = image->GetDcmObject();
  // Some tags are answered without reading the dataset. With hide set, the first four give three
  // stars and 0x00100040 one star. The window tags come from the presentation state, and
  // 0x00200013 shows the 1-based imageIndex rather than a stored value, so index 0 shows "1".
  switch (item.tag) {
    case 0x00100010:
    case 0x00100020:
    case 0x00100030:
    case 0x00101010:
      if (hide) return L"***";
      break;
    case 0x00100040:
      if (hide) return L"*";
      break;
    case 0x00281050: {
      const int c = static_cast<int>(image->GetImagePresentationState().windowCenter);
      // A centre that truncates to 0 (0.7 too) gives empty text, and FormatCornerText then skips
      // the item.
      return c ? Integer(c) : std::wstring();
    }
    case 0x00281051: {
      const int w = static_cast<int>(image->GetImagePresentationState().windowWidth);
      return w ? Integer(w) : std::wstring();
    }
    case 0x00200013:
      return Integer(imageIndex + 1);
    default:
      break;
  }
  if (!object) return {};
  const char* vr = nullptr;
  // An attribute with no VR is read as decoded text.
  if (!object->GetAttributeVR(item.tag, vr) || !vr) return TextOf(object, item.tag);
  const std::string v = vr;
  if (v == "DS" || v == "FL" || v == "FD") {
    double d = 0;
    // Numbers print with %g: 2.50 shows as 2.5 and 1234567 as 1.23457e+06.
    return object->GetAttributeValue(item.tag, d, 0) ? Number(L"%g", d) : std::wstring();
  }
  if (v == "DA") {
    const char* raw = nullptr;
    if (!object->GetAttributeValue(item.tag, raw) || !raw) return {};
    SODcmDate date;
    // A raw value that does not convert falls back to the decoded text.
    if (SODcmConvert::Convert(raw, date)) return Widen(date.toString("%04d/%02d/%02d"));
    return TextOf(object, item.tag);
  }
  if (v == "DT") {
    const char* raw = nullptr;
    if (!object->GetAttributeValue(item.tag, raw) || !raw) return {};
    SODcmTime time;
    if (SODcmConvert::Convert(raw, time)) return Widen(time.toString());
    return TextOf(object, item.tag);
  }
  return TextOf(object, item.tag);
}

// Corner texts read several attributes each, every read after a look for the frame count: an
// index of the image's dataset, made by one walk, serves the four corners instead of two walks
// per attribute (a film page shows some forty new images).
void IndexAttributes(std::optional<SODcmDataset::Indexed>& index, ISOImageObject* image) {
  ISODcmObject* object = image ? image->GetDcmObject() : nullptr;
  SODcmFile* file = object ? object->GetDcmFile() : nullptr;
  // The optional stays empty when the object, file or dataset is missing.
  if (SODcmDataset* dataset = file ? file->GetDataset() : nullptr) index.emplace(*dataset);
}

}  // namespace

std::wstring SOPluginInfo::FormatCornerText(int corner, ISOImageObject* image, int imageIndex, bool hide) {
  std::wstring text;
  // An out-of-range corner or no image gives empty text.
  if (!image || corner < 0 || corner > 3) return text;
  for (const SOOverInfoItem& item : SOOverInfoConfig::Instance().Items(corner)) {
    std::wstring v = ValueOf(item, image, imageIndex, hide);
    // An item with an empty value is dropped whole, prefix and suffix too.
    if (v.empty()) continue;
    if (item.tag == kPatientName) {
      for (wchar_t& c : v) {
        // Caret separators in the patient name become spaces, so A^B shows as "A B".
        if (c == L'^') c = L' ';
      }
    }
    // A newline item starts a line only after earlier text, so a missing first item leaves no
    // blank line at the top.
    if (item.newline && !text.empty()) text += L"\n\r";
    text += item.prefix + v + item.suffix;
  }
  return text;
}

bool SOPluginInfo::OnMessage(UINT msg, WPARAM, LPARAM lParam) {
  // Returns false in every case so other tools still get the message. A mouse-leave clears
  // pointerIn_, which empties the readout.
  if (msg != WM_MOUSEMOVE && msg != WM_MOUSELEAVE) return false;
  pointerIn_ = msg == WM_MOUSEMOVE;
  pointerAt_ = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const std::wstring text = PointerText();
  // The host repaints only when the text changes, so moves within one pixel cost no paint.
  if (text != pointer_) {
    pointer_ = text;
    if (host_) host_->UpdateScreen();
  }
  return false;
}

std::wstring SOPluginInfo::PointerText() const {
  std::wstring text;
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  if (pointerIn_ && image) {
    const double screen[2] = {static_cast<double>(pointerAt_.x), static_cast<double>(pointerAt_.y)};
    double pixel[2];
    if (host_->ScreenToImageCoords(screen, pixel)) {
      // floor rather than truncation sends -0.5 to pixel -1, which the bounds test rejects.
      const int x = static_cast<int>(std::floor(pixel[0]));
      const int y = static_cast<int>(std::floor(pixel[1]));
      DcmImageInputData* data = image->GetOriginalImagePixelData();
      double value = 0;
      // NONE and the two colour formats give no readout, and the value is shown truncated to an
      // integer.
      if (x >= 0 && y >= 0 && x < image->GetColumns() && y < image->GetRows() && data &&
          data->type != DCM_PIXEL_NONE && data->type != DCM_PIXEL_RGB24 && data->type != DCM_PIXEL_ARGB32 &&
          SODcmUtil::GetImagePixelValue(*data, x, y, value)) {
        wchar_t line[80] = {};
        std::swprintf(line, 80, L"X: %d Y: %d Val: %d", x, y, static_cast<int>(value));
        text = line;
      }
    }
  }
  return text;
}

void SOPluginInfo::Draw(HDC hdc, RECT r) {
  DrawCorners(hdc, r, 0);
}

float SOPluginInfo::TextSize(HDC hdc, RECT r) {
  // The DPI is held at 1 or more, so a device reporting 0 divides by nothing.
  const int dpi = std::max(1, ::GetDeviceCaps(hdc, LOGPIXELSY));
  // A height of one thirty-fourth of the box is taken to points at the device's DPI, and the host
  // may then override it. Example: 680 pixels at 96 dpi gives 680 / 34 * 72 / 96 = 15.
  float size = static_cast<float>(std::abs(r.bottom - r.top) / 34.0 * 72 / dpi);
  host_->GetFontSize(size);
  // A negative size gives 0, which DrawCorners takes as nothing to draw.
  return size > 0 ? size : 0;
}

void SOPluginInfo::DrawCorners(HDC hdc, RECT r, int lift) {
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  if (!enabled_ || !image) return;
  ISOImageWnd* wnd = host_->GetImageWnd();
  const bool hide = wnd && wnd->IsHidePatientData();
  const int index = host_->GetImageObjectIndex();
  const SOImagePresentationState& state = image->GetImagePresentationState();
  ISODcmObject* object = image->GetDcmObject();
  const char* instance = object ? object->GetSopInstanceUID() : nullptr;
  // Compared where they lie: the texts of the image shown are found at every paint.
  const std::string_view uid = instance ? instance : "";
  // Each input the texts depend on is compared, so a change of window or of hiding builds new
  // texts.
  auto built = std::find_if(built_.begin(), built_.end(), [&](const Built& b) {
    const Source& s = b.source;
    return s.image == image && s.object == object && s.index == index && s.hide == hide &&
           s.center == state.windowCenter && s.width == state.windowWidth && s.instance == uid;
  });
  if (built == built_.end()) {
    Built texts{
        Source{image, object, std::string(uid), index, hide, state.windowCenter, state.windowWidth}, {}, {}};
    std::optional<SODcmDataset::Indexed> indexed;
    IndexAttributes(indexed, image);
    for (int i = 0; i < 4; ++i) {
      texts.corners[i] = FormatCornerText(i, image, index, hide);
      texts.longest[i] = LongestLine(texts.corners[i]);
    }
    // At most kKeptTexts entries are kept and the oldest goes first; built is set again afterwards
    // because push_back may move the storage.
    if (built_.size() >= kKeptTexts) built_.erase(built_.begin());
    built_.push_back(std::move(texts));
    built = built_.end() - 1;
  }
  const std::wstring* corners = built->corners;
  const size_t* longest = built->longest;
  const float size = TextSize(hdc, r);
  if (!(size > 0)) return;
  Gdiplus::Graphics g(hdc);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  // The font is rebuilt only when the size changes.
  if (!font_ || font_->GetSize() != size)
    font_ = std::make_unique<Gdiplus::Font>(L"Microsoft YaHei", size, Gdiplus::FontStyleRegular,
                                            Gdiplus::UnitPixel);
  const Gdiplus::Font& font = *font_;
  Gdiplus::SolidBrush brush(Gdiplus::Color(static_cast<Gdiplus::ARGB>(color_)));
  // A margin inside the box keeps the texts of boxes side by side (cells of a film) apart.
  const float pad = std::max(2.0f, size * 0.3f);
  // Example: size 15 gives a pad of 4.5, so a box 200 wide lays its text out in 191.
  const float w = std::max(0.0f, static_cast<float>(r.right - r.left) - 2 * pad);
  const float h = std::max(0.0f, static_cast<float>(r.bottom - r.top) - 2 * pad);
  const Gdiplus::RectF layout(static_cast<float>(r.left) + pad, static_cast<float>(r.top) + pad, w, h);
  const Gdiplus::RectF lifted(layout.X, layout.Y, layout.Width, std::max(0.0f, h - static_cast<float>(lift)));
  // The image may have changed under a resting pointer (paging, another series).
  pointer_ = PointerText();
  std::wstring withPointer;
  // The readout line goes above the bottom-left text, in the same block.
  if (!pointer_.empty()) withPointer = corners[1].empty() ? pointer_ : pointer_ + L"\n\r" + corners[1];
  const std::wstring& bottomLeft = pointer_.empty() ? corners[1] : withPointer;
  auto draw = [&](const std::wstring& text, Gdiplus::StringAlignment horizontal,
                  Gdiplus::StringAlignment vertical, const Gdiplus::RectF& in, bool oneLineEach) {
    if (text.empty()) return;
    Gdiplus::StringFormat format;
    format.SetAlignment(horizontal);
    format.SetLineAlignment(vertical);
    // Lines that do not wrap keep the line count ElideLines made.
    if (oneLineEach) format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    g.DrawString(text.c_str(), -1, &font, in, &format, &brush);
  };
  // One edge's two blocks: while they fit side by side each is drawn as it comes; when they
  // would meet, each keeps to its share of the edge, one line per line, a line too long for it
  // cut at its end.
  auto edge = [&](const std::wstring& left, size_t leftLongest, const std::wstring& right,
                  size_t rightLongest, Gdiplus::StringAlignment vertical, const Gdiplus::RectF& in) {
    // No glyph is wider than the text size: texts short enough need no measuring.
    const bool roomy = (leftLongest + rightLongest) * size + 2 * pad <= in.Width;
    // Example: longest lines of 10 and 12 characters at size 15 with pad 4.5 need 22 * 15 + 9 =
    // 339, so a box at least 339 wide needs no measuring.
    float leftWidth = left.empty() || roomy ? 0 : TextWidth(g, font, size, left);
    float rightWidth = right.empty() || roomy ? 0 : TextWidth(g, font, size, right);
    if (left.empty() || right.empty() || roomy || leftWidth + rightWidth + 2 * pad <= in.Width) {
      draw(left, Gdiplus::StringAlignmentNear, vertical, in, false);
      draw(right, Gdiplus::StringAlignmentFar, vertical, in, false);
      return;
    }
    // Otherwise each side gets a width from ShareEdge, and each of its lines is cut to that width.
    ShareEdge(in.Width, 2 * pad, leftWidth, rightWidth);
    auto measure = [&](const std::wstring& line) {
      Gdiplus::StringFormat format;
      format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
      Gdiplus::RectF bounds;
      g.MeasureString(line.c_str(), -1, &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds);
      return bounds.Width;
    };
    draw(ElideLines(left, leftWidth, measure), Gdiplus::StringAlignmentNear, vertical,
         Gdiplus::RectF(in.X, in.Y, leftWidth, in.Height), true);
    draw(ElideLines(right, rightWidth, measure), Gdiplus::StringAlignmentFar, vertical,
         Gdiplus::RectF(in.X + in.Width - rightWidth, in.Y, rightWidth, in.Height), true);
  };
  // The top edge takes corner 0 on the left and 2 on the right; the bottom edge takes 1 and 3.
  edge(corners[0], longest[0], corners[2], longest[2], Gdiplus::StringAlignmentNear, layout);
  // The bottom-left block ends lift pixels higher; the right one still shares the edge with it.
  if (lift == 0) {
    // With a readout the block differs from corners[1], so its longest line is counted again.
    edge(bottomLeft, pointer_.empty() ? longest[1] : LongestLine(bottomLeft), corners[3], longest[3],
         Gdiplus::StringAlignmentFar, layout);
  } else {
    // With lift set, both bottom blocks are drawn whole, with no measuring or cutting.
    draw(bottomLeft, Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentFar, lifted, false);
    draw(corners[3], Gdiplus::StringAlignmentFar, Gdiplus::StringAlignmentFar, layout, false);
  }
}

size_t SOPluginInfo::LongestLine(const std::wstring& text) {
  size_t longest = 0, start = 0;
  // Characters are counted between '\n's, with '\r' included. Example: "ab\n\rcde" gives 4, since
  // its second line is '\r' plus three characters.
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    longest = std::max(longest, end - start);
  return std::max(longest, text.size() - start);
}

float SOPluginInfo::TextWidth(Gdiplus::Graphics& g, const Gdiplus::Font& font, float size,
                              const std::wstring& text) {
  // Entries are matched on size and text by a linear search over at most eight; when full, the
  // oldest goes.
  for (const Measured& m : measured_)
    if (m.size == size && m.text == text) return m.width;
  Gdiplus::StringFormat format;
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  Gdiplus::RectF bounds;
  // The text is measured without wrapping in an unbounded box.
  g.MeasureString(text.c_str(), -1, &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds);
  // A few texts are drawn over and over (one window pages through many images of one series).
  if (measured_.size() >= 8) measured_.erase(measured_.begin());
  measured_.push_back(Measured{size, text, bounds.Width});
  return bounds.Width;
}

void SOPluginInfo::ShareEdge(float width, float gap, float& left, float& right) {
  // Room is the width less the gap, and nothing changes when both fit. Otherwise a side needing at
  // most half keeps its width and the other gets the rest, else each gets half. Example: width
  // 200, gap 10, left 50 and right 170 give room 190 and half 95, so right becomes 140.
  const float room = std::max(0.0f, width - gap), half = room / 2;
  if (left + right <= room) return;
  if (left <= half) {
    right = room - left;
  } else if (right <= half) {
    left = room - right;
  } else {
    left = right = half;
  }
}

std::wstring SOPluginInfo::ElideLines(const std::wstring& text, float width,
                                      const std::function<float(const std::wstring&)>& measure) {
  std::wstring out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(L'\n', start);
    const std::wstring line = text.substr(start, end == std::wstring::npos ? end : end - start);
    // A line that fits is kept whole; otherwise a binary search finds the longest start that fits
    // with the ellipsis, taking widths as growing with length.
    if (measure(line) <= width) {
      out += line;
    } else {
      // The longest start that fits with the ellipsis after it.
      size_t low = 0, high = line.size();
      while (low < high) {
        // mid rounds up so that low = mid always moves; for example, low 3 and high 4 test 4.
        const size_t mid = (low + high + 1) / 2;
        if (measure(line.substr(0, mid) + L"\u2026") <= width)
          low = mid;
        else
          high = mid - 1;
      }
      // A cut line with only '\r' and spaces before the cut is left out, but its '\n' is still
      // added, so the line count stays the same.
      const bool visible = low > 0 && line.find_first_not_of(L"\r ") < low;
      if (visible) out += line.substr(0, low) + L"\u2026";
    }
    if (end == std::wstring::npos) return out;
    out += L'\n';
    start = end + 1;
  }
}
