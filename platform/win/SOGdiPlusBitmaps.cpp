// GDI+ bitmaps and the memory streams they are read from.

#include "SOGdiPlus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "SOWinQt.h"
#include "internal/SOGdiPlusParts.h"

// ---- Memory streams -----------------------------------------------------------------------

namespace {
// A growable in-memory stream: the bytes live in data_ and pos_ is the read/write cursor, which
// Seek may move past the end. The reference count starts at 1, so the creator holds the first
// reference and the last Release deletes the object.
class MemoryStream : public IStream {
 public:
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    // Clamping pos_ to the size first makes a cursor past the end read nothing. For example, with
    // size 10, pos 7 and 5 bytes requested, 3 bytes come back, and the call still returns S_OK.
    const size_t n = std::min<size_t>(bytes, data_.size() - std::min(pos_, data_.size()));
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    // Writing past the end grows the vector. If Seek left the cursor beyond the end, resize fills
    // the gap with zero bytes: size 10, pos 12 and 3 bytes give size 15, with bytes 10 and 11
    // zero.
    if (pos_ + bytes > data_.size()) data_.resize(pos_ + bytes);
    if (bytes) std::memcpy(data_.data() + pos_, buffer, bytes);
    pos_ += bytes;
    if (written) *written = bytes;
    return S_OK;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    // The new position is base plus move, so STREAM_SEEK_END with move -4 on a 10-byte stream
    // lands at 6. Unknown origins and negative results return E_INVALIDARG with the cursor
    // unchanged; positions past the end are allowed.
    const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                          : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(pos_)
                                                      : static_cast<LONGLONG>(data_.size());
    if (origin > STREAM_SEEK_END || base + move < 0) return E_INVALIDARG;
    pos_ = static_cast<size_t>(base + move);
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }
  ULONGLONG Size() const override { return data_.size(); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  std::atomic<ULONG> refs_{1};
};

// Returns everything from the current position to the end and leaves the cursor at the end. A null
// stream, or a cursor at or past the end, gives an empty array; shrinking to the count read keeps
// only the bytes actually delivered.
QByteArray ReadAll(IStream* stream) {
  QByteArray bytes;
  if (!stream) return bytes;
  ULONGLONG pos = 0;
  stream->Seek(0, STREAM_SEEK_CUR, &pos);
  bytes.resize(static_cast<qsizetype>(stream->Size() - std::min(pos, stream->Size())));
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  bytes.resize(read);
  return bytes;
}
}  // namespace

// Only a null HGLOBAL is accepted, giving a fresh empty stream that the caller owns through its
// single reference. Any real handle gets E_INVALIDARG, and the BOOL is ignored.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, IStream** stream) {
  if (!stream || hGlobal) return E_INVALIDARG;
  *stream = new MemoryStream;
  return S_OK;
}

namespace Gdiplus {

using namespace parts;

namespace {

// Only these five pixel formats have a Qt counterpart; every other value maps to Format_Invalid,
// which the constructors, Clone and LockBits reject. 24bpp maps to BGR888 because GDI+ stores
// those pixels blue byte first.
QImage::Format QtFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat8bppIndexed:
      return QImage::Format_Indexed8;
    case PixelFormat24bppRGB:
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
// Decoded files keep 8-bit palettes and 24-bit pixels; everything else becomes 32bpp ARGB.
QImage Normalise(const QImage& img) {
  // RGB888 is reordered to BGR888 so its bytes match PixelFormat24bppRGB. Every format not listed,
  // premultiplied ones included, becomes ARGB32.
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

// Index i maps to the grey (i, i, i), so the bytes of a new indexed bitmap read back as greyscale
// through GetPixel.
QVector<QRgb> GreyRamp() {
  QVector<QRgb> t(256);
  for (int i = 0; i < 256; ++i) t[i] = qRgb(i, i, i);
  return t;
}

}  // namespace

// ---- Bitmaps ------------------------------------------------------------------------------

struct Bitmap::Lock {
  // The locked area in bitmap coordinates, which UnlockBits uses together with flags and format to
  // copy written pixels back.
  Rect rect;
  UINT flags = 0;
  PixelFormat format = 0;
  QImage temp;  // converted pixels when the caller asked for another format
  // Set only for ImageLockModeUserInputBuf: the caller's buffer and stride, read back at unlock.
  void* userBuffer = nullptr;
  INT userStride = 0;
};

Bitmap::~Bitmap() = default;

Bitmap::Bitmap(INT width, INT height, PixelFormat format) : Bitmap(width, height, format, Uncleared{}) {
  // Zero is transparent black for ARGB, black for RGB and index 0 (black in the grey ramp) for
  // indexed bitmaps.
  d_->img.fill(0);
}

// Leaves the pixels unset. Bad sizes or formats give InvalidParameter and no image; a failed
// allocation gives OutOfMemory.
Bitmap::Bitmap(INT width, INT height, PixelFormat format, Uncleared) {
  const QImage::Format f = QtFormat(format);
  if (width <= 0 || height <= 0 || f == QImage::Format_Invalid) {
    status_ = InvalidParameter;
    return;
  }
  d_->img = QImage(width, height, f);
  if (f == QImage::Format_Indexed8) d_->img.setColorTable(GreyRamp());
  if (d_->img.isNull()) status_ = OutOfMemory;
}

Bitmap* Bitmap::NewUncleared(INT width, INT height, PixelFormat format) {
  return new Bitmap(width, height, format, Uncleared{});
}

// With scan0, the QImage uses the caller's memory without copying, so that buffer must outlive the
// bitmap and the stride must be positive. Without scan0, the stride is ignored and a zeroed image
// is allocated.
Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  const QImage::Format f = QtFormat(format);
  if (width <= 0 || height <= 0 || f == QImage::Format_Invalid || (scan0 && stride <= 0)) {
    status_ = InvalidParameter;
    return;
  }
  d_->callerMemory = scan0 != nullptr;
  if (scan0)
    d_->img = QImage(scan0, width, height, stride, f);
  else
    d_->img = QImage(width, height, f);
  if (f == QImage::Format_Indexed8) d_->img.setColorTable(GreyRamp());
  if (!scan0) d_->img.fill(0);
}

// A null name gives InvalidParameter, and any file that cannot be read gives FileNotFound. The
// BOOL is ignored.
Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  const QImage img =
      filename ? SOWin::ReadImageFile(QString::fromStdString(SOWin::NormalisePath(SOWin::ToUtf8(filename))))
               : QImage();
  if (img.isNull()) {
    status_ = filename ? FileNotFound : InvalidParameter;
    return;
  }
  d_->img = Normalise(img);
}

Bitmap::Bitmap(IStream* stream, BOOL) {
  // Decodes from the stream's current position to its end. A null stream, empty data and an
  // unknown format all give UnknownImageFormat.
  const QImage img = QImage::fromData(ReadAll(stream));
  if (img.isNull()) {
    status_ = UnknownImageFormat;
    return;
  }
  d_->img = Normalise(img);
}

Bitmap::Bitmap(HBITMAP hbm, HPALETTE) {
  // Only handles registered as GDI bitmaps are accepted; the palette is ignored.
  auto* bm = Lookup<BitmapObj>(hbm, GdiObject::Kind::Bitmap);
  if (!bm) {
    status_ = InvalidParameter;
    return;
  }
  // GDI bitmaps carry no alpha, so the copy is 32bpp RGB (or 24bpp).
  const QImage pic = bm->Picture();
  d_->img = pic.format() == QImage::Format_BGR888 ? pic : pic.convertToFormat(QImage::Format_RGB32);
}

// These factories always return a new object, even when construction failed, so callers check
// GetLastStatus.
Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE hpal) {
  return new Bitmap(hbm, hpal);
}
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useIcm) {
  return new Bitmap(filename, useIcm);
}
Bitmap* Bitmap::FromStream(IStream* stream, BOOL useIcm) {
  return new Bitmap(stream, useIcm);
}

// An unknown format returns nullptr. Parts of rect outside the image come back as zero pixels,
// because QImage::copy fills them that way.
Bitmap* Bitmap::Clone(const Rect& rect, PixelFormat format) const {
  const QImage::Format f = QtFormat(format);
  if (f == QImage::Format_Invalid) return nullptr;
  auto* b = new Bitmap(1, 1, PixelFormat32bppARGB);
  QImage part = d_->img.copy(rect.X, rect.Y, rect.Width, rect.Height);
  b->d_->img = part.format() == f ? part : part.convertToFormat(f);
  return b;
}
Bitmap* Bitmap::Clone(INT x, INT y, INT w, INT h, PixelFormat format) const {
  return Clone(Rect(x, y, w, h), format);
}

// Only one lock may be open at a time; a second gets WrongState. The area must lie wholly inside
// the image, and indexed bitmaps lock only as indexed and the reverse. Failures return before
// lock_ is set.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!data || lock_) return !data ? InvalidParameter : WrongState;
  const Rect r = rect ? *rect : Rect(0, 0, d_->img.width(), d_->img.height());
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > d_->img.width() ||
      r.Y + r.Height > d_->img.height())
    return InvalidParameter;
  const QImage::Format f = QtFormat(format);
  if (f == QImage::Format_Invalid ||
      (f == QImage::Format_Indexed8) != (d_->img.format() == QImage::Format_Indexed8))
    return InvalidParameter;
  auto lock = std::make_unique<Lock>();
  lock->rect = r;
  lock->flags = flags;
  lock->format = format;
  // 8, 24 and 32 bits give 1, 3 and 4 bytes per pixel.
  const int bpp = static_cast<int>(GetPixelFormatSize(format)) / 8;
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  data->PixelFormat = format;
  if (flags & ImageLockModeUserInputBuf) {
    lock->userBuffer = data->Scan0;
    lock->userStride = data->Stride;
    // Each caller row must hold Width times bpp bytes, so 10 pixels at 24bpp need a stride of at
    // least 30.
    if (!data->Scan0 || data->Stride < r.Width * bpp) return InvalidParameter;
    if (flags & ImageLockModeRead) {
      const QImage part = d_->img.copy(r.X, r.Y, r.Width, r.Height).convertToFormat(f);
      for (int y = 0; y < r.Height; ++y)
        std::memcpy(static_cast<uchar*>(data->Scan0) + static_cast<size_t>(y) * data->Stride,
                    part.constScanLine(y), static_cast<size_t>(r.Width) * bpp);
    }
  } else if (f == d_->img.format()) {
    // Scan0 points into the image itself, at byte X times bpp of row Y (X 5 at 32bpp gives offset
    // 20). Stride is the whole image line, so writes land in place; the non-const scanLine
    // detaches a shared image first.
    data->Scan0 = d_->img.scanLine(r.Y) + static_cast<size_t>(r.X) * bpp;
    data->Stride = static_cast<INT>(d_->img.bytesPerLine());
  } else {
    // Another format is served from a converted copy owned by the lock, so that copy stays valid
    // until UnlockBits.
    lock->temp = d_->img.copy(r.X, r.Y, r.Width, r.Height).convertToFormat(f);
    data->Scan0 = lock->temp.bits();
    data->Stride = static_cast<INT>(lock->temp.bytesPerLine());
  }
  lock_ = std::move(lock);
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data || !lock_) return !data ? InvalidParameter : WrongState;
  // lock_ is emptied first, so the lock ends on every path. changes is bumped for every write
  // lock, in-place ones included.
  std::unique_ptr<Lock> lock = std::move(lock_);
  if (!(lock->flags & ImageLockModeWrite)) return Ok;
  ++d_->changes;
  const Rect& r = lock->rect;
  QImage written;
  if (lock->userBuffer) {
    // The caller's buffer is wrapped and deep-copied, so the bitmap keeps no pointer to it.
    written = QImage(static_cast<const uchar*>(lock->userBuffer), r.Width, r.Height, lock->userStride,
                     QtFormat(lock->format))
                  .copy();
  } else if (!lock->temp.isNull()) {
    written = lock->temp;
  } else {
    return Ok;  // written in place
  }
  // QPainter cannot paint on an indexed QImage, so the index bytes are copied row by row, one byte
  // per pixel.
  if (d_->img.format() == QImage::Format_Indexed8) {
    for (int y = 0; y < r.Height; ++y)
      std::memcpy(d_->img.scanLine(r.Y + y) + r.X, written.constScanLine(y), r.Width);
    return Ok;
  }
  QPainter p(&d_->img);
  // Source mode replaces destination pixels, alpha included, instead of blending over them.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(r.X, r.Y, written);
  return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  // pixel() yields ARGB for every format; indexed pixels are looked up in the colour table.
  if (!color || !d_->img.valid(x, y)) return InvalidParameter;
  *color = Color(d_->img.pixel(x, y));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  // Indexed bitmaps are refused because setPixel would take the value as a palette index, not a
  // colour.
  if (!d_->img.valid(x, y) || d_->img.format() == QImage::Format_Indexed8) return InvalidParameter;
  d_->img.setPixel(x, y, color.GetValue());
  return Ok;
}

Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) {
  if (!out) return InvalidParameter;
  // The bitmap is blended over the background, whose alpha is forced to 255, so transparent pixels
  // take the background colour and the result is opaque.
  QImage composed(d_->img.size(), QImage::Format_RGB32);
  composed.fill(ToQColor(background.GetValue() | 0xFF000000));
  {
    QPainter p(&composed);
    p.drawImage(0, 0, d_->Drawable());
  }
  *out = SOWin::BitmapFromImage(composed);
  return *out ? Ok : OutOfMemory;
}

Status Bitmap::SetResolution(REAL dpiX, REAL dpiY) {
  if (dpiX <= 0 || dpiY <= 0) return InvalidParameter;
  // An inch is 0.0254 metres, so 96 dpi gives 3779.5, stored as 3779 dots per metre.
  d_->img.setDotsPerMeterX(static_cast<int>(dpiX / 0.0254f));
  d_->img.setDotsPerMeterY(static_cast<int>(dpiY / 0.0254f));
  return Ok;
}

}  // namespace Gdiplus
