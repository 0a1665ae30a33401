/*
 * Inline helpers that the list, its rows, the combo and the tree share: looking up a control's
 * list-item and list-owner interfaces, a row height from a font, the chevron glyph, row
 * backgrounds, and the selection and event handling of rows. SelectRow and RowEvent take a row's
 * selected or hot flag by reference, so each row class keeps that state itself while the owner
 * list is told of new selections.
 */
#pragma once

// Helpers shared by the list, its rows, the combo and the tree.

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cwchar>

#include "UIList.h"
#include "UIManager.h"
#include "internal/UIControlParts.h"
#include "internal/UIRender.h"

namespace DuiLib::listparts {

using controlparts::Is;

using CRenderEngine::InRect;

inline IListItemUI* AsItem(CControlUI* c) {
  return c ? static_cast<IListItemUI*>(c->GetInterface(L"ListItem")) : nullptr;
}

// A row is the font's line height plus 14 pixels, so a font 16 high gives 30; without a manager
// the fixed 28 is used.
inline int RowHeight(CPaintManagerUI* manager, int font) {
  return manager ? QFontMetrics(CRenderEngine::FontOf(manager, font)).height() + 14 : 28;
}

// Draws a small chevron pointing down (combo arrows) or right/down (tree folders).
inline void DrawChevron(QPainter& painter, QPointF centre, bool down, DWORD color) {
  // Saving and restoring keeps the antialiasing hint and the rounded pen from reaching whatever
  // the caller paints next.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(CRenderEngine::ToColor(color), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  QPainterPath path;
  // Down draws a V 8 wide and 4 tall about the centre; otherwise the chevron points right and is 4
  // wide and 8 tall.
  if (down) {
    path.moveTo(centre.x() - 4, centre.y() - 2);
    path.lineTo(centre.x(), centre.y() + 2);
    path.lineTo(centre.x() + 4, centre.y() - 2);
  } else {
    path.moveTo(centre.x() - 2, centre.y() - 4);
    path.lineTo(centre.x() + 2, centre.y());
    path.lineTo(centre.x() - 2, centre.y() + 4);
  }
  painter.drawPath(path);
  painter.restore();
}

inline IListOwnerUI* ListOwner(CControlUI* owner) {
  return owner ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner")) : nullptr;
}

// Selection shared by the text rows and the container rows: the owner hears of a newly
// selected row and moves its own selection to it.
inline bool SelectRow(CControlUI* row, int index, CControlUI* owner, bool& selected, bool select,
                      bool triggerEvent) {
  // A disabled row refuses with false. Asking for the state the row already has succeeds with
  // nothing told or repainted, and the owner hears only of selecting, never of clearing.
  if (!row->IsEnabled()) return false;
  if (select == selected) return true;
  selected = select;
  if (select)
    if (IListOwnerUI* list = ListOwner(owner)) list->SelectItem(index, false, triggerEvent);
  row->Invalidate();
  return true;
}

// Row events shared by the text rows and the container rows.
inline bool RowEvent(CControlUI* row, IListItemUI* item, IListOwnerUI* owner, bool& hot, TEventUI& event) {
  CPaintManagerUI* pm = row->GetManager();
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      if (row->IsEnabled()) {
        // Only the left button raises itemclick, while both buttons select the row; the event
        // counts as handled even on a disabled row.
        if (event.Type == UIEVENT_BUTTONDOWN && pm) pm->SendNotify(row, L"itemclick");
        item->Select(true);
        row->Invalidate();
      }
      return true;
    case UIEVENT_DBLCLICK:
      if (row->IsEnabled() && pm) {
        pm->SendNotify(row, L"itemdbclick", WPARAM(item->GetIndex()));
        pm->SendNotify(row, L"itemactivate", WPARAM(item->GetIndex()));
      }
      return true;
    case UIEVENT_CONTEXTMENU:
      if (row->IsEnabled() && pm) pm->SendNotify(row, L"menu", event.wParam, event.lParam);
      return true;
    case UIEVENT_MOUSEENTER:
      hot = true;
      row->Invalidate();
      return true;
    case UIEVENT_MOUSELEAVE:
      hot = false;
      row->Invalidate();
      return true;
    case UIEVENT_KEYDOWN:
    // Keys and the wheel over a row are passed to the owner list to handle, and count as handled
    // here even without an owner.
    case UIEVENT_SCROLLWHEEL:
      if (owner) owner->DoEvent(event);
      return true;
    default:
      return false;
  }
}

inline void PaintRowBk(QPainter& painter, const RECT& rc, bool selected, bool hot, IListOwnerUI* owner) {
  // Selection wins over hover; without an owner there are no colours, so nothing is drawn.
  if (!owner) return;
  if (selected)
    CRenderEngine::DrawColor(painter, rc, owner->GetItemSelectedBkColor());
  else if (hot)
    CRenderEngine::DrawColor(painter, rc, owner->GetItemHotBkColor());
}

}  // namespace DuiLib::listparts
