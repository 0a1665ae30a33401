// The GDI+ subset on QPainter. Coordinates follow GDI+: with the default pixel offset mode a
// pixel's centre sits on the integer coordinate, so shapes are drawn half a pixel further on
// than Qt would; PixelOffsetModeHalf is Qt's own model.

#include "SOGdiPlus.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

#include "SOWinPrivate.h"
#include "SOWinQt.h"

using namespace sowin;

// Implements a subset of the GDI+ drawing API on top of Qt's QPainter, QImage and QPainterPath.
// Matrix keeps six floats and turns them into a QTransform for each operation. Paths and regions
// wrap a QPainterPath, and a region also carries an "infinite" flag. Image and Bitmap wrap a
// QImage with a change counter; before painting, 8-bit images are expanded into 32-bit copies that
// each thread caches under a byte budget. Graphics holds a world transform, an optional clip path
// and a stack of saved states, and routes every drawing call through Impl::Paint, which opens a
// painter on the DC or target image, applies hints, clip and the half-pixel shift, then runs a
// drawing lambda.
bool operator==(const GUID& a, const GUID& b) {
  // Two identifiers are equal only when all three integer fields match and all eight trailing
  // bytes of Data4 match.
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, 8) == 0;
}

namespace Gdiplus {
namespace {

// The six REALs are in GDI+ order m11, m12, m21, m22, dx, dy, which is also QTransform's affine
// argument order, so a point maps as x' = m11*x + m21*y + dx and y' = m12*x + m22*y + dy.
QTransform ToQ(const REAL* m) {
  return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}
// Inverse of ToQ: writes only the affine part of the transform back into a six-element array.
void FromQ(const QTransform& t, REAL* m) {
  m[0] = static_cast<REAL>(t.m11());
  m[1] = static_cast<REAL>(t.m12());
  m[2] = static_cast<REAL>(t.m21());
  m[3] = static_cast<REAL>(t.m22());
  m[4] = static_cast<REAL>(t.dx());
  m[5] = static_cast<REAL>(t.dy());
}
// Prepend: the new operation acts first (p * op * M); append: last.
QTransform Combine(const QTransform& current, const QTransform& op, MatrixOrder order) {
  // Qt maps a point as p * M, so in op * current the op acts before current. Example: current =
  // translate(10,0) and op = scale(2). Prepend sends (1,0) to (2,0) and then to (12,0); append
  // sends it to (11,0) and then to (22,0).
  return order == MatrixOrderPrepend ? op * current : current * op;
}
// QRgb and GDI+ ARGB both pack a colour as 0xAARRGGBB, so the value passes through without any
// byte swapping.
QColor ToQColor(ARGB c) {
  return QColor::fromRgba(c);
}
QRectF ToQ(const RectF& r) {
  return QRectF(r.X, r.Y, r.Width, r.Height);
}

// Maps the five supported pixel formats. Every other format gives Format_Invalid, which the Bitmap
// constructors, Clone and LockBits turn into a rejection.
QImage::Format QtFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat8bppIndexed:
      return QImage::Format_Indexed8;
    case PixelFormat24bppRGB:
      // GDI+ 24bpp pixels store blue first in memory, which is Qt's BGR888 byte order.
      return QImage::Format_BGR888;
    case PixelFormat32bppRGB:
      return QImage::Format_RGB32;
    case PixelFormat32bppARGB:
      return QImage::Format_ARGB32;
    case PixelFormat32bppPARGB:
      return QImage::Format_ARGB32_Premultiplied;
    default:
      return QImage::Format_Invalid;
  }
}
// The default branch covers Format_ARGB32 itself and any other format the image may hold,
// reporting all of them as 32bppARGB.
PixelFormat FromQtFormat(QImage::Format f) {
  switch (f) {
    case QImage::Format_Indexed8:
      return PixelFormat8bppIndexed;
    case QImage::Format_BGR888:
      return PixelFormat24bppRGB;
    case QImage::Format_RGB32:
      return PixelFormat32bppRGB;
    case QImage::Format_ARGB32_Premultiplied:
      return PixelFormat32bppPARGB;
    default:
      return PixelFormat32bppARGB;
  }
}
// Decoded files keep 8-bit palettes and 24-bit pixels; everything else becomes 32bpp ARGB.
QImage Normalise(const QImage& img) {
  // Formats that already match a GDI+ format are kept as they are. Qt's RGB888 keeps red first in
  // memory, so a decoder returning it is reordered to BGR888 to stay a 24bpp image.
  switch (img.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
      return img;
    case QImage::Format_RGB888:
      return img.convertToFormat(QImage::Format_BGR888);
    default:
      return img.convertToFormat(QImage::Format_ARGB32);
  }
}

// Palette entry i is the opaque grey (i,i,i), so index equals brightness until SetPalette replaces
// the table; IndexedColours recognises exactly this table as its grey fast path.
QVector<QRgb> GreyRamp() {
  QVector<QRgb> t(256);
  for (int i = 0; i < 256; ++i) t[i] = qRgb(i, i, i);
  return t;
}

QString Text(const WCHAR* text, INT length) {
  // Any negative length is passed on as -1, meaning the text runs to its terminator; the converted
  // string then goes through NormaliseBreaks before layout or measuring.
  return NormaliseBreaks(ToQString(text, length < 0 ? -1 : length));
}

// Near maps to left or top, Center to centred and Far to right or bottom. A null format gives
// top-left with word wrap, and wrap stays on unless the NoWrap flag is set.
int AlignFlags(const StringFormat* f) {
  int flags = 0;
  const StringAlignment h = f ? f->GetAlignment() : StringAlignmentNear;
  const StringAlignment v = f ? f->GetLineAlignment() : StringAlignmentNear;
  flags |= h == StringAlignmentCenter ? Qt::AlignHCenter
           : h == StringAlignmentFar  ? Qt::AlignRight
                                      : Qt::AlignLeft;
  flags |= v == StringAlignmentCenter ? Qt::AlignVCenter
           : v == StringAlignmentFar  ? Qt::AlignBottom
                                      : Qt::AlignTop;
  if (!f || !(f->GetFormatFlags() & StringFormatFlagsNoWrap)) flags |= Qt::TextWordWrap;
  return flags;
}

// Encoder class IDs that EncoderFormat and the encoder list recognise; only these three values
// select a Qt writer.
const GUID kBmpClsid{0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID kJpegClsid{0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID kPngClsid{0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Returns the format name QImage::save expects. A null or unknown class ID gives nullptr, which
// both Save overloads report as InvalidParameter.
const char* EncoderFormat(const CLSID* clsid) {
  if (!clsid) return nullptr;
  if (*clsid == kBmpClsid) return "BMP";
  if (*clsid == kJpegClsid) return "JPG";
  if (*clsid == kPngClsid) return "PNG";
  return nullptr;
}

// JPEG quality comes from the first EncoderQuality parameter holding at least one LONG value,
// capped at 100 (250 becomes 100); with no parameters or no match it is 75.
int Quality(const EncoderParameters* params) {
  if (!params) return 75;
  // Parameters with another GUID, another value type, no values or a null value pointer are
  // skipped.
  for (UINT i = 0; i < params->Count; ++i) {
    const EncoderParameter& p = params->Parameter[i];
    if (p.Guid == EncoderQuality && p.Type == EncoderParameterValueTypeLong && p.NumberOfValues >= 1 &&
        p.Value)
      return static_cast<int>(std::min<ULONG>(*static_cast<const ULONG*>(p.Value), 100));
  }
  return 75;
}

// Colour key first (keyed pixels become transparent), then the colour matrix.
QImage ApplyAttributes(const QImage& src, bool hasKey, ARGB low, ARGB high, bool hasMatrix,
                       const ColorMatrix& m) {
  // The work is done on a non-premultiplied ARGB32 copy, so each channel holds the straight colour
  // that the key range and the matrix operate on.
  QImage img = src.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      QRgb c = line[x];
      if (hasKey) {
        const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
        // The key range is inclusive and checked on red, green and blue only, ignoring alpha.
        // Example: low 0x00F0F0F0 and high 0x00FFFFFF key the pixel (250,250,250) but not
        // (250,250,200).
        if (in(qRed(c), (low >> 16) & 0xFF, (high >> 16) & 0xFF) &&
            in(qGreen(c), (low >> 8) & 0xFF, (high >> 8) & 0xFF) && in(qBlue(c), low & 0xFF, high & 0xFF)) {
          // A keyed pixel becomes fully transparent black and skips the colour matrix.
          line[x] = 0;
          continue;
        }
      }
      if (hasMatrix) {
        // Channels are scaled to 0..1 and multiplied as a row vector by the 5x5 matrix, with row 4
        // added as a constant. Example: identity with m[3][3] = 0.5 turns alpha 255 into 0.5, then
        // 127.5, which rounds to 128.
        const float v[4] = {qRed(c) / 255.f, qGreen(c) / 255.f, qBlue(c) / 255.f, qAlpha(c) / 255.f};
        float o[4];
        for (int j = 0; j < 4; ++j)
          o[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j] + v[3] * m.m[3][j] + m.m[4][j];
        // Each result is rounded and clamped to 0..255, so an overshoot such as 1.2 (306)
        // saturates at 255 and a negative result gives 0.
        const auto b = [](float f) { return std::clamp(static_cast<int>(std::lround(f * 255.f)), 0, 255); };
        c = qRgba(b(o[0]), b(o[1]), b(o[2]), b(o[3]));
      }
      line[x] = c;
    }
  }
  return img;
}

}  // namespace

// ---- Startup ------------------------------------------------------------------------------

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  // Tokens count up from 1 through an atomic counter, so concurrent startups get different nonzero
  // tokens.
  static std::atomic<ULONG_PTR> next{1};
  // A null token or input is rejected before any token is issued, and only version 1 of the input
  // structure is accepted.
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = next.fetch_add(1);
  return Ok;
}

// Startup tracks no tokens, so shutdown has nothing to release.
void GdiplusShutdown(ULONG_PTR) {}

// ---- Matrix -------------------------------------------------------------------------------

Matrix::Matrix() : m_{1, 0, 0, 1, 0, 0} {}
Matrix::Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : m_{m11, m12, m21, m22, dx, dy} {}
// Builds the map that takes the rectangle's corners to the parallelogram dst[0] (upper-left),
// dst[1] (upper-right) and dst[2] (lower-left).
Matrix::Matrix(const RectF& rect, const PointF* dst) : m_{1, 0, 0, 1, 0, 0} {
  // A rectangle with zero width or height, or no destination points, leaves the identity in place.
  if (!dst || rect.Width == 0 || rect.Height == 0) return;
  const REAL sx = 1 / rect.Width, sy = 1 / rect.Height;
  // unit maps the rectangle onto the unit square: (X,Y) goes to (0,0) and (X+W,Y+H) goes to (1,1).
  QTransform unit(sx, 0, 0, sy, -rect.X * sx, -rect.Y * sy);
  // plg maps (1,0) to dst[1], (0,1) to dst[2] and the origin to dst[0]. Example: rect
  // (10,10,20,20) with dst (0,0),(40,0),(0,40) sends (20,10) to unit (0.5,0) and then to (20,0).
  QTransform plg(dst[1].X - dst[0].X, dst[1].Y - dst[0].Y, dst[2].X - dst[0].X, dst[2].Y - dst[0].Y, dst[0].X,
                 dst[0].Y);
  // unit * plg applies unit first, as row-vector multiplication requires.
  FromQ(unit * plg, m_);
}
Matrix::~Matrix() = default;
// Returns a new matrix that the caller owns and must delete.
Matrix* Matrix::Clone() const {
  return new Matrix(m_[0], m_[1], m_[2], m_[3], m_[4], m_[5]);
}
Status Matrix::Reset() {
  FromQ(QTransform(), m_);
  return Ok;
}
// Elements are stored exactly as given, with no check for invertibility.
Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  m_[0] = m11, m_[1] = m12, m_[2] = m21, m_[3] = m22, m_[4] = dx, m_[5] = dy;
  return Ok;
}
Status Matrix::GetElements(REAL* m) const {
  if (!m) return InvalidParameter;
  std::copy(m_, m_ + 6, m);
  return Ok;
}
REAL Matrix::OffsetX() const {
  return m_[4];
}
REAL Matrix::OffsetY() const {
  return m_[5];
}
Status Matrix::Translate(REAL dx, REAL dy, MatrixOrder order) {
  FromQ(Combine(ToQ(m_), QTransform::fromTranslate(dx, dy), order), m_);
  return Ok;
}
Status Matrix::Scale(REAL sx, REAL sy, MatrixOrder order) {
  FromQ(Combine(ToQ(m_), QTransform::fromScale(sx, sy), order), m_);
  return Ok;
}
// In y-down coordinates a positive angle turns clockwise on screen; the angle is in degrees.
Status Matrix::Rotate(REAL angle, MatrixOrder order) {
  FromQ(Combine(ToQ(m_), QTransform().rotate(angle), order), m_);
  return Ok;
}
Status Matrix::RotateAt(REAL angle, const PointF& c, MatrixOrder order) {
  // Moves c to the origin, rotates, then moves it back, so c is the fixed point; the whole
  // operation is then prepended or appended like any other.
  const QTransform op = QTransform::fromTranslate(-c.X, -c.Y) * QTransform().rotate(angle) *
                        QTransform::fromTranslate(c.X, c.Y);
  FromQ(Combine(ToQ(m_), op, order), m_);
  return Ok;
}
Status Matrix::Shear(REAL sx, REAL sy, MatrixOrder order) {
  // QTransform(1, sy, sx, 1) gives x' = x + sx*y and y' = sy*x + y, so sx shears horizontally in
  // proportion to y.
  FromQ(Combine(ToQ(m_), QTransform(1, sy, sx, 1, 0, 0), order), m_);
  return Ok;
}
Status Matrix::Multiply(const Matrix* m, MatrixOrder order) {
  if (!m) return InvalidParameter;
  FromQ(Combine(ToQ(m_), ToQ(m->m_), order), m_);
  return Ok;
}
// A singular matrix, such as one scaled by 0, returns InvalidParameter and leaves the elements
// unchanged.
Status Matrix::Invert() {
  bool ok = false;
  const QTransform inv = ToQ(m_).inverted(&ok);
  if (!ok) return InvalidParameter;
  FromQ(inv, m_);
  return Ok;
}
BOOL Matrix::IsInvertible() const {
  return ToQ(m_).isInvertible();
}
BOOL Matrix::IsIdentity() const {
  return ToQ(m_).isIdentity();
}
Status Matrix::TransformPoints(PointF* pts, INT count) const {
  // Points are transformed in place; a count of zero is accepted and changes nothing.
  if (!pts || count < 0) return InvalidParameter;
  const QTransform t = ToQ(m_);
  for (INT i = 0; i < count; ++i) {
    const QPointF p = t.map(QPointF(pts[i].X, pts[i].Y));
    pts[i] = PointF(static_cast<REAL>(p.x()), static_cast<REAL>(p.y()));
  }
  return Ok;
}
Status Matrix::TransformPoints(Point* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  const QTransform t = ToQ(m_);
  for (INT i = 0; i < count; ++i) {
    const QPointF p = t.map(QPointF(pts[i].X, pts[i].Y));
    // lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    pts[i] = Point(static_cast<INT>(std::lround(p.x())), static_cast<INT>(std::lround(p.y())));
  }
  return Ok;
}
Status Matrix::TransformVectors(PointF* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  // The offset is dropped, so only direction and length change: under translate(5,5) the vector
  // (1,0) stays (1,0).
  const QTransform t(m_[0], m_[1], m_[2], m_[3], 0, 0);
  for (INT i = 0; i < count; ++i) {
    const QPointF p = t.map(QPointF(pts[i].X, pts[i].Y));
    pts[i] = PointF(static_cast<REAL>(p.x()), static_cast<REAL>(p.y()));
  }
  return Ok;
}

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
// Only the brush's colour is taken; a null brush gives a default-constructed Color.
Pen::Pen(const Brush* brush, REAL width)
    : color_(brush ? Color(brush->BrushColor()) : Color()), width_(width) {}
// The copy keeps the dash style and any custom pattern along with colour and width.
Pen* Pen::Clone() const {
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
// Storing a pattern switches the style to Custom; PenFor reads the stored lengths when the pen is
// drawn.
Status Pen::SetDashPattern(const REAL* pattern, INT count) {
  if (!pattern || count <= 0) return InvalidParameter;
  pattern_.assign(pattern, pattern + count);
  dash_ = DashStyleCustom;
  return Ok;
}

FontFamily::FontFamily() = default;
FontFamily::FontFamily(const WCHAR* name, void*) : name_(name ? name : L"") {}
// The size argument is ignored: at most LF_FACESIZE-1 characters are copied and then terminated,
// so the caller's buffer has to hold LF_FACESIZE WCHARs.
Status FontFamily::GetFamilyName(WCHAR* name, WORD) const {
  if (!name) return InvalidParameter;
  const size_t n = std::min<size_t>(name_.size(), LF_FACESIZE - 1);
  std::copy_n(name_.begin(), n, name);
  name[n] = 0;
  return Ok;
}
BOOL FontFamily::IsAvailable() const {
  // Availability means only that the name is non-empty; no installed font is looked up.
  return !name_.empty();
}
const FontFamily* FontFamily::GenericSansSerif() {
  // A function-local static shared by every caller; the returned pointer must not be deleted.
  static const FontFamily f(L"Microsoft Sans Serif");
  return &f;
}

namespace {
// The em size is converted to pixels at 96 per inch: 12 pt gives 16 px, 1 inch gives 96 px and
// 25.4 mm gives 96 px. Pixel and every other unit are taken as pixels.
QFont FontOf(const std::wstring& family, REAL size, INT style, Unit unit) {
  QFont f(MapFace(QString::fromStdWString(family)));
  REAL px = size;
  if (unit == UnitPoint)
    px = size * 96 / 72;
  else if (unit == UnitInch)
    px = size * 96;
  else if (unit == UnitMillimeter)
    px = size * 96 / 25.4f;
  // Rounded, with a minimum of 1 pixel, so a tiny or zero size still yields a usable font: 0.3 pt
  // gives 0.4, which rounds to 0 and becomes 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setBold(style & FontStyleBold);
  f.setItalic(style & FontStyleItalic);
  f.setUnderline(style & FontStyleUnderline);
  f.setStrikeOut(style & FontStyleStrikeout);
  return f;
}
}  // namespace

// One Qt font per font object: it resolves its face once, not at every string it draws.
struct Font::Face {
  // The Qt font built from the owning Font's family, size, style and unit.
  QFont font;
  static const QFont& Of(const Font& f) {
    // Built on first use and then kept, so later draws and measurements reuse the face that was
    // resolved once.
    if (!f.face_) f.face_.reset(new Face{FontOf(f.family_, f.size_, f.style_, f.unit_)});
    return f.face_->font;
  }
};

// A null family name becomes an empty name.
Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit)
    : family_(familyName ? familyName : L""), size_(emSize), style_(style), unit_(unit) {}
Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : family_(family ? family->name_ : L""), size_(emSize), style_(style), unit_(unit) {}
// The HDC is not used. If GetObjectW fails, the font stays at a regular 12 px with an empty
// family.
Font::Font(HDC hdc, HFONT font) : size_(12), style_(FontStyleRegular), unit_(UnitPixel) {
  (void)hdc;
  LOGFONTW lf;
  if (GetObjectW(font, sizeof(lf), &lf)) {
    family_ = lf.lfFaceName;
    // The sign of lfHeight is dropped, so -16 and 16 both give 16 px, and a height of 0 gives 12.
    size_ = static_cast<REAL>(std::abs(lf.lfHeight ? lf.lfHeight : 12));
    // A weight of FW_BOLD or more makes the font bold; the other style bits copy the LOGFONT
    // flags.
    style_ = (lf.lfWeight >= FW_BOLD ? FontStyleBold : 0) | (lf.lfItalic ? FontStyleItalic : 0) |
             (lf.lfUnderline ? FontStyleUnderline : 0) | (lf.lfStrikeOut ? FontStyleStrikeout : 0);
  }
}
// Reads whichever font object is currently selected into the DC.
Font::Font(HDC hdc) : Font(hdc, reinterpret_cast<HFONT>(GetCurrentObject(hdc, OBJ_FONT))) {}
Font::~Font() = default;
Font* Font::Clone() const {
  // The clone gets no face, so its Qt font is resolved again on first use.
  return new Font(family_.c_str(), size_, style_, unit_);
}
// Converts the size at the given dpi instead of the fixed 96, then returns the line spacing of a
// font that size. Example: 9 pt at 96 dpi gives 12 px. Pixel units ignore dpi, and the cached face
// is not used.
REAL Font::GetHeight(REAL dpi) const {
  QFont f(MapFace(QString::fromStdWString(family_)));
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

// The language argument is ignored.
StringFormat::StringFormat(INT flags, WORD) : flags_(flags) {}
// Copies all four settings from format; a null format gives the defaults.
StringFormat::StringFormat(const StringFormat* format)
    : flags_(format ? format->flags_ : 0),
      align_(format ? format->align_ : StringAlignmentNear),
      lineAlign_(format ? format->lineAlign_ : StringAlignmentNear),
      trimming_(format ? format->trimming_ : StringTrimmingCharacter) {}
const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat f;
  return &f;
}
const StringFormat* StringFormat::GenericTypographic() {
  // NoClip keeps DrawString from clipping text to the layout box.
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

// ---- Paths and regions --------------------------------------------------------------------

struct GraphicsPath::Impl {
  QPainterPath path;
  // While open, the next line or curve joins onto this figure instead of starting a new one.
  bool open = false;  // the last figure takes further lines
  // When a figure is open, a straight segment joins its end to a. Example: AddLine(0,0,10,0) then
  // AddLine(10,5,20,5) gives 0,0 to 10,0 to 10,5 to 20,5 as one figure.
  void Line(const QPointF& a, const QPointF& b) {
    if (open)
      path.lineTo(a);
    else
      path.moveTo(a);
    path.lineTo(b);
    open = true;
  }
  // Rectangles, ellipses and polygons become their own subpaths and close the current figure, so
  // the next line starts a new one.
  void Closed(const QPainterPath& figure) {
    path.addPath(figure);
    open = false;
  }
};

GraphicsPath::GraphicsPath(FillMode mode) : d_(std::make_unique<Impl>()) {
  // The fill mode is stored as the path's Qt fill rule.
  SetFillMode(mode);
}
GraphicsPath::~GraphicsPath() = default;
GraphicsPath* GraphicsPath::Clone() const {
  auto* p = new GraphicsPath;
  *p->d_ = *d_;
  return p;
}
Status GraphicsPath::Reset() {
  // Reset clears the figures and the open flag but keeps the fill rule, which the fresh Impl would
  // otherwise lose.
  const Qt::FillRule rule = d_->path.fillRule();
  *d_ = Impl{};
  d_->path.setFillRule(rule);
  return Ok;
}
Status GraphicsPath::SetFillMode(FillMode mode) {
  d_->path.setFillRule(mode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
  return Ok;
}
Status GraphicsPath::StartFigure() {
  d_->open = false;
  return Ok;
}
Status GraphicsPath::CloseFigure() {
  // closeSubpath adds the line back to the figure's start; a figure that is not open is left as it
  // is.
  if (d_->open) d_->path.closeSubpath();
  d_->open = false;
  return Ok;
}
Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  d_->Line(QPointF(x1, y1), QPointF(x2, y2));
  return Ok;
}
Status GraphicsPath::AddLine(const PointF& a, const PointF& b) {
  return AddLine(a.X, a.Y, b.X, b.Y);
}
Status GraphicsPath::AddLines(const PointF* pts, INT count) {
  if (!pts || count < 2) return InvalidParameter;
  // Each neighbouring pair goes through AddLine, so all points join into one open figure; fewer
  // than two points are rejected.
  for (INT i = 1; i < count; ++i) AddLine(pts[i - 1], pts[i]);
  return Ok;
}
Status GraphicsPath::AddLines(const Point* pts, INT count) {
  if (!pts || count < 2) return InvalidParameter;
  for (INT i = 1; i < count; ++i) AddLine(PointF(pts[i - 1]), PointF(pts[i]));
  return Ok;
}
Status GraphicsPath::AddRectangle(const RectF& r) {
  QPainterPath f;
  f.addRect(ToQ(r));
  d_->Closed(f);
  return Ok;
}
Status GraphicsPath::AddRectangle(const Rect& r) {
  return AddRectangle(RectF(r));
}
Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL w, REAL h) {
  QPainterPath f;
  f.addEllipse(QRectF(x, y, w, h));
  d_->Closed(f);
  return Ok;
}
Status GraphicsPath::AddEllipse(const RectF& r) {
  return AddEllipse(r.X, r.Y, r.Width, r.Height);
}
Status GraphicsPath::AddPolygon(const PointF* pts, INT count) {
  if (!pts || count < 3) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  QPainterPath f;
  f.addPolygon(poly);
  // Each polygon is closed, so its last point joins its first when outlined.
  f.closeSubpath();
  d_->Closed(f);
  return Ok;
}
Status GraphicsPath::AddPolygon(const Point* pts, INT count) {
  if (!pts || count < 3) return InvalidParameter;
  std::vector<PointF> f(pts, pts + count);
  return AddPolygon(f.data(), count);
}
Status GraphicsPath::AddArc(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle) {
  // GDI+ angles run clockwise on screen; Qt's run counter-clockwise.
  const QRectF r(x, y, w, h);
  if (!d_->open) {
    // arcMoveTo only places the current point at the arc's start, so a new figure begins there
    // without a stray line.
    d_->path.arcMoveTo(r, -startAngle);
  } else {
    // The probe finds where the arc starts, so an open figure is joined to it with a straight
    // segment.
    QPainterPath probe;
    probe.arcMoveTo(r, -startAngle);
    d_->path.lineTo(probe.currentPosition());
  }
  // Both angles are negated for Qt. Example: GDI+ start 90 with sweep 90 runs clockwise from the
  // bottom of the ellipse to its left; Qt receives -90 and -90, which traces the same quarter.
  d_->path.arcTo(r, -startAngle, -sweepAngle);
  d_->open = true;
  return Ok;
}
Status GraphicsPath::AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4) {
  // Like Line, an open figure is joined to p1 by a straight segment; otherwise p1 starts a new
  // figure.
  if (d_->open)
    d_->path.lineTo(p1.X, p1.Y);
  else
    d_->path.moveTo(p1.X, p1.Y);
  d_->path.cubicTo(p2.X, p2.Y, p3.X, p3.Y, p4.X, p4.Y);
  d_->open = true;
  return Ok;
}
Status GraphicsPath::AddPath(const GraphicsPath* path, BOOL connect) {
  if (!path) return InvalidParameter;
  // With connect set, an open figure and a non-empty source, connectPath joins the source's first
  // figure to the current end with a line; otherwise the figures are appended separately.
  if (connect && d_->open && !path->d_->path.isEmpty())
    d_->path.connectPath(path->d_->path);
  else
    d_->path.addPath(path->d_->path);
  // Afterwards this path is open exactly when the source's last figure was open.
  d_->open = path->d_->open;
  return Ok;
}
Status GraphicsPath::Transform(const Matrix* m) {
  if (!m) return InvalidParameter;
  // Every point, including curve control points, is mapped, so the stored path is changed for
  // good.
  d_->path = ToQ(m->m_).map(d_->path);
  return Ok;
}
Status GraphicsPath::GetBounds(RectF* bounds, const Matrix* m, const Pen* pen) const {
  if (!bounds) return InvalidParameter;
  // The bounds are taken after the optional matrix.
  QRectF b = (m ? ToQ(m->m_).map(d_->path) : d_->path).boundingRect();
  // A pen widens each side by half its width, ignoring joins and caps: a path spanning 0..10 with
  // a 4 px pen gives -2..12.
  if (pen) b.adjust(-pen->GetWidth() / 2, -pen->GetWidth() / 2, pen->GetWidth() / 2, pen->GetWidth() / 2);
  *bounds = RectF(static_cast<REAL>(b.x()), static_cast<REAL>(b.y()), static_cast<REAL>(b.width()),
                  static_cast<REAL>(b.height()));
  return Ok;
}
INT GraphicsPath::GetPointCount() const {
  // Counts Qt elements: each moveTo or lineTo counts one and each cubic counts three.
  return d_->path.elementCount();
}
BOOL GraphicsPath::IsVisible(REAL x, REAL y, const Graphics*) const {
  // Hit-testing follows the path's fill rule; the Graphics argument is ignored.
  return d_->path.contains(QPointF(x, y));
}
BOOL GraphicsPath::IsOutlineVisible(REAL x, REAL y, const Pen* pen, const Graphics*) const {
  QPainterPathStroker stroker;
  // The outline is stroked at the pen's width, but never thinner than 1, before the point is
  // tested.
  stroker.setWidth(pen ? std::max<REAL>(pen->GetWidth(), 1) : 1);
  return stroker.createStroke(d_->path).contains(QPointF(x, y));
}

struct Region::Impl {
  QPainterPath path;
  // When true, the region covers the whole plane and path is ignored.
  bool infinite = true;
  // A large finite square centred on the origin that stands for "everything" whenever an infinite
  // region has to enter path arithmetic.
  static QPainterPath Everything() {
    QPainterPath p;
    p.addRect(QRectF(-4194304, -4194304, 8388608, 8388608));
    return p;
  }
  QPainterPath Path() const { return infinite ? Everything() : path; }
  // An infinite operand is replaced by Everything(). Excluding a rectangle from an infinite region
  // therefore gives that square with a hole, and after any combine the region counts as finite.
  void Combine(const QPainterPath& other, CombineMode mode) {
    const QPainterPath mine = Path();
    switch (mode) {
      case CombineModeIntersect:
        path = mine.intersected(other);
        break;
      case CombineModeUnion:
        path = mine.united(other);
        break;
      case CombineModeXor:
        // Xor is the union minus the intersection.
        path = mine.united(other).subtracted(mine.intersected(other));
        break;
      case CombineModeExclude:
        path = mine.subtracted(other);
        break;
      case CombineModeComplement:
        // Complement keeps the parts of other that lie outside this region.
        path = other.subtracted(mine);
        break;
      default:
        // Replace, and any mode not listed above, takes other as it stands.
        path = other;
        break;
    }
    infinite = false;
  }
};

namespace {
QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r);
  return p;
}
}  // namespace

// A default region is infinite.
Region::Region() : d_(std::make_unique<Impl>()) {}
Region::Region(const RectF& r) : Region() {
  d_->infinite = false;
  d_->path = RectPath(ToQ(r));
}
Region::Region(const Rect& r) : Region(RectF(r)) {}
Region::Region(const GraphicsPath* path) : Region() {
  d_->infinite = false;
  // A null path gives an empty region rather than an infinite one.
  if (path) d_->path = path->d_->path;
}
Region::Region(HRGN hrgn) : Region() {
  d_->infinite = false;
  // An unknown handle, or one that is not a region, also gives an empty region.
  if (auto* r = Lookup<RegionObj>(hrgn, GdiObject::Kind::Region)) d_->path.addRegion(r->region);
}
Region::~Region() = default;
Region* Region::Clone() const {
  auto* r = new Region;
  *r->d_ = *d_;
  return r;
}
Status Region::MakeInfinite() {
  *d_ = Impl{};
  return Ok;
}
Status Region::MakeEmpty() {
  d_->infinite = false;
  d_->path = QPainterPath();
  return Ok;
}
Status Region::Intersect(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeIntersect);
  return Ok;
}
Status Region::Intersect(const Rect& r) {
  return Intersect(RectF(r));
}
Status Region::Intersect(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeIntersect);
  return Ok;
}
Status Region::Intersect(const Region* r) {
  if (!r) return InvalidParameter;
  // A region operand is taken through Path(), so an infinite one takes part as the Everything()
  // square.
  d_->Combine(r->d_->Path(), CombineModeIntersect);
  return Ok;
}
Status Region::Union(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeUnion);
  return Ok;
}
Status Region::Union(const Rect& r) {
  return Union(RectF(r));
}
Status Region::Union(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeUnion);
  return Ok;
}
Status Region::Union(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeUnion);
  return Ok;
}
Status Region::Xor(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeXor);
  return Ok;
}
Status Region::Xor(const Rect& r) {
  return Xor(RectF(r));
}
Status Region::Xor(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeXor);
  return Ok;
}
Status Region::Xor(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeXor);
  return Ok;
}
Status Region::Exclude(const RectF& r) {
  d_->Combine(RectPath(ToQ(r)), CombineModeExclude);
  return Ok;
}
Status Region::Exclude(const Rect& r) {
  return Exclude(RectF(r));
}
Status Region::Exclude(const GraphicsPath* p) {
  if (!p) return InvalidParameter;
  d_->Combine(p->d_->path, CombineModeExclude);
  return Ok;
}
Status Region::Exclude(const Region* r) {
  if (!r) return InvalidParameter;
  d_->Combine(r->d_->Path(), CombineModeExclude);
  return Ok;
}
Status Region::Translate(REAL dx, REAL dy) {
  // An infinite region stays infinite under translation and transformation.
  if (!d_->infinite) d_->path.translate(dx, dy);
  return Ok;
}
Status Region::Transform(const Matrix* m) {
  if (!m) return InvalidParameter;
  if (!d_->infinite) d_->path = ToQ(m->m_).map(d_->path);
  return Ok;
}
BOOL Region::IsVisible(REAL x, REAL y, const Graphics*) const {
  // An infinite region contains every point; otherwise containment follows the path's fill rule.
  return d_->infinite || d_->path.contains(QPointF(x, y));
}
BOOL Region::IsVisible(const PointF& p, const Graphics* g) const {
  return IsVisible(p.X, p.Y, g);
}
// An integer point names the pixel, which is hit when the region covers its centre.
BOOL Region::IsVisible(INT x, INT y, const Graphics* g) const {
  // Example: (3,4) tests (3.5,4.5), so a region rect (3,4,1,1) contains pixel (3,4) but not pixel
  // (4,4).
  return IsVisible(x + 0.5f, y + 0.5f, g);
}
BOOL Region::IsVisible(const Point& p, const Graphics* g) const {
  return IsVisible(p.X, p.Y, g);
}
BOOL Region::IsEmpty(const Graphics*) const {
  // An empty path, or one with a zero-area bounding box, counts as empty; an infinite region never
  // does.
  return !d_->infinite && d_->path.boundingRect().isEmpty();
}
BOOL Region::IsInfinite(const Graphics*) const {
  return d_->infinite;
}
Status Region::GetBounds(RectF* rect, const Graphics*) const {
  if (!rect) return InvalidParameter;
  // An infinite region reports the bounds of the Everything() square.
  const QRectF b = d_->Path().boundingRect();
  *rect = RectF(static_cast<REAL>(b.x()), static_cast<REAL>(b.y()), static_cast<REAL>(b.width()),
                static_cast<REAL>(b.height()));
  return Ok;
}
Status Region::GetBounds(Rect* rect, const Graphics* g) const {
  RectF f;
  if (!rect || GetBounds(&f, g) != Ok) return InvalidParameter;
  *rect = Rect(static_cast<INT>(std::floor(f.X)), static_cast<INT>(std::floor(f.Y)),
               static_cast<INT>(std::ceil(f.Width)), static_cast<INT>(std::ceil(f.Height)));
  return Ok;
}

// ---- Image attributes ---------------------------------------------------------------------

ImageAttributes::ImageAttributes() = default;
ImageAttributes::~ImageAttributes() = default;
Status ImageAttributes::SetColorKey(const Color& low, const Color& high, ColorAdjustType) {
  // ApplyAttributes compares the key per colour channel; the adjust-type argument is ignored here
  // and by every other setter.
  hasKey_ = true;
  keyLow_ = low.GetValue();
  keyHigh_ = high.GetValue();
  return Ok;
}
Status ImageAttributes::ClearColorKey(ColorAdjustType) {
  hasKey_ = false;
  return Ok;
}
Status ImageAttributes::SetWrapMode(WrapMode, const Color&, BOOL) {
  // Wrap mode is accepted and ignored.
  return Ok;
}
Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags, ColorAdjustType) {
  if (!matrix) return InvalidParameter;
  hasMatrix_ = true;
  // The matrix is copied, so the caller's ColorMatrix need not outlive this call; its flags are
  // ignored.
  matrix_ = *matrix;
  return Ok;
}
Status ImageAttributes::ClearColorMatrix(ColorAdjustType) {
  hasMatrix_ = false;
  return Ok;
}

// ---- Encoders -----------------------------------------------------------------------------

const GUID EncoderQuality{0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};

namespace {
const ImageCodecInfo* Encoders() {
  // Static table of the three writers, in the same order as the class IDs; its strings are
  // literals, so copied entries stay valid.
  static const ImageCodecInfo list[3] = {
      {kBmpClsid, GUID{}, L"Built-in BMP Codec", nullptr, L"BMP", L"*.BMP;*.DIB;*.RLE", L"image/bmp"},
      {kJpegClsid, GUID{}, L"Built-in JPEG Codec", nullptr, L"JPEG", L"*.JPG;*.JPEG;*.JPE;*.JFIF",
       L"image/jpeg"},
      {kPngClsid, GUID{}, L"Built-in PNG Codec", nullptr, L"PNG", L"*.PNG", L"image/png"},
  };
  return list;
}
}  // namespace

Status GetImageEncodersSize(UINT* numEncoders, UINT* size) {
  if (!numEncoders || !size) return InvalidParameter;
  *numEncoders = 3;
  *size = 3 * sizeof(ImageCodecInfo);
  return Ok;
}

Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders) {
  // The count must be exactly three and the buffer must hold three structures; the entries are
  // copied as they stand.
  if (!encoders || numEncoders != 3 || size < 3 * sizeof(ImageCodecInfo)) return InvalidParameter;
  std::copy_n(Encoders(), 3, encoders);
  return Ok;
}

}  // namespace Gdiplus

// ---- Memory streams -----------------------------------------------------------------------

namespace {
// A growable byte vector with a cursor. The reference count starts at 1, so whoever creates the
// stream owns one reference.
class MemoryStream : public IStream {
 public:
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    // Reads from the cursor and stops at the end, still returning S_OK. Example: with 10 bytes and
    // the cursor at 8, asking for 5 reads 2, and a cursor past the end reads 0.
    const size_t n = std::min<size_t>(bytes, data_.size() - std::min(pos_, data_.size()));
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    // Writing past the end grows the data, and any gap is zero-filled: 3 bytes written at position
    // 12 of a 10-byte stream give 15 bytes, with bytes 10 and 11 set to 0.
    if (pos_ + bytes > data_.size()) data_.resize(pos_ + bytes);
    if (bytes) std::memcpy(data_.data() + pos_, buffer, bytes);
    pos_ += bytes;
    if (written) *written = bytes;
    return S_OK;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    // The base is 0, the cursor or the size, depending on the origin.
    const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                          : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(pos_)
                                                      : static_cast<LONGLONG>(data_.size());
    // An unknown origin, or a target before the start, fails; seeking past the end is allowed and
    // only a later write fills the gap.
    if (origin > STREAM_SEEK_END || base + move < 0) return E_INVALIDARG;
    pos_ = static_cast<size_t>(base + move);
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }
  ULONGLONG Size() const override { return data_.size(); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    // The object deletes itself when the last reference is released.
    if (n == 0) delete this;
    return n;
  }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  std::atomic<ULONG> refs_{1};
};

// Reads everything from the current position to the end in one call; a null stream gives an empty
// array.
QByteArray ReadAll(IStream* stream) {
  QByteArray bytes;
  if (!stream) return bytes;
  ULONGLONG pos = 0;
  stream->Seek(0, STREAM_SEEK_CUR, &pos);
  // A position past the end gives a size of zero instead of a wrapped-around unsigned size.
  bytes.resize(static_cast<qsizetype>(stream->Size() - std::min(pos, stream->Size())));
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  // Keeps only the bytes actually read.
  bytes.resize(read);
  return bytes;
}
}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, IStream** stream) {
  // Only a null HGLOBAL is supported; the new stream starts empty and the caller owns its one
  // reference.
  if (!stream || hGlobal) return E_INVALIDARG;
  *stream = new MemoryStream;
  return S_OK;
}

namespace Gdiplus {

// ---- Images -------------------------------------------------------------------------------

namespace {
// An 8-bit image's palette as 32-bit colours: premultiplied unless every entry is opaque, and
// indices past the palette opaque black, as in Qt's own conversion.
struct IndexedColours {
  explicit IndexedColours(const QImage& img) {
    const QList<QRgb> table = img.colorTable();
    for (int i = 0; i < 256; ++i) {
      // Entries past the palette become opaque black.
      lut[i] = i < table.size() ? table[i] : 0xFF000000u;
      opaque = opaque && qAlpha(lut[i]) == 255;
    }
    // Premultiplication is needed only when some entry is translucent; opaque colours would come
    // out unchanged anyway.
    if (!opaque)
      for (QRgb& c : lut) c = qPremultiply(c);
    grey = opaque;
    // grey holds only when the palette is exactly the grey ramp: entry i equals 0xFF000000 |
    // i*0x010101, so index 128 gives 0xFF808080.
    for (int i = 0; grey && i < 256; ++i) grey = lut[i] == (0xFF000000u | 0x010101u * i);
  }
  // One row of indices as colours. Grey levels are computed in blocks of a fixed length, which
  // the compiler turns into vector code even at -O2.
  void Expand(const uchar* __restrict in, QRgb* __restrict out, int width) const {
    int x = 0;
    // For a grey palette the colour is computed from the index instead of being read from the
    // table.
    if (grey) {
      constexpr int kBlock = 16;
      for (; x + kBlock <= width; x += kBlock)
        for (int k = 0; k < kBlock; ++k) out[x + k] = 0xFF000000u | 0x010101u * in[x + k];
    }
    // Handles the leftover pixels after the last full block, or the whole row when the palette is
    // not grey.
    for (; x < width; ++x) out[x] = lut[in[x]];
  }
  // Colour for every possible index, premultiplied when opaque is false.
  QRgb lut[256];
  // True when all 256 entries have alpha 255, counting padding as opaque.
  bool opaque = true;
  // True when the palette is the opaque grey ramp, enabling the computed path in Expand.
  bool grey = false;
};

// Draws an opaque 8-bit image moved by whole pixels straight into the painter's 32-bit image:
// the pixels Qt would give, without a 32-bit copy of the image first. False when that does not
// apply and Qt must draw.
bool BlitIndexed(QPainter& p, const QImage& img, const QRect& src) {
  // Only an 8-bit source drawn onto a QImage, at full opacity, with SourceOver or Source
  // composition qualifies; with opaque pixels those two modes give the same result.
  if (img.format() != QImage::Format_Indexed8 || p.device()->devType() != QInternal::Image ||
      p.opacity() != 1.0 ||
      (p.compositionMode() != QPainter::CompositionMode_SourceOver &&
       p.compositionMode() != QPainter::CompositionMode_Source))
    return false;
  auto* target = static_cast<QImage*>(p.device());
  const QImage::Format f = target->format();
  // The target must store one 32-bit QRgb per pixel, since rows are written as QRgb arrays.
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
    return false;
  const QTransform t = p.combinedTransform();
  // Only a pure translation by whole pixels qualifies: an offset of 10.0 passes, but 10.5, any
  // scale or any rotation falls back to Qt.
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
    return false;
  const IndexedColours colours(img);
  // A translucent palette falls back, because copying pixels straight in would skip blending.
  if (!colours.opaque) return false;
  const QPoint offset(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  // The destination area is the source rectangle moved into device pixels and cut to the target;
  // the painter's clip is moved the same way and intersected.
  QRegion area = QRegion(src.translated(offset)) & target->rect();
  if (p.hasClipping()) area &= p.clipRegion().translated(offset);
  // Each device row y reads image row y - offset.y, starting at column r.left - offset.x. Example:
  // offset (10,5) makes device row 7 read image row 2.
  for (const QRect& r : area)
    for (int y = r.top(); y <= r.bottom(); ++y)
      colours.Expand(img.constScanLine(y - offset.y()) + (r.left() - offset.x()),
                     reinterpret_cast<QRgb*>(target->scanLine(y)) + r.left(), r.width());
  return true;
}
}  // namespace

// 32-bit copies of the 8-bit images this thread painted last, oldest first. A repaint of an
// unchanged bitmap (a pan, an overlay) reuses its copy; the budget bounds what the copies hold
// however many bitmaps live. It covers the cells of a page, not a series: a new copy past it
// takes over old memory, and fresh pages cost more to touch than re-expanding a frame.
struct DrawnCopy {
  // Key of the image whose pixels this entry holds.
  quint64 image;    // Image::Impl::id
  quint64 changes;  // the image's change count the copy shows
  QImage pixels;
};
// Bitmaps may outlive the list (statics are destroyed after the main thread's thread-locals);
// the flag, needing no destructor, still answers then.
thread_local bool t_drawnCopiesGone = false;
// When the thread's list is destroyed, it raises the flag so later Image destructors and Drawable
// leave the list alone.
struct DrawnCopies : std::vector<DrawnCopy> {
  ~DrawnCopies() { t_drawnCopiesGone = true; }
};
// Per-thread list ordered oldest first; Drawable moves each entry it uses to the back.
thread_local DrawnCopies t_drawnCopies;
// 16 << 20 is 16,777,216 bytes, or four 1024x1024 32-bit copies of 4 MiB each.
constexpr qsizetype kDrawnCopiesBudget = qsizetype{16} << 20;

struct Image::Impl {
  Impl() {
    // Ids come from one process-wide counter starting at 1, so every image has a distinct key in
    // every thread's list.
    static std::atomic<quint64> next{1};
    id = next.fetch_add(1);
  }
  ~Impl() {
    // Only the destroying thread's list is searched; copies held in other threads' lists are left
    // alone.
    if (!t_drawnCopiesGone)
      std::erase_if(t_drawnCopies, [this](const DrawnCopy& c) { return c.image == id; });
  }
  // Copying is deleted, so two Impls can never share an id.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The pixels; for 8-bit images the palette lives in its colour table.
  QImage img;
  quint64 id;
  // Counts changes to the pixels or palette, which make a painted copy stale. Memory the caller
  // wraps may change unseen, so its copy is made afresh for every paint.
  quint64 changes = 0;
  // True when img wraps a caller's buffer, which makes Drawable expand the image again on every
  // paint.
  bool callerMemory = false;

  // The image as painting takes it: 8-bit images as 32-bit copies.
  QImage Drawable();
};

QImage Image::Impl::Drawable() {
  // Images that are not 8-bit, or a thread whose list is already destroyed, get the image itself.
  if (img.format() != QImage::Format_Indexed8 || t_drawnCopiesGone) return img;
  auto& copies = t_drawnCopies;
  auto it = std::find_if(copies.begin(), copies.end(), [this](const DrawnCopy& c) { return c.image == id; });
  // The entry is taken out of the list so it can be put back at the end as the most recent.
  DrawnCopy copy = it != copies.end() ? std::move(*it) : DrawnCopy{id, 0, QImage()};
  if (it != copies.end()) copies.erase(it);
  // The copy is expanded again when it is missing, when the change count has moved on, or when the
  // pixels live in caller memory.
  if (copy.pixels.isNull() || copy.changes != changes || callerMemory) {
    const IndexedColours colours(img);
    // An opaque palette gives RGB32; otherwise the premultiplied table calls for a premultiplied
    // format.
    const QImage::Format format = colours.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // A copy of the same size and format is refilled in place; only a mismatch drops it and looks
    // for memory.
    if (copy.pixels.size() != img.size() || copy.pixels.format() != format) {
      copy.pixels = QImage();
      // With the budget spent, the oldest copy of the same size gives up its pixels: paging
      // through a series then writes into memory already mapped instead of fresh pages.
      qsizetype held = 0;
      for (const DrawnCopy& c : copies) held += c.pixels.sizeInBytes();
      // When the new copy at 4 bytes per pixel would push the total over the budget, an older copy
      // of the same size and format hands over its buffer.
      if (held + qsizetype{4} * img.width() * img.height() > kDrawnCopiesBudget) {
        auto same = std::find_if(copies.begin(), copies.end(), [&](const DrawnCopy& c) {
          return c.pixels.size() == img.size() && c.pixels.format() == format;
        });
        if (same != copies.end()) {
          copy.pixels = std::move(same->pixels);
          copies.erase(same);
        }
      }
      // Without a reusable buffer, new memory is allocated.
      if (copy.pixels.isNull()) copy.pixels = QImage(img.size(), format);
    }
    if (copy.pixels.isNull()) return img;  // no memory for the copy: Qt converts while it draws
    // Every row is expanded through the palette into the copy.
    for (int y = 0; y < img.height(); ++y)
      colours.Expand(img.constScanLine(y), reinterpret_cast<QRgb*>(copy.pixels.scanLine(y)), img.width());
    copy.changes = changes;
  }
  // Back in the list as the newest entry.
  copies.push_back(std::move(copy));
  qsizetype held = 0;
  for (const DrawnCopy& c : copies) held += c.pixels.sizeInBytes();
  // The oldest entries are dropped while the total is over budget, but never the one just added.
  // Example: five 4 MiB copies hold 20 MiB; the oldest goes, leaving 16 MiB, which is not over the
  // budget.
  for (auto old = copies.begin(); held > kDrawnCopiesBudget && old + 1 != copies.end();) {
    held -= old->pixels.sizeInBytes();
    old = copies.erase(old);
  }
  // Returns the list's QImage; the copy is implicitly shared, so the pixels are not duplicated.
  return copies.back().pixels;
}

Image::Image() : d_(std::make_unique<Impl>()) {}
Image::~Image() = default;

Image* Image::FromFile(const WCHAR* filename, BOOL) {
  // Loading from a file always yields a Bitmap.
  return Bitmap::FromFile(filename);
}
UINT Image::GetWidth() const {
  return static_cast<UINT>(d_->img.width());
}
UINT Image::GetHeight() const {
  return static_cast<UINT>(d_->img.height());
}
PixelFormat Image::GetPixelFormat() const {
  return FromQtFormat(d_->img.format());
}
Status Image::GetPhysicalDimension(SizeF* size) const {
  if (!size) return InvalidParameter;
  *size = SizeF(static_cast<REAL>(d_->img.width()), static_cast<REAL>(d_->img.height()));
  return Ok;
}
INT Image::GetPaletteSize() const {
  // ColorPalette already holds one entry, so only n-1 more are added: 256 colours give the struct
  // plus 255 ARGBs, and a non-indexed image gives just the struct.
  const int n = d_->img.format() == QImage::Format_Indexed8 ? static_cast<int>(d_->img.colorCount()) : 0;
  return static_cast<INT>(sizeof(ColorPalette) + std::max(n - 1, 0) * sizeof(ARGB));
}
Status Image::GetPalette(ColorPalette* palette, INT size) const {
  // The buffer must be at least GetPaletteSize bytes; Flags is always 0.
  if (!palette || size < GetPaletteSize()) return InvalidParameter;
  const QVector<QRgb> table = d_->img.colorTable();
  palette->Flags = 0;
  palette->Count = static_cast<UINT>(table.size());
  for (int i = 0; i < table.size(); ++i) palette->Entries[i] = table[i];
  return Ok;
}
Status Image::SetPalette(const ColorPalette* palette) {
  // Between 1 and 256 entries are accepted; a non-indexed image accepts the call and ignores it.
  if (!palette || palette->Count == 0 || palette->Count > 256) return InvalidParameter;
  if (d_->img.format() != QImage::Format_Indexed8) return Ok;
  // Unused entries are padded with opaque black up to 256.
  QVector<QRgb> table(256, qRgba(0, 0, 0, 255));
  for (UINT i = 0; i < palette->Count; ++i) table[static_cast<int>(i)] = palette->Entries[i];
  d_->img.setColorTable(table);
  // Counting the change makes any cached 32-bit copy stale.
  ++d_->changes;
  return Ok;
}
Status Image::Save(const WCHAR* filename, const CLSID* clsid, const EncoderParameters* params) {
  const char* format = EncoderFormat(clsid);
  if (!filename || !format) return InvalidParameter;
  const QString path = QString::fromStdString(SOWin::NormalisePath(SOWin::ToUtf8(filename)));
  // Quality applies only to JPG; -1 lets Qt use its default. A failed write gives Win32Error.
  return d_->img.save(path, format, std::strcmp(format, "JPG") == 0 ? Quality(params) : -1) ? Ok : Win32Error;
}
Status Image::Save(IStream* stream, const CLSID* clsid, const EncoderParameters* params) {
  const char* format = EncoderFormat(clsid);
  if (!stream || !format) return InvalidParameter;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The whole image is encoded into memory first and then written in a single call.
  if (!d_->img.save(&buffer, format, std::strcmp(format, "JPG") == 0 ? Quality(params) : -1))
    return Win32Error;
  ULONG written = 0;
  stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written);
  // A short write counts as a failure.
  return written == static_cast<ULONG>(bytes.size()) ? Ok : Win32Error;
}
Image* Image::Clone() const {
  // A 1x1 bitmap is created and then given a deep copy of the pixels; the clone has its own id and
  // a change count of 0.
  auto* b = new Bitmap(1, 1, PixelFormat32bppARGB);
  b->d_->img = d_->img.copy();
  return b;
}

// ---- Bitmaps ------------------------------------------------------------------------------

struct Bitmap::Lock {
  // Locked area, in image pixels.
  Rect rect;
  UINT flags = 0;
  PixelFormat format = 0;
  // Also the buffer the caller writes into; UnlockBits copies it back.
  QImage temp;  // converted pixels when the caller asked for another format
  // Caller buffer for ImageLockModeUserInputBuf, with its stride, used to copy pixels back at
  // unlock.
  void* userBuffer = nullptr;
  INT userStride = 0;
};

Bitmap::~Bitmap() = default;

Bitmap::Bitmap(INT width, INT height, PixelFormat format) : Bitmap(width, height, format, Uncleared{}) {
  // All bytes are set to zero: transparent black for ARGB formats and index 0 for 8-bit images.
  d_->img.fill(0);
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format, Uncleared) {
  const QImage::Format f = QtFormat(format);
  // Invalid arguments set InvalidParameter and leave the image null; on success the pixel contents
  // are uninitialised.
  if (width <= 0 || height <= 0 || f == QImage::Format_Invalid) {
    status_ = InvalidParameter;
    return;
  }
  d_->img = QImage(width, height, f);
  // New 8-bit images start with the grey ramp as their palette.
  if (f == QImage::Format_Indexed8) d_->img.setColorTable(GreyRamp());
  // A failed allocation leaves a null QImage, reported as OutOfMemory.
  if (d_->img.isNull()) status_ = OutOfMemory;
}

Bitmap* Bitmap::NewUncleared(INT width, INT height, PixelFormat format) {
  return new Bitmap(width, height, format, Uncleared{});
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  const QImage::Format f = QtFormat(format);
  // When scan0 is given, the stride must be positive.
  if (width <= 0 || height <= 0 || f == QImage::Format_Invalid || (scan0 && stride <= 0)) {
    status_ = InvalidParameter;
    return;
  }
  // A given scan0 is wrapped without copying, so the caller must keep that memory alive for the
  // bitmap's whole life.
  d_->callerMemory = scan0 != nullptr;
  if (scan0)
    d_->img = QImage(scan0, width, height, stride, f);
  else
    d_->img = QImage(width, height, f);
  if (f == QImage::Format_Indexed8) d_->img.setColorTable(GreyRamp());
  // Only memory the bitmap allocates itself is zeroed; caller memory keeps its contents.
  if (!scan0) d_->img.fill(0);
}

Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  const QImage img =
      filename ? SOWin::ReadImageFile(QString::fromStdString(SOWin::NormalisePath(SOWin::ToUtf8(filename))))
               : QImage();
  if (img.isNull()) {
    // With a name given, any failure to read or decode is reported as FileNotFound.
    status_ = filename ? FileNotFound : InvalidParameter;
    return;
  }
  d_->img = Normalise(img);
}

Bitmap::Bitmap(IStream* stream, BOOL) {
  // Decodes everything from the stream's current position to its end.
  const QImage img = QImage::fromData(ReadAll(stream));
  if (img.isNull()) {
    status_ = UnknownImageFormat;
    return;
  }
  d_->img = Normalise(img);
}

Bitmap::Bitmap(HBITMAP hbm, HPALETTE) {
  // The handle must name a bitmap object.
  auto* bm = Lookup<BitmapObj>(hbm, GdiObject::Kind::Bitmap);
  if (!bm) {
    status_ = InvalidParameter;
    return;
  }
  // GDI bitmaps carry no alpha, so the copy is 32bpp RGB (or 24bpp).
  const QImage pic = bm->Picture();
  // A 24-bit picture is kept as it is; everything else becomes opaque RGB32.
  d_->img = pic.format() == QImage::Format_BGR888 ? pic : pic.convertToFormat(QImage::Format_RGB32);
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE hpal) {
  return new Bitmap(hbm, hpal);
}
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useIcm) {
  return new Bitmap(filename, useIcm);
}
Bitmap* Bitmap::FromStream(IStream* stream, BOOL useIcm) {
  return new Bitmap(stream, useIcm);
}

Bitmap* Bitmap::Clone(const Rect& rect, PixelFormat format) const {
  const QImage::Format f = QtFormat(format);
  // An unsupported format returns nullptr instead of a bitmap with an error status.
  if (f == QImage::Format_Invalid) return nullptr;
  auto* b = new Bitmap(1, 1, PixelFormat32bppARGB);
  QImage part = d_->img.copy(rect.X, rect.Y, rect.Width, rect.Height);
  // The copied area is converted only when its format differs from the one asked for.
  b->d_->img = part.format() == f ? part : part.convertToFormat(f);
  return b;
}
Bitmap* Bitmap::Clone(INT x, INT y, INT w, INT h, PixelFormat format) const {
  return Clone(Rect(x, y, w, h), format);
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  // Only one lock at a time: a second LockBits before UnlockBits gets WrongState.
  if (!data || lock_) return !data ? InvalidParameter : WrongState;
  const Rect r = rect ? *rect : Rect(0, 0, d_->img.width(), d_->img.height());
  // The rectangle must lie wholly inside the image and have a positive size.
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > d_->img.width() ||
      r.Y + r.Height > d_->img.height())
    return InvalidParameter;
  const QImage::Format f = QtFormat(format);
  // 8-bit images lock only as 8-bit, and direct-colour images never lock as 8-bit.
  if (f == QImage::Format_Invalid ||
      (f == QImage::Format_Indexed8) != (d_->img.format() == QImage::Format_Indexed8))
    return InvalidParameter;
  auto lock = std::make_unique<Lock>();
  lock->rect = r;
  lock->flags = flags;
  lock->format = format;
  // Bytes per pixel come from the format's bit size: 32 gives 4, 24 gives 3 and 8 gives 1.
  const int bpp = static_cast<int>(GetPixelFormatSize(format)) / 8;
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  data->PixelFormat = format;
  if (flags & ImageLockModeUserInputBuf) {
    lock->userBuffer = data->Scan0;
    lock->userStride = data->Stride;
    // The caller's buffer and stride are checked here; each row must hold Width pixels.
    if (!data->Scan0 || data->Stride < r.Width * bpp) return InvalidParameter;
    // For reading, the current pixels are converted into the caller's buffer, row by row at its
    // stride.
    if (flags & ImageLockModeRead) {
      const QImage part = d_->img.copy(r.X, r.Y, r.Width, r.Height).convertToFormat(f);
      for (int y = 0; y < r.Height; ++y)
        std::memcpy(static_cast<uchar*>(data->Scan0) + static_cast<size_t>(y) * data->Stride,
                    part.constScanLine(y), static_cast<size_t>(r.Width) * bpp);
    }
  } else if (f == d_->img.format()) {
    // Same format: Scan0 points into the image's own memory at the rectangle's corner, with the
    // full image stride, so writes land directly. Example: X = 10 at 4 bytes per pixel starts 40
    // bytes into the row.
    data->Scan0 = d_->img.scanLine(r.Y) + static_cast<size_t>(r.X) * bpp;
    data->Stride = static_cast<INT>(d_->img.bytesPerLine());
  } else {
    // Another format gets a converted copy that lives in the lock until unlock.
    lock->temp = d_->img.copy(r.X, r.Y, r.Width, r.Height).convertToFormat(f);
    data->Scan0 = lock->temp.bits();
    data->Stride = static_cast<INT>(lock->temp.bytesPerLine());
  }
  lock_ = std::move(lock);
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data || !lock_) return !data ? InvalidParameter : WrongState;
  // The lock is released before any early return, so a later LockBits works again.
  std::unique_ptr<Lock> lock = std::move(lock_);
  // A lock without the write flag copies nothing back and leaves the change count alone.
  if (!(lock->flags & ImageLockModeWrite)) return Ok;
  ++d_->changes;
  const Rect& r = lock->rect;
  QImage written;
  if (lock->userBuffer) {
    // copy() detaches the pixels from the caller's buffer before it can be reused.
    written = QImage(static_cast<const uchar*>(lock->userBuffer), r.Width, r.Height, lock->userStride,
                     QtFormat(lock->format))
                  .copy();
  } else if (!lock->temp.isNull()) {
    written = lock->temp;
  } else {
    return Ok;  // written in place
  }
  if (d_->img.format() == QImage::Format_Indexed8) {
    // 8-bit rows are copied as raw indices, Width bytes per row, because a painter cannot target
    // an indexed image.
    for (int y = 0; y < r.Height; ++y)
      std::memcpy(d_->img.scanLine(r.Y + y) + r.X, written.constScanLine(y), r.Width);
    return Ok;
  }
  QPainter p(&d_->img);
  // Source composition replaces pixels, alpha included, instead of blending; drawImage also
  // converts the written format into the bitmap's.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(r.X, r.Y, written);
  return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  // For an 8-bit image, QImage::pixel looks the index up in the palette.
  if (!color || !d_->img.valid(x, y)) return InvalidParameter;
  *color = Color(d_->img.pixel(x, y));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  // 8-bit images are refused, so the change count, which only their cached copies depend on, need
  // not move.
  if (!d_->img.valid(x, y) || d_->img.format() == QImage::Format_Indexed8) return InvalidParameter;
  d_->img.setPixel(x, y, color.GetValue());
  return Ok;
}

Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) {
  if (!out) return InvalidParameter;
  QImage composed(d_->img.size(), QImage::Format_RGB32);
  // The background is forced opaque before the image is composed over it.
  composed.fill(ToQColor(background.GetValue() | 0xFF000000));
  {
    QPainter p(&composed);
    // Goes through Drawable, so an 8-bit image is painted from its 32-bit copy.
    p.drawImage(0, 0, d_->Drawable());
  }
  *out = SOWin::BitmapFromImage(composed);
  // A null handle from the conversion is reported as OutOfMemory.
  return *out ? Ok : OutOfMemory;
}

Status Bitmap::SetResolution(REAL dpiX, REAL dpiY) {
  if (dpiX <= 0 || dpiY <= 0) return InvalidParameter;
  // Dots per inch become dots per metre: 96 dpi gives 96 / 0.0254 = 3779.5, truncated to 3779.
  d_->img.setDotsPerMeterX(static_cast<int>(dpiX / 0.0254f));
  d_->img.setDotsPerMeterY(static_cast<int>(dpiY / 0.0254f));
  return Ok;
}

// ---- Graphics -----------------------------------------------------------------------------

struct Graphics::Impl {
  // A graphics draws to either a DC or an image; Paint looks at hdc first.
  HDC hdc = nullptr;
  Image* image = nullptr;
  QTransform world;
  // Mapped through the world transform when it is set, then applied under the DC's base transform
  // in Paint; absent means no clip.
  std::optional<QPainterPath> clip;  // in device space
  struct Saved {
    QTransform world;
    std::optional<QPainterPath> clip;
    SmoothingMode smoothing;
    InterpolationMode interpolation;
    PixelOffsetMode pixelOffset;
    TextRenderingHint textHint;
    CompositingMode compositing;
  };
  // Save stack: the state Save returns as N sits at index N-1.
  std::vector<Saved> saved;

  // What is drawn decides the half-pixel shift: outlines always take it, fills only when
  // anti-aliased (Qt's aliased fills already cover x .. x+w-1), images and text never.
  enum class Kind { Plain, Stroke, Fill };

  // Runs fn with a painter set up for this graphics.
  template <class F>
  Status Paint(const Graphics& g, Kind kind, F&& fn) {
    std::optional<DCPainter> dcPainter;
    std::optional<QPainter> own;
    QPainter* p = nullptr;
    QTransform base;
    if (hdc) {
      // The DC handle is looked up again on every call; an inactive painter makes the call fail.
      dcPainter.emplace(LookupDC(hdc));
      if (!dcPainter->Active()) return InvalidParameter;
      p = &**dcPainter;
      base = dcPainter->Base();
    } else if (image && !image->d_->img.isNull() && image->d_->img.format() != QImage::Format_Indexed8) {
      own.emplace(&image->d_->img);
      p = &*own;
    } else {
      return InvalidParameter;
    }
    // Anti-aliasing is on for AntiAlias and HighQuality and decides whether fills are shifted.
    const bool aa = g.smoothing_ == SmoothingModeAntiAlias || g.smoothing_ == SmoothingModeHighQuality;
    p->setRenderHint(QPainter::Antialiasing, aa);
    // Smooth scaling is used for every interpolation mode except nearest neighbour.
    p->setRenderHint(QPainter::SmoothPixmapTransform, g.interpolation_ != InterpolationModeNearestNeighbor);
    p->setRenderHint(QPainter::TextAntialiasing,
                     g.textHint_ != TextRenderingHintSingleBitPerPixel &&
                         g.textHint_ != TextRenderingHintSingleBitPerPixelGridFit);
    // SourceCopy replaces pixels, alpha included, instead of blending them.
    if (g.compositing_ == CompositingModeSourceCopy) p->setCompositionMode(QPainter::CompositionMode_Source);
    // The clip is set while only the base transform applies, because it is already mapped through
    // the world transform.
    p->setTransform(base);
    if (clip) p->setClipPath(*clip, Qt::IntersectClip);
    const bool half = g.pixelOffset_ == PixelOffsetModeHalf || g.pixelOffset_ == PixelOffsetModeHighQuality;
    // Example: in the default offset mode, a 1 px line from (0,0) to (10,0) is drawn at y = 0.5,
    // covering row 0 instead of straddling rows -1 and 0.
    const bool shifted = !half && (kind == Kind::Stroke || (kind == Kind::Fill && aa));
    const QTransform shift = shifted ? QTransform::fromTranslate(0.5, 0.5) : QTransform();
    // A point passes through the world transform, then the shift, then the DC base.
    p->setTransform(world * shift * base);
    fn(*p);
    // The painter set up for this call ends when it leaves scope.
    return Ok;
  }
};

namespace {
QPen MakePen(const Pen* pen) {
  const REAL w = pen->GetWidth();
  Color c;
  pen->GetColor(&c);
  // A width of zero or less gives a 1-pixel cosmetic pen that keeps its width under any transform.
  QPen p(ToQColor(c.GetValue()), w <= 0 ? 1.0 : w);
  p.setCosmetic(w <= 0);
  // Flat caps and miter joins are used for every pen.
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  QVector<qreal> dashes;
  switch (pen->GetDashStyle()) {
    // Qt measures dash lengths in pen widths: {3,1} with a 2 px pen gives 6 px dashes and 2 px
    // gaps.
    case DashStyleDash:
      dashes = {3, 1};
      break;
    case DashStyleDot:
      dashes = {1, 1};
      break;
    case DashStyleDashDot:
      dashes = {3, 1, 1, 1};
      break;
    case DashStyleDashDotDot:
      dashes = {3, 1, 1, 1, 1, 1};
      break;
    default:
      break;
  }
  if (!dashes.isEmpty()) p.setDashPattern(dashes);
  return p;
}
}  // namespace

// Custom dash patterns need the pen's private pattern.
static QPen PenFor(const Pen* pen, const std::vector<REAL>& pattern) {
  // Starts from the standard pen; a custom pattern overrides the dashes only when lengths were
  // stored.
  QPen p = MakePen(pen);
  if (pen->GetDashStyle() == DashStyleCustom && !pattern.empty()) {
    QVector<qreal> dashes(pattern.begin(), pattern.end());
    // Qt needs pairs of dash and gap, so an odd list is repeated once: {2,1,1} becomes
    // {2,1,1,2,1,1}.
    if (dashes.size() % 2) dashes += dashes;
    p.setDashPattern(dashes);
  }
  return p;
}

Graphics::Graphics(HDC hdc) : d_(std::make_unique<Impl>()) {
  // An unknown DC sets the error status, but the handle is kept and Paint looks it up again on
  // each call.
  if (!LookupDC(hdc)) status_ = InvalidParameter;
  d_->hdc = hdc;
}

Graphics::Graphics(Image* image) : d_(std::make_unique<Impl>()) {
  // Like GDI+, indexed images take no graphics.
  if (!image || image->GetLastStatus() != Ok)
    status_ = InvalidParameter;
  else if (image->GetPixelFormat() == PixelFormat8bppIndexed)
    status_ = OutOfMemory;
  else
    d_->image = image;
}

Graphics* Graphics::FromHDC(HDC hdc) {
  return new Graphics(hdc);
}
Graphics* Graphics::FromImage(Image* image) {
  return new Graphics(image);
}
Graphics::~Graphics() = default;

// The rendering settings are only stored; Paint applies them on the next drawing call.
Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  smoothing_ = mode;
  return Ok;
}
Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  interpolation_ = mode;
  return Ok;
}
Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  pixelOffset_ = mode;
  return Ok;
}
Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  textHint_ = hint;
  return Ok;
}
Status Graphics::SetCompositingMode(CompositingMode mode) {
  compositing_ = mode;
  return Ok;
}
Status Graphics::SetPageUnit(Unit unit) {
  // Only pixel and display units are accepted, and nothing is stored for them.
  return unit == UnitPixel || unit == UnitDisplay ? Ok : NotImplemented;
}

Status Graphics::SetTransform(const Matrix* m) {
  if (!m) return InvalidParameter;
  // Later draws are mapped through this transform; clips already set keep their old mapping.
  d_->world = ToQ(m->m_);
  return Ok;
}
Status Graphics::GetTransform(Matrix* m) const {
  if (!m) return InvalidParameter;
  FromQ(d_->world, m->m_);
  return Ok;
}
Status Graphics::ResetTransform() {
  d_->world = QTransform();
  return Ok;
}
Status Graphics::MultiplyTransform(const Matrix* m, MatrixOrder order) {
  if (!m) return InvalidParameter;
  d_->world = Combine(d_->world, ToQ(m->m_), order);
  return Ok;
}
Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order) {
  d_->world = Combine(d_->world, QTransform::fromTranslate(dx, dy), order);
  return Ok;
}
Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) {
  d_->world = Combine(d_->world, QTransform::fromScale(sx, sy), order);
  return Ok;
}
Status Graphics::RotateTransform(REAL angle, MatrixOrder order) {
  d_->world = Combine(d_->world, QTransform().rotate(angle), order);
  return Ok;
}

namespace {
void CombineClip(std::optional<QPainterPath>& clip, const QPainterPath& device, CombineMode mode) {
  // No clip stands for everything: Replace, or an intersection with everything, simply takes the
  // new path.
  if (mode == CombineModeReplace || (!clip && mode == CombineModeIntersect)) {
    clip = device;
    return;
  }
  // A union with everything is still everything, so the clip stays unset.
  if (!clip && mode == CombineModeUnion) return;  // still everything
  QPainterPath mine;
  if (clip)
    mine = *clip;
  else
    mine.addRect(QRectF(-4194304, -4194304, 8388608, 8388608));
  switch (mode) {
    case CombineModeIntersect:
      clip = mine.intersected(device);
      break;
    case CombineModeUnion:
      clip = mine.united(device);
      break;
    case CombineModeXor:
      clip = mine.united(device).subtracted(mine.intersected(device));
      break;
    case CombineModeExclude:
      clip = mine.subtracted(device);
      break;
    case CombineModeComplement:
      clip = device.subtracted(mine);
      break;
    default:
      clip = device;
      break;
  }
}
}  // namespace

Status Graphics::SetClip(const RectF& r, CombineMode mode) {
  // The rectangle is mapped through the world transform now, so later transform changes do not
  // move the clip.
  CombineClip(d_->clip, d_->world.map(RectPath(ToQ(r))), mode);
  return Ok;
}
Status Graphics::SetClip(const Rect& r, CombineMode mode) {
  return SetClip(RectF(r), mode);
}
Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode) {
  if (!path) return InvalidParameter;
  CombineClip(d_->clip, d_->world.map(path->d_->path), mode);
  return Ok;
}
Status Graphics::SetClip(const Region* region, CombineMode mode) {
  if (!region) return InvalidParameter;
  // An infinite region with Replace removes the clip; with any other mode it takes part as the
  // large square.
  if (region->d_->infinite && mode == CombineModeReplace) {
    d_->clip.reset();
    return Ok;
  }
  CombineClip(d_->clip, d_->world.map(region->d_->Path()), mode);
  return Ok;
}
Status Graphics::IntersectClip(const RectF& r) {
  return SetClip(r, CombineModeIntersect);
}
Status Graphics::IntersectClip(const Rect& r) {
  return SetClip(r, CombineModeIntersect);
}
Status Graphics::ResetClip() {
  d_->clip.reset();
  return Ok;
}
Status Graphics::GetClip(Region* region) const {
  if (!region) return InvalidParameter;
  // No clip gives an infinite region.
  if (!d_->clip) return region->MakeInfinite();
  region->d_->infinite = false;
  // Maps the clip back through the inverse of the current world transform into the region.
  region->d_->path = d_->world.inverted().map(*d_->clip);
  return Ok;
}
Status Graphics::GetClipBounds(RectF* rect) const {
  Region r;
  // Without a clip, the bounds are those of the large square standing for infinity.
  GetClip(&r);
  return r.GetBounds(rect, this);
}

GraphicsState Graphics::Save() {
  d_->saved.push_back(
      {d_->world, d_->clip, smoothing_, interpolation_, pixelOffset_, textHint_, compositing_});
  // The token is the new depth, so the first Save returns 1.
  return static_cast<GraphicsState>(d_->saved.size());
}
Status Graphics::Restore(GraphicsState state) {
  // 0, or a token beyond the stack, is rejected.
  if (state == 0 || state > d_->saved.size()) return InvalidParameter;
  const Impl::Saved s = d_->saved[state - 1];
  // The stack is cut back so this state and every later one are gone: after Save 1 and Save 2,
  // Restore(1) drops both.
  d_->saved.resize(state - 1);
  d_->world = s.world;
  d_->clip = s.clip;
  smoothing_ = s.smoothing;
  interpolation_ = s.interpolation;
  pixelOffset_ = s.pixelOffset;
  textHint_ = s.textHint;
  compositing_ = s.compositing;
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  // The result is also stored as the graphics' last status.
  return status_ = d_->Paint(*this, Impl::Kind::Plain, [&](QPainter& p) {
    // The fill works in device pixels and covers the whole device; the clip set in Paint still
    // applies.
    p.resetTransform();
    // Source composition writes the colour, alpha included, instead of blending it over the old
    // pixels.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 0, p.device()->width(), p.device()->height()), ToQColor(color.GetValue()));
  });
}

// Outlines take the half-pixel shift unless the offset mode is Half or HighQuality.
Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!pen) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
  });
}
Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                  static_cast<REAL>(y2));
}
Status Graphics::DrawLine(const Pen* pen, const Point& a, const Point& b) {
  return DrawLine(pen, a.X, a.Y, b.X, b.Y);
}
Status Graphics::DrawLine(const Pen* pen, const PointF& a, const PointF& b) {
  return DrawLine(pen, a.X, a.Y, b.X, b.Y);
}
Status Graphics::DrawLines(const Pen* pen, const PointF* pts, INT count) {
  if (!pen || !pts || count < 2) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.drawPolyline(poly);
  });
}
Status Graphics::DrawLines(const Pen* pen, const Point* pts, INT count) {
  // A negative count gives an empty copy, and the float overload then rejects the count.
  if (!pts) return InvalidParameter;
  std::vector<PointF> f(pts, pts + std::max(count, 0));
  return DrawLines(pen, f.data(), count);
}

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    // Qt's rectangle outline spans x to x+w, so a w-wide rectangle is w+1 pixels across when
    // aliased.
    p.drawRect(QRectF(x, y, w, h));
  });
}
Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT w, INT h) {
  return DrawRectangle(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                       static_cast<REAL>(h));
}
Status Graphics::DrawRectangle(const Pen* pen, const Rect& r) {
  return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
}
Status Graphics::DrawRectangle(const Pen* pen, const RectF& r) {
  return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    // fillRect uses no pen, and its edges depend on the Fill kind's shift only when anti-aliased.
    p.fillRect(QRectF(x, y, w, h), ToQColor(brush->BrushColor()));
  });
}
Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h) {
  return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                       static_cast<REAL>(h));
}
Status Graphics::FillRectangle(const Brush* brush, const Rect& r) {
  return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}
Status Graphics::FillRectangle(const Brush* brush, const RectF& r) {
  return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(x, y, w, h));
  });
}
Status Graphics::DrawEllipse(const Pen* pen, INT x, INT y, INT w, INT h) {
  return DrawEllipse(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                     static_cast<REAL>(h));
}
Status Graphics::DrawEllipse(const Pen* pen, const Rect& r) {
  return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height);
}
Status Graphics::DrawEllipse(const Pen* pen, const RectF& r) {
  return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    // Without a pen, the fill alone defines the ellipse's edge.
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(brush->BrushColor()));
    p.drawEllipse(QRectF(x, y, w, h));
  });
}
Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT w, INT h) {
  return FillEllipse(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                     static_cast<REAL>(h));
}
Status Graphics::FillEllipse(const Brush* brush, const RectF& r) {
  return FillEllipse(brush, r.X, r.Y, r.Width, r.Height);
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* pts, INT count) {
  if (!pen || !pts || count < 2) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    // drawPolygon closes the outline from the last point back to the first.
    p.drawPolygon(poly);
  });
}
Status Graphics::DrawPolygon(const Pen* pen, const Point* pts, INT count) {
  if (!pts) return InvalidParameter;
  std::vector<PointF> f(pts, pts + std::max(count, 0));
  return DrawPolygon(pen, f.data(), count);
}
Status Graphics::FillPolygon(const Brush* brush, const PointF* pts, INT count) {
  if (!brush || !pts || count < 3) return InvalidParameter;
  QPolygonF poly;
  for (INT i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(brush->BrushColor()));
    // FillPolygon always uses the odd-even rule.
    p.drawPolygon(poly, Qt::OddEvenFill);
  });
}
Status Graphics::FillPolygon(const Brush* brush, const Point* pts, INT count) {
  if (!pts) return InvalidParameter;
  std::vector<PointF> f(pts, pts + std::max(count, 0));
  return FillPolygon(brush, f.data(), count);
}
Status Graphics::DrawArc(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle) {
  if (!pen) return InvalidParameter;
  // A temporary path converts the angles exactly as AddArc does.
  GraphicsPath path;
  path.AddArc(x, y, w, h, startAngle, sweepAngle);
  return DrawPath(pen, &path);
}
Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!pen || !path) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Stroke, [&](QPainter& p) {
    p.setPen(PenFor(pen, pen->pattern_));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path->d_->path);
  });
}
Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!brush || !path) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Fill,
                             [&](QPainter& p) { p.fillPath(path->d_->path, ToQColor(brush->BrushColor())); });
}
Status Graphics::FillRegion(const Brush* brush, const Region* region) {
  if (!brush || !region) return InvalidParameter;
  return status_ = d_->Paint(*this, Impl::Kind::Fill, [&](QPainter& p) {
    // An infinite region fills the large square, which the device and clip then cut down.
    p.fillPath(region->d_->Path(), ToQColor(brush->BrushColor()));
  });
}

// ---- Text ---------------------------------------------------------------------------------

namespace {
// An empty layout box (width or height 0) does not limit the text.
QRectF LayoutBox(const RectF& layout) {
  // A width or height of zero or less becomes 1e6, which does not limit the text in practice.
  return QRectF(layout.X, layout.Y, layout.Width > 0 ? layout.Width : 1e6,
                layout.Height > 0 ? layout.Height : 1e6);
}
}  // namespace

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  if (!text || !font || !brush) return InvalidParameter;
  // The font's cached Qt face is reused.
  const QFont& qf = Font::Face::Of(*font);
  const QString s = Text(text, length);
  // Text is clipped to the box only when a format is given without NoClip and both sides of the
  // box are positive.
  const bool noClip = !format || (format->GetFormatFlags() & StringFormatFlagsNoClip) || layout.Width <= 0 ||
                      layout.Height <= 0;
  int flags = AlignFlags(format);
  // With no width, wrapping is turned off, so each explicit break starts the only new lines.
  if (layout.Width <= 0) flags &= ~Qt::TextWordWrap;
  return status_ = d_->Paint(*this, Impl::Kind::Plain, [&](QPainter& p) {
    const QRectF box = LayoutBox(layout);
    // The box clip intersects the graphics clip already set in Paint.
    if (!noClip) p.setClipRect(box, Qt::IntersectClip);
    p.setFont(qf);
    p.setPen(ToQColor(brush->BrushColor()));
    // DrawLaidText lays the string out in the box with the alignment and wrap flags.
    DrawLaidText(p, box, flags, s);
  });
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  // From a point, the alignment says where the point sits on the text.
  const REAL big = 1e6f;
  const StringAlignment h = format ? format->GetAlignment() : StringAlignmentNear;
  const StringAlignment v = format ? format->GetLineAlignment() : StringAlignmentNear;
  // The 1e6 box is placed so the point lands where the alignment says. Example: a centred origin.X
  // of 100 starts the box at 100 - 500000, putting its middle at 100.
  const REAL x = h == StringAlignmentNear     ? origin.X
                 : h == StringAlignmentCenter ? origin.X - big / 2
                                              : origin.X - big;
  const REAL y = v == StringAlignmentNear     ? origin.Y
                 : v == StringAlignmentCenter ? origin.Y - big / 2
                                              : origin.Y - big;
  StringFormat f(format);
  // The huge box must neither wrap nor clip the text.
  f.SetFormatFlags(f.GetFormatFlags() | StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
  return DrawString(text, length, font, RectF(x, y, big, big), &f, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
  return DrawString(text, length, font, origin, nullptr, brush);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds, INT* codepointsFitted,
                               INT* linesFilled) const {
  if (!text || !font || !bounds) return InvalidParameter;
  const QFont& qf = Font::Face::Of(*font);
  const QString s = Text(text, length);
  // Alignment is dropped and the text is measured from the top-left, keeping only the wrap
  // setting.
  int flags = (AlignFlags(format) & ~(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) | Qt::AlignLeft |
              Qt::AlignTop;
  if (layout.Width <= 0) flags &= ~Qt::TextWordWrap;
  const QRectF r = QFontMetricsF(qf).boundingRect(LayoutBox(layout), flags, s);
  *bounds = RectF(layout.X, layout.Y, static_cast<REAL>(r.width()), static_cast<REAL>(r.height()));
  // The whole string is always reported as fitted.
  if (codepointsFitted) *codepointsFitted = static_cast<INT>(s.size());
  // Only explicit line breaks are counted: "a\nb" gives 2 lines.
  if (linesFilled) *linesFilled = static_cast<INT>(s.count(QLatin1Char('\n')) + 1);
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* bounds) const {
  // A zero-sized box means unlimited space with no wrapping.
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounds);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* bounds) const {
  return MeasureString(text, length, font, origin, nullptr, bounds);
}

// ---- Images -------------------------------------------------------------------------------

Status Graphics::DrawImage(Image* image, const PointF* pts, INT count, REAL srcX, REAL srcY, REAL srcW,
                           REAL srcH, Unit srcUnit, const ImageAttributes* attrs) {
  // Exactly three destination points and a non-zero source size are required.
  if (!image || !pts || (count != 3) || srcW == 0 || srcH == 0) return status_ = InvalidParameter;
  if (srcUnit != UnitPixel && srcUnit != UnitWorld && srcUnit != UnitDisplay) return status_ = NotImplemented;
  const QImage& full = image->d_->img;
  // A fractional source rectangle is widened to whole pixels and cut to the image.
  const QRect srcRect = QRectF(srcX, srcY, srcW, srcH).toAlignedRect().intersected(full.rect());
  QImage source;
  // Attributes work on a processed copy of just that area.
  if (attrs && (attrs->hasKey_ || attrs->hasMatrix_))
    source = ApplyAttributes(full.copy(srcRect), attrs->hasKey_, attrs->keyLow_, attrs->keyHigh_,
                             attrs->hasMatrix_, attrs->matrix_);
  // Source pixels -> destination parallelogram (upper-left, upper-right, lower-left).
  // Divided in double, so a 1:1 draw maps exactly and the smooth filter leaves pixels alone.
  const double ax = (pts[1].X - pts[0].X) / double(srcW), ay = (pts[1].Y - pts[0].Y) / double(srcW);
  const double bx = (pts[2].X - pts[0].X) / double(srcH), by = (pts[2].Y - pts[0].Y) / double(srcH);
  // The offset puts (srcX,srcY) on pts[0]; in the example, source (50,25) lands at (110,70).
  const QTransform map(ax, ay, bx, by, pts[0].X - srcX * ax - srcY * bx, pts[0].Y - srcX * ay - srcY * by);
  // Whole source pixels with no clip path of ours may go straight into the target.
  const bool blit = source.isNull() && !d_->clip && QRectF(srcRect) == QRectF(srcX, srcY, srcW, srcH);
  return status_ = d_->Paint(*this, Impl::Kind::Plain, [&](QPainter& p) {
    // map is multiplied onto the transform Paint set up, so the world transform and DC base still
    // apply.
    p.setTransform(map, true);
    if (!source.isNull())
      p.drawImage(QRectF(srcRect), source);
    else if (!blit || !BlitIndexed(p, full, srcRect))
      p.drawImage(QRectF(srcX, srcY, srcW, srcH), image->d_->Drawable(), QRectF(srcX, srcY, srcW, srcH));
  });
}

Status Graphics::DrawImage(Image* image, const Point* pts, INT count, INT srcX, INT srcY, INT srcW, INT srcH,
                           Unit srcUnit, const ImageAttributes* attrs) {
  if (!pts || count != 3) return status_ = InvalidParameter;
  // The integer points are converted exactly and passed on as floats.
  const PointF f[3] = {PointF(pts[0]), PointF(pts[1]), PointF(pts[2])};
  return DrawImage(image, f, count, static_cast<REAL>(srcX), static_cast<REAL>(srcY), static_cast<REAL>(srcW),
                   static_cast<REAL>(srcH), srcUnit, attrs);
}

Status Graphics::DrawImage(Image* image, const PointF* pts, INT count) {
  if (!image) return status_ = InvalidParameter;
  // The whole image goes onto the parallelogram.
  return DrawImage(image, pts, count, 0, 0, static_cast<REAL>(image->GetWidth()),
                   static_cast<REAL>(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, const Point* pts, INT count) {
  if (!image) return status_ = InvalidParameter;
  return DrawImage(image, pts, count, 0, 0, static_cast<INT>(image->GetWidth()),
                   static_cast<INT>(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, const RectF& dst, REAL srcX, REAL srcY, REAL srcW, REAL srcH,
                           Unit srcUnit, const ImageAttributes* attrs) {
  // The rectangle becomes its upper-left, upper-right and lower-left corners.
  const PointF pts[3] = {PointF(dst.X, dst.Y), PointF(dst.X + dst.Width, dst.Y),
                         PointF(dst.X, dst.Y + dst.Height)};
  return DrawImage(image, pts, 3, srcX, srcY, srcW, srcH, srcUnit, attrs);
}

Status Graphics::DrawImage(Image* image, const Rect& dst, INT srcX, INT srcY, INT srcW, INT srcH,
                           Unit srcUnit, const ImageAttributes* attrs) {
  return DrawImage(image, RectF(dst), static_cast<REAL>(srcX), static_cast<REAL>(srcY),
                   static_cast<REAL>(srcW), static_cast<REAL>(srcH), srcUnit, attrs);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
  if (!image) return status_ = InvalidParameter;
  // The whole image is stretched to fill the rectangle.
  return DrawImage(image, RectF(x, y, w, h), 0, 0, static_cast<REAL>(image->GetWidth()),
                   static_cast<REAL>(image->GetHeight()), UnitPixel);
}
Status Graphics::DrawImage(Image* image, INT x, INT y, INT w, INT h) {
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                   static_cast<REAL>(h));
}
Status Graphics::DrawImage(Image* image, const Rect& dst) {
  return DrawImage(image, dst.X, dst.Y, dst.Width, dst.Height);
}
Status Graphics::DrawImage(Image* image, const RectF& dst) {
  return DrawImage(image, dst.X, dst.Y, dst.Width, dst.Height);
}
Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
  if (!image) return status_ = InvalidParameter;
  // The image is drawn at its pixel size with its upper-left corner at (x,y).
  return DrawImage(image, x, y, static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight()));
}
Status Graphics::DrawImage(Image* image, INT x, INT y) {
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y));
}

}  // namespace Gdiplus
