/*
 * Shows one film on screen: a header window and one image window per cell, inside a frame whose
 * colour shows whether the film is selected. It registers with the film it shows, re-lays its
 * windows on every film change and on resize, and forwards image-window mouse events to its own
 * callbacks. frameSelected_ records the colour the frame shows, so a selection change invalidates
 * only the four frame strips, and only when that colour must change; HoldFrame defers this.
 */
#include "SOFilmBoxWindow.h"

#include <algorithm>

#include "SOFilmBox.h"
#include "SOFilmGeometry.h"
#include "SOFilmWindowPaint.h"

// Unregistering keeps the film from calling back into a destroyed object.
SOFilmBoxWindow::~SOFilmBoxWindow() {
  DestroyOwnWindow();
  if (filmBox_) filmBox_->UnRegisterCallback(this);
}

HWND SOFilmBoxWindow::CreateWithHeader(HWND parent) {
  HWND hwnd = Create(parent, 0, 0, 0, 0);
  if (hwnd) header_.Create(hwnd, 0, 0, 0, 0);
  return hwnd;
}

// Moves the registration to the new film, so only the shown film's events reach this window; an
// unchanged film does nothing.
void SOFilmBoxWindow::SetFilmBox(SOFilmBox* filmBox, bool layout) {
  if (filmBox == filmBox_) return;
  if (filmBox_) filmBox_->UnRegisterCallback(this);
  filmBox_ = filmBox;
  if (filmBox_) filmBox_->RegisterCallback(this);
  header_.SetFilmBox(filmBox_);
  if (header_.GetWindow()) header_.UpdateWindow();
  if (layout) LayoutImageWindows();
  // The image windows repaint what their images change; the frame only when its colour does.
  RepaintFrame();
}

void SOFilmBoxWindow::HoldFrame(bool hold) {
  frameHeld_ = hold;
  if (!hold) RepaintFrame();
}

// Nothing is invalidated while held or when the frame already shows the selection;
// HoldFrame(false) runs this again.
void SOFilmBoxWindow::RepaintFrame() {
  if (frameHeld_) return;
  const bool selected = filmBox_ && filmBox_->IsSelected();
  if (selected == frameSelected_) return;
  frameSelected_ = selected;
  RECT client{};
  if (!GetWindow() || !GetClientRect(GetWindow(), &client)) return;
  // The image windows and the header cover all but the frame: only the frame is painted, with
  // the window's next paint.
  const RECT strips[] = {{client.left, client.top, client.right, client.top + kFrame},
                         {client.left, client.bottom - kFrame, client.right, client.bottom},
                         {client.left, client.top, client.left + kFrame, client.bottom},
                         {client.right - kFrame, client.top, client.right, client.bottom}};
  for (const RECT& strip : strips) InvalidateRect(GetWindow(), &strip, FALSE);
}

void SOFilmBoxWindow::SetMouseTool(int tool) {
  static constexpr SOMouseMode2D kModes[] = {SOMouseModeNone,   SOMouseModeWW,        SOMouseModeZoom,
                                             SOMouseModePan,    SOMouseModeRectangle, SOMouseModeEllipse,
                                             SOMouseModeLength, SOMouseModeAngle};
  // Out-of-range tools are ignored; the mode applies to existing image windows now and to new ones
  // in LayoutImageWindows.
  if (tool < 0 || tool > 7) return;
  mode_ = kModes[tool];
  for (auto& window : imageWindows_) window->SetMouseMode2D(mode_);
}

void SOFilmBoxWindow::RegisterCallback(ISOFilmBoxWindowCallback* callback) {
  if (callback && std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
    callbacks_.push_back(callback);
}

SOImageWindow* SOFilmBoxWindow::GetImageWindow(int index) const {
  return index >= 0 && index < GetImageWindowCount() ? imageWindows_[index].get() : nullptr;
}

void SOFilmBoxWindow::LayoutImageWindows() {
  // With no film the count is 0, so all image windows go and the placing loop below never reads a
  // cell. Windows are made only once this window exists.
  const size_t count = filmBox_ ? static_cast<size_t>(filmBox_->GetImageBoxCount()) : 0;
  if (imageWindows_.size() > count) imageWindows_.resize(count);
  while (imageWindows_.size() < count && GetWindow()) {
    auto window = std::make_unique<SOImageWindow>();
    window->Create(GetWindow(), 0, 0, 0, 0);
    window->RegisterCallback(this);
    window->SetTextColor(0xFFAAAAAA);
    window->SetMouseMode2D(mode_);
    imageWindows_.push_back(std::move(window));
  }
  RECT client{};
  if (!GetWindow() || !GetClientRect(GetWindow(), &client)) return;
  const int left = client.left + kFrame, top = client.top + kFrame, right = client.right - kFrame,
            bottom = client.bottom - kFrame;
  int imageTop = top;
  if (filmBox_ && filmBox_->IsHeaderVisible()) {
    // The header band is its ratio of the inner height, e.g. 0.02 of 500 gives 10 pixels, and the
    // cells start below it.
    const int hb = static_cast<int>(top + filmBox_->GetHeaderRatio() * (bottom - top));
    header_.MoveWindow(left, top, right - left, hb - top);
    header_.ShowWindow(true);
    imageTop = hb;
  } else {
    header_.ShowWindow(false);
  }
  const float w = static_cast<float>(right - left), h = static_cast<float>(bottom - imageTop);
  for (size_t k = 0; k < imageWindows_.size(); ++k) {
    SOImageBox* cell = filmBox_->GetCell(static_cast<int>(k));
    const float xl = left + cell->GetX() * w, yt = imageTop + cell->GetY() * h;
    const int x = film::Round(xl), y = film::Round(yt);
    // Sizes come from rounding each far edge minus one, so neighbouring cells abut without
    // overlap: w 600 at left 2, in thirds, gives cell 0 at x 2 with width 200, and cell 1 at x
    // 202.
    const int cx = film::Round(xl + cell->GetWidth() * w - 1) - x + 1;
    const int cy = film::Round(yt + cell->GetHeight() * h - 1) - y + 1;
    imageWindows_[k]->MoveWindow(x, y, cx, cy);
    imageWindows_[k]->SetImageObject(cell->GetImageObject(), cell->GetImageObjectIndex());
  }
}

void SOFilmBoxWindow::OnImageWindowMessageEvent(SOImageWindow* sender, UINT msg, WPARAM wParam,
                                                LPARAM lParam) {
  for (ISOFilmBoxWindowCallback* callback : std::vector(callbacks_))
    callback->OnFilmBoxWindowMouseDown(this, sender, msg, wParam, lParam);
}

void SOFilmBoxWindow::OnFilmBoxChanged(ISOFilmBox*) {
  LayoutImageWindows();
  // A re-flow renumbers the pages of films that stay on screen: their headers paint again.
  if (header_.GetWindow()) InvalidateRect(header_.GetWindow(), nullptr, FALSE);
}

void SOFilmBoxWindow::OnFilmBoxSelected(ISOFilmBox* filmBox) {
  if (filmBox == filmBox_) RepaintFrame();
}

LRESULT SOFilmBoxWindow::OnPaint(WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  // Painting resets the recorded colour to the film's current selection, whatever RepaintFrame
  // last saw.
  frameSelected_ = filmBox_ && filmBox_->IsSelected();
  PaintFlat(GetWindow(), frameSelected_ ? 0xFF16D9D6 : 0xFF939393);
  return 0;
}

LRESULT SOFilmBoxWindow::OnSize(WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  LayoutImageWindows();
  return 0;
}
