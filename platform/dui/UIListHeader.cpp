/*
 * Implements the column heads of a list header and the header row that holds them. A head item is
 * a button that adds column resizing. A button-down on its separator (as OnSeparator decides)
 * records where the drag began. Mouse moves then set a new fixed width and ask the list holding
 * the header to lay out again, and button-up ends the drag. A plain click elsewhere on the item
 * sends "headerclick". The header row takes its height from its fixed size or, when that is zero,
 * from RowHeight.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

#include <algorithm>
#include <cwchar>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

const wchar_t* CListHeaderItemUI::GetClass() const {
  return L"ListHeaderItem";
}

void* CListHeaderItemUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"ListHeaderItem")) return this;
  return CButtonUI::GetInterface(name);
}

// A non-negative m_iDragStartX marks a drag in progress, and button-up puts it back to -1. Every
// case that consumes the event returns before the button base class sees it.
void CListHeaderItemUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      // Returning here keeps the button from being pressed or captured, so a drag can never finish
      // as a click.
      if (IsEnabled() && OnSeparator(event.ptMouse)) {
        m_iDragStartX = event.ptMouse.x;
        m_iDragStartWidth = GetWidth();
        return;
      }
      break;
    case UIEVENT_MOUSEMOVE:
      if (m_iDragStartX >= 0) {
        // The new width is the starting width plus the mouse's travel. With a start width of 120
        // and a drag begun at x=300, the mouse at 260 gives 80. At x=100 the sum is -80, which is
        // clamped to 16.
        SetFixedWidth(std::max(16, m_iDragStartWidth + int(event.ptMouse.x) - m_iDragStartX));
        // The rows follow the header's column edges.
        if (m_pParent && m_pParent->GetParent()) m_pParent->GetParent()->NeedUpdate();
        return;
      }
      break;
    case UIEVENT_BUTTONUP:
      // The button-up that ends a drag is swallowed, so a resize is never reported as
      // "headerclick".
      if (m_iDragStartX >= 0) {
        m_iDragStartX = -1;
        return;
      }
      // A click counts only when this item captured the press and the release is still inside it.
      // The pushed and captured bits are cleared here because the base handler is skipped by the
      // return.
      if ((m_uButtonState & UISTATE_CAPTURED) && InRect(m_rcItem, event.ptMouse)) {
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (m_pManager) m_pManager->SendNotify(this, L"headerclick");
        return;
      }
      break;
    case UIEVENT_SETCURSOR:
      // The resize cursor stays for the whole drag, even after the mouse has left the separator.
      if (OnSeparator(event.ptMouse) || m_iDragStartX >= 0) {
        ::SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        return;
      }
      break;
    default:
      break;
  }
  CButtonUI::DoEvent(event);
}

void CListHeaderItemUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  // A negative "sepwidth" is clamped to 0. "dragable" true raises the width to at least 4, and
  // false sets it to 0. Attributes apply in order, so a later "sepwidth" overrides an earlier
  // "dragable".
  if (Is(name, L"sepwidth"))
    m_iSepWidth = std::max(0, int(wcstol(value, nullptr, 10)));
  else if (Is(name, L"dragable"))
    m_iSepWidth = ParseBool(value) ? std::max(m_iSepWidth, 4) : 0;
  else
    CButtonUI::SetAttribute(name, value);
}

void CListHeaderItemUI::PaintBorder(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  CButtonUI::PaintBorder(hDC);
  // The hairline is drawn only when the item has no border. It sits on the item's last pixel
  // column and is inset 6 pixels at top and bottom, so a 32-pixel-high item gets a 20-pixel line.
  if (m_nBorderSize == 0) {
    // A hairline separating the columns.
    painter.fillRect(QRect(m_rcItem.right - 1, m_rcItem.top + 6, 1, m_rcItem.bottom - m_rcItem.top - 12),
                     ToColor(0xFFDADDE1));
  }
}

CListHeaderUI::CListHeaderUI() = default;

const wchar_t* CListHeaderUI::GetClass() const {
  return L"ListHeader";
}

void* CListHeaderUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"ListHeader")) return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

SIZE CListHeaderUI::EstimateSize(SIZE available) {
  // The available size is ignored. The fixed width is returned as is, and only a zero fixed height
  // falls back to RowHeight.
  SIZE sz = m_cxyFixed;
  if (sz.cy == 0) sz.cy = RowHeight(m_pManager, -1);
  return sz;
}

}  // namespace DuiLib
