// GDI+ brushes, pens, fonts and string formats.

#include "SOGdiPlus.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "internal/SOGdiPlusParts.h"

namespace Gdiplus {

using namespace parts;

// ---- Brushes, pens, fonts, formats --------------------------------------------------------

Status SolidBrush::GetColor(Color* color) const {
  if (!color) return InvalidParameter;
  *color = color_;
  return Ok;
}
Status SolidBrush::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}

Pen::Pen(const Color& color, REAL width) : color_(color), width_(width) {}
// Only the brush's colour is taken; a null brush gives a default Color.
Pen::Pen(const Brush* brush, REAL width)
    : color_(brush ? Color(brush->BrushColor()) : Color()), width_(width) {}
Pen* Pen::Clone() const {
  // The clone keeps the colour, width, dash style and any custom pattern.
  auto* p = new Pen(color_, width_);
  p->dash_ = dash_;
  p->pattern_ = pattern_;
  return p;
}
Status Pen::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}
Status Pen::GetColor(Color* color) const {
  if (!color) return InvalidParameter;
  *color = color_;
  return Ok;
}
Status Pen::SetWidth(REAL width) {
  width_ = width;
  return Ok;
}
Status Pen::SetDashStyle(DashStyle style) {
  dash_ = style;
  return Ok;
}
Status Pen::SetDashPattern(const REAL* pattern, INT count) {
  if (!pattern || count <= 0) return InvalidParameter;
  // Copies count values and switches to DashStyleCustom, which PenFor checks before it applies the
  // pattern.
  pattern_.assign(pattern, pattern + count);
  dash_ = DashStyleCustom;
  return Ok;
}

FontFamily::FontFamily() = default;
FontFamily::FontFamily(const WCHAR* name, void*) : name_(name ? name : L"") {}
Status FontFamily::GetFamilyName(WCHAR* name, WORD) const {
  if (!name) return InvalidParameter;
  // At most LF_FACESIZE - 1 characters are copied and a terminator is added, so name must hold
  // LF_FACESIZE characters. The WORD is ignored.
  const size_t n = std::min<size_t>(name_.size(), LF_FACESIZE - 1);
  std::copy_n(name_.begin(), n, name);
  name[n] = 0;
  return Ok;
}
BOOL FontFamily::IsAvailable() const {
  // True for any non-empty name; installed fonts are not consulted.
  return !name_.empty();
}
const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily f(L"Microsoft Sans Serif");
  return &f;
}

namespace {
QFont FontOf(const std::wstring& family, REAL size, INT style, Unit unit) {
  QFont f(MapFace(QString::fromStdWString(family)));
  // Sizes become pixels at a fixed 96 dpi: 9 points gives 12 pixels, and 2 millimetres gives 7.56,
  // rounded to 8. Other units are taken as pixels, and the result is at least 1.
  REAL px = size;
  if (unit == UnitPoint)
    px = size * 96 / 72;
  else if (unit == UnitInch)
    px = size * 96;
  else if (unit == UnitMillimeter)
    px = size * 96 / 25.4f;
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setBold(style & FontStyleBold);
  f.setItalic(style & FontStyleItalic);
  f.setUnderline(style & FontStyleUnderline);
  f.setStrikeOut(style & FontStyleStrikeout);
  return f;
}
}  // namespace

Font::Face& Font::Face::Get(const Font& f) {
  // The QFont is built on first use and kept in face_, which is filled even through a const Font.
  if (!f.face_) f.face_.reset(new Face{FontOf(f.family_, f.size_, f.style_, f.unit_), {}});
  return *f.face_;
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit)
    : family_(familyName ? familyName : L""), size_(emSize), style_(style), unit_(unit) {}
Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : family_(family ? family->name_ : L""), size_(emSize), style_(style), unit_(unit) {}
// Starts as 12 pixels, regular and with no family, and these values stay if GetObjectW fails. The
// sign of lfHeight is dropped, zero becomes 12, and weights from FW_BOLD up count as bold.
Font::Font(HDC hdc, HFONT font) : size_(12), style_(FontStyleRegular), unit_(UnitPixel) {
  (void)hdc;
  LOGFONTW lf;
  if (GetObjectW(font, sizeof(lf), &lf)) {
    family_ = lf.lfFaceName;
    size_ = static_cast<REAL>(std::abs(lf.lfHeight ? lf.lfHeight : 12));
    style_ = (lf.lfWeight >= FW_BOLD ? FontStyleBold : 0) | (lf.lfItalic ? FontStyleItalic : 0) |
             (lf.lfUnderline ? FontStyleUnderline : 0) | (lf.lfStrikeOut ? FontStyleStrikeout : 0);
  }
}
// Uses whatever font is currently selected into the DC.
Font::Font(HDC hdc) : Font(hdc, reinterpret_cast<HFONT>(GetCurrentObject(hdc, OBJ_FONT))) {}
Font::~Font() = default;
Font* Font::Clone() const {
  return new Font(family_.c_str(), size_, style_, unit_);
}
REAL Font::GetHeight(REAL dpi) const {
  QFont f(MapFace(QString::fromStdWString(family_)));
  // Unlike FontOf, this uses the dpi given, so 12 points at 96 dpi is 16 pixels. The result is
  // Qt's line spacing for that size, not the em size.
  const REAL px = unit_ == UnitPoint        ? size_ * dpi / 72
                  : unit_ == UnitInch       ? size_ * dpi
                  : unit_ == UnitMillimeter ? size_ * dpi / 25.4f
                                            : size_;
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  return static_cast<REAL>(QFontMetricsF(f).lineSpacing());
}
Status Font::GetFamily(FontFamily* family) const {
  if (!family) return InvalidParameter;
  *family = FontFamily(family_.c_str());
  return Ok;
}

StringFormat::StringFormat(INT flags, WORD) : flags_(flags) {}
// A null format gives the defaults: no flags, near alignment both ways and character trimming.
StringFormat::StringFormat(const StringFormat* format)
    : flags_(format ? format->flags_ : 0),
      align_(format ? format->align_ : StringAlignmentNear),
      lineAlign_(format ? format->lineAlign_ : StringAlignmentNear),
      trimming_(format ? format->trimming_ : StringTrimmingCharacter) {}
// Each generic format is built once, on first call, and shared; callers get const pointers.
const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat f;
  return &f;
}
const StringFormat* StringFormat::GenericTypographic() {
  static const StringFormat f(StringFormatFlagsNoClip | StringFormatFlagsNoFitBlackBox);
  return &f;
}
Status StringFormat::SetAlignment(StringAlignment a) {
  align_ = a;
  return Ok;
}
Status StringFormat::SetLineAlignment(StringAlignment a) {
  lineAlign_ = a;
  return Ok;
}
Status StringFormat::SetFormatFlags(INT flags) {
  flags_ = flags;
  return Ok;
}
Status StringFormat::SetTrimming(StringTrimming t) {
  trimming_ = t;
  return Ok;
}

}  // namespace Gdiplus
