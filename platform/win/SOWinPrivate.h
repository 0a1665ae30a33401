#pragma once

// Shared inside platform/win only: the window registry, GDI objects and DC state.

#include <QCursor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QPrinter>
#include <QRegion>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SOGdi.h"
#include "print/SOPrintApi.h"

class QTimer;

namespace sowin {

bool IsUiThread();
// Creates the UI thread's message dispatcher; call on the UI thread.
void EnsureDispatcher();
QString ToQString(LPCWSTR text, int count = -1);

// ---- GDI objects ---------------------------------------------------------------------------

struct GdiObject {
  enum class Kind { Pen, Brush, Font, Bitmap, Region };
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  Kind kind;
  bool stock = false;
  int selectedIn = 0;  // DCs holding it selected; such objects are not deleted
};
struct PenObj : GdiObject {
  PenObj() : GdiObject(Kind::Pen) {}
  int style = 0;
  int width = 1;
  COLORREF color = 0;
};
struct BrushObj : GdiObject {
  BrushObj() : GdiObject(Kind::Brush) {}
  bool hollow = false;
  COLORREF color = 0;
};
struct FontObj : GdiObject {
  FontObj() : GdiObject(Kind::Font) {}
  LOGFONTW lf;
  QFont font;
};
// Owns its pixel memory, so a DIB section's bits stay where they were handed out. The image
// must never be shared (no implicit QImage copies), or painting would detach it from them.
struct BitmapObj : GdiObject {
  BitmapObj() : GdiObject(Kind::Bitmap) {}
  std::unique_ptr<uchar[]> memory;
  QImage image;
  bool dib = false;
  bool bottomUp = false;  // rows stored bottom row first
  // The picture as it looks (flipped back for bottom-up memory).
  QImage Picture() const { return bottomUp ? image.mirrored() : image.copy(); }
};
struct RegionObj : GdiObject {
  RegionObj() : GdiObject(Kind::Region) {}
  QRegion region;
};

// Validated lookups; null for a dead or foreign handle.
GdiObject* LookupObject(HGDIOBJ h);
template <class T>
T* Lookup(HGDIOBJ h, GdiObject::Kind kind) {
  GdiObject* o = LookupObject(h);
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
// Hands the object to the registry, which owns it until DeleteObject.
HGDIOBJ Register(std::unique_ptr<GdiObject> obj);
// A bitmap of the given size and format (RGB32 for 32-bit GDI bitmaps, BGR888 for 24-bit).
std::unique_ptr<BitmapObj> NewBitmap(int width, int height, QImage::Format format, bool dib, bool bottomUp);
QFont FontFromLogFont(const LOGFONTW& lf);
// Windows face names to installed faces ("Microsoft YaHei" -> a CJK face, "Arial" -> Liberation Sans).
QString MapFace(const QString& face);
QColor FromColorRef(COLORREF c);
// "\r\n", "\n\r" and a lone '\r' become '\n'.
QString NormaliseBreaks(QString s);
// A text as GDI+ draws and measures it: converted, its line breaks made '\n'.
QString GdiPlusText(std::wstring_view text);
// One drawing of a text block: its box moved by `offset`, in `pen` (held by the caller).
struct TextPass {
  QPointF offset;
  const QPen* pen;
};
// A block of text laid out once for drawing again (see SOLaidText.cpp).
struct LaidBlock;
// The blocks drawn lately in one face, by the text as its caller gave it, on the thread that
// drew them: a window draws the same few texts in its face at every paint, and finds their
// blocks here without converting a text or looking it up among every block kept.
struct LaidMemo {
  // A window's corner texts and the texts a drag or a page turn brings in their place.
  static constexpr size_t kEntries = 8;
  struct Entry {
    std::wstring raw;
    int dpi;
    qreal lineWidth, boxHeight;
    std::shared_ptr<const LaidBlock> block;
  };
  // Each entry's hash of its text and layout, side by side: a look-up reads one entry only.
  std::array<size_t, kEntries> hashes{};
  std::vector<Entry> entries;
  std::thread::id thread;
  size_t next = 0;  // the entry a new block takes once all are used
};
// Draws as QPainter::drawText(box moved by each pass's offset, flags, text) in `face` and the
// pass's pen, from lines laid out at earlier paints where it can: only blocks not drawn lately
// are laid out again, and a block is looked up once for all its passes. `raw` is the text as its
// caller gave it ("\r\n", "\n\r" and a lone '\r' break lines); `memo`, when given, keeps the
// face's blocks for its next paints. With `clip` each pass is cut at its own box (where the cut
// would change a pixel). `partialClip` says that the painter's clip may cover pixels in part (a
// path's), not only whole pixels (rectangles and regions of pixels). The last pass's pen and clip
// stay on the painter; the face only where a pass drew with it. Answers whether it cut.
bool DrawLaidText(QPainter& p, const QRectF& box, int flags, std::wstring_view raw, const QFont& face,
                  LaidMemo* memo, bool clip, bool partialClip, std::span<const TextPass> passes);

// ---- Device contexts -----------------------------------------------------------------------

struct DCState {
  PenObj* pen = nullptr;
  BrushObj* brush = nullptr;
  FontObj* font = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  int stretchMode = COLORONCOLOR;
  QPoint pos;
  QPoint origin;
  std::optional<QRegion> clip;  // device coordinates
};

class DCPainter;

// Qt's printing library, opened on the first use of a printer; null (said on stderr, once)
// when its module cannot be opened. Every QPrinter of this layer comes from it.
const PrintApi* Print();
struct PrinterDeleter {
  void operator()(QPrinter* printer) const { Print()->destroy(printer); }
};

struct DCObj {
  enum class Kind { Window, Memory, Screen, Printer };
  Kind kind = Kind::Memory;
  HWND hwnd = nullptr;          // window DCs
  BitmapObj* bitmap = nullptr;  // memory DCs
  DCState state;
  std::vector<DCState> saved;
  std::unique_ptr<QPrinter, PrinterDeleter> printer;
  std::unique_ptr<QPainter> printerPainter;  // one painter per printed document
  std::unique_ptr<DCPainter> shared;         // the painter of an open SOWin::DCPaintScope
  std::optional<QRegion> sharedClip;         // the DC's clip that painter was opened with
  bool sharedLent = false;                   // the painter went to Qt code, which may have narrowed its clip
  // The scope's painter still holds the state GDI+ drawing left, one save above the scope's own:
  // the next GDI+ call on the DC goes on from it, anything else restores it first.
  bool held = false;
  unsigned long paints = 0;  // drawing calls that painted on it (SOWin::PaintCount)
  int pages = 0;
  QString pdfFile;  // the one file a PDF file printer writes
};
DCObj* LookupDC(HDC hdc);
// Hands the DC to the registry, which owns it until DeleteDC.
HDC NewDC(std::unique_ptr<DCObj> dc);
// The image a DC paints into: a window's backing image or the selected bitmap.
QImage* TargetImage(DCObj* dc);

// A painter on a DC's target with the DC's origin and clip applied; inactive when the DC
// has nothing to paint on. While a paint scope is open on the DC it is the scope's painter,
// saved and restored around this one's use.
// GDI+ drawing, which sets at every call all the painter state its drawing reads, opens it
// `holdable` and may Keep() the state at the end of a call: the scope's painter is then restored
// only when something else uses it (ReleaseHeld), and the next holdable use goes on from the
// state left, with no save or restore between the calls. Only where the DC's own clip needs no
// applying: the held state is then the scope's clip and nothing more.
class DCPainter {
 public:
  // `ownTransform`: the user sets the painter's transform itself (from Base()) before drawing.
  explicit DCPainter(DCObj* dc, bool holdable = false, bool ownTransform = false);
  ~DCPainter();
  DCPainter(const DCPainter&) = delete;
  DCPainter& operator=(const DCPainter&) = delete;
  bool Active() const { return p_ && p_->isActive(); }
  QPainter* operator->() { return p_; }
  QPainter& operator*() { return *p_; }
  const QTransform& Base() const { return base_; }
  // Leaves the painter's state as this use made it, for the next holdable use.
  void Keep() { keep_ = holdable_; }

 private:
  std::optional<QPainter> own_;
  QPainter* p_ = nullptr;
  QTransform base_;
  DCObj* dc_ = nullptr;
  bool holdable_ = false;
  bool keep_ = false;
};
// Restores the scope's painter of a DC from the state GDI+ drawing left on it, if one is held.
void ReleaseHeld(DCObj* dc);

// A solid fill asked of a window DC's paint scope may wait, undrawn, for what comes next: an
// opaque image drawn over part of it (a film cell's black ground under its picture) covers that
// part itself, and the fill is then drawn only around it. One fill waits at a time on a thread;
// anything else that paints on or reads from any DC of the thread draws it first, so the pixels
// are as if it had been drawn when asked.
// The DC can hold a waiting fill: a window DC whose paint scope's painter holds the DC's clip.
bool CanWait(const DCObj* dc);
// Holds a fill of `area` (device pixels, under the scope's clip) with an opaque colour, drawing
// the fill waiting before it first.
void WaitFill(DCObj* dc, const QRect& area, const QColor& color);
bool FillWaitsOn(const DCObj* dc);
// Pixels that what is drawn next on the DC covers, opaque, whatever lies under them.
void UncoverWaitingFill(const DCObj* dc, const QRect& covered);
void DrawWaitingFill();
// Writes the one-pixel outline of `box` (device pixels) in an opaque colour on a DC that
// CanWait, inside its clip, after any waiting fill; false where it cannot or where the box is
// not wholly inside the DC's image.
bool WriteOutline(DCObj* dc, const QRect& box, QRgb pixel);

// ---- Windows -------------------------------------------------------------------------------

struct ClassInfo {
  std::wstring name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  HICON icon = nullptr;
  HINSTANCE instance = nullptr;
};

struct TimerInfo {
  QTimer* timer = nullptr;
  TIMERPROC proc = nullptr;
  bool queued = false;  // a WM_TIMER is waiting in the queue
  quint64 generation = 0;
};

// UI-thread state of one window; the registry (guarded by its mutex) decides whether it lives.
struct WindowObj {
  HWND hwnd = nullptr;
  std::shared_ptr<ClassInfo> cls;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // top-level windows
  std::vector<HWND> children;
  std::wstring text;
  QPointer<QWidget> widget;
  bool wrapped = false;  // a foreign widget: never deleted by us
  QImage backing;        // what the window's DCs draw into
  QRegion invalid;
  QRegion painting;  // the region of the WM_PAINT being handled
  QRegion stale;     // painted straight into Qt's picture of the window, not into backing
  bool inPaint = false;
  bool paintsStraight = false;  // see SOWin::PaintStraight
  bool erasePending = true;
  std::map<UINT_PTR, TimerInfo> timers;
  QSize lastSize{-1, -1};
  QPoint lastPos{INT_MIN, INT_MIN};
  DWORD trackFlags = 0;
  QTimer* hoverTimer = nullptr;
  bool closeDisabled = false;
  HMENU sysMenu = nullptr;
  bool destroying = false;
};

struct CursorObj {
  QCursor cursor;
};

std::shared_ptr<WindowObj> FindWindowObj(HWND hwnd);
// Calls the window procedure, keeping the object alive for the call.
LRESULT CallProc(const std::shared_ptr<WindowObj>& w, UINT msg, WPARAM wp, LPARAM lp);
// The window and its children as they look, also when hidden or covered; null while the
// window is painting itself.
QImage RenderTree(HWND hwnd);
// Keeps the backing image at the client size.
void EnsureBacking(WindowObj& w);
// Sends WM_PAINT for region, which its BeginPaint hands out; the window is valid afterwards.
void PaintWindow(const std::shared_ptr<WindowObj>& w, const QRegion& region);
// Paints what the window painted only on screen into its backing image again, before that is
// read or drawn on outside a paint; what is still invalid stays so.
void RepaintStale(const std::shared_ptr<WindowObj>& w);
// After a size change: EnsureBacking for a shown window; a hidden one drops its picture.
void NoteBackingSize(WindowObj& w);
// Timers and pending cross-thread sends of a window that is going away.
void ReleaseWindowMessaging(WindowObj& w);
void EndModalLoopsOf(HWND hwnd);
HCURSOR ArrowCursor();
void ApplyCursor(QWidget* widget, HCURSOR cursor);
// WM_MOUSEMOVE restarts the TME_HOVER wait.
void NoteMouseMove(WindowObj& w);
void DestroyMenuOfWindow(WindowObj& w);

}  // namespace sowin
