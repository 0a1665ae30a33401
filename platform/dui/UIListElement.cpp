/*
 * Implements a plain list row. It keeps its index, owner and selected and hot state, and passes
 * selection, input and background painting to the shared SelectRow, RowEvent and PaintRowBk
 * helpers; the owner is reached through ListOwner.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

const wchar_t* CListElementUI::GetClass() const {
  return L"ListElement";
}

void* CListElementUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Is(name, L"ListElement")) return this;
  return CControlUI::GetInterface(name);
}

UINT CListElementUI::GetControlFlags() const {
  return 0;
}

void CListElementUI::SetOwner(CControlUI* owner) {
  m_pOwner = owner;
}

IListOwnerUI* CListElementUI::Owner() const {
  return ListOwner(m_pOwner);
}

bool CListElementUI::Select(bool select, bool triggerEvent) {
  return SelectRow(this, m_iIndex, m_pOwner, m_bSelected, select, triggerEvent);
}

void CListElementUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  // A hidden row cannot stay selected: its flag is cleared and the owner's selection is cleared
  // with SelectItem(-1).
  if (!IsVisible() && m_bSelected) {
    m_bSelected = false;
    if (Owner()) Owner()->SelectItem(-1);
  }
}

SIZE CListElementUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  IListOwnerUI* owner = Owner();
  // Without a fixed height, the row height is taken for the owner's item font, or for -1 when
  // there is no owner.
  if (sz.cy == 0) sz.cy = RowHeight(m_pManager, owner ? owner->GetItemFont() : -1);
  return sz;
}

void CListElementUI::DoEvent(TEventUI& event) {
  // Events RowEvent does not handle fall through to the base control.
  if (!RowEvent(this, this, Owner(), m_bHot, event)) CControlUI::DoEvent(event);
}

void CListElementUI::PaintBkColor(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  CControlUI::PaintBkColor(hDC);
  // The selected or hot colour is painted over the control's own background.
  PaintRowBk(painter, m_rcItem, m_bSelected, m_bHot, Owner());
}

}  // namespace DuiLib
