// GDI+ images: attributes, encoders, images and drawing them.

#include "SOGdiPlus.h"

#include <QBuffer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "internal/SOGdiPlusParts.h"

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, 8) == 0;
}

namespace Gdiplus {

using namespace parts;

namespace {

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

const GUID kBmpClsid{0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID kJpegClsid{0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID kPngClsid{0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

const char* EncoderFormat(const CLSID* clsid) {
  if (!clsid) return nullptr;
  if (*clsid == kBmpClsid) return "BMP";
  if (*clsid == kJpegClsid) return "JPG";
  if (*clsid == kPngClsid) return "PNG";
  return nullptr;
}

int Quality(const EncoderParameters* params) {
  if (!params) return 75;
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
  QImage img = src.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      QRgb c = line[x];
      if (hasKey) {
        const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
        if (in(qRed(c), (low >> 16) & 0xFF, (high >> 16) & 0xFF) &&
            in(qGreen(c), (low >> 8) & 0xFF, (high >> 8) & 0xFF) && in(qBlue(c), low & 0xFF, high & 0xFF)) {
          line[x] = 0;
          continue;
        }
      }
      if (hasMatrix) {
        const float v[4] = {qRed(c) / 255.f, qGreen(c) / 255.f, qBlue(c) / 255.f, qAlpha(c) / 255.f};
        float o[4];
        for (int j = 0; j < 4; ++j)
          o[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j] + v[3] * m.m[3][j] + m.m[4][j];
        const auto b = [](float f) { return std::clamp(static_cast<int>(std::lround(f * 255.f)), 0, 255); };
        c = qRgba(b(o[0]), b(o[1]), b(o[2]), b(o[3]));
      }
      line[x] = c;
    }
  }
  return img;
}

}  // namespace

// ---- Image attributes ---------------------------------------------------------------------

ImageAttributes::ImageAttributes() = default;
ImageAttributes::~ImageAttributes() = default;
Status ImageAttributes::SetColorKey(const Color& low, const Color& high, ColorAdjustType) {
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
  return Ok;
}
Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags, ColorAdjustType) {
  if (!matrix) return InvalidParameter;
  hasMatrix_ = true;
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
  if (!encoders || numEncoders != 3 || size < 3 * sizeof(ImageCodecInfo)) return InvalidParameter;
  std::copy_n(Encoders(), 3, encoders);
  return Ok;
}

// ---- Images -------------------------------------------------------------------------------

namespace {
// An 8-bit image's palette as 32-bit colours: premultiplied unless every entry is opaque, and
// indices past the palette opaque black, as in Qt's own conversion.
struct IndexedColours {
  explicit IndexedColours(const QImage& img) {
    const QList<QRgb> table = img.colorTable();
    for (int i = 0; i < 256; ++i) {
      lut[i] = i < table.size() ? table[i] : 0xFF000000u;
      opaque = opaque && qAlpha(lut[i]) == 255;
    }
    if (!opaque)
      for (QRgb& c : lut) c = qPremultiply(c);
    grey = opaque;
    for (int i = 0; grey && i < 256; ++i) grey = lut[i] == (0xFF000000u | 0x010101u * i);
  }
  // One row of indices as colours. Grey levels are computed in blocks of a fixed length, which
  // the compiler turns into vector code even at -O2.
  void Expand(const uchar* __restrict in, QRgb* __restrict out, int width) const {
    int x = 0;
    if (grey) {
      constexpr int kBlock = 16;
      for (; x + kBlock <= width; x += kBlock)
        for (int k = 0; k < kBlock; ++k) out[x + k] = 0xFF000000u | 0x010101u * in[x + k];
    }
    for (; x < width; ++x) out[x] = lut[in[x]];
  }
  QRgb lut[256];
  bool opaque = true;
  bool grey = false;
};

// Draws an opaque 8-bit image moved by whole pixels straight into the painter's 32-bit image:
// the pixels Qt would give, without a 32-bit copy of the image first. False when that does not
// apply and Qt must draw.
bool BlitIndexed(QPainter& p, const QImage& img, const QRect& src) {
  if (img.format() != QImage::Format_Indexed8 || p.device()->devType() != QInternal::Image ||
      p.opacity() != 1.0 ||
      (p.compositionMode() != QPainter::CompositionMode_SourceOver &&
       p.compositionMode() != QPainter::CompositionMode_Source))
    return false;
  auto* target = static_cast<QImage*>(p.device());
  const QImage::Format f = target->format();
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
    return false;
  const QTransform t = p.combinedTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
    return false;
  const IndexedColours colours(img);
  if (!colours.opaque) return false;
  const QPoint offset(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  QRegion area = QRegion(src.translated(offset)) & target->rect();
  if (p.hasClipping()) area &= p.clipRegion().translated(offset);
  for (const QRect& r : area)
    for (int y = r.top(); y <= r.bottom(); ++y)
      colours.Expand(img.constScanLine(y - offset.y()) + (r.left() - offset.x()),
                     reinterpret_cast<QRgb*>(target->scanLine(y)) + r.left(), r.width());
  return true;
}
}  // namespace

namespace {
// 32-bit copies of the 8-bit images this thread painted last, oldest first. A repaint of an
// unchanged bitmap (a pan, an overlay) reuses its copy; the budget bounds what the copies hold
// however many bitmaps live. It covers the cells of a page, not a series: a new copy past it
// takes over old memory, and fresh pages cost more to touch than re-expanding a frame.
struct DrawnCopy {
  quint64 image;    // Image::Impl::id
  quint64 changes;  // the image's change count the copy shows
  QImage pixels;
  // The pixels' size in bytes, kept beside them: the budget is summed at every draw, and each
  // image's own record lies elsewhere in memory.
  qsizetype bytes;
};
// Bitmaps may outlive the list (statics are destroyed after the main thread's thread-locals);
// the flag, needing no destructor, still answers then.
thread_local bool t_drawnCopiesGone = false;
struct DrawnCopies : std::vector<DrawnCopy> {
  ~DrawnCopies() { t_drawnCopiesGone = true; }
};
thread_local DrawnCopies t_drawnCopies;
qsizetype Held(const DrawnCopies& copies) {
  qsizetype held = 0;
  for (const DrawnCopy& c : copies) held += c.bytes;
  return held;
}
constexpr qsizetype kDrawnCopiesBudget = qsizetype{16} << 20;

// Qt shares a smooth scale of more than 95 rows out to its thread pool and waits for it. For an
// image of a film cell's size, waking the pool costs more than its rows (most of a film page's
// repaint went to it): an image of up to this many pixels is drawn in bands of few enough rows
// for the painting thread to fill alone, each band clipped to its rows. Larger images keep the
// pool, where it pays.
constexpr int kBandRows = 64;
constexpr qint64 kBandedPixels = 360 * 360;

// Draws the part `from` of the image onto itself under the painter's transform. Banding leaves
// every pixel as one draw makes it: the filter samples each pixel by its place alone.
void DrawInBands(QPainter& p, const QRectF& from, const QImage& image) {
  const QTransform t = p.combinedTransform();
  const QRect area = t.mapRect(from).toAlignedRect();
  if (!p.testRenderHint(QPainter::SmoothPixmapTransform) || t.type() > QTransform::TxScale ||
      area.height() <= kBandRows || qint64{area.width()} * area.height() > kBandedPixels) {
    p.drawImage(from, image, from);
    return;
  }
  // Each band is given in the painter's coordinates: a scale and a move map it back onto the
  // band's whole pixels, which the painter rounds to, without setting its transform twice a band.
  const QTransform back = t.inverted();
  for (int y = area.top(); y <= area.bottom(); y += kBandRows) {
    p.save();
    p.setClipRect(back.mapRect(QRectF(area.left(), y, area.width(), kBandRows)), Qt::IntersectClip);
    p.drawImage(from, image, from);
    p.restore();
  }
}

}  // namespace

Image::Impl::Impl() {
  static std::atomic<quint64> next{1};
  id = next.fetch_add(1);
}
Image::Impl::~Impl() {
  if (!t_drawnCopiesGone) std::erase_if(t_drawnCopies, [this](const DrawnCopy& c) { return c.image == id; });
}

QImage Image::Impl::Drawable() {
  if (img.format() != QImage::Format_Indexed8 || t_drawnCopiesGone) return img;
  auto& copies = t_drawnCopies;
  auto it = std::find_if(copies.begin(), copies.end(), [this](const DrawnCopy& c) { return c.image == id; });
  DrawnCopy copy = it != copies.end() ? std::move(*it) : DrawnCopy{id, 0, QImage(), 0};
  if (it != copies.end()) copies.erase(it);
  if (copy.pixels.isNull() || copy.changes != changes || callerMemory) {
    const IndexedColours colours(img);
    const QImage::Format format = colours.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (copy.pixels.size() != img.size() || copy.pixels.format() != format) {
      copy.pixels = QImage();
      // With the budget spent, the oldest copy of the same size gives up its pixels: paging
      // through a series then writes into memory already mapped instead of fresh pages.
      if (Held(copies) + qsizetype{4} * img.width() * img.height() > kDrawnCopiesBudget) {
        auto same = std::find_if(copies.begin(), copies.end(), [&](const DrawnCopy& c) {
          return c.pixels.size() == img.size() && c.pixels.format() == format;
        });
        if (same != copies.end()) {
          copy.pixels = std::move(same->pixels);
          copies.erase(same);
        }
      }
      if (copy.pixels.isNull()) copy.pixels = QImage(img.size(), format);
    }
    if (copy.pixels.isNull()) return img;  // no memory for the copy: Qt converts while it draws
    for (int y = 0; y < img.height(); ++y)
      colours.Expand(img.constScanLine(y), reinterpret_cast<QRgb*>(copy.pixels.scanLine(y)), img.width());
    copy.changes = changes;
    copy.bytes = copy.pixels.sizeInBytes();
  }
  copies.push_back(std::move(copy));
  qsizetype held = Held(copies);
  for (auto old = copies.begin(); held > kDrawnCopiesBudget && old + 1 != copies.end();) {
    held -= old->bytes;
    old = copies.erase(old);
  }
  return copies.back().pixels;
}

Image::Image() : d_(std::make_unique<Impl>()) {}
Image::~Image() = default;

Image* Image::FromFile(const WCHAR* filename, BOOL) {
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
  const int n = d_->img.format() == QImage::Format_Indexed8 ? static_cast<int>(d_->img.colorCount()) : 0;
  return static_cast<INT>(sizeof(ColorPalette) + std::max(n - 1, 0) * sizeof(ARGB));
}
Status Image::GetPalette(ColorPalette* palette, INT size) const {
  if (!palette || size < GetPaletteSize()) return InvalidParameter;
  const QVector<QRgb> table = d_->img.colorTable();
  palette->Flags = 0;
  palette->Count = static_cast<UINT>(table.size());
  for (int i = 0; i < table.size(); ++i) palette->Entries[i] = table[i];
  return Ok;
}
Status Image::SetPalette(const ColorPalette* palette) {
  if (!palette || palette->Count == 0 || palette->Count > 256) return InvalidParameter;
  if (d_->img.format() != QImage::Format_Indexed8) return Ok;
  QVector<QRgb> table(256, qRgba(0, 0, 0, 255));
  for (UINT i = 0; i < palette->Count; ++i) table[static_cast<int>(i)] = palette->Entries[i];
  d_->img.setColorTable(table);
  ++d_->changes;
  return Ok;
}
Status Image::Save(const WCHAR* filename, const CLSID* clsid, const EncoderParameters* params) {
  const char* format = EncoderFormat(clsid);
  if (!filename || !format) return InvalidParameter;
  const QString path = QString::fromStdString(SOWin::NormalisePath(SOWin::ToUtf8(filename)));
  return d_->img.save(path, format, std::strcmp(format, "JPG") == 0 ? Quality(params) : -1) ? Ok : Win32Error;
}
Status Image::Save(IStream* stream, const CLSID* clsid, const EncoderParameters* params) {
  const char* format = EncoderFormat(clsid);
  if (!stream || !format) return InvalidParameter;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!d_->img.save(&buffer, format, std::strcmp(format, "JPG") == 0 ? Quality(params) : -1))
    return Win32Error;
  ULONG written = 0;
  stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written);
  return written == static_cast<ULONG>(bytes.size()) ? Ok : Win32Error;
}
Image* Image::Clone() const {
  auto* b = new Bitmap(1, 1, PixelFormat32bppARGB);
  b->d_->img = d_->img.copy();
  return b;
}

// ---- Images -------------------------------------------------------------------------------

Status Graphics::DrawImage(Image* image, const PointF* pts, INT count, REAL srcX, REAL srcY, REAL srcW,
                           REAL srcH, Unit srcUnit, const ImageAttributes* attrs) {
  if (!image || !pts || (count != 3) || srcW == 0 || srcH == 0) return status_ = InvalidParameter;
  if (srcUnit != UnitPixel && srcUnit != UnitWorld && srcUnit != UnitDisplay) return status_ = NotImplemented;
  const QImage& full = image->d_->img;
  const QRect srcRect = QRectF(srcX, srcY, srcW, srcH).toAlignedRect().intersected(full.rect());
  QImage source;
  if (attrs && (attrs->hasKey_ || attrs->hasMatrix_))
    source = ApplyAttributes(full.copy(srcRect), attrs->hasKey_, attrs->keyLow_, attrs->keyHigh_,
                             attrs->hasMatrix_, attrs->matrix_);
  // Source pixels -> destination parallelogram (upper-left, upper-right, lower-left).
  // Divided in double, so a 1:1 draw maps exactly and the smooth filter leaves pixels alone.
  const double ax = (pts[1].X - pts[0].X) / double(srcW), ay = (pts[1].Y - pts[0].Y) / double(srcW);
  const double bx = (pts[2].X - pts[0].X) / double(srcH), by = (pts[2].Y - pts[0].Y) / double(srcH);
  const QTransform map(ax, ay, bx, by, pts[0].X - srcX * ax - srcY * bx, pts[0].Y - srcX * ay - srcY * by);
  const bool wholePixels = QRectF(srcRect) == QRectF(srcX, srcY, srcW, srcH);
  // Whole source pixels with no clip path of ours may go straight into the target.
  const bool blit = source.isNull() && !d_->clip && wholePixels;
  // A fill waiting under an opaque image scaled into place is drawn only where the image leaves
  // a pixel partly or wholly uncovered.
  std::optional<QImage> drawable;
  DCObj* waiting = source.isNull() && srcW > 0 && srcH > 0 ? d_->WaitingDC() : nullptr;
  if (waiting && FillWaitsOn(waiting) && (**waiting->shared).opacity() == 1) {
    const QPoint origin = waiting->state.origin;
    const QTransform full = map * d_->world * QTransform::fromTranslate(origin.x(), origin.y());
    if (full.type() <= QTransform::TxScale && !(blit && full.type() <= QTransform::TxTranslate)) {
      drawable = image->d_->Drawable();
      const QRectF painted = full.mapRect(QRectF(srcX, srcY, srcW, srcH) & QRectF(drawable->rect())) &
                             QRectF(-(1 << 24), -(1 << 24), 1 << 25, 1 << 25);
      if (!drawable->hasAlphaChannel() && drawable->format() != QImage::Format_Indexed8 && painted.isValid())
        UncoverWaitingFill(waiting, QRect(QPoint(static_cast<int>(std::ceil(painted.left())),
                                                 static_cast<int>(std::ceil(painted.top()))),
                                          QPoint(static_cast<int>(std::floor(painted.right())) - 1,
                                                 static_cast<int>(std::floor(painted.bottom())) - 1)));
    }
  }
  return status_ = d_->Paint(*this, Impl::Kind::Plain, [&](QPainter& p) {
    p.setTransform(map, true);
    // Whole pixels moved by whole pixels come out the same filtered or not; unfiltered, Qt
    // copies them on this thread instead of sharing the rows out to its pool and waiting.
    const QTransform t = p.combinedTransform();
    if (wholePixels && t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) &&
        t.dy() == std::floor(t.dy()))
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!source.isNull())
      p.drawImage(QRectF(srcRect), source);
    else if (!blit || !BlitIndexed(p, full, srcRect))
      DrawInBands(p, QRectF(srcX, srcY, srcW, srcH), drawable ? *drawable : image->d_->Drawable());
  });
}

Status Graphics::DrawImage(Image* image, const Point* pts, INT count, INT srcX, INT srcY, INT srcW, INT srcH,
                           Unit srcUnit, const ImageAttributes* attrs) {
  if (!pts || count != 3) return status_ = InvalidParameter;
  const PointF f[3] = {PointF(pts[0]), PointF(pts[1]), PointF(pts[2])};
  return DrawImage(image, f, count, static_cast<REAL>(srcX), static_cast<REAL>(srcY), static_cast<REAL>(srcW),
                   static_cast<REAL>(srcH), srcUnit, attrs);
}

Status Graphics::DrawImage(Image* image, const PointF* pts, INT count) {
  if (!image) return status_ = InvalidParameter;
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
  return DrawImage(image, x, y, static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight()));
}
Status Graphics::DrawImage(Image* image, INT x, INT y) {
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y));
}

}  // namespace Gdiplus
