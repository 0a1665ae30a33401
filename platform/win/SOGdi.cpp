// GDI on QPainter/QImage: the registry of objects and device contexts, the calls that make,
// select and delete them, DIBs and the Qt bridges. Drawing is in SOGdiDrawing.cpp, regions and
// rectangles in SOGdiRegions.cpp.

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPrinter>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "SOGdi.h"
#include "SOWinPrivate.h"
#include "SOWinQt.h"

namespace sowin {
namespace {

// Live GDI objects and DCs, owned here and keyed by their handles. Objects and DCs may be made
// and used on any thread, one thread per object at a time, as in GDI; the maps are guarded by
// g_objMutex.
std::mutex g_objMutex;
// Owns every live GDI object: the handle given out is the object's own address, so a lookup only
// has to check that the pointer is a key here, and a stale or foreign handle is refused.
std::unordered_map<GdiObject*, std::unique_ptr<GdiObject>> g_objects;
// Owns every live DC by its own address, as for objects; DeleteDC extracts the entry under
// g_objMutex and frees it afterwards, outside the lock.
std::unordered_map<DCObj*, std::unique_ptr<DCObj>> g_dcs;
// DCs deleted so far, counted under g_objMutex as each leaves g_dcs: a DC found live stays live
// while the count stays.
std::atomic<unsigned long> g_dcDeletions{0};

// Declared ahead because DefaultState needs the stock objects, which are built further down in
// this same unnamed namespace.
GdiObject* StockObject(int index);

// The 1x1 black bitmap that each new memory DC starts with and that a screen DC draws into; it is
// marked stock, so DeleteObject refuses it and SelectObject lets several DCs hold it.
BitmapObj* DefaultBitmap() {
  // Built and registered once, at the first call, by the thread-safe static initialisation.
  static BitmapObj* bm = [] {
    auto b = NewBitmap(1, 1, QImage::Format_RGB32, false, false);
    b->stock = true;
    b->image.fill(Qt::black);
    BitmapObj* stock = b.get();
    Register(std::move(b));
    return stock;
  }();
  return bm;
}

// The state of a fresh DC: stock black pen, white brush and system font, none of them counted in
// selectedIn.
DCState DefaultState() {
  DCState s;
  s.pen = static_cast<PenObj*>(StockObject(BLACK_PEN));
  s.brush = static_cast<BrushObj*>(StockObject(WHITE_BRUSH));
  s.font = static_cast<FontObj*>(StockObject(SYSTEM_FONT));
  return s;
}

}  // namespace

// A negative count means the text ends at its first null. A null pointer gives an empty string.
QString ToQString(LPCWSTR text, int count) {
  if (!text) return QString();
  if (count < 0) count = static_cast<int>(std::wcslen(text));
  // Text of the basic plane (all the program's own) is copied as it is; the rest goes through
  // Qt's decoder, which pairs surrogates and replaces what is not a character.
  QString s(count, Qt::Uninitialized);
  QChar* out = s.data();
  for (int i = 0; i < count; ++i) {
    const auto c = static_cast<char32_t>(text[i]);
    // Any surrogate, or any value above 0xFFFF where wchar_t is 32 bits, hands the whole text to
    // fromWCharArray. For example L"a\xE9" is copied unit by unit, while a text holding 0xD83D is
    // decoded by Qt.
    if (c >= 0xD800 && (c < 0xE000 || c > 0xFFFF)) return QString::fromWCharArray(text, count);
    out[i] = QChar(static_cast<char16_t>(c));
  }
  return s;
}

// COLORREF keeps red in the low byte; the result is always opaque.
QColor FromColorRef(COLORREF c) {
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Turns a length-counted view into a QString with its line breaks made '\n'.
QString GdiPlusText(std::wstring_view text) {
  return NormaliseBreaks(ToQString(text.data(), static_cast<int>(text.size())));
}

QString NormaliseBreaks(QString s) {
  // In place and in one pass, as replacing "\r\n", then "\n\r", then a lone '\r' in turn would:
  // every corner text of every image window comes here at each paint.
  if (!s.contains(QLatin1Char('\r'))) return s;
  // kept is the write position, which never passes the read position i, so writing back into the
  // same buffer never overwrites unread characters.
  QChar* d = s.data();
  const qsizetype n = s.size();
  qsizetype kept = 0;
  QChar last;  // the last character of the text with its "\r\n" made '\n'
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = d[i];
    if (c != QLatin1Char('\r')) {
      d[kept++] = c;
      last = c;
    } else if (i + 1 < n && d[i + 1] == QLatin1Char('\n')) {
      continue;
    } else {
      // A '\r' right after a '\n' is dropped ("a\n\rb" becomes "a\nb"); any other lone '\r'
      // becomes '\n', so "a\r\rb" becomes "a\n\nb".
      if (last != QLatin1Char('\n')) d[kept++] = QLatin1Char('\n');
      last = c;
    }
  }
  // Cuts off the tail left over once breaks have been merged.
  s.truncate(kept);
  return s;
}

// Matching ignores case and outer spaces, so "  SimSun " maps like "simsun". An unknown face is
// returned exactly as given.
QString MapFace(const QString& face) {
  // The CJK family is picked at the first call: the first of the three that is installed, else
  // "Sans Serif".
  static const QString cjk = [] {
    for (const char* f : {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Noto Sans SC"})
      if (QFontDatabase::hasFamily(QString::fromLatin1(f))) return QString::fromLatin1(f);
    return QStringLiteral("Sans Serif");
  }();
  const QString f = face.trimmed().toLower();
  if (f.isEmpty() || f == "microsoft yahei" || f == "microsoft yahei ui" ||
      f == QString::fromUtf8("微软雅黑") || f == "microsoft sans serif" || f == "simsun" ||
      f == QString::fromUtf8("宋体") || f == "simhei" || f == QString::fromUtf8("黑体") ||
      f == "ms shell dlg" || f == "ms shell dlg 2")
    return cjk;
  // Common Latin faces go to the metric-compatible Liberation families: "Arial" gives "Liberation
  // Sans".
  if (f == "arial" || f == "tahoma" || f == "segoe ui" || f == "verdana" || f == "calibri")
    return QStringLiteral("Liberation Sans");
  if (f == "times new roman") return QStringLiteral("Liberation Serif");
  if (f == "courier new" || f == "consolas") return QStringLiteral("Liberation Mono");
  return face;
}

// A negative lfHeight is the character height in pixels. Zero leaves the default of 12 px.
QFont FontFromLogFont(const LOGFONTW& lf) {
  QFont font(
      MapFace(QString::fromWCharArray(lf.lfFaceName, static_cast<int>(wcsnlen(lf.lfFaceName, LF_FACESIZE)))));
  int px = 12;
  if (lf.lfHeight < 0) {
    px = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    // A positive height is the cell height (ascent + descent).
    QFont probe = font;
    probe.setPixelSize(100);
    const qreal cell = QFontMetricsF(probe).height();
    // Scales the probe from 100 px. For example, lfHeight 24 with a 120 px cell at 100 px gives 20
    // px. The result is never below 1 px, and a zero cell is treated as 100.
    px = std::max(1, qRound(lf.lfHeight * 100.0 / (cell > 0 ? cell : 100.0)));
  }
  font.setPixelSize(px);
  // A weight of 0 keeps the font's default. Otherwise it is clamped to 100..900, the range
  // QFont::Weight takes, so 1000 becomes 900.
  if (lf.lfWeight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 100, 900)));
  font.setItalic(lf.lfItalic);
  font.setUnderline(lf.lfUnderline);
  font.setStrikeOut(lf.lfStrikeOut);
  // Only NONANTIALIASED_QUALITY changes rendering; every other quality value keeps Qt's default
  // antialiasing.
  if (lf.lfQuality == NONANTIALIASED_QUALITY) font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// Gives null for a null handle or one not registered, for instance one already passed to
// DeleteObject.
GdiObject* LookupObject(HGDIOBJ h) {
  auto* o = reinterpret_cast<GdiObject*>(h);
  std::lock_guard lock(g_objMutex);
  return o && g_objects.count(o) ? o : nullptr;
}

// Takes ownership. The returned handle is the object's address, valid until DeleteObject removes
// it.
HGDIOBJ Register(std::unique_ptr<GdiObject> obj) {
  GdiObject* handle = obj.get();
  std::lock_guard lock(g_objMutex);
  g_objects.emplace(handle, std::move(obj));
  return reinterpret_cast<HGDIOBJ>(handle);
}

// Sizes below 1 become 1. Rows are padded to 4 bytes: a 5-pixel BGR888 row is 15 bytes, padded to
// 16.
std::unique_ptr<BitmapObj> NewBitmap(int width, int height, QImage::Format format, bool dib, bool bottomUp) {
  auto bm = std::make_unique<BitmapObj>();
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int bpp = format == QImage::Format_BGR888 ? 3 : 4;
  const qsizetype stride = ((static_cast<qsizetype>(width) * bpp + 3) / 4) * 4;
  bm->memory = std::make_unique<uchar[]>(stride * height);
  // The QImage wraps bm->memory without copying it, so the image must not outlive that buffer.
  // CreateDIBSection relies on this by giving the same buffer to the caller.
  bm->image = QImage(bm->memory.get(), width, height, stride, format);
  bm->dib = dib;
  bm->bottomUp = bottomUp;
  return bm;
}

// Gives null for a null or unregistered handle. A hit is remembered per thread, so repeated
// lookups of the same DC skip the mutex.
DCObj* LookupDC(HDC hdc) {
  auto* dc = reinterpret_cast<DCObj*>(hdc);
  // The DC this thread found last, taken again without the lock while no DC was deleted since:
  // a paint looks its DC up at every drawing call.
  thread_local DCObj* last = nullptr;
  thread_local unsigned long lastDeletions = 0;
  // A cache hit is trusted only if g_dcDeletions has not moved since it was recorded. Any DeleteDC
  // bumps the count, so a deleted DC, or a new DC made at the same address, is never taken from
  // the cache.
  if (dc && dc == last && g_dcDeletions.load(std::memory_order_acquire) == lastDeletions) return dc;
  std::lock_guard lock(g_objMutex);
  if (!dc || !g_dcs.count(dc)) return nullptr;
  last = dc;
  // Read under the lock: a deletion that races this load bumps the count and so spoils the cache
  // on the next call.
  lastDeletions = g_dcDeletions.load(std::memory_order_relaxed);
  return dc;
}

// Resets the state to the defaults and gives memory DCs the shared default bitmap before
// publishing the handle.
HDC NewDC(std::unique_ptr<DCObj> dc) {
  dc->state = DefaultState();
  if (dc->kind == DCObj::Kind::Memory) dc->bitmap = DefaultBitmap();
  DCObj* handle = dc.get();
  std::lock_guard lock(g_objMutex);
  g_dcs.emplace(handle, std::move(dc));
  return reinterpret_cast<HDC>(handle);
}

// Draws any waiting fill first, so direct access to the pixels sees it. Printer DCs and unknown
// kinds give null; screen DCs all share the 1x1 default bitmap.
QImage* TargetImage(DCObj* dc) {
  DrawWaitingFill();
  switch (dc->kind) {
    case DCObj::Kind::Window: {
      auto w = FindWindowObj(dc->hwnd);
      if (!w) return nullptr;
      EnsureBacking(*w);
      RepaintStale(w);
      return &w->backing;
    }
    case DCObj::Kind::Memory:
      return dc->bitmap ? &dc->bitmap->image : nullptr;
    case DCObj::Kind::Screen:
      return &DefaultBitmap()->image;
    default:
      return nullptr;
  }
}

namespace {

// One deferred opaque fill per thread, kept so that an image drawn right after over part of it
// need not be painted twice.
struct WaitingFill {
  HDC hdc = nullptr;
  QRect area;
  // Empty unless UncoverWaitingFill set it; WriteAround then skips this rectangle.
  QRect hole;  // left to the image drawn next
  QColor color;
};
// Each thread keeps its own waiting fill, so fills from different threads never mix.
thread_local WaitingFill t_waitingFill;

// The 32-bit image a window DC's scope paints into, which a waiting fill is written into.
QImage* ScopeImage(const DCObj* dc) {
  // Only a window DC inside an active paint scope whose painter draws into a QImage of one of
  // three 32-bit formats qualifies. Anything else gives null, and the caller has to draw with the
  // painter instead.
  if (!dc || dc->kind != DCObj::Kind::Window || !dc->shared || !dc->shared->Active()) return nullptr;
  QPaintDevice* device = (**dc->shared).device();
  if (device->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format f = image->format();
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied
             ? image
             : nullptr;
}

// Writes an opaque colour over `area` (device pixels) of the image a DC's paint scope paints
// into, inside the clip the scope's painter was opened with, which is all of its clip where a fill
// may wait: where the painter writes (the image's pixels when it began, so not detached here).
void WriteOpaque(const DCObj* dc, QImage& image, const QRect& area, QRgb pixel) {
  // Writes through constBits to avoid detaching: the painter draws into this very buffer, and a
  // detach would leave the painter on the old copy.
  uchar* const bits = const_cast<uchar*>(image.constBits());
  const qsizetype stride = image.bytesPerLine();
  auto write = [&](const QRect& r) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      QRgb* out = reinterpret_cast<QRgb*>(bits + y * stride) + r.left();
      // In blocks of a fixed length, which the compiler writes with vector stores even at -O2.
      int x = 0;
      constexpr int kBlock = 16;
      for (; x + kBlock <= r.width(); x += kBlock)
        for (int k = 0; k < kBlock; ++k) out[x + k] = pixel;
      for (; x < r.width(); ++x) out[x] = pixel;
    }
  };
  // Clamped to the image first, so the loop never indexes outside the rows.
  const QRect inside = area & image.rect();
  if (inside.isEmpty()) return;
  if (!dc->sharedClip) {
    write(inside);
    return;
  }
  // Writes each rectangle of the clip the scope was opened with, in turn.
  for (const QRect& clip : *dc->sharedClip) write(inside & clip);
}

// Writes `all` less `hole`: the rows above and below the hole, and either side of it.
void WriteAround(const DCObj* dc, QImage& image, const QRect& all, const QRect& hole, QRgb pixel) {
  // (QRect's & would take an inverted rectangle as its mirror.)
  const QRect h = hole.isEmpty() ? QRect() : hole & all;
  // With no hole, or a hole outside `all`, the whole area is written.
  if (h.isEmpty()) {
    WriteOpaque(dc, image, all, pixel);
    return;
  }
  // The four bands cover `all` less the hole. For all=(0,0,10,10) and hole=(2,2,6,6): rows 0-1,
  // rows 8-9, then columns 0-1 and 8-9 of rows 2-7.
  WriteOpaque(dc, image, QRect(all.topLeft(), QPoint(all.right(), h.top() - 1)), pixel);
  WriteOpaque(dc, image, QRect(QPoint(all.left(), h.bottom() + 1), all.bottomRight()), pixel);
  WriteOpaque(dc, image, QRect(QPoint(all.left(), h.top()), QPoint(h.left() - 1, h.bottom())), pixel);
  WriteOpaque(dc, image, QRect(QPoint(h.right() + 1, h.top()), QPoint(all.right(), h.bottom())), pixel);
}

}  // namespace

// A fill may wait only when its pixels can be written directly and in the same clip: the painter
// is not lent to Qt code, and the DC's clip is either unset or the one the scope was opened with.
bool CanWait(const DCObj* dc) {
  return ScopeImage(dc) && !dc->sharedLent && (!dc->state.clip || dc->sharedClip == dc->state.clip);
}

// Draws any earlier waiting fill first, so a thread holds at most one. The new fill starts with no
// hole.
void WaitFill(DCObj* dc, const QRect& area, const QColor& color) {
  DrawWaitingFill();
  t_waitingFill = WaitingFill{reinterpret_cast<HDC>(dc), area, QRect(), color};
}

// Compares handles only; a null waiting handle never matches.
bool FillWaitsOn(const DCObj* dc) {
  return t_waitingFill.hdc && t_waitingFill.hdc == reinterpret_cast<HDC>(const_cast<DCObj*>(dc));
}

void UncoverWaitingFill(const DCObj* dc, const QRect& covered) {
  // The image is drawn next, and draws the fill first: a fill is uncovered once.
  if (FillWaitsOn(dc)) t_waitingFill.hole = covered;
}

void DrawWaitingFill() {
  if (!t_waitingFill.hdc) return;
  // Cleared before drawing, so any call reached from here finds nothing waiting and cannot draw
  // the fill twice.
  const WaitingFill fill = std::exchange(t_waitingFill, WaitingFill{});
  // The DC is looked up again: if it has been deleted, or its scope has ended, ScopeImage gives
  // null and the fill is dropped.
  const DCObj* dc = LookupDC(fill.hdc);
  if (QImage* image = ScopeImage(dc)) WriteAround(dc, *image, fill.area, fill.hole, fill.color.rgba());
}

// Draws a 1-pixel outline straight into the scope image. It returns false without writing when the
// fill could not wait on this DC or the box is not wholly inside the image.
bool WriteOutline(DCObj* dc, const QRect& box, QRgb pixel) {
  QImage* image = CanWait(dc) ? ScopeImage(dc) : nullptr;
  if (!image || !image->rect().contains(box)) return false;
  DrawWaitingFill();
  // The hole is the box shrunk by one pixel on each side: for a 10x10 box, the rows 0 and 9 and
  // the columns 0 and 9 are left to write.
  WriteAround(dc, *image, box, box.adjusted(1, 1, -1, -1), pixel);
  ++dc->paints;
  return true;
}

// Undoes the save that a kept DCPainter left standing on the shared painter; this does nothing
// when no save is held.
void ReleaseHeld(DCObj* dc) {
  if (!dc || !dc->held) return;
  dc->held = false;
  if (dc->shared && dc->shared->Active()) (**dc->shared).restore();
}

// Draws any waiting fill first, so that this painter's drawing lands above it.
DCPainter::DCPainter(DCObj* dc, bool holdable, bool ownTransform) : dc_(dc) {
  DrawWaitingFill();
  if (!dc) return;
  QPainter* shared = dc->shared ? &**dc->shared : nullptr;
  // The DC's clip is applied below unless the scope's painter was opened with it.
  const bool dcClip = dc->state.clip && !(shared && dc->sharedClip == dc->state.clip);
  // Printer and scope DCs draw through a painter that lives longer than this object, so its state
  // is saved here and restored, or held, by the destructor.
  if (shared || dc->kind == DCObj::Kind::Printer) {
    p_ = shared ? shared : dc->printerPainter.get();
    if (!p_ || !p_->isActive()) {
      p_ = nullptr;
      return;
    }
    holdable_ = shared && holdable && !dcClip;
    // When this painter may hold and the DC already holds a save, that save is reused and no new
    // save is pushed. Otherwise any held save is restored first, so at most one is ever
    // outstanding.
    if (!(holdable_ && dc->held)) {
      ReleaseHeld(dc);
      p_->save();
    }
    // The open save now belongs to this painter; the destructor marks it held again only when
    // keep_ is set.
    dc->held = false;
  } else {
    QImage* img = TargetImage(dc);
    if (!img || img->isNull()) return;
    // Other DCs draw through a painter of their own on the target image, which ends when this
    // object does.
    own_.emplace(img);
    p_ = &*own_;
  }
  if (dc->kind == DCObj::Kind::Memory && dc->bitmap && dc->bitmap->bottomUp) {
    base_.translate(0, dc->bitmap->image.height());
    // A bottom-up bitmap stores its last row first: y maps to height−y, so with height 100, y 0
    // maps to 100.
    base_.scale(1, -1);
  }
  // As in GDI, a printer DC's device coordinates start at the printable area's corner.
  if (dc->kind == DCObj::Kind::Printer && dc->printer) {
    const QRectF paper = Print()->paperRect(dc->printer.get());
    const QRectF page = Print()->pageRect(dc->printer.get());
    base_.translate(page.left() - paper.left(), page.top() - paper.top());
  }
  // A scope's painter holds the clip it was opened with (each use restores it): the same clip
  // again would change nothing, and setting it on every drawing call costs.
  if (dcClip) {
    // The clip is set under the base transform, before the origin is added, so the clip stays in
    // device pixels.
    p_->setTransform(base_);
    // Inside a scope the clip is intersected, so drawing never leaves the scope's own clip; a
    // painter of its own takes the clip as it stands.
    p_->setClipRegion(*dc->state.clip, shared ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  base_.translate(dc->state.origin.x(), dc->state.origin.y());
  // With ownTransform the caller sets the transform itself. Otherwise the transform is set only
  // when it differs, which saves a call per draw.
  if (!ownTransform && p_->worldTransform() != base_) p_->setTransform(base_);
  // PaintCount reports this count, which goes up at each painter opened on the DC and at each
  // outline written.
  ++dc->paints;
}

// An own painter ends with own_, and a failed constructor left nothing to undo.
DCPainter::~DCPainter() {
  if (!p_ || own_) return;
  if (keep_)
    dc_->held = true;
  else
    p_->restore();
}

// A null cursor hides the pointer over the widget.
void ApplyCursor(QWidget* widget, HCURSOR cursor) {
  if (!cursor)
    widget->setCursor(Qt::BlankCursor);
  else
    widget->setCursor(reinterpret_cast<CursorObj*>(cursor)->cursor);
}

namespace {

GdiObject* StockObject(int index) {
  // The array is indexed by the stock constants, up to DEFAULT_GUI_FONT. An index never filled in
  // stays null.
  static GdiObject* stock[DEFAULT_GUI_FONT + 1] = {};
  static std::once_flag once;
  // Built once on first use, from any thread; every object is marked stock, so DeleteObject
  // refuses it.
  std::call_once(once, [] {
    auto keep = [](int index, std::unique_ptr<GdiObject> o) {
      o->stock = true;
      stock[index] = o.get();
      Register(std::move(o));
    };
    auto brush = [](COLORREF c, bool hollow) {
      auto b = std::make_unique<BrushObj>();
      b->color = c;
      b->hollow = hollow;
      return b;
    };
    auto pen = [](COLORREF c, int style) {
      auto p = std::make_unique<PenObj>();
      p->color = c;
      p->style = style;
      return p;
    };
    keep(WHITE_BRUSH, brush(RGB(255, 255, 255), false));
    keep(LTGRAY_BRUSH, brush(RGB(192, 192, 192), false));
    keep(GRAY_BRUSH, brush(RGB(128, 128, 128), false));
    keep(DKGRAY_BRUSH, brush(RGB(64, 64, 64), false));
    keep(BLACK_BRUSH, brush(RGB(0, 0, 0), false));
    keep(NULL_BRUSH, brush(0, true));
    keep(WHITE_PEN, pen(RGB(255, 255, 255), PS_SOLID));
    keep(BLACK_PEN, pen(0, PS_SOLID));
    keep(NULL_PEN, pen(0, PS_NULL));
    for (int i : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
      auto f = std::make_unique<FontObj>();
      f->lf.lfHeight = -12;
      // Mapped to the installed CJK family through MapFace, at 12 px.
      std::wcscpy(f->lf.lfFaceName, L"Microsoft YaHei");
      f->font = FontFromLogFont(f->lf);
      keep(i, std::move(f));
    }
  });
  // Out-of-range indices give null, not an out-of-bounds read.
  return index >= 0 && index <= DEFAULT_GUI_FONT ? stock[index] : nullptr;
}

}  // namespace
}  // namespace sowin

using namespace sowin;

// ---- Device contexts ----------------------------------------------------------------------

HDC GetDC(HWND hwnd) {
  // A null hwnd asks for the screen DC; a non-null hwnd that is not a window gives null.
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  auto dc = std::make_unique<DCObj>();
  if (hwnd) {
    dc->kind = DCObj::Kind::Window;
    dc->hwnd = hwnd;
  } else {
    dc->kind = DCObj::Kind::Screen;
  }
  return NewDC(std::move(dc));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return 0;
  // Drawing outside WM_PAINT shows at the next paint.
  if (dc->kind == DCObj::Kind::Window)
    if (auto w = FindWindowObj(hwnd ? hwnd : dc->hwnd); w && w->widget && IsUiThread()) w->widget->update();
  // Returns DeleteDC's TRUE or FALSE as 1 or 0.
  return DeleteDC(hdc);
}

// The given DC is ignored: each memory DC starts with the 1x1 default bitmap.
HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_unique<DCObj>();
  dc->kind = DCObj::Kind::Memory;
  return NewDC(std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
  // Drawn first, since a fill waiting on this DC would otherwise be dropped with its scope.
  DrawWaitingFill();
  std::unique_ptr<DCObj> dc;
  {
    std::lock_guard lock(g_objMutex);
    auto node = g_dcs.extract(reinterpret_cast<DCObj*>(hdc));
    if (node.empty()) return FALSE;
    // Counted while still under the lock, so every thread's LookupDC cache drops this DC before
    // its address can be reused.
    g_dcDeletions.fetch_add(1, std::memory_order_release);
    dc = std::move(node.mapped());
  }
  auto unselect = [](GdiObject* o) {
    // Undoes the selection counts taken by SelectObject, so these objects can be deleted. The
    // default objects were never counted, and the check keeps their count from going below zero.
    if (o && o->selectedIn > 0) --o->selectedIn;
  };
  unselect(dc->state.pen);
  unselect(dc->state.brush);
  unselect(dc->state.font);
  if (dc->kind == DCObj::Kind::Memory) unselect(dc->bitmap);
  // Ends the scope painter with the DC; DCPaintScope's destructor finds shared empty and does
  // nothing more.
  dc->shared.reset();
  if (dc->printerPainter && dc->printerPainter->isActive()) dc->printerPainter->end();
  return TRUE;
}

int SaveDC(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return 0;
  // Returns the new depth, which counts from 1: the first SaveDC gives 1.
  dc->saved.push_back(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || dc->saved.empty()) return FALSE;
  const int n = static_cast<int>(dc->saved.size());
  // A positive level is a SaveDC result; a negative one counts back from the newest. With 3 saves,
  // -1 restores saved[2] and leaves 2; 2 restores saved[1] and leaves 1; 0 fails.
  const int index = saved < 0 ? n + saved : saved - 1;
  if (index < 0 || index >= n) return FALSE;
  dc->state = dc->saved[index];
  // The restored level and every newer one are dropped.
  dc->saved.resize(index);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return 0;
  if (dc->kind == DCObj::Kind::Printer && dc->printer) {
    const QPrinter* pr = dc->printer.get();
    const QRect paper = Print()->paperRect(pr).toRect();
    const QRect page = Print()->pageRect(pr).toRect();
    const int resolution = Print()->resolution(pr);
    // Printer sizes are in device pixels at the printer's resolution. Sizes in millimetres are
    // derived from it: 4800 pixels at 600 dpi give 203 mm.
    switch (index) {
      case LOGPIXELSX:
      case LOGPIXELSY:
        return resolution;
      case PHYSICALWIDTH:
        return paper.width();
      case PHYSICALHEIGHT:
        return paper.height();
      case PHYSICALOFFSETX:
        return page.left() - paper.left();
      case PHYSICALOFFSETY:
        return page.top() - paper.top();
      case HORZRES:
        return page.width();
      case VERTRES:
        return page.height();
      case HORZSIZE:
        return qRound(page.width() * 25.4 / resolution);
      case VERTSIZE:
        return qRound(page.height() * 25.4 / resolution);
      case BITSPIXEL:
        return 24;
      default:
        return 0;
    }
  }
  // Other DCs report a fixed 96 dpi: a 1920-pixel screen is 508 mm wide.
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case BITSPIXEL:
      return 32;
    case HORZRES:
      return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
      return GetSystemMetrics(SM_CYSCREEN);
    case HORZSIZE:
      return qRound(GetSystemMetrics(SM_CXSCREEN) * 25.4 / 96);
    case VERTSIZE:
      return qRound(GetSystemMetrics(SM_CYSCREEN) * 25.4 / 96);
    default:
      return 0;
  }
}

HWND WindowFromDC(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  return dc && dc->kind == DCObj::Kind::Window ? dc->hwnd : nullptr;
}

// ---- Objects ------------------------------------------------------------------------------

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  DCObj* dc = LookupDC(hdc);
  GdiObject* o = LookupObject(obj);
  if (!dc || !o) return nullptr;
  GdiObject* old = nullptr;
  // Reselecting the current object leaves its count as it was: it is raised below and lowered
  // again as `old`.
  switch (o->kind) {
    case GdiObject::Kind::Pen:
      old = dc->state.pen;
      dc->state.pen = static_cast<PenObj*>(o);
      break;
    case GdiObject::Kind::Brush:
      old = dc->state.brush;
      dc->state.brush = static_cast<BrushObj*>(o);
      break;
    case GdiObject::Kind::Font:
      old = dc->state.font;
      dc->state.font = static_cast<FontObj*>(o);
      break;
    case GdiObject::Kind::Bitmap:
      if (dc->kind != DCObj::Kind::Memory) return nullptr;
      // A bitmap lives in one DC at a time.
      if (o->selectedIn > 0 && o != dc->bitmap && !o->stock) return nullptr;
      old = dc->bitmap;
      dc->bitmap = static_cast<BitmapObj*>(o);
      break;
    case GdiObject::Kind::Region:
      // A region is applied as the clip and is not kept or counted. The constant is returned in
      // place of a previous object.
      SelectClipRgn(hdc, obj);
      return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(SIMPLEREGION));
  }
  ++o->selectedIn;
  if (old && old->selectedIn > 0) --old->selectedIn;
  return reinterpret_cast<HGDIOBJ>(old);
}

BOOL DeleteObject(HGDIOBJ obj) {
  GdiObject* o = LookupObject(obj);
  // Stock objects, and any object still selected into some DC, are refused.
  if (!o || o->stock || o->selectedIn > 0) return FALSE;
  std::unique_ptr<GdiObject> owned;  // freed outside the lock
  {
    std::lock_guard lock(g_objMutex);
    auto node = g_objects.extract(o);
    if (node.empty()) return FALSE;
    // The object is destroyed as `owned` goes out of scope, after the lock is released.
    owned = std::move(node.mapped());
  }
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  return reinterpret_cast<HGDIOBJ>(StockObject(index));
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return reinterpret_cast<HGDIOBJ>(dc->state.pen);
    case OBJ_BRUSH:
      return reinterpret_cast<HGDIOBJ>(dc->state.brush);
    case OBJ_FONT:
      return reinterpret_cast<HGDIOBJ>(dc->state.font);
    case OBJ_BITMAP:
      return reinterpret_cast<HGDIOBJ>(dc->bitmap);
    default:
      return nullptr;
  }
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
  GdiObject* o = LookupObject(obj);
  if (!o) return 0;
  if (auto* bm = dynamic_cast<BitmapObj*>(o)) {
    BITMAP b;
    b.bmWidth = bm->image.width();
    b.bmHeight = bm->image.height();
    b.bmWidthBytes = static_cast<LONG>(bm->image.bytesPerLine());
    b.bmBitsPixel = static_cast<WORD>(bm->image.depth());
    b.bmBits = bm->dib ? bm->memory.get() : nullptr;
    // With no buffer, the call gives the size it would fill: a DIBSECTION for DIBs, else a BITMAP.
    if (!out) return bm->dib ? sizeof(DIBSECTION) : sizeof(BITMAP);
    if (bm->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
      auto* ds = static_cast<DIBSECTION*>(out);
      *ds = DIBSECTION{};
      ds->dsBm = b;
      ds->dsBmih.biWidth = b.bmWidth;
      // A positive biHeight marks a bottom-up DIB, as in CreateDIBSection.
      ds->dsBmih.biHeight = bm->bottomUp ? b.bmHeight : -b.bmHeight;
      ds->dsBmih.biBitCount = b.bmBitsPixel;
      ds->dsBmih.biSizeImage = static_cast<DWORD>(b.bmWidthBytes * b.bmHeight);
      return sizeof(DIBSECTION);
    }
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    *static_cast<BITMAP*>(out) = b;
    return sizeof(BITMAP);
  }
  if (auto* f = dynamic_cast<FontObj*>(o)) {
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(out) = f->lf;
    return sizeof(LOGFONTW);
  }
  return 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto p = std::make_unique<PenObj>();
  p->style = style;
  p->width = width;
  p->color = color;
  return Register(std::move(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_unique<BrushObj>();
  b->color = color;
  return Register(std::move(b));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  auto f = std::make_unique<FontObj>();
  f->lf = *lf;
  f->font = FontFromLogFont(*lf);
  return Register(std::move(f));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // At most LF_FACESIZE−1 characters are copied from faceName.
  if (faceName) wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // A zero or negative size gives null here, although NewBitmap itself would clamp it to 1.
  if (width <= 0 || height <= 0) return nullptr;
  return Register(NewBitmap(width, height, QImage::Format_RGB32, false, false));
}

HBITMAP CreateBitmap(int width, int height, UINT, UINT bitCount, const void* bits) {
  if (width <= 0 || height <= 0 || (bitCount != 32 && bitCount != 24)) return nullptr;
  auto bm =
      NewBitmap(width, height, bitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32, false, false);
  if (bits) {
    // Device-dependent rows are word (2-byte) aligned.
    const int srcStride = ((width * static_cast<int>(bitCount) / 8) + 1) / 2 * 2;
    for (int y = 0; y < height; ++y)
      std::memcpy(bm->image.scanLine(y), static_cast<const uchar*>(bits) + y * srcStride,
                  width * bitCount / 8);
  }
  return Register(std::move(bm));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  if (bits) *bits = nullptr;
  if (!info) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || (h.biBitCount != 32 && h.biBitCount != 24)) return nullptr;
  if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return nullptr;
  auto bm =
      NewBitmap(h.biWidth, std::abs(h.biHeight),
                h.biBitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32, true, h.biHeight > 0);
  // The caller writes straight into the bitmap's pixels, since the image wraps this same buffer.
  if (bits) *bits = bm->memory.get();
  return Register(std::move(bm));
}

HANDLE CopyImage(HANDLE image, UINT type, int cx, int cy, UINT flags) {
  auto* src = Lookup<BitmapObj>(reinterpret_cast<HGDIOBJ>(image), GdiObject::Kind::Bitmap);
  if (!src || type != IMAGE_BITMAP) return nullptr;
  // A cx or cy of 0 or less keeps the source's size on that axis.
  const int w = cx > 0 ? cx : src->image.width();
  const int h = cy > 0 ? cy : src->image.height();
  // The copy keeps the source's pixel format and orientation. It is a DIB when asked for, or when
  // the source already is one.
  auto bm = NewBitmap(w, h, src->image.format(), (flags & LR_CREATEDIBSECTION) || src->dib, src->bottomUp);
  {
    QPainter p(&bm->image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, w, h), src->image);
  }
  return Register(std::move(bm));
}

namespace {
// Copies rows between a bitmap and caller memory in DIB layout (32 or 24 bits).
int TransferDIB(BitmapObj* bm, UINT start, UINT lines, void* bits, const BITMAPINFOHEADER& h, bool toCaller) {
  if (h.biBitCount != 32 && h.biBitCount != 24) return 0;
  // All reads and writes go through a 32-bit RGB copy of bm->Picture(), whatever the bitmap's own
  // format.
  const QImage picture = bm->Picture();
  const int width = std::min<int>(h.biWidth, picture.width());
  const int height = picture.height();
  const int bpp = h.biBitCount / 8;
  // Caller rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes, padded to 16.
  const int stride = ((h.biWidth * bpp) + 3) / 4 * 4;
  const bool bottomUp = h.biHeight > 0;
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  QImage edited = toCaller ? QImage() : rgb.copy();
  int done = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int row = static_cast<int>(start + i);  // DIB scan line index
    if (row >= height) break;
    const int y = bottomUp ? height - 1 - row : row;
    auto* mem = static_cast<uchar*>(bits) + static_cast<size_t>(i) * stride;
    if (toCaller) {
      const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
      for (int x = 0; x < width; ++x) {
        mem[x * bpp] = static_cast<uchar>(qBlue(line[x]));
        mem[x * bpp + 1] = static_cast<uchar>(qGreen(line[x]));
        mem[x * bpp + 2] = static_cast<uchar>(qRed(line[x]));
        // The fourth byte of a 32-bit pixel is written as 0.
        if (bpp == 4) mem[x * bpp + 3] = 0;
      }
    } else {
      auto* line = reinterpret_cast<QRgb*>(edited.scanLine(y));
      for (int x = 0; x < width; ++x) line[x] = qRgb(mem[x * bpp + 2], mem[x * bpp + 1], mem[x * bpp]);
    }
    ++done;
  }
  if (!toCaller) {
    // The whole edited picture is drawn back with the Source mode, so rows not transferred keep
    // their pixels.
    const QImage back = bm->bottomUp ? edited.mirrored() : edited;
    QPainter p(&bm->image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, back);
  }
  // The count of lines copied, which stops short when start+lines runs past the picture's height.
  return done;
}
}  // namespace

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT) {
  auto* bm = Lookup<BitmapObj>(bitmap, GdiObject::Kind::Bitmap);
  if (!bm || !info) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // With no buffer, the header is filled in from the bitmap, and a missing bit count is taken as
  // 32. For example, 5x4 at 32 bits gives biSizeImage 80.
  if (!bits) {
    h.biWidth = bm->image.width();
    h.biHeight = bm->image.height();
    h.biPlanes = 1;
    if (h.biBitCount == 0) h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((h.biWidth * h.biBitCount / 8 + 3) / 4 * 4) * h.biHeight);
    return 1;
  }
  return TransferDIB(bm, start, lines, bits, h, true);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT) {
  auto* bm = Lookup<BitmapObj>(bitmap, GdiObject::Kind::Bitmap);
  if (!bm || !info || !bits) return 0;
  return TransferDIB(bm, start, lines, const_cast<void*>(bits), info->bmiHeader, false);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT, DWORD) {
  if (!info || !bits) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || (h.biBitCount != 32 && h.biBitCount != 24)) return 0;
  const int height = std::abs(h.biHeight);
  const int stride = ((h.biWidth * h.biBitCount / 8) + 3) / 4 * 4;
  // Wraps the caller's memory without copying; a bottom-up DIB is then flipped into a new top-down
  // image.
  QImage img(static_cast<const uchar*>(bits), h.biWidth, height, stride,
             h.biBitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
  if (h.biHeight > 0) img = img.mirrored();
  DCPainter p(LookupDC(hdc));
  if (!p.Active()) return 0;
  // Smooth scaling is used only when the DC's stretch mode is STRETCH_HALFTONE.
  p->setRenderHint(QPainter::SmoothPixmapTransform, LookupDC(hdc)->state.stretchMode == STRETCH_HALFTONE);
  p->drawImage(QRectF(xDest, yDest, destWidth, destHeight), img, QRectF(xSrc, ySrc, srcWidth, srcHeight));
  // Reports the source height as the number of lines drawn.
  return srcHeight;
}

// ---- Qt bridges ---------------------------------------------------------------------------

namespace SOWin {

QPaintDevice* PaintDeviceOf(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  if (!dc) return nullptr;
  // A printer DC paints on its QPrinter; any other DC paints on its target image, which draws any
  // waiting fill first.
  if (dc->kind == DCObj::Kind::Printer) return dc->printer.get();
  return TargetImage(dc);
}

unsigned long PaintCount(HDC hdc) {
  const DCObj* dc = LookupDC(hdc);
  return dc ? dc->paints : 0;
}

QPoint ViewportOrigin(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  return dc ? dc->state.origin : QPoint();
}

DCPaintScope::DCPaintScope(HDC hdc) : hdc_(hdc) {
  DCObj* dc = LookupDC(hdc);
  // An unknown DC leaves painter_ null, so Painter() gives null and the destructor does nothing.
  if (!dc) return;
  ReleaseHeld(dc);
  // A nested scope on the same DC reuses the outer painter and only pushes a save, which its
  // destructor pops.
  if (dc->shared) {
    painter_ = &**dc->shared;
    painter_->save();
    return;
  }
  auto painter = std::make_unique<DCPainter>(dc);
  if (!painter->Active()) return;
  painter_ = &**painter;
  dc->shared = std::move(painter);
  // Records the clip the painter was opened with, which CanWait and DCPainter compare against.
  dc->sharedClip = dc->state.clip;
  outermost_ = true;
}

DCPaintScope::~DCPaintScope() {
  DrawWaitingFill();
  if (!painter_) return;
  DCObj* dc = LookupDC(hdc_);
  // A DC deleted meanwhile took its painter with it.
  if (!dc || !dc->shared) return;
  ReleaseHeld(dc);
  if (outermost_) {
    // The outermost scope ends the shared painter and clears the clip and lent marks for the next
    // scope.
    dc->shared.reset();
    dc->sharedClip.reset();
    dc->sharedLent = false;
  } else {
    painter_->restore();
  }
}

QPainter* DCPaintScope::Painter() const {
  // Qt code drawing here finds the painter as the scope left it.
  DrawWaitingFill();
  if (!painter_) return nullptr;
  DCObj* dc = LookupDC(hdc_);
  ReleaseHeld(dc);
  // Once Qt code holds the painter, CanWait refuses for the rest of the scope: later fills and
  // outlines go through the painter.
  if (dc) dc->sharedLent = true;
  return painter_;
}

QImage* ImageOf(HBITMAP bitmap) {
  auto* bm = Lookup<BitmapObj>(bitmap, GdiObject::Kind::Bitmap);
  return bm ? &bm->image : nullptr;
}

HBITMAP BitmapFromImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  // The result is always a top-down 32-bit DIB; the source is converted first and copied pixel for
  // pixel.
  auto bm = NewBitmap(image.width(), image.height(), QImage::Format_RGB32, true, false);
  QPainter p(&bm->image);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, image.convertToFormat(QImage::Format_RGB32));
  p.end();
  return Register(std::move(bm));
}

}  // namespace SOWin
