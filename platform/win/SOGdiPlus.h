/*
 * Declares a GDI+-style drawing API. Plain value types (Color, points, sizes, rectangles,
 * palettes, BitmapData, ColorMatrix) are fully inline. The resource classes keep their state in
 * private fields or behind an Impl pointer. Graphics is a friend of Matrix, Brush, Pen, Font,
 * StringFormat, GraphicsPath, Region, ImageAttributes and Image, so it reads that state directly
 * while drawing. Only Image and Graphics keep a stored status; every other GetLastStatus returns
 * Ok, so callers must check the Status each call returns. Encoding runs GetImageEncodersSize, then
 * GetImageEncoders, then Image::Save into a file or an IStream from CreateStreamOnHGlobal.
 */
#pragma once

// The GDI+ subset on QPainter/QImage: graphics on a DC or an image, bitmaps (32bpp ARGB,
// 24bpp RGB, 8bpp indexed with a 256-entry palette), pens, brushes, fonts in pixels, paths,
// regions, matrices, image attributes and the JPEG/BMP/PNG encoders.

#include <memory>
#include <vector>

#include "OrvantaWinExport.h"
#include "SOGdi.h"

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using GraphicsState = UINT;

// Ok is zero, so a caller can treat any non-zero Status as failure, as in `if (g.DrawLine(...))
// ...`. The other values are fixed explicitly so their numbers stay stable across builds.
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

// The second-lowest byte of each value is its bit depth, which GetPixelFormatSize extracts. Only
// the 8bpp indexed, 24bpp RGB and 32bpp ARGB formats are listed as bitmap formats in the header
// comment.
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
// Casts to unsigned first so the shift never sign-extends. Example: 0x00021808 >> 8 is 0x218,
// masked to 0x18, giving 24. 0x0026200A gives 0x20, which is 32. The function is constexpr, so it
// can size arrays at compile time.
constexpr UINT GetPixelFormatSize(PixelFormat f) {
  return (static_cast<UINT>(f) >> 8) & 0xFF;
}

// Graphics stores the last value passed to SetSmoothingMode in smoothing_, and the inline getter
// returns it unchanged. The Invalid member is -1, below the 0-based valid range.
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};
enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
// SourceOver blends the source over what is already drawn, by its alpha. SourceCopy replaces the
// destination pixels, alpha included.
enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum WrapMode {
  WrapModeTile = 0,
  WrapModeTileFlipX = 1,
  WrapModeTileFlipY = 2,
  WrapModeTileFlipXY = 3,
  WrapModeClamp = 4
};
enum DashStyle {
  DashStyleSolid = 0,
  DashStyleDash = 1,
  DashStyleDot = 2,
  DashStyleDashDot = 3,
  DashStyleDashDotDot = 4,
  DashStyleCustom = 5
};
// Under the row-vector convention p' = p * M, Prepend turns M into N * M, so N acts first. Append
// turns it into M * N, so N acts last.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum Unit {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6
};
// These are bit flags, combined by OR into the INT that Font keeps in style_. Bold | Italic is 3,
// the same as BoldItalic. Underline (4) and Strikeout (8) add further bits, so Bold | Underline is
// 5.
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8
};
// SetAlignment positions text along each line and SetLineAlignment positions the block across
// lines; both default to Near in StringFormat.
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};
// Bit flags OR-ed together into StringFormat's flags_. For example, NoWrap | NoClip is 0x5000.
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x0001,
  StringFormatFlagsDirectionVertical = 0x0002,
  StringFormatFlagsNoFitBlackBox = 0x0004,
  StringFormatFlagsMeasureTrailingSpaces = 0x0800,
  StringFormatFlagsNoWrap = 0x1000,
  StringFormatFlagsLineLimit = 0x2000,
  StringFormatFlagsNoClip = 0x4000,
};
// Chooses how Graphics::SetClip merges the new area with the current clip; Replace, the default
// there, discards the old clip.
enum CombineMode {
  CombineModeReplace = 0,
  CombineModeIntersect = 1,
  CombineModeUnion = 2,
  CombineModeXor = 3,
  CombineModeExclude = 4,
  CombineModeComplement = 5
};
// Alternate fills by the even-odd rule, so a figure nested inside another leaves a hole. Winding
// fills by the nonzero rule. GraphicsPath starts in Alternate.
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum ColorAdjustType {
  ColorAdjustTypeDefault = 0,
  ColorAdjustTypeBitmap = 1,
  ColorAdjustTypeBrush = 2,
  ColorAdjustTypePen = 3,
  ColorAdjustTypeText = 4
};
enum ColorMatrixFlags {
  ColorMatrixFlagsDefault = 0,
  ColorMatrixFlagsSkipGrays = 1,
  ColorMatrixFlagsAltGray = 2
};
// Flags for Bitmap::LockBits, combined by OR; Read | Write is 3.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
// Bits stored in ColorPalette::Flags.
enum PaletteFlags { PaletteFlagsHasAlpha = 1, PaletteFlagsGrayScale = 2, PaletteFlagsHalftone = 4 };
// The value placed in EncoderParameter::Type when Value points to ULONGs, as EncoderQuality needs.
enum EncoderParameterValueType { EncoderParameterValueTypeLong = 4 };

// Kept so startup code written for GDI+ compiles. The defaults mean a caller can pass a
// default-constructed input.
struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
// Nothing to start on Qt; the token only has to be non-zero and balanced.
ORVANTAWIN_EXPORT Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                        GdiplusStartupOutput* output);
// Takes the token that GdiplusStartup wrote; each startup is paired with one shutdown.
ORVANTAWIN_EXPORT void GdiplusShutdown(ULONG_PTR token);

// A single packed ARGB word with alpha in the top byte. A default Color is opaque black,
// 0xFF000000.
class Color {
 public:
  Color() = default;
  // The three-byte form forces alpha to 255, so Color(255, 0, 0) is 0xFFFF0000.
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  // Not explicit, so ARGB constants such as Color::White convert implicitly wherever a Color is
  // expected, for example SolidBrush(Color::White).
  Color(ARGB argb) : argb_(argb) {}
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  BYTE GetAlpha() const { return GetA(); }
  BYTE GetRed() const { return GetR(); }
  BYTE GetGreen() const { return GetG(); }
  BYTE GetBlue() const { return GetB(); }
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }
  // A COLORREF keeps red in its low byte, and any alpha is dropped and set to 255. For example,
  // RGB(1, 2, 3) is 0x00030201 and becomes 0xFF010203.
  void SetFromCOLORREF(COLORREF c) { argb_ = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
  // Keeps only RGB, so alpha is lost in a round trip through COLORREF.
  COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
  // Example: MakeARGB(0x80, 0x10, 0x20, 0x30) gives 0x80102030. Each byte is widened to ARGB
  // before shifting, so no bits are lost.
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }
  static constexpr ARGB Black = 0xFF000000;
  static constexpr ARGB White = 0xFFFFFFFF;
  // Alpha zero with white RGB; it differs from 0, so compare alpha rather than the whole value to
  // test for transparency.
  static constexpr ARGB Transparent = 0x00FFFFFF;

 private:
  ARGB argb_ = 0xFF000000;
};

struct Point {
  Point() = default;
  Point(INT x, INT y) : X(x), Y(y) {}
  INT X = 0;
  INT Y = 0;
};
struct PointF {
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  PointF(const Point& p) : X(static_cast<REAL>(p.X)), Y(static_cast<REAL>(p.Y)) {}
  REAL X = 0;
  REAL Y = 0;
};
struct Size {
  Size() = default;
  Size(INT w, INT h) : Width(w), Height(h) {}
  INT Width = 0;
  INT Height = 0;
};
struct SizeF {
  SizeF() = default;
  SizeF(REAL w, REAL h) : Width(w), Height(h) {}
  REAL Width = 0;
  REAL Height = 0;
};
// Right and bottom are exclusive: Rect(10, 20, 5, 5) has right 15 and bottom 25.
struct Rect {
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
  INT GetLeft() const { return X; }
  INT GetTop() const { return Y; }
  INT GetRight() const { return X + Width; }
  INT GetBottom() const { return Y + Height; }
  // The test is half-open. With Rect(10, 20, 5, 5), Contains(14, 24) is TRUE and Contains(15, 20)
  // is FALSE. A zero or negative width or height contains no point.
  BOOL Contains(INT x, INT y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  INT X = 0;
  INT Y = 0;
  INT Width = 0;
  INT Height = 0;
};
struct RectF {
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
  // Widens the integer fields to float, so a Rect can be passed wherever a RectF is taken.
  RectF(const Rect& r) : X(r.X), Y(r.Y), Width(r.Width), Height(r.Height) {}
  REAL GetLeft() const { return X; }
  REAL GetTop() const { return Y; }
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
  BOOL Contains(REAL x, REAL y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  REAL X = 0;
  REAL Y = 0;
  REAL Width = 0;
  REAL Height = 0;
};

// Uses the one-element trailing array idiom. For a 256-entry palette, the allocation is
// sizeof(ColorPalette) = 12 bytes plus 255 * 4, which is 1032 bytes. Flags holds PaletteFlags
// bits.
struct ColorPalette {
  UINT Flags = 0;
  UINT Count = 0;
  ARGB Entries[1] = {};  // Count entries; allocate sizeof(ColorPalette) + (Count - 1) * sizeof(ARGB)
};

// LockBits fills this and UnlockBits takes it back. The pixel at (x, y) starts at Scan0 + y *
// Stride + x * (GetPixelFormatSize(PixelFormat) / 8). For example, in 32bpp with Stride 40, pixel
// (2, 1) is at byte offset 48.
struct BitmapData {
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  INT PixelFormat = 0;  // a PixelFormat value
  void* Scan0 = nullptr;
  UINT_PTR Reserved = 0;
};

// Value-initialized to all zeros, which would map every color to zero. An identity matrix needs
// m[i][i] = 1 for i = 0 to 4 before use.
struct ColorMatrix {
  REAL m[5][5] = {};
};

// Row-vector matrix: p' = p * M, elements m11 m12 m21 m22 dx dy. Operations default to
// MatrixOrderPrepend (the new operation is applied before the existing ones).
class ORVANTAWIN_EXPORT Matrix {
 public:
  Matrix();
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  // dstPlg points to three points: where the rectangle's upper-left, upper-right and lower-left
  // corners land. The fourth corner follows from the parallelogram.
  Matrix(const RectF& rect, const PointF* dstPlg);  // maps rect onto the parallelogram of 3 points
  ~Matrix();
  // Copying is deleted, so the only way to duplicate a Matrix is Clone, which returns a raw
  // pointer.
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  Matrix* Clone() const;
  Status Reset();
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  Status GetElements(REAL* m) const;
  REAL OffsetX() const;
  REAL OffsetY() const;
  // Example with the default Prepend: after Translate(10, 0) and then Scale(2, 2), the point (1,
  // 1) is scaled first to (2, 2) and then moved to (12, 2). With Append the order flips, giving
  // (11, 1) and then (22, 2).
  Status Translate(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status Scale(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend);
  Status Shear(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status Multiply(const Matrix* m, MatrixOrder order = MatrixOrderPrepend);
  Status Invert();
  BOOL IsInvertible() const;
  BOOL IsIdentity() const;
  // TransformVectors uses only m11 to m22 and leaves out dx and dy, so it suits directions and
  // sizes, not positions.
  Status TransformPoints(PointF* pts, INT count = 1) const;
  Status TransformPoints(Point* pts, INT count = 1) const;
  Status TransformVectors(PointF* pts, INT count = 1) const;
  // Always Ok; failures show only in the Status each method returns.
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  friend class GraphicsPath;
  friend class Region;
  // The six elements, in the order the class comment lists. Graphics, GraphicsPath and Region read
  // them directly as friends.
  REAL m_[6];
};

// A brush reaches the drawing code only as the single ARGB from BrushColor, which Graphics and Pen
// call as friends. The protected constructor means only subclasses can be built.
class Brush {
 public:
  virtual ~Brush() = default;
  virtual Brush* Clone() const = 0;
  Status GetLastStatus() const { return Ok; }

 protected:
  friend class Graphics;
  friend class Pen;
  Brush() = default;
  virtual ARGB BrushColor() const = 0;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : color_(color) {}
  // Allocates with new, so the caller deletes the result through the virtual destructor.
  Brush* Clone() const override { return new SolidBrush(color_); }
  Status GetColor(Color* color) const;
  Status SetColor(const Color& color);

 private:
  ARGB BrushColor() const override { return color_.GetValue(); }
  Color color_;
};

// A Pen holds one Color, not a brush. Being a friend of Brush gives the brush constructor access
// to BrushColor.
class ORVANTAWIN_EXPORT Pen {
 public:
  Pen(const Color& color, REAL width = 1.0f);
  Pen(const Brush* brush, REAL width = 1.0f);
  Pen* Clone() const;
  Status SetColor(const Color& color);
  Status GetColor(Color* color) const;
  Status SetWidth(REAL width);
  REAL GetWidth() const { return width_; }
  Status SetDashStyle(DashStyle style);
  DashStyle GetDashStyle() const { return dash_; }
  // Custom dashes in multiples of the pen width, as DashStyleCustom.
  Status SetDashPattern(const REAL* pattern, INT count);
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  friend class GraphicsPath;
  Color color_;
  // No default initializer; both constructors take the width, which defaults to 1.
  REAL width_;
  DashStyle dash_ = DashStyleSolid;
  // Holds the custom dash lengths, which count in pen widths. For example, {3, 1} with width 2
  // gives 6-pixel dashes and 2-pixel gaps.
  std::vector<REAL> pattern_;
};

// Holds only the family name; Font is a friend, so it can read name_ when built from a family.
class FontFamily {
 public:
  FontFamily();
  FontFamily(const WCHAR* name, void* fontCollection = nullptr);
  // LF_FACESIZE is 32 in Win32, so the buffer must take 32 WCHARs, including the terminator.
  Status GetFamilyName(WCHAR* name, WORD language = 0) const;  // name holds LF_FACESIZE chars
  BOOL IsAvailable() const;
  static const FontFamily* GenericSansSerif();
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Font;
  std::wstring name_;
};

// Fonts name Windows faces; "Microsoft YaHei" and friends map to the installed CJK and
// Liberation faces.
class ORVANTAWIN_EXPORT Font {
 public:
  // The unit defaults to UnitPoint, and GetSize returns emSize in that unit.
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(HDC hdc, HFONT font);
  Font(HDC hdc);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  Font* Clone() const;
  REAL GetSize() const { return size_; }
  INT GetStyle() const { return style_; }
  Unit GetUnit() const { return unit_; }
  // Graphics reports 96 from GetDpiX and GetDpiY, so that is the value to pass when measuring
  // against a Graphics.
  REAL GetHeight(REAL dpi) const;
  Status GetFamily(FontFamily* family) const;
  BOOL IsAvailable() const { return TRUE; }
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  struct Face;
  std::wstring family_;
  REAL size_;
  INT style_;
  Unit unit_;
  // Marked mutable so const methods, such as Graphics::MeasureString, can create the face on
  // demand.
  mutable std::unique_ptr<Face> face_;  // the Qt font, made when first drawn or measured
};

// Alignment starts at Near on both axes, and trimming starts at StringTrimmingCharacter.
class ORVANTAWIN_EXPORT StringFormat {
 public:
  StringFormat(INT flags = 0, WORD language = 0);
  StringFormat(const StringFormat* format);
  // These return const pointers; to change the settings, copy through StringFormat(const
  // StringFormat*) first.
  static const StringFormat* GenericDefault();
  static const StringFormat* GenericTypographic();
  Status SetAlignment(StringAlignment a);
  StringAlignment GetAlignment() const { return align_; }
  Status SetLineAlignment(StringAlignment a);
  StringAlignment GetLineAlignment() const { return lineAlign_; }
  Status SetFormatFlags(INT flags);
  INT GetFormatFlags() const { return flags_; }
  Status SetTrimming(StringTrimming t);
  StringTrimming GetTrimming() const { return trimming_; }
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  INT flags_;
  StringAlignment align_ = StringAlignmentNear;
  StringAlignment lineAlign_ = StringAlignmentNear;
  StringTrimming trimming_ = StringTrimmingCharacter;
};

// All geometry sits behind d_. Graphics and Region are friends, so they can read it for drawing,
// filling and clipping.
class ORVANTAWIN_EXPORT GraphicsPath {
 public:
  explicit GraphicsPath(FillMode mode = FillModeAlternate);
  ~GraphicsPath();
  GraphicsPath(const GraphicsPath&) = delete;
  GraphicsPath& operator=(const GraphicsPath&) = delete;
  GraphicsPath* Clone() const;
  Status Reset();
  Status SetFillMode(FillMode mode);
  Status StartFigure();
  Status CloseFigure();
  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
  Status AddLine(const PointF& a, const PointF& b);
  Status AddLines(const PointF* pts, INT count);
  Status AddLines(const Point* pts, INT count);
  Status AddRectangle(const RectF& r);
  Status AddRectangle(const Rect& r);
  Status AddEllipse(REAL x, REAL y, REAL w, REAL h);
  Status AddEllipse(const RectF& r);
  Status AddPolygon(const PointF* pts, INT count);
  Status AddPolygon(const Point* pts, INT count);
  Status AddArc(REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4);
  // When connect is TRUE, the added path's first figure joins the current open figure instead of
  // starting a new one.
  Status AddPath(const GraphicsPath* path, BOOL connect);
  Status Transform(const Matrix* m);
  Status GetBounds(RectF* bounds, const Matrix* m = nullptr, const Pen* pen = nullptr) const;
  INT GetPointCount() const;
  // The `class Graphics` elaborated specifier is needed because Graphics is declared further down.
  BOOL IsVisible(REAL x, REAL y, const class Graphics* g = nullptr) const;
  BOOL IsOutlineVisible(REAL x, REAL y, const Pen* pen, const class Graphics* g = nullptr) const;
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  friend class Region;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Area state sits behind d_. The combine methods each take a rectangle, a path or another Region.
class ORVANTAWIN_EXPORT Region {
 public:
  Region();  // infinite
  explicit Region(const RectF& r);
  explicit Region(const Rect& r);
  explicit Region(const GraphicsPath* path);
  explicit Region(HRGN hrgn);
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  Region* Clone() const;
  Status MakeInfinite();
  Status MakeEmpty();
  Status Intersect(const RectF& r);
  Status Intersect(const Rect& r);
  Status Intersect(const GraphicsPath* path);
  Status Intersect(const Region* region);
  Status Union(const RectF& r);
  Status Union(const Rect& r);
  Status Union(const GraphicsPath* path);
  Status Union(const Region* region);
  Status Xor(const RectF& r);
  Status Xor(const Rect& r);
  Status Xor(const GraphicsPath* path);
  Status Xor(const Region* region);
  Status Exclude(const RectF& r);
  Status Exclude(const Rect& r);
  Status Exclude(const GraphicsPath* path);
  Status Exclude(const Region* region);
  Status Translate(REAL dx, REAL dy);
  Status Transform(const Matrix* m);
  BOOL IsVisible(REAL x, REAL y, const class Graphics* g = nullptr) const;
  BOOL IsVisible(const PointF& p, const class Graphics* g = nullptr) const;
  BOOL IsVisible(INT x, INT y, const class Graphics* g = nullptr) const;
  BOOL IsVisible(const Point& p, const class Graphics* g = nullptr) const;
  // Unlike IsVisible, IsEmpty, IsInfinite and GetBounds have no default for the Graphics argument,
  // so callers must pass one.
  BOOL IsEmpty(const class Graphics* g) const;
  BOOL IsInfinite(const class Graphics* g) const;
  Status GetBounds(RectF* rect, const class Graphics* g) const;
  Status GetBounds(Rect* rect, const class Graphics* g) const;
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Holds one color key and one color matrix, whatever ColorAdjustType is passed.
class ORVANTAWIN_EXPORT ImageAttributes {
 public:
  ImageAttributes();
  ~ImageAttributes();
  ImageAttributes(const ImageAttributes&) = delete;
  ImageAttributes& operator=(const ImageAttributes&) = delete;
  // Pixels whose every channel lies within [low, high] become transparent before drawing.
  Status SetColorKey(const Color& low, const Color& high, ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorKey(ColorAdjustType type = ColorAdjustTypeDefault);
  // Edges are never blended with what lies beyond the image, which is what WrapModeTileFlipXY
  // gives when an image is drawn whole; other modes draw the same.
  Status SetWrapMode(WrapMode wrap, const Color& color = Color(), BOOL clamp = FALSE);
  Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
  Status GetLastStatus() const { return Ok; }

 private:
  friend class Graphics;
  // hasKey_ says whether keyLow_ and keyHigh_ apply. For example, with low (0, 0, 0) and high (10,
  // 10, 10), both opaque, a pixel (5, 12, 0) stays visible because green 12 exceeds 10.
  bool hasKey_ = false;
  ARGB keyLow_ = 0;
  ARGB keyHigh_ = 0;
  // hasMatrix_ says whether matrix_, a copy of the ColorMatrix given to SetColorMatrix, applies.
  bool hasMatrix_ = false;
  ColorMatrix matrix_;
};

// One entry per encoder. Match MimeType, then pass &Clsid to Image::Save.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName = nullptr;
  const WCHAR* DllName = nullptr;
  const WCHAR* FormatDescription = nullptr;
  const WCHAR* FilenameExtension = nullptr;
  const WCHAR* MimeType = nullptr;
  DWORD Flags = 0;
  DWORD Version = 1;
  DWORD SigCount = 0;
  DWORD SigSize = 0;
  const BYTE* SigPattern = nullptr;
  const BYTE* SigMask = nullptr;
};
// Encoders: "image/bmp", "image/jpeg", "image/png" (in that order).
ORVANTAWIN_EXPORT Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
// Call GetImageEncodersSize first, allocate `size` bytes, and pass numEncoders and size back here.
// The buffer may need more than numEncoders * sizeof(ImageCodecInfo), since the entries' strings
// can live in the same block.
ORVANTAWIN_EXPORT Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

// Goes in EncoderParameter::Guid, with NumberOfValues 1, Type EncoderParameterValueTypeLong, and
// Value pointing to a ULONG from 0 to 100.
ORVANTAWIN_EXPORT extern const GUID EncoderQuality;
struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues = 0;
  ULONG Type = 0;
  void* Value = nullptr;
};
// Uses the same trailing-array idiom as ColorPalette; a single parameter fits with no extra space.
struct EncoderParameters {
  UINT Count = 0;
  EncoderParameter Parameter[1];
};

}  // namespace Gdiplus

// A growable in-memory stream, for encoding into memory (CreateStreamOnHGlobal).
struct IStream {
  // A plain interface with no QueryInterface. Lifetime is by reference count: each AddRef must be
  // balanced by a Release.
  virtual ~IStream() = default;
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;
  // origin: STREAM_SEEK_SET, _CUR or _END.
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) = 0;
  // The stream's length in bytes. After Image::Save writes into a fresh stream, Seek back to
  // STREAM_SEEK_SET 0, then Read Size() bytes.
  virtual ULONGLONG Size() const = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
// The two failure codes have their high bit set, so as HRESULTs they are negative, while S_OK is
// zero.
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
// hGlobal must be null (a fresh stream); the stream starts with one reference.
ORVANTAWIN_EXPORT HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL deleteOnRelease, IStream** stream);

namespace Gdiplus {

// The constructor is protected, so images come from Bitmap or FromFile. status_ exists because a
// constructor cannot return a Status; check GetLastStatus after building from a file or stream.
class ORVANTAWIN_EXPORT Image {
 public:
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  UINT GetWidth() const;
  UINT GetHeight() const;
  PixelFormat GetPixelFormat() const;
  Status GetPhysicalDimension(SizeF* size) const;
  INT GetPaletteSize() const;
  Status GetPalette(ColorPalette* palette, INT size) const;
  Status SetPalette(const ColorPalette* palette);
  // Encoders by CLSID from GetImageEncoders; EncoderQuality (0..100) applies to JPEG.
  Status Save(const WCHAR* filename, const CLSID* clsid, const EncoderParameters* params = nullptr);
  // Pair this with CreateStreamOnHGlobal(nullptr, TRUE, &s) to encode into memory.
  Status Save(IStream* stream, const CLSID* clsid, const EncoderParameters* params = nullptr);
  Image* Clone() const;
  Status GetLastStatus() const { return status_; }

 protected:
  Image();
  friend class Graphics;
  struct Impl;
  std::unique_ptr<Impl> d_;
  Status status_ = Ok;
};

class ORVANTAWIN_EXPORT Bitmap : public Image {
 public:
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // Wraps the caller's pixels (kept alive by the caller), rows top-down, stride > 0.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
  // A load failure shows only through GetLastStatus, so test it before use.
  Bitmap(const WCHAR* filename, BOOL useIcm = FALSE);
  Bitmap(IStream* stream, BOOL useIcm = FALSE);
  Bitmap(HBITMAP hbm, HPALETTE hpal);
  ~Bitmap() override;
  static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal);
  static Bitmap* FromFile(const WCHAR* filename, BOOL useIcm = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL useIcm = FALSE);
  // Our own: a bitmap whose pixels are left as the allocator gives them, for a caller that
  // writes every pixel before it draws (the constructor above clears them).
  static Bitmap* NewUncleared(INT width, INT height, PixelFormat format);
  // Copies the area of rect into a new bitmap in the requested format; the caller owns the raw
  // pointer it returns.
  Bitmap* Clone(const Rect& rect, PixelFormat format) const;
  Bitmap* Clone(INT x, INT y, INT w, INT h, PixelFormat format) const;
  // flags takes ImageLockMode bits, and data stays valid until UnlockBits. LockBits and UnlockBits
  // share lock_, so UnlockBits must be given the same BitmapData.
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);
  // A new 32-bit DIB section (the caller deletes it) with alpha composed over background.
  Status GetHBITMAP(const Color& background, HBITMAP* out);
  Status SetResolution(REAL dpiX, REAL dpiY);

 private:
  struct Lock;
  struct Uncleared {};
  Bitmap(INT width, INT height, PixelFormat format, Uncleared);
  std::unique_ptr<Lock> lock_;
};

// d_ holds the drawing state, while mode fields live directly in Graphics so the inline getters
// can return them.
class ORVANTAWIN_EXPORT Graphics {
 public:
  explicit Graphics(HDC hdc);
  explicit Graphics(Image* image);
  static Graphics* FromHDC(HDC hdc);
  static Graphics* FromImage(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return interpolation_; }
  Status SetPixelOffsetMode(PixelOffsetMode mode);
  PixelOffsetMode GetPixelOffsetMode() const { return pixelOffset_; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  TextRenderingHint GetTextRenderingHint() const { return textHint_; }
  Status SetCompositingMode(CompositingMode mode);
  CompositingMode GetCompositingMode() const { return compositing_; }
  Status SetPageUnit(Unit unit);

  Status SetTransform(const Matrix* m);
  Status GetTransform(Matrix* m) const;
  Status ResetTransform();
  Status MultiplyTransform(const Matrix* m, MatrixOrder order = MatrixOrderPrepend);
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend);

  Status SetClip(const RectF& r, CombineMode mode = CombineModeReplace);
  Status SetClip(const Rect& r, CombineMode mode = CombineModeReplace);
  Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
  Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
  Status IntersectClip(const RectF& r);
  Status IntersectClip(const Rect& r);
  Status ResetClip();
  Status GetClip(Region* region) const;
  Status GetClipBounds(RectF* rect) const;

  // Save returns a token; Restore takes a token from Save on the same Graphics.
  GraphicsState Save();
  Status Restore(GraphicsState state);

  Status Clear(const Color& color);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen* pen, const Point& a, const Point& b);
  Status DrawLine(const Pen* pen, const PointF& a, const PointF& b);
  Status DrawLines(const Pen* pen, const PointF* pts, INT count);
  Status DrawLines(const Pen* pen, const Point* pts, INT count);
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT w, INT h);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h);
  Status DrawRectangle(const Pen* pen, const Rect& r);
  Status DrawRectangle(const Pen* pen, const RectF& r);
  Status FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h);
  Status FillRectangle(const Brush* brush, const Rect& r);
  Status FillRectangle(const Brush* brush, const RectF& r);
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT w, INT h);
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h);
  Status DrawEllipse(const Pen* pen, const Rect& r);
  Status DrawEllipse(const Pen* pen, const RectF& r);
  Status FillEllipse(const Brush* brush, INT x, INT y, INT w, INT h);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h);
  Status FillEllipse(const Brush* brush, const RectF& r);
  Status DrawPolygon(const Pen* pen, const PointF* pts, INT count);
  Status DrawPolygon(const Pen* pen, const Point* pts, INT count);
  Status FillPolygon(const Brush* brush, const PointF* pts, INT count);
  Status FillPolygon(const Brush* brush, const Point* pts, INT count);
  Status DrawArc(const Pen* pen, REAL x, REAL y, REAL w, REAL h, REAL startAngle, REAL sweepAngle);
  Status DrawPath(const Pen* pen, const GraphicsPath* path);
  Status FillPath(const Brush* brush, const GraphicsPath* path);
  Status FillRegion(const Brush* brush, const Region* region);

  // length -1: up to the terminating zero. "\n\r" counts as one line break.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                    const StringFormat* format, const Brush* brush);
  // The origin forms have no layout box, so text is not wrapped to a width.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  // Our own: the string with an edge a pixel wide around it, as DrawString with `edge` at the
  // eight pixels around `layout` and then with `brush` at `layout`, in one go.
  Status DrawEdgedString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                         const StringFormat* format, const Brush* brush, const Brush* edge);
  // codepointsFitted and linesFilled are optional outputs; pass nullptr to skip them.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* bounds) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       RectF* bounds) const;

  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, REAL x, REAL y);
  Status DrawImage(Image* image, INT x, INT y, INT w, INT h);
  Status DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h);
  Status DrawImage(Image* image, const Rect& dst);
  Status DrawImage(Image* image, const RectF& dst);
  Status DrawImage(Image* image, const Rect& dst, INT srcX, INT srcY, INT srcW, INT srcH, Unit srcUnit,
                   const ImageAttributes* attrs = nullptr);
  Status DrawImage(Image* image, const RectF& dst, REAL srcX, REAL srcY, REAL srcW, REAL srcH, Unit srcUnit,
                   const ImageAttributes* attrs = nullptr);
  // Three points: the destination of the source's upper-left, upper-right and lower-left corners.
  Status DrawImage(Image* image, const Point* pts, INT count);
  // pts is read as the three corner destinations, so the image can be sheared or mirrored.
  Status DrawImage(Image* image, const PointF* pts, INT count);
  Status DrawImage(Image* image, const PointF* pts, INT count, REAL srcX, REAL srcY, REAL srcW, REAL srcH,
                   Unit srcUnit, const ImageAttributes* attrs = nullptr);
  Status DrawImage(Image* image, const Point* pts, INT count, INT srcX, INT srcY, INT srcW, INT srcH,
                   Unit srcUnit, const ImageAttributes* attrs = nullptr);

  // Flush does nothing. DPI is fixed at 96, so a 12-point font measures 12 * 96 / 72 = 16 pixels.
  Status Flush() { return Ok; }
  REAL GetDpiX() const { return 96.0f; }
  REAL GetDpiY() const { return 96.0f; }
  Status GetLastStatus() const { return status_; }

 private:
  // The string drawn once per offset, moved by it, with that offset's brush.
  Status DrawStringPasses(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                          const StringFormat* format, const PointF* offsets, const Brush* const* brushes,
                          INT count);

  // offsets and brushes are parallel arrays of count entries each. status_ is mutable so const
  // measuring can record a failure.
  struct Impl;
  std::unique_ptr<Impl> d_;
  SmoothingMode smoothing_ = SmoothingModeDefault;
  InterpolationMode interpolation_ = InterpolationModeDefault;
  PixelOffsetMode pixelOffset_ = PixelOffsetModeDefault;
  TextRenderingHint textHint_ = TextRenderingHintSystemDefault;
  CompositingMode compositing_ = CompositingModeSourceOver;
  mutable Status status_ = Ok;
};

}  // namespace Gdiplus
