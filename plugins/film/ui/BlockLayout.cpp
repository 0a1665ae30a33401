/*
 * A pop-up picker where the mouse sweeps out a block of tiles from the top-left. Open creates the
 * window, and InitWindow finds the tile layout and label in the skin. HandleCustomMessage calls
 * Mark on each move to update the marks and the "columns x rows" label, and on a press closes and
 * passes the block to the handler. Losing the focus closes it with no call, and OnFinalMessage
 * deletes the object, so no pointer to it may be used after it closes.
 */
#include "BlockLayout.h"

#include "FilmWindows.h"

#include <string>

using namespace DuiLib;

namespace brenvik {

BlockLayout* BlockLayout::Open(HWND owner, POINT at, Handler handler) {
  auto* picker = new BlockLayout(std::move(handler));
  if (!picker->Create(owner, L"BlockLayout", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, at.x, at.y, 100, 120)) {
    delete picker;
    return nullptr;
  }
  return picker;
}

void BlockLayout::InitWindow() {
  m_tiles = Find<CTileLayoutUI>(m_PaintManager, L"tileLayout");
  m_label = m_PaintManager.FindControl(L"tileLabel");
}

void BlockLayout::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}

void BlockLayout::Mark(int x, int y, int& rows, int& columns) {
  rows = columns = 0;
  if (!m_tiles) return;
  const RECT inset = m_tiles->GetInset();
  // A point at or before the inset moves just inside it, so a tile whose corner sits at the inset
  // is still marked.
  if (x <= inset.left) x = inset.left + 1;
  if (y <= inset.top) y = inset.top + 1;
  // At least 1, so the row and column divisions below never divide by zero.
  const int n = std::max(1, m_tiles->GetColumns());
  const RECT area{0, 0, x, y};
  for (int i = 0; i < m_tiles->GetCount(); ++i) {
    auto* tile = dynamic_cast<COptionUI*>(m_tiles->GetItemAt(i));
    if (!tile) continue;
    const RECT pos = tile->GetPos();
    const POINT corner{pos.left, pos.top};
    // PtInRect leaves out the right and bottom edges, so a corner exactly at x or y is not marked.
    const bool in = ::PtInRect(&area, corner);
    tile->Selected(in, false);
    if (in) {
      // For example, with n = 4, tile 6 is row 2, column 3; the block is the largest row and
      // column among the marked tiles.
      rows = std::max(rows, i / n + 1);
      columns = std::max(columns, i % n + 1);
    }
  }
}

LRESULT BlockLayout::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_MOUSEMOVE || uMsg == WM_LBUTTONDOWN) {
    // The signed casts keep points left of or above the window negative, and Mark then moves them
    // to the inset.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    int rows = 0, columns = 0;
    Mark(x, y, rows, columns);
    if (uMsg == WM_MOUSEMOVE) {
      if (m_label) m_label->SetText((std::to_wstring(columns) + L"x" + std::to_wstring(rows)).c_str());
    } else {
      // The handler is copied first so the call does not rely on members after Close, whose final
      // message deletes this object.
      Handler handler = m_handler;
      Close();
      // A press with no tile marked closes the picker without a choice.
      if (handler && rows > 0 && columns > 0) handler(rows, columns);
      return 0;
    }
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT BlockLayout::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = TRUE;
  Close();
  return 0;
}

}  // namespace brenvik
