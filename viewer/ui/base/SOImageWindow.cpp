/*
 * Implements the 2D image cell: it borrows an image object, routes mouse and key messages first to
 * its tool plug-ins and then to registered callbacks, and paints underlay, image, tools, frame and
 * foreground text in one paint. Mouse moves raise a handling count, so repaints asked for during a
 * move only invalidate, and one UpdateWindow runs when the outermost move ends. The image paint
 * uses quick scaling during a view drag and records the render rectangle that every coordinate
 * conversion then uses. Callback lists are walked as copies, so a callback may register or
 * unregister while it is being called.
 */
#include "SOImageWindow.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "LumexaModule.h"
#include "SOBufferedPaint.h"
#include "SOGdi.h"
#include "SOGdiPlus.h"
#include "SOImageObject.h"
#include "SORectF.h"
#include "SOToolKinds.h"
#include "SOWinQt.h"

namespace {

// Null and already listed items are skipped, so a callback registered twice is still called once
// per event.
template <typename T>
void AddOnce(std::vector<T*>& list, T* item) {
  if (item && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Removes every copy of item; null is ignored and an absent item leaves the list unchanged.
template <typename T>
void RemoveFrom(std::vector<T*>& list, T* item) {
  if (item) list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

struct SOImageWindow::Members {
  SOImageObject* image = nullptr;  // borrowed
  SOPluginMgr plugins;
  std::vector<ISOImageWindowCallback*> callbacks;
  std::vector<IPluginHostCallback*> hostCallbacks;
  // Opaque pointers stored for plug-ins by integer key; the window never frees them, and setting a
  // key again overwrites it.
  std::map<int, void*> userData;
  int index = 0;
  // Inner rectangle of the last image paint; all zero until the first paint, and the base of every
  // screen/image conversion.
  RECT renderRect{};
  bool showSelectedBorder = true;
  bool hidePatientData = false;
  int handling = 0;               // pointer moves being handled; their repaints wait for the end
};

// The tools every 2D cell carries, in drawing order; they come from the tools library.
void AddImageWindowPlugins(SOPluginMgr& mgr);

// Right button drives "WW" and middle "ZOOM" from the start; the left button has whatever the
// manager gives it until SetMouseLeft or SetMouseMode2D. The host is set so plug-ins reach back
// through this window.
SOImageWindow::SOImageWindow() : m_(std::make_unique<Members>()) {
  AddImageWindowPlugins(m_->plugins);
  m_->plugins.SetRButtonPlugin("WW");
  m_->plugins.SetMButtonPlugin("ZOOM");
  m_->plugins.SetPluginHost(this);
}

SOImageWindow::~SOImageWindow() {
  // The window goes first so no late message reaches the plug-ins or the callbacks.
  DestroyOwnWindow();
  // Unregistering stops the image's updates from calling Repaint on a window being torn down.
  if (m_->image) m_->image->UnRegisterCallback(this);
  m_->plugins.Clear();
}

void SOImageWindow::SetMouseLeft(const char* name) {
  m_->plugins.SetLButtonPlugin(name);
}

void SOImageWindow::SetMouseMode2D(SOMouseMode2D mode) {
  // Indexed by the enum value: mode 3 selects "PAN"; 0 and any value outside 0..8 clear the left
  // button.
  static const char* const kNames[] = {"", "WW", "ZOOM", "PAN", "VALUE", "RECTANGLE", "ELLIPSE", "LENGTH", "ANGLE"};
  const int m = static_cast<int>(mode);
  m_->plugins.SetLButtonPlugin(m >= 0 && m <= 8 ? kNames[m] : "");
}

// Only "WW", "ZOOM" and "PAN" map back; a left button set to "VALUE" or a measuring tool reports
// none, so those modes do not survive a set/get round trip.
SOMouseMode2D SOImageWindow::GetMouseMode2D() {
  const char* name = m_->plugins.GetLButtonPlugin();
  if (!name) return SOMouseModeNone;
  const std::string n = name;
  if (n == "WW") return SOMouseModeWW;
  if (n == "ZOOM") return SOMouseModeZoom;
  if (n == "PAN") return SOMouseModePan;
  return SOMouseModeNone;
}

ISOImageObject* SOImageWindow::GetImageObject() {
  return m_->image;
}

bool SOImageWindow::SetLocationLine(ISOImageObject* reference) {
  return m_->plugins.SetLocationLine(reference);
}

void SOImageWindow::HidePatientData(bool hide) {
  // An unchanged flag skips the repaint.
  if (m_->hidePatientData == hide) return;
  m_->hidePatientData = hide;
  Repaint();
}

bool SOImageWindow::IsHidePatientData() {
  return m_->hidePatientData;
}

// Only a data update from the image shown now repaints; other events and other senders are
// ignored.
void SOImageWindow::OnImageObjectUpdated(SOImageObject* sender, unsigned int event, long) {
  if (sender == m_->image && event == SOImageDataUpdated) Repaint();
}

ISOImageObject* SOImageWindow::GetDataObject() {
  return m_->image;
}

namespace {

// RECT holds edges while SORectF holds a size: left 10 and right 110 become x 10, width 100.
SORectF ToRectF(const RECT& r) {
  return SORectF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right - r.left),
                 static_cast<float>(r.bottom - r.top)};
}

}  // namespace

// False with no image; otherwise maps through the rectangle of the last image paint, which is all
// zero before the first paint.
bool SOImageWindow::ScreenToImageCoords(const double* in, double* out) {
  return m_->image && m_->image->RenderRectToImageCoords(ToRectF(m_->renderRect), in, out);
}

bool SOImageWindow::ScreenToImageCoords(const SOPointF& in, SOPointF& out) {
  return m_->image && m_->image->RenderRectToImageCoords(ToRectF(m_->renderRect), in, out);
}

bool SOImageWindow::ImageToScreenCoords(const double* in, double* out) {
  return m_->image && m_->image->ImageToRenderRectCoords(ToRectF(m_->renderRect), in, out);
}

bool SOImageWindow::ImageToScreenCoords(const SOPointF& in, SOPointF& out) {
  return m_->image && m_->image->ImageToRenderRectCoords(ToRectF(m_->renderRect), in, out);
}

void SOImageWindow::RegisterHostCallback(IPluginHostCallback* callback) {
  AddOnce(m_->hostCallbacks, callback);
}

void SOImageWindow::UnRegisterHostCallback(IPluginHostCallback* callback) {
  RemoveFrom(m_->hostCallbacks, callback);
}

// The primary screen's size in pixels; it never reports failure.
bool SOImageWindow::GetDeviceSize(int& cx, int& cy) {
  cx = ::GetSystemMetrics(SM_CXSCREEN);
  cy = ::GetSystemMetrics(SM_CYSCREEN);
  return true;
}

bool SOImageWindow::GetFontSize(float& size) {
  const RECT r = GetScreenRect();
  const double h = std::abs(r.bottom - r.top);
  int sx = 0, sy = 0;
  GetDeviceSize(sx, sy);
  // An empty or unlaid window has no text size of its own.
  if (h <= 0 || sy <= 0) return false;
  // The divisor grows with the window's share of screen height and stays within 16..34. With a
  // 1080-pixel screen and a 540-pixel window: 540 / 667.4 * 34 = 27.5, so pixels = 540 / 27.5 =
  // 19.6. A 200-pixel window clamps to 16, giving 12.5 pixels; anything taller than about 667 uses
  // 34.
  const double d = std::clamp(h / (sy * 0.618) * 34.0, 16.0, 34.0);
  const double pixels = h / d;
  // The system's logical resolution is fixed for the session: once a screen DC has answered it,
  // none is asked at every cell's paint. Until one answers, it is asked again.
  static std::atomic<int> known{0};
  int dpi = known.load(std::memory_order_relaxed);
  if (dpi <= 0) {
    HDC screen = ::GetDC(nullptr);
    if (!screen) return false;
    dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    if (dpi <= 0) return false;
    known.store(dpi, std::memory_order_relaxed);
  }
  // Pixels to points at 72 per logical inch: 19.6 pixels at 96 dpi gives 14.7.
  size = static_cast<float>(pixels / dpi * 72.0);
  return true;
}

// Null for an unset key, so a stored null and a missing key look the same.
void* SOImageWindow::GetUserData(int key) {
  auto it = m_->userData.find(key);
  return it == m_->userData.end() ? nullptr : it->second;
}

void SOImageWindow::SetUserData(void* data, int key) {
  m_->userData[key] = data;
}

int SOImageWindow::GetImageObjectIndex() {
  return m_->index;
}

// The index is stored even when the image is unchanged, and then nothing else happens. A new image
// moves the callback registration, tells both callback lists and repaints; null unregisters and
// shows nothing.
void SOImageWindow::SetImageObject(SOImageObject* image, int index) {
  m_->index = index;
  if (image == m_->image) return;
  if (m_->image) m_->image->UnRegisterCallback(this);
  m_->image = image;
  if (image) image->RegisterCallback(this);
  TriggerImageObjectChangedEvent(image);
  Repaint();
}

SOImageObject* SOImageWindow::GetSOImageObject() {
  return m_->image;
}

void SOImageWindow::RegisterCallback(ISOImageWindowCallback* callback) {
  AddOnce(m_->callbacks, callback);
}

void SOImageWindow::UnRegisterCallback(ISOImageWindowCallback* callback) {
  RemoveFrom(m_->callbacks, callback);
}

void SOImageWindow::SetTextColor(unsigned long color) {
  m_->plugins.SetTextColor(color, nullptr);
}

void SOImageWindow::SetLineColor(unsigned long color) {
  m_->plugins.SetLineColor(color, nullptr);
}

void SOImageWindow::ShowSelectedBorder(bool show) {
  if (m_->showSelectedBorder == show) return;
  m_->showSelectedBorder = show;
  // The border colour depends on selection, so an unselected image skips the repaint.
  if (m_->image && m_->image->IsSelected()) Repaint();
}

// Unknown names are ignored; with redraw false the change shows at the next paint.
void SOImageWindow::EnablePlugin(const char* name, bool enable, bool redraw) {
  ISOCtrlPlugin* plugin = m_->plugins.GetPlugin(name);
  if (!plugin) return;
  plugin->SetEnable(enable);
  if (redraw) Repaint();
}

SOPluginMgr& SOImageWindow::GetPluginMgr() {
  return m_->plugins;
}

// Takes the one-pixel frame off each side: a 300 by 200 client gives 298 by 198, the inner
// rectangle OnPaint draws into.
bool SOImageWindow::GetImageRenderSize(int& cx, int& cy) {
  RECT client{};
  if (!::GetClientRect(GetWindow(), &client)) return false;
  cx = client.right - 2;
  cy = client.bottom - 2;
  return true;
}

// Plug-ins see the message only while an image is shown, but callbacks always hear it after them;
// the plug-ins' answer is returned. For a move the count rises before routing. When the outermost
// move finishes, one UpdateWindow paints whatever its handlers invalidated; a move handled inside
// another leaves the paint to the outer one.
bool SOImageWindow::NotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const bool move = msg == WM_MOUSEMOVE;
  m_->handling += move;
  const bool taken = m_->image ? m_->plugins.OnMessage(msg, wParam, lParam) : false;
  TriggerImageWindowMessageEvent(msg, wParam, lParam);
  if (move && --m_->handling == 0 && GetWindow()) ::UpdateWindow(GetWindow());
  return taken;
}

// A pointer move often changes a window twice (a drag moves the pointer text and windows the
// image): while it is handled the repaint only marks the window, and it paints once at the end.
// Other messages paint at once: a press relies on its paint to place a new graphic's handles.
void SOImageWindow::Repaint() {
  // Inside a move the whole window is only invalidated, and the count's end in NotifyMessage
  // paints it.
  if (m_->handling > 0)
    ::InvalidateRect(GetWindow(), nullptr, TRUE);
  else
    UpdateWindow();
}

void SOImageWindow::TriggerImageWindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Walks a copy, so a callback that registers or unregisters keeps the loop valid; one removed
  // mid-loop still gets this event.
  const auto callbacks = m_->callbacks;
  for (ISOImageWindowCallback* c : callbacks) c->OnImageWindowMessageEvent(this, msg, wParam, lParam);
}

// Window callbacks come first, then host callbacks, each walked as a copy.
void SOImageWindow::TriggerImageObjectChangedEvent(ISOImageObject* image) {
  const auto callbacks = m_->callbacks;
  for (ISOImageWindowCallback* c : callbacks) c->OnImageObjectChangedEvent(this, image);
  const auto hostCallbacks = m_->hostCallbacks;
  for (IPluginHostCallback* c : hostCallbacks) c->OnImageObjectChangedEvent(image);
}

LRESULT SOImageWindow::OnMouseMove(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_MOUSEMOVE, wParam, lParam);
  // A view drag whose release went elsewhere ends with the first move without a button.
  if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && LumexaInViewDrag()) LumexaEndViewDrag();
  // Routing may have left the window without a handle, so tracking is asked for only while one
  // exists.
  if (!GetWindow()) return 0;
  // Leave too, so the pointer line and other hover state clear when the pointer goes.
  TRACKMOUSEEVENT tme{};
  tme.cbSize = sizeof(tme);
  tme.dwFlags = TME_HOVER | TME_LEAVE;
  tme.hwndTrack = GetWindow();
  // Hover fires after 100 ms at rest; tracking ends once hover or leave is posted, so each move
  // arms it again.
  tme.dwHoverTime = 100;
  ::TrackMouseEvent(&tme);
  return 0;
}

LRESULT SOImageWindow::OnMouseHover(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_MOUSEHOVER, wParam, lParam);
  return 0;
}

LRESULT SOImageWindow::OnMouseLeave(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_MOUSELEAVE, wParam, lParam);
  return 0;
}

LRESULT SOImageWindow::OnLButtonDBClick(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_LBUTTONDBLCLK, wParam, lParam);
  return 0;
}

// Focus brings key messages here; capture keeps the moves and the release coming here when the
// pointer leaves during a drag.
LRESULT SOImageWindow::OnLButtonDown(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::SetFocus(GetWindow());
  ::SetCapture(GetWindow());
  handled = NotifyMessage(WM_LBUTTONDOWN, wParam, lParam);
  return 0;
}

LRESULT SOImageWindow::OnRButtonDown(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::SetFocus(GetWindow());
  ::SetCapture(GetWindow());
  handled = NotifyMessage(WM_RBUTTONDOWN, wParam, lParam);
  return 0;
}

// The middle press captures but leaves focus where it was.
LRESULT SOImageWindow::OnMButtonDown(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::SetCapture(GetWindow());
  handled = NotifyMessage(WM_MBUTTONDOWN, wParam, lParam);
  return 0;
}

// Capture is released before the plug-ins see the button go up.
LRESULT SOImageWindow::OnLButtonUp(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::ReleaseCapture();
  handled = NotifyMessage(WM_LBUTTONUP, wParam, lParam);
  return 0;
}

LRESULT SOImageWindow::OnRButtonUp(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::ReleaseCapture();
  handled = NotifyMessage(WM_RBUTTONUP, wParam, lParam);
  return 0;
}

LRESULT SOImageWindow::OnMButtonUp(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::ReleaseCapture();
  handled = NotifyMessage(WM_MBUTTONUP, wParam, lParam);
  return 0;
}

LRESULT SOImageWindow::OnMouseWheel(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_MOUSEWHEEL, wParam, lParam);
  return 0;
}

// A plug-in that took the message has set the cursor, so TRUE tells Windows to stop; otherwise 0.
LRESULT SOImageWindow::OnSetCursor(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_SETCURSOR, wParam, lParam);
  return handled ? TRUE : 0;
}

LRESULT SOImageWindow::OnKeyDown(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = NotifyMessage(WM_KEYDOWN, wParam, lParam);
  return 0;
}

// Paints in layers: plug-in underlay, image, plug-ins, frame, foreground text. Image and plug-ins
// use the inner rectangle one pixel in from each edge, leaving that ring to DrawBorder on the full
// client rectangle; a 300 by 200 client gives an inner (1,1)-(299,199).
LRESULT SOImageWindow::OnPaint(WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  RECT client{};
  ::GetClientRect(GetWindow(), &client);
  SOBufferedPaint paint(GetWindow(), client.right, client.bottom);
  const HDC mem = paint.dc();
  const RECT inner{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
  // Count read before the underlay and compared after it, to learn whether anything now covers the
  // black.
  const unsigned long painted = SOWin::PaintCount(mem);
  DrawPluginsBefore(mem, inner);
  // Nothing drawn yet on the paint's black behind the image: a colour rendering is kept as it
  // shows over black.
  SOImageObject::SetOverBlack(SOWin::PaintCount(mem) == painted);
  DrawImage(mem, inner);
  // The flag belongs to the image class as a whole, so it is cleared before anything else draws.
  SOImageObject::SetOverBlack(false);
  DrawPlugins(mem, inner);
  DrawBorder(mem, client);
  DrawForegroundText(mem, client);
  return 0;
}

// With no image nothing is drawn and renderRect keeps its last value.
void SOImageWindow::DrawImage(HDC hdc, RECT rect) {
  if (!m_->image) return;
  // The moves of a view drag scale quickly; the drag's end repaints this window in full.
  const bool quick = LumexaInViewDrag() && GetWindow();
  if (quick) LumexaNoteQuickPaint(GetWindow());
  // Quick scaling is switched on for this single draw and off right after, since the setting is
  // shared by the class.
  SOImageObject::SetQuickScaling(quick);
  m_->image->DrawImage(hdc, rect, false);
  SOImageObject::SetQuickScaling(false);
  // Stored after the draw so conversions match the picture just painted.
  m_->renderRect = rect;
}

// The highlight colour shows only for a selected image while ShowSelectedBorder is on.
// DrawRectangle takes a width and height, here right-1 and bottom-1 from the client origin 0, so
// the one-pixel outline lies on the outermost client pixels.
void SOImageWindow::DrawBorder(HDC hdc, RECT r) {
  const bool selected = m_->image && m_->image->IsSelected() && m_->showSelectedBorder;
  Gdiplus::Graphics g(hdc);
  Gdiplus::Pen pen(Gdiplus::Color(selected ? 0xFF02B076 : 0xFF505050), 1.0f);
  g.DrawRectangle(&pen, static_cast<INT>(r.left), static_cast<INT>(r.top), static_cast<INT>(r.right - 1),
                  static_cast<INT>(r.bottom - 1));
}

// Centred across the window with its bottom a tenth of the height above the window's bottom, over
// a box 6 pixels wider and 4 taller on each side. For a 300 by 200 window and text measured at 100
// by 20: x = 100, y = 200 - 20 - 20 = 160. The font is 0.8 of GetFontSize's size, or 0.8 of 12
// when that fails; if measuring fails, bounds stays empty and the text sits at the origin.
void SOImageWindow::DrawForegroundText(HDC hdc, RECT r) {
  const std::wstring& text = LumexaForegroundText();
  if (!m_->image || text.empty()) return;
  float size = 12.0f;
  GetFontSize(size);
  Gdiplus::Graphics g(hdc);
  Gdiplus::Font font(L"Microsoft YaHei", size * 0.8f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  const int w = std::abs(r.right - r.left);
  const int h = std::abs(r.bottom - r.top);
  Gdiplus::RectF bounds;
  float x = 0, y = 0;
  if (g.MeasureString(text.c_str(), -1, &font, Gdiplus::RectF(0, 0, 800, 100), nullptr, &bounds) ==
      Gdiplus::Ok) {
    x = (w - bounds.Width) * 0.5f + bounds.X;
    y = h - bounds.Height - static_cast<float>(h / 10) + bounds.Y;
  } else {
    x = bounds.X;
    y = bounds.Y;
  }
  Gdiplus::SolidBrush box(Gdiplus::Color(0xDD280519));
  g.FillRectangle(&box, x - 6, y - 4, bounds.Width + 12, bounds.Height + 8);
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  Gdiplus::SolidBrush ink(Gdiplus::Color(0xFFFF9696));
  g.DrawString(text.c_str(), -1, &font, Gdiplus::RectF(x, y, bounds.Width, bounds.Height), &format, &ink);
}

// Plug-ins draw only with an image shown and a host set; the constructor makes this window the
// host.
void SOImageWindow::DrawPluginsBefore(HDC hdc, RECT rect) {
  if (m_->image && m_->plugins.GetPluginHost()) m_->plugins.DrawBefore(hdc, rect);
}

void SOImageWindow::DrawPlugins(HDC hdc, RECT rect) {
  if (m_->image && m_->plugins.GetPluginHost()) m_->plugins.Draw(hdc, rect);
}
