/*
 * Implements a list row that holds child controls laid out horizontally. Selection, input handling
 * and the row background go through the shared SelectRow, RowEvent and PaintRowBk helpers, with
 * the row's own index, owner, selected and hot state.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

const wchar_t* CListContainerElementUI::GetClass() const {
  return L"ListContainerElement";
}

void* CListContainerElementUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Is(name, L"ListContainerElement")) return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

UINT CListContainerElementUI::GetControlFlags() const {
  return 0;
}

bool CListContainerElementUI::Select(bool select, bool triggerEvent) {
  return SelectRow(this, m_iIndex, m_pOwner, m_bSelected, select, triggerEvent);
}

SIZE CListContainerElementUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  // Without a fixed height, the row height is taken for font -1, not the owner's item font.
  if (sz.cy == 0) sz.cy = RowHeight(m_pManager, -1);
  return sz;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  // RowEvent returns true when it handled the event; otherwise the layout gets it.
  if (!RowEvent(this, this, ListOwner(m_pOwner), m_bHot, event)) CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::PaintBkColor(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  CHorizontalLayoutUI::PaintBkColor(hDC);
  // The layout's own background is painted first, and the selected or hot colour goes over it.
  PaintRowBk(painter, m_rcItem, m_bSelected, m_bHot, ListOwner(m_pOwner));
}

}  // namespace DuiLib
