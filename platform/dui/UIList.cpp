/*
 * Implements a vertical list whose children are an optional header in slot 0 followed by rows, so
 * public row indexes are offset by FirstRow() into m_items. With plain rows, Add, AddAt, Remove
 * and RemoveAt keep m_iCurSel and each row's index in step through Reindex. With a source,
 * m_iSourceCount items are shown by a small pool of row controls that LayoutSourceRows recycles on
 * every SetPos, using MakeRow and FillRow. SetPos places the header and then the rows, and passes
 * the content height to ProcessScrollBar. SelectItem scrolls through EnsureVisible, and DoEvent
 * turns the Up and Down keys into SelectItem calls.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

CListUI::CListUI() {
  EnableScrollBar(true);
}

const wchar_t* CListUI::GetClass() const {
  return L"List";
}

void* CListUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"List")) return this;
  if (Is(name, L"IListOwner")) return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}

UINT CListUI::GetControlFlags() const {
  return 1;
}

// Plain rows are found by position past the header. With a source, the rows are searched for one
// whose index equals `index`, so an item scrolled out of view gives null.
CControlUI* CListUI::GetItemAt(int index) const {
  if (!m_pSource) return CContainerUI::GetItemAt(index + FirstRow());
  if (index < 0) return nullptr;
  for (size_t i = size_t(FirstRow()); i < m_items.size(); ++i)
    if (IListItemUI* item = AsItem(m_items[i]); item && item->GetIndex() == index) return m_items[i];
  return nullptr;
}

int CListUI::GetItemIndex(CControlUI* control) const {
  // A slot below FirstRow() gives -1 (slot 0 is the header when there is one, and -1 means the
  // control was not found).
  int i = CContainerUI::GetItemIndex(control);
  if (i < FirstRow()) return -1;
  if (!m_pSource) return i - FirstRow();
  IListItemUI* item = AsItem(control);
  return item ? item->GetIndex() : -1;
}

bool CListUI::SetItemIndex(CControlUI* control, int index) {
  // Moving a row can shift rows on both sides of it, so the whole list is reindexed rather than
  // from one point.
  if (m_pSource || control == m_pHeader || !CContainerUI::SetItemIndex(control, index + FirstRow()))
    return false;
  Reindex();
  return true;
}

int CListUI::GetCount() const {
  // With a source the count is the item count, not the number of pooled row controls.
  return m_pSource ? m_iSourceCount : int(m_items.size()) - FirstRow();
}

bool CListUI::Add(CControlUI* control) {
  if (!control) return false;
  // Only the first control that reports the header interface becomes the header, and it is placed
  // in slot 0; a later one is added as an ordinary row.
  if (control->GetInterface(L"ListHeader") && !m_pHeader) {
    m_pHeader = static_cast<CListHeaderUI*>(control);
    return CContainerUI::AddAt(control, 0);
  }
  return AddAt(control, GetCount());
}

bool CListUI::AddAt(CControlUI* control, int index) {
  if (!control || m_pSource || index < 0 || index > GetCount()) return false;
  if (!CContainerUI::AddAt(control, index + FirstRow())) return false;
  if (IListItemUI* item = AsItem(control)) item->SetOwner(this);
  // The selection follows its row: with 3 selected, an insert at 2 makes it 4. Since index is at
  // least 0, a cleared selection of -1 is never moved.
  if (m_iCurSel >= index) ++m_iCurSel;
  Reindex(index);
  return true;
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy) {
  if (control && control == m_pHeader) {
    m_pHeader = nullptr;
    return CContainerUI::RemoveAt(0, doNotDestroy);
  }
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(index, doNotDestroy);
}

bool CListUI::RemoveAt(int index, bool doNotDestroy) {
  if (m_pSource || index < 0 || index >= GetCount()) return false;
  if (!CContainerUI::RemoveAt(index + FirstRow(), doNotDestroy)) return false;
  // Removing the selected row clears the selection, and removing a row above it moves it up by
  // one.
  if (index == m_iCurSel)
    m_iCurSel = -1;
  else if (index < m_iCurSel)
    --m_iCurSel;
  Reindex(index);
  return true;
}

void CListUI::RemoveAll() {
  // The count is cleared first, so GetCount() reads 0 for the rest of the call.
  m_iCurSel = -1;
  m_iSourceCount = 0;
  // Rows go; the header stays.
  while (int(m_items.size()) > FirstRow()) CContainerUI::RemoveAt(int(m_items.size()) - 1);
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(0);
  NeedUpdate();
}

void CListUI::Reindex(int from) {
  if (m_pSource) return;  // a row's index is the item it shows
  // Rows before `from` keep their index, which is why AddAt and RemoveAt pass the changed
  // position.
  for (int i = from, count = GetCount(); i < count; ++i)
    if (IListItemUI* item = AsItem(GetItemAt(i))) item->SetIndex(i);
}

void CListUI::SetSource(IListSourceUI* source, int count) {
  // Dropping every row also discards the previous source's pooled rows, and the row height is
  // measured again from the new source's rows.
  RemoveAll();
  m_pSource = source;
  m_iSourceCount = source ? std::max(0, count) : 0;
  m_iSourceRowHeight = 0;
  // A list with no width yet has not been laid out, so layout waits for its first SetPos.
  if (m_rcItem.right > m_rcItem.left) SetPos(m_rcItem, false);
  Invalidate();
}

void CListUI::InsertSourceItem(int index) {
  // `index` may equal the count, which appends the item.
  if (!m_pSource || index < 0 || index > m_iSourceCount) return;
  ++m_iSourceCount;
  if (m_iCurSel >= index) ++m_iCurSel;
  // Every item from `index` on moves down one, so each row in view must be filled again, not only
  // the rows that scroll in.
  m_bRefill = true;
  if (m_rcItem.right > m_rcItem.left) SetPos(m_rcItem, false);
  Invalidate();
}

void CListUI::GetShownRange(int& first, int& last) const {
  first = 0;
  last = -1;
  if (!m_pSource) {
    RECT body = BodyRect(), r;
    // Plain rows count as shown when visible and overlapping the body; `first` is set at the first
    // hit, because last (-1) < first (0) holds only until then.
    for (int i = 0, count = GetCount(); i < count; ++i) {
      CControlUI* row = GetItemAt(i);
      if (!row->IsVisible() || !IntersectRect(r, body, row->GetPos())) continue;
      if (last < first) first = i;
      last = i;
    }
    return;
  }
  first = INT_MAX;
  // Pooled rows with index -1 show nothing and are skipped. When none are left, first=0 and
  // last=-1 report an empty range.
  for (size_t i = size_t(FirstRow()); i < m_items.size(); ++i)
    if (IListItemUI* item = AsItem(m_items[i]); item && item->GetIndex() >= 0) {
      first = std::min(first, item->GetIndex());
      last = std::max(last, item->GetIndex());
    }
  if (last < 0) first = 0;
}

// The stride is cached: the last row's height plus its vertical padding plus the gap between rows,
// at least 1. For example, height 24, no padding and a gap of 2 give 26. With no row yet, one is
// made from the source, and 0 is returned if that fails.
int CListUI::SourceRowHeight() {
  if (m_iSourceRowHeight > 0) return m_iSourceRowHeight;
  if (int(m_items.size()) <= FirstRow()) {
    CControlUI* row = m_pSource->MakeRow();
    if (!row || !CContainerUI::AddAt(row, int(m_items.size()))) return 0;
    if (IListItemUI* item = AsItem(row)) {
      item->SetOwner(this);
      item->SetIndex(-1);
    }
  }
  CControlUI* row = m_items.back();
  const RECT p = row->GetPadding();
  m_iSourceRowHeight =
      std::max(1, int(row->EstimateSize(SIZE{0, 0}).cy + p.top + p.bottom) + m_iChildPadding);
  return m_iSourceRowHeight;
}

void CListUI::LayoutSourceRows(RECT inner) {
  const int stride = SourceRowHeight();
  if (stride <= 0) return;
  const int viewHeight = std::max(0, int(inner.bottom - inner.top));
  // Content height is count times stride minus one gap, since the last row has none: 100 items at
  // stride 26 with gap 2 give 2598.
  const int needed = std::max(0, m_iSourceCount * stride - m_iChildPadding);
  // The range first, so a list that shrank is not laid out for a position past its end.
  if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
    m_pVerticalScrollBar->SetScrollRange(needed - viewHeight);
  const int scroll = GetScrollPos().cy;
  // Scroll 130 at stride 26 gives item 5 as the first row in view.
  const int first = scroll / stride;
  // The 2 extra rows cover partly shown rows at the top and bottom: a view of 200 at stride 26
  // needs 7+2=9, capped by the items left.
  const int shown = std::min(m_iSourceCount - first, viewHeight / stride + 2);
  // The pool only grows; rows beyond those needed are parked below instead of removed.
  while (int(m_items.size()) - FirstRow() < shown) {
    CControlUI* row = m_pSource->MakeRow();
    if (!row || !CContainerUI::AddAt(row, int(m_items.size()))) break;
    if (IListItemUI* item = AsItem(row)) {
      item->SetOwner(this);
      item->SetIndex(-1);
    }
  }
  // A row keeps the item it shows while that stays in view, so scrolling fills only the rows
  // that come in.
  std::vector<CControlUI*> free;
  // One flag per slot in view, so when two rows claim the same item, the second goes back to the
  // free pool.
  std::vector<bool> held(size_t(std::max(0, shown)), false);
  for (size_t i = size_t(FirstRow()); i < m_items.size(); ++i) {
    CControlUI* row = m_items[i];
    IListItemUI* item = AsItem(row);
    const int index = item ? item->GetIndex() : -1;
    // After InsertSourceItem every row goes back to the free pool, so each one is filled again.
    if (!m_bRefill && index >= first && index < first + shown && !held[size_t(index - first)])
      held[size_t(index - first)] = true;
    else
      free.push_back(row);
  }
  m_bRefill = false;
  for (int k = 0; k < shown; ++k) {
    // If MakeRow failed and the pool is short, the slots left over stay empty.
    if (held[size_t(k)] || free.empty()) continue;
    CControlUI* row = free.back();
    free.pop_back();
    if (IListItemUI* item = AsItem(row)) item->SetIndex(first + k);
    m_pSource->FillRow(row, first + k);
  }
  // Leftover rows are deselected, given index -1 and an empty rectangle, so DoPaint's overlap test
  // skips them.
  for (CControlUI* row : free) {
    IListItemUI* item = AsItem(row);
    if (item) {
      item->Select(false, false);
      item->SetIndex(-1);
    }
    row->SetPos(RECT{}, false);
  }
  for (size_t i = size_t(FirstRow()); i < m_items.size(); ++i) {
    CControlUI* row = m_items[i];
    IListItemUI* item = AsItem(row);
    const int index = item ? item->GetIndex() : -1;
    if (index < 0) continue;
    // A recycled row may have shown the selected item before, so the selection state is set again
    // from m_iCurSel.
    item->Select(index == m_iCurSel, false);
    const RECT p = row->GetPadding();
    // Item 5 at stride 26 and scroll 130 sits at inner.top plus its top padding. Its height is the
    // stride minus the gap and the padding.
    const int top = inner.top + index * stride - scroll + p.top;
    row->SetPos(RECT{inner.left + p.left, top, inner.right - p.right,
                     top + stride - m_iChildPadding - p.top - p.bottom},
                false);
  }
  ProcessScrollBar(inner, 0, needed);
}

bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  // Selecting the current index again returns true and sends no notification.
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  // Clearing the selection also sends no notification.
  if (index < 0) {
    m_iCurSel = -1;
    if (IListItemUI* item = AsItem(GetItemAt(old))) item->Select(false, false);
    return true;
  }
  if (m_pSource) {
    // With a source only the item count bounds the index; the item's row may not exist, since
    // LayoutSourceRows reapplies the selection from m_iCurSel.
    if (index >= m_iSourceCount) return false;
    m_iCurSel = index;
    if (IListItemUI* previous = AsItem(GetItemAt(old))) previous->Select(false, false);
    EnsureVisible(index);
    CControlUI* control = GetItemAt(index);
    if (IListItemUI* item = AsItem(control)) item->Select(true, false);
    // A list not laid out yet has no row to focus: the keys reach the list itself.
    if (takeFocus) (control ? control : this)->SetFocus();
    if (triggerEvent && m_pManager)
      m_pManager->SendNotify(this, L"itemselect", WPARAM(m_iCurSel), LPARAM(old));
    return true;
  }
  CControlUI* control = GetItemAt(index);
  IListItemUI* item = AsItem(control);
  // A hidden row cannot be chosen; rows of a list on a hidden page can.
  if (!item || (IsVisible() && !control->IsVisible()) || !control->IsEnabled()) return false;
  m_iCurSel = index;
  if (IListItemUI* previous = AsItem(GetItemAt(old))) previous->Select(false, false);
  item->Select(true, false);
  EnsureVisible(index);
  if (takeFocus) control->SetFocus();
  if (triggerEvent && m_pManager) m_pManager->SendNotify(this, L"itemselect", WPARAM(m_iCurSel), LPARAM(old));
  return true;
}

RECT CListUI::BodyRect() const {
  RECT rc = InnerRect();
  if (m_pHeader && m_pHeader->IsVisible()) rc.top = m_pHeader->GetPos().bottom;
  return rc;
}

void CListUI::EnsureVisible(int index) {
  // With a source the position comes from index arithmetic, because the row may not exist. Item 10
  // at stride 26 with gap 2 spans 260 to 284, so with scroll 0 and a view of 200 it scrolls to 84.
  if (m_pSource) {
    if (index < 0 || index >= m_iSourceCount || !m_pVerticalScrollBar || !m_pVerticalScrollBar->IsVisible())
      return;
    const RECT body = BodyRect();
    const int stride = SourceRowHeight(), scroll = GetScrollPos().cy;
    const int top = index * stride, bottom = top + stride - m_iChildPadding, view = body.bottom - body.top;
    if (top < scroll)
      SetScrollPos(SIZE{0, top});
    else if (bottom > scroll + view)
      SetScrollPos(SIZE{0, bottom - view});
    return;
  }
  CControlUI* row = GetItemAt(index);
  if (!row || !m_pVerticalScrollBar || !m_pVerticalScrollBar->IsVisible()) return;
  RECT body = BodyRect(), pos = row->GetPos();
  SIZE scroll = GetScrollPos();
  // Plain rows scroll by exactly the amount the row sticks out above or below the body.
  if (pos.top < body.top)
    SetScrollPos(SIZE{0, scroll.cy - (body.top - pos.top)});
  else if (pos.bottom > body.bottom)
    SetScrollPos(SIZE{0, scroll.cy + (pos.bottom - body.bottom)});
}

void CListUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  RECT inner = InnerRect();
  // The header stays at the top; the rows scroll below it.
  if (m_pHeader && m_pHeader->IsVisible()) {
    int h = m_pHeader->EstimateSize(SIZE{inner.right - inner.left, inner.bottom - inner.top}).cy;
    // The header spans m_rcItem minus the inset instead of the inner rectangle.
    RECT full = m_rcItem;
    full.left += m_rcInset.left;
    full.right -= m_rcInset.right;
    full.top = inner.top;
    full.bottom = inner.top + h;
    // Column edges do not move with the vertical scroll bar.
    m_pHeader->SetPos(full, false);
    inner.top += h;
  }
  // Layout with a source stops here; the header is already placed.
  if (m_pSource) return LayoutSourceRows(inner);
  std::vector<CControlUI*> rows(m_items.begin() + FirstRow(), m_items.end());
  int y = inner.top - GetScrollPos().cy, needed = 0;
  int seen = 0;
  for (CControlUI* c : rows) {
    if (!c->IsVisible()) continue;
    RECT p = c->GetPadding();
    int h = c->EstimateSize(SIZE{inner.right - inner.left, 0}).cy;
    // The gap is added only between visible rows, so hidden rows leave no gap.
    if (seen++ > 0) y += m_iChildPadding;
    RECT r{inner.left + p.left, y + p.top, inner.right - p.right, y + p.top + h};
    c->SetPos(r, false);
    y = r.bottom + p.bottom;
  }
  // Measured from the unscrolled top, this is the total content height whatever the scroll
  // position.
  needed = y - (inner.top - GetScrollPos().cy);
  ProcessScrollBar(inner, 0, needed);
}

void CListUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_KEYDOWN && IsEnabled()) {
    // The key is consumed even when SelectItem refuses a hidden or disabled neighbour, so the
    // selection does not jump past it.
    if (event.chKey == VK_UP && m_iCurSel > 0) {
      SelectItem(m_iCurSel - 1, true);
      return;
    }
    if (event.chKey == VK_DOWN && m_iCurSel + 1 < GetCount()) {
      SelectItem(m_iCurSel + 1, true);
      return;
    }
  }
  CVerticalLayoutUI::DoEvent(event);
}

void CListUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  RECT rcTemp;
  if (!IntersectRect(rcTemp, rcPaint, m_rcItem)) return;
  painter.save();
  painter.setClipRect(ToRect(rcTemp), Qt::IntersectClip);
  CControlUI::DoPaint(hDC, rcTemp);
  RECT body;
  // Rows are clipped to the body so that rows scrolled up under the header do not draw over it;
  // the header and scroll bar are painted last, on top.
  if (IntersectRect(body, rcTemp, BodyRect())) {
    for (size_t i = size_t(FirstRow()); i < m_items.size(); ++i) {
      CControlUI* c = m_items[i];
      RECT r;
      if (!c->IsVisible() || !IntersectRect(r, body, c->GetPos())) continue;
      painter.save();
      painter.setClipRect(ToRect(body), Qt::IntersectClip);
      c->DoPaint(hDC, body);
      painter.restore();
    }
  }
  if (m_pHeader && m_pHeader->IsVisible()) m_pHeader->DoPaint(hDC, rcTemp);
  if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) m_pVerticalScrollBar->DoPaint(hDC, rcTemp);
  painter.restore();
}

CControlUI* CListUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
  // Rows scrolled under the header can overlap its rectangle, so a hit on the header goes to the
  // header first.
  if ((flags & UIFIND_HITTEST) && IsVisible() && m_pHeader && m_pHeader->IsVisible() &&
      InRect(m_pHeader->GetPos(), *static_cast<POINT*>(data)))
    return m_pHeader->FindControl(proc, data, flags);
  return CVerticalLayoutUI::FindControl(proc, data, flags);
}

void CListUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  if (n == L"itemselectedbkcolor")
    m_dwSelectedBkColor = ParseColor(value);
  else if (n == L"itemhotbkcolor")
    m_dwHotBkColor = ParseColor(value);
  else if (n == L"itemtextcolor")
    m_dwItemTextColor = ParseColor(value);
  else if (n == L"itemfont")
    m_iItemFont = int(wcstol(value, nullptr, 10));
  else if (n == L"header") {
    // This takes effect only when the header already exists as this attribute is applied.
    if (m_pHeader) m_pHeader->SetVisible(wcscmp(value, L"hidden") != 0);
  } else
    CVerticalLayoutUI::SetAttribute(name, value);
}

}  // namespace DuiLib
