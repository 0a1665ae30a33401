// Windows: classes, the handle registry, creation and destruction, window data, painting and the
// Qt bridges. Visibility and geometry are in SOWindowGeometry.cpp, the translation of Qt input
// into WM_* messages in SOWindowInput.cpp, and the widget that stands for every window in
// internal/SOWindowParts.h.

#include <QApplication>
#include <QBackingStore>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "internal/SOWindowParts.h"

namespace sowin {

// Shared with the other window sources through internal/SOWindowParts.h.
std::mutex g_mutex;
std::unordered_map<HWND, std::shared_ptr<WindowObj>> g_windows;
int g_paintDepth = 0;

HWND g_focus = nullptr;
HWND g_capture = nullptr;
HWND g_foreground = nullptr;
HWND g_cursorWindow = nullptr;
std::optional<RECT> g_testScreen;
std::optional<RECT> g_testWork;

namespace {

std::map<std::wstring, std::shared_ptr<ClassInfo>> g_classes;  // guarded by g_mutex
// Counts the changes of the window table, each made under g_mutex: a thread's last look-up
// stands while the count is unchanged.
std::atomic<std::uint64_t> g_windowsChanged{1};
std::atomic<std::uintptr_t> g_nextHandle{0x10000};

std::shared_ptr<ClassInfo> FindClass(LPCWSTR name) {
  if (!name) return nullptr;
  std::lock_guard lock(g_mutex);
  auto it = g_classes.find(name);
  return it == g_classes.end() ? nullptr : it->second;
}

void RegisterWindow(const std::shared_ptr<WindowObj>& w) {
  std::lock_guard lock(g_mutex);
  g_windows[w->hwnd] = w;
  g_windowsChanged.fetch_add(1, std::memory_order_release);
}

void Unregister(HWND hwnd) {
  std::lock_guard lock(g_mutex);
  g_windows.erase(hwnd);
  g_windowsChanged.fetch_add(1, std::memory_order_release);
}

// Pre-order (parent first) list of a window and its descendants.
void Collect(HWND hwnd, std::vector<std::shared_ptr<WindowObj>>& out) {
  auto w = FindWindowObj(hwnd);
  if (!w) return;
  out.push_back(w);
  for (HWND child : std::vector<HWND>(w->children)) Collect(child, out);
}

}  // namespace

void WinWidget::SendSizeIfChanged(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget || w->destroying) return;
  const QSize size = w->widget->size();
  const QPoint pos = w->widget->pos();
  if (size != w->lastSize) {
    w->lastSize = size;
    NoteBackingSize(*w);
    const bool minimized = w->widget->isWindow() && w->widget->isMinimized();
    const bool maximized = w->widget->isWindow() && w->widget->isMaximized();
    CallProc(w, WM_SIZE,
             minimized   ? SIZE_MINIMIZED
             : maximized ? SIZE_MAXIMIZED
                         : SIZE_RESTORED,
             MAKELPARAM(size.width(), size.height()));
    if (w->cls && (w->cls->style & (CS_HREDRAW | CS_VREDRAW))) InvalidateRect(hwnd, nullptr, TRUE);
  }
  if (pos != w->lastPos && FindWindowObj(hwnd)) {
    w->lastPos = pos;
    CallProc(w, WM_MOVE, 0, MAKELPARAM(pos.x(), pos.y()));
  }
}

void KeepAbove(QWidget* owned, QWidget* owner) {
  owned->winId();
  QWindow* above = nullptr;
  if (owner) {
    owner->window()->winId();
    above = owner->window()->windowHandle();
  }
  owned->windowHandle()->setTransientParent(above);
}

void ApplyStyleFlags(WindowObj& w) {
  QWidget* widget = w.widget;
  if (!widget || (w.style & WS_CHILD)) return;
  // X11 desktops keep a window above its transient parent only for dialog-like types; a plain
  // window's transient parent is not even told to the window manager.
  Qt::WindowFlags flags = w.owner ? Qt::Dialog : Qt::Window;
  if ((w.style & WS_POPUP) && (w.style & WS_CAPTION) != WS_CAPTION) flags |= Qt::FramelessWindowHint;
  if (w.exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  if (w.exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  if (w.closeDisabled) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint;
  const bool visible = widget->isVisible();
  widget->setWindowFlags(flags);
  if (auto owner = FindWindowObj(w.owner)) KeepAbove(widget, owner->widget);
  if (visible) widget->show();
}

std::shared_ptr<WindowObj> FindWindowObj(HWND hwnd) {
  if (!hwnd) return nullptr;
  // The window this thread found last, taken again without the lock while the table is
  // unchanged: a window's paint looks itself up a score of times.
  struct Found {
    HWND hwnd = nullptr;
    std::uint64_t table = 0;
    std::weak_ptr<WindowObj> window;
  };
  thread_local Found last;
  if (hwnd == last.hwnd && last.table == g_windowsChanged.load(std::memory_order_acquire))
    if (auto w = last.window.lock()) return w;
  std::lock_guard lock(g_mutex);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return nullptr;
  last = Found{hwnd, g_windowsChanged.load(std::memory_order_relaxed), it->second};
  return it->second;
}

bool WindowExists(HWND hwnd) {
  std::lock_guard lock(g_mutex);
  return hwnd && g_windows.count(hwnd) != 0;
}

LRESULT CallProc(const std::shared_ptr<WindowObj>& w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_MOUSEMOVE) NoteMouseMove(*w);
  WNDPROC proc = w->proc ? w->proc : DefWindowProcW;
  return proc(w->hwnd, msg, wp, lp);
}

void NoteBackingSize(WindowObj& w) {
  // A hidden window gets its picture when it first paints: a program that makes many hidden
  // windows (one per list, say) pays for none until it is shown, and one shown later paints
  // its whole area then.
  if (w.widget && !w.widget->isVisible()) {
    w.backing = QImage();
    return;
  }
  EnsureBacking(w);
}

namespace {

// A window's picture. One of a few megabytes (a frame's) is asked for huge pages: its first
// fill then takes two page faults instead of a thousand.
QImage NewBacking(QSize size) {
  constexpr size_t kHugePage = size_t(2) << 20;
  const size_t stride = size_t(size.width()) * 4, bytes = stride * size_t(size.height());
  if (bytes < kHugePage) return QImage(size, QImage::Format_RGB32);
  const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, length) != 0) return QImage(size, QImage::Format_RGB32);
  madvise(memory, length, MADV_HUGEPAGE);
  return QImage(static_cast<uchar*>(memory), size.width(), size.height(), qsizetype(stride),
                QImage::Format_RGB32, std::free, memory);
}

}  // namespace

void EnsureBacking(WindowObj& w) {
  const QSize size = w.widget ? w.widget->size() : QSize(0, 0);
  if (w.backing.size() == size) return;
  // Newly uncovered client area needs painting (all of it for a new window).
  const QRect old = w.backing.isNull() ? QRect() : w.backing.rect();
  w.invalid += QRegion(QRect(QPoint(0, 0), size)) - QRegion(old);
  w.erasePending = true;
  QImage next = NewBacking(size.expandedTo(QSize(1, 1)));
  next.fill(Qt::white);
  if (!w.backing.isNull()) {
    QPainter p(&next);
    p.drawImage(0, 0, w.backing);
  }
  w.backing = next;
}

void PaintWindow(const std::shared_ptr<WindowObj>& w, const QRegion& region) {
  w->painting = region;
  w->invalid = QRegion();
  w->inPaint = true;
  ++g_paintDepth;
  CallProc(w, WM_PAINT, 0, 0);
  --g_paintDepth;
  w->inPaint = false;
  w->painting = QRegion();
}

void RepaintStale(const std::shared_ptr<WindowObj>& w) {
  if (!IsUiThread() || w->inPaint || w->stale.isEmpty()) return;
  const QRegion region = (w->stale - w->invalid) & w->backing.rect();
  if (region.isEmpty()) return;
  w->stale &= w->invalid;  // stale until its pending paint
  const QRegion pending = w->invalid;
  const bool erase = std::exchange(w->erasePending, false);
  PaintWindow(w, region);
  w->invalid += pending;
  w->erasePending = w->erasePending || erase;
}

// Qt's picture of a window is fresh memory when the window is first drawn, and copying the
// window's own picture in would then take a page fault per page (a thousand for a frame): the
// pages are asked for in one call instead, once per picture Qt makes.
const uchar* PrepareSurface(QWidget& widget, const uchar* prepared) {
  QBackingStore* store = widget.backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return prepared;
  const QImage& surface = *static_cast<QImage*>(device);
  const uchar* bits = surface.constBits();
  if (!bits || bits == prepared) return prepared;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = uintptr_t(bits) & ~(page - 1);
  const uintptr_t end = uintptr_t(bits) + uintptr_t(surface.sizeInBytes());
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  return bits;
}

HCURSOR ArrowCursor() {
  return LoadCursorW(nullptr, IDC_ARROW);
}

QImage RenderTree(HWND hwnd) {
  DrawWaitingFill();
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget || w->inPaint) return QImage();
  QImage img(w->widget->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  w->widget->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

}  // namespace sowin

using namespace sowin;

// ---- Classes ------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName) return 0;
  auto cls = std::make_shared<ClassInfo>();
  cls->name = wc->lpszClassName;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  cls->icon = wc->hIcon;
  cls->instance = wc->hInstance;
  std::lock_guard lock(g_mutex);
  if (g_classes.count(cls->name)) return 0;
  g_classes[cls->name] = cls;
  return static_cast<ATOM>(0xC000 + g_classes.size());
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc) {
  auto cls = FindClass(className);
  if (!cls || !wc) return FALSE;
  wc->style = cls->style;
  wc->lpfnWndProc = cls->proc;
  wc->hCursor = cls->cursor;
  wc->hbrBackground = cls->background;
  wc->hIcon = cls->icon;
  wc->hInstance = cls->instance;
  wc->lpszClassName = className;
  return TRUE;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className) return FALSE;
  std::shared_ptr<ClassInfo> cls;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_classes.find(className);
    if (it == g_classes.end()) return FALSE;
    for (auto& [h, w] : g_windows)
      if (w->cls == it->second) return FALSE;  // still in use
    cls = it->second;
    g_classes.erase(it);
  }
  // The class owned its background brush.
  if (cls->background) DeleteObject(cls->background);
  return TRUE;
}

// ---- Creation and destruction -------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND hWndParent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!IsUiThread()) return nullptr;
  EnsureDispatcher();
  auto cls = FindClass(className);
  if (!cls) return nullptr;
  const bool child = style & WS_CHILD;
  auto parentObj = FindWindowObj(hWndParent);
  if (child && !parentObj) return nullptr;

  auto w = std::make_shared<WindowObj>();
  w->hwnd = reinterpret_cast<HWND>(g_nextHandle.fetch_add(4));
  w->cls = cls;
  w->proc = cls->proc;
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->text = windowName ? windowName : L"";
  if (child) {
    w->parent = hWndParent;
    w->id = reinterpret_cast<LONG_PTR>(menu);
  } else {
    w->owner = parentObj ? hWndParent : nullptr;
  }
  // Owned windows are not Qt children of their owner: disabling the owner (a modal loop does)
  // must leave them usable. They only stay above it.
  QWidget* qtParent = child && parentObj ? parentObj->widget.data() : nullptr;
  auto* widget = new WinWidget(w->hwnd, qtParent, child ? Qt::Widget : Qt::Window);
  w->widget = widget;
  widget->setWindowTitle(QString::fromStdWString(w->text));
  widget->setAcceptDrops(exStyle & WS_EX_ACCEPTFILES);
  if (style & WS_DISABLED) widget->setEnabled(false);
  ApplyStyleFlags(*w);
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 0;
  widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  RegisterWindow(w);
  if (parentObj) {
    if (child) parentObj->children.push_back(w->hwnd);
  }

  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = hWndParent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  const HWND hwnd = w->hwnd;
  if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) || !IsWindow(hwnd) ||
      CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || !IsWindow(hwnd)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // WM_SIZE and WM_MOVE follow WM_CREATE at once, visible or not.
  {
    const QSize size = widget->size();
    w->lastSize = size;
    NoteBackingSize(*w);
    CallProc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.width(), size.height()));
    if (!IsWindow(hwnd)) return nullptr;
    w->lastPos = widget->pos();
    CallProc(w, WM_MOVE, 0, MAKELPARAM(w->lastPos.x(), w->lastPos.y()));
  }
  if (IsWindow(hwnd) && (style & WS_VISIBLE)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  if (!w || w->destroying || !IsUiThread()) return FALSE;
  // Owned top-level windows go first, as their owner's loops end with them.
  std::vector<HWND> owned;
  {
    std::lock_guard lock(g_mutex);
    for (auto& [h, o] : g_windows)
      if (o->owner == hwnd) owned.push_back(h);
  }
  for (HWND o : owned) DestroyWindow(o);

  std::vector<std::shared_ptr<WindowObj>> tree;
  Collect(hwnd, tree);
  for (auto& t : tree) t->destroying = true;
  if (w->widget) w->widget->hide();
  for (auto& t : tree) {
    if (g_capture == t->hwnd) ReleaseCapture();
    if (g_focus == t->hwnd) g_focus = nullptr;
    CallProc(t, WM_DESTROY, 0, 0);
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    auto& t = *it;
    CallProc(t, WM_NCDESTROY, 0, 0);
    Unregister(t->hwnd);
    ReleaseWindowMessaging(*t);
    EndModalLoopsOf(t->hwnd);
    DestroyMenuOfWindow(*t);
    if (g_foreground == t->hwnd) g_foreground = nullptr;
    if (g_cursorWindow == t->hwnd) g_cursorWindow = nullptr;
  }
  if (auto parent = FindWindowObj(w->parent)) {
    auto& c = parent->children;
    c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
  }
  // The widget may be the one whose event handler is running; Qt deletes it later.
  if (w->widget && !w->wrapped) w->widget->deleteLater();
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  return WindowExists(hwnd) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  for (auto w = FindWindowObj(hwnd); w && w->parent; w = FindWindowObj(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowObj(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      if (!w->cls || !w->cls->background) return 0;
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, w->cls->background);
      return 1;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_CONTEXTMENU:
      return (w->style & WS_CHILD) && w->parent ? SendMessageW(w->parent, msg, wParam, lParam) : 0;
    case WM_SETCURSOR: {
      if ((w->style & WS_CHILD) && w->parent && SendMessageW(w->parent, msg, wParam, lParam)) return TRUE;
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT)
        SetCursor(w->cls && w->cls->cursor ? w->cls->cursor : ArrowCursor());
      return FALSE;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_ACTIVATE:
      // An activated window takes the keyboard unless one of its own windows has it.
      if (LOWORD(wParam) != WA_INACTIVE && !(g_focus == hwnd || IsChild(hwnd, g_focus))) SetFocus(hwnd);
      return 0;
    case WM_NCLBUTTONDOWN: {
      // The desktop moves or sizes the window, as the caption and borders do.
      QWidget* top = w->widget ? w->widget->window() : nullptr;
      QWindow* handle = top ? top->windowHandle() : nullptr;
      if (!handle) return 0;
      static const std::map<WPARAM, Qt::Edges> edges = {{HTLEFT, Qt::LeftEdge},
                                                        {HTRIGHT, Qt::RightEdge},
                                                        {HTTOP, Qt::TopEdge},
                                                        {HTBOTTOM, Qt::BottomEdge},
                                                        {HTTOPLEFT, Qt::TopEdge | Qt::LeftEdge},
                                                        {HTTOPRIGHT, Qt::TopEdge | Qt::RightEdge},
                                                        {HTBOTTOMLEFT, Qt::BottomEdge | Qt::LeftEdge},
                                                        {HTBOTTOMRIGHT, Qt::BottomEdge | Qt::RightEdge}};
      if (wParam == static_cast<WPARAM>(HTCAPTION))
        handle->startSystemMove();
      else if (auto it = edges.find(wParam); it != edges.end())
        handle->startSystemResize(it->second);
      return 0;
    }
    case WM_NCLBUTTONDBLCLK:
      if (wParam == static_cast<WPARAM>(HTCAPTION))
        SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      if (w->widget) w->widget->setWindowTitle(QString::fromStdWString(w->text));
      return TRUE;
    case WM_SETICON:
      // The desktop shows one icon per window: the big and the small one are the same picture
      // here, and the previous one is not handed back.
      if (w->widget)
        w->widget->setWindowIcon(lParam ? QIcon(reinterpret_cast<CursorObj*>(lParam)->cursor.pixmap())
                                        : QIcon());
      return 0;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lParam);
      if (!buf || wParam == 0) return 0;
      const size_t n = std::min<size_t>(w->text.size(), wParam - 1);
      std::copy_n(w->text.begin(), n, buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          if (!w->closeDisabled) SendMessageW(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// ---- Window data --------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto w = FindWindowObj(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID:
      return w->id;
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->owner);
    case GWLP_HINSTANCE:
      return w->cls ? reinterpret_cast<LONG_PTR>(w->cls->instance) : 0;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style | (w->widget && !w->widget->isHidden() ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
      return w->exStyle;
    default:
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = FindWindowObj(hwnd);
  if (!w) return 0;
  const LONG_PTR old = GetWindowLongPtrW(hwnd, index);
  switch (index) {
    case GWLP_USERDATA:
      w->userData = value;
      break;
    case GWLP_WNDPROC:
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      w->id = value;
      break;
    case GWL_STYLE:
      w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
      ApplyStyleFlags(*w);
      break;
    case GWL_EXSTYLE:
      w->exStyle = static_cast<DWORD>(value);
      if (w->widget) w->widget->setAcceptDrops(w->exStyle & WS_EX_ACCEPTFILES);
      ApplyStyleFlags(*w);
      break;
    default:
      return 0;
  }
  return old;
}

LONG_PTR GetWindowLongW(HWND hwnd, int index) {
  return GetWindowLongPtrW(hwnd, index);
}
LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
  return SetWindowLongPtrW(hwnd, index, value);
}

// ---- Painting -----------------------------------------------------------------------------

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget) return FALSE;
  const QRect r = rect ? QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1))
                       : w->widget->rect();
  w->invalid += r;
  if (erase) w->erasePending = true;
  w->widget->update(r);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto w = FindWindowObj(hwnd);
  if (!w) return FALSE;
  if (rect)
    w->invalid -= QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
  else
    w->invalid = QRegion();
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  if (!w || !w->widget) return FALSE;
  if (w->invalid.isEmpty() || !w->widget->isVisible() || w->inPaint) return TRUE;
  // Qt paints a whole window tree in one pass and refuses a nested one: a window updated while
  // another paints (a control moved by its parent's layout, say) is painted in the next pass.
  if (g_paintDepth > 0)
    w->widget->update(w->invalid);
  else
    w->widget->repaint(w->invalid);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto w = FindWindowObj(hwnd);
  if (!w || !ps) return nullptr;
  EnsureBacking(*w);
  auto dc = std::make_unique<DCObj>();
  dc->kind = DCObj::Kind::Window;
  dc->hwnd = hwnd;
  const QRegion region = w->inPaint ? w->painting : QRegion(w->backing.rect());
  dc->state.clip = region;
  HDC hdc = NewDC(std::move(dc));
  const QRect box = region.boundingRect();
  ps->hdc = hdc;
  ps->rcPaint = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
  ps->fErase = FALSE;
  if (w->erasePending) {
    w->erasePending = false;
    ps->fErase = CallProc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
  }
  w->invalid = QRegion();
  return hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  DeleteDC(ps->hdc);
  return TRUE;
}

// ---- Qt bridges and headless use ----------------------------------------------------------

namespace SOWin {

QWidget* WidgetOf(HWND hwnd) {
  auto w = FindWindowObj(hwnd);
  return w ? w->widget.data() : nullptr;
}

HWND HwndOf(QWidget* widget) {
  for (QWidget* p = widget; p; p = p->parentWidget()) {
    if (auto* ww = dynamic_cast<WinWidget*>(p)) return ww->Handle();
    std::lock_guard lock(g_mutex);
    for (auto& [h, w] : g_windows)
      if (w->wrapped && w->widget == p) return h;
  }
  return nullptr;
}

HWND WrapWidget(QWidget* widget) {
  if (!widget || !IsUiThread()) return nullptr;
  EnsureDispatcher();
  {
    std::lock_guard lock(g_mutex);
    for (auto& [h, w] : g_windows)
      if (w->widget == widget) return h;
  }
  auto w = std::make_shared<WindowObj>();
  w->hwnd = reinterpret_cast<HWND>(g_nextHandle.fetch_add(4));
  w->wrapped = true;
  w->widget = widget;
  w->style = widget->isWindow() ? WS_OVERLAPPED : WS_CHILD;
  w->lastSize = widget->size();
  RegisterWindow(w);
  const HWND hwnd = w->hwnd;
  QObject::connect(widget, &QObject::destroyed, [hwnd] { DestroyWindow(hwnd); });
  return hwnd;
}

HBITMAP CaptureWindow(HWND hwnd) {
  const QImage tree = RenderTree(hwnd);
  return tree.isNull() ? nullptr : BitmapFromImage(tree);
}

bool SaveWindowImage(HWND hwnd, const std::string& path) {
  HBITMAP bm = CaptureWindow(hwnd);
  auto* obj = Lookup<BitmapObj>(bm, GdiObject::Kind::Bitmap);
  const bool ok = obj && obj->image.save(QString::fromStdString(path));
  DeleteObject(bm);
  return ok;
}

void PaintStraight(HWND hwnd) {
  if (auto w = FindWindowObj(hwnd)) w->paintsStraight = true;
}

void SetScreenForTest(const RECT& screen, const RECT& workArea) {
  g_testScreen = screen;
  g_testWork = workArea;
}

}  // namespace SOWin

BOOL PrintWindow(HWND hwnd, HDC hdc, UINT) {
  // Rendered first: the window's own paint may draw into the DC's image too.
  const QImage tree = RenderTree(hwnd);
  DCObj* dc = LookupDC(hdc);
  if (tree.isNull() || !dc) return FALSE;
  DCPainter p(dc);
  if (!p.Active()) return FALSE;
  p->drawImage(0, 0, tree);
  return TRUE;
}
