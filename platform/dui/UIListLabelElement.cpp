/*
 * Draws a list row as a single text that fills the row minus its text padding. Attributes set the
 * colour, the padding and the horizontal alignment. Painting takes the row's own colour, else the
 * owner list's item colour, else a fixed default, and uses the owner's item font. Overlong text
 * ends in an ellipsis.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

#include <cwchar>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

const wchar_t* CListLabelElementUI::GetClass() const {
  return L"ListLabelElement";
}

void* CListLabelElementUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"ListLabelElement")) return this;
  return CListElementUI::GetInterface(name);
}

SIZE CListLabelElementUI::EstimateSize(SIZE available) {
  return CListElementUI::EstimateSize(available);
}

void CListLabelElementUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (Is(name, L"textcolor"))
    m_dwTextColor = ParseColor(value);
  else if (Is(name, L"textpadding"))
    m_rcTextPadding = ParseRect(value);
  else if (Is(name, L"align")) {
    // Both alignment bits are cleared first, so a value naming neither word restores left
    // alignment. A value containing both words sets both bits.
    m_uTextStyle &= ~(DT_CENTER_UI | DT_RIGHT_UI);
    if (wcsstr(value, L"center")) m_uTextStyle |= DT_CENTER_UI;
    if (wcsstr(value, L"right")) m_uTextStyle |= DT_RIGHT_UI;
  } else
    CListElementUI::SetAttribute(name, value);
}

void CListLabelElementUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  IListOwnerUI* owner = Owner();
  // A zero m_dwTextColor means no colour of the row's own. A disabled row always uses the fixed
  // disabled colour, whatever was set.
  DWORD color = m_dwTextColor ? m_dwTextColor : owner ? owner->GetItemTextColor() : 0xFF1F2328;
  if (!IsEnabled()) color = 0xFFA0A4AA;
  // The text rectangle is the row shrunk by the padding on all four sides.
  RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
          m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
  DrawText(painter, m_pManager, rc, ToQString(m_sText), color, owner ? owner->GetItemFont() : -1,
           m_uTextStyle | DT_END_ELLIPSIS_UI);
}

}  // namespace DuiLib
