/*
 * Builds a tree out of list rows. Each CTreeNodeUI keeps its child nodes in m_children and a link
 * to its parent. The CTreeViewUI it belongs to holds the nodes added through these paths as flat
 * rows of one list, in depth-first order. When a node is already attached to a view, adding or
 * removing a child goes through that view, which inserts or removes the child's whole subtree of
 * rows at the matching place. Expanding or collapsing a node shows or hides its descendants by
 * visibility, not by removal. Each row draws its own indent, folder chevron and check box in a
 * lead area left of its content, and takes clicks there itself.
 */
#include "UIList.h"

#include "UIGettext.h"
#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

// A node made with a parent link already counts that depth in GetTreeLevel before it is added
// anywhere; AddAt overwrites the link.
CTreeNodeUI::CTreeNodeUI(CTreeNodeUI* parentNode) : m_pParentTreeNode(parentNode) {}

const wchar_t* CTreeNodeUI::GetClass() const {
  return L"TreeNode";
}

void* CTreeNodeUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"TreeNode")) return this;
  return CListContainerElementUI::GetInterface(name);
}

// Counts the parent links up to the root: a top-level node is level 0 and its child is level 1.
// Indents, hit zones and painting all multiply this by m_iIndent.
int CTreeNodeUI::GetTreeLevel() const {
  int level = 0;
  for (CTreeNodeUI* p = m_pParentTreeNode; p; p = p->m_pParentTreeNode) ++level;
  return level;
}

// Any out-of-range index, negative ones included, gives null instead of failing.
CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const {
  return index >= 0 && index < int(m_children.size()) ? m_children[size_t(index)] : nullptr;
}

// A tree node is appended as a child node; any other control is added as ordinary content of this
// row.
bool CTreeNodeUI::Add(CControlUI* control) {
  if (CTreeNodeUI* child = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr)
    return AddAt(child, GetCountChild());
  return CListContainerElementUI::Add(control);
}

// A child node goes into m_children at index, which must be from 0 to the count (otherwise false).
// When this node already belongs to a view, the child's whole subtree becomes rows of that view at
// once.
bool CTreeNodeUI::AddAt(CControlUI* control, int index) {
  CTreeNodeUI* child = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
  if (!child) return CListContainerElementUI::AddAt(control, index);
  if (index < 0 || index > GetCountChild()) return false;
  child->m_pParentTreeNode = this;
  m_children.insert(m_children.begin() + index, child);
  if (m_pTreeView) {
    // Rows follow depth-first order: after this node's earlier children and their subtrees.
    CTreeNodeUI* before = index > 0 ? m_children[size_t(index) - 1] : this;
    while (before != this && !before->m_children.empty()) before = before->m_children.back();
    // Example: children A and B, where A has a child A1. Inserting at index 1 walks from A to A1,
    // so the new rows follow A1's row. Inserting at 2 follows B's row, and inserting at 0 follows
    // this node's own row.
    m_pTreeView->InsertRows(child, m_pTreeView->GetItemIndex(before) + 1);
    if (!m_bExpanded || !IsVisible()) m_pTreeView->FoldItem(this, true);
  }
  return true;
}

// Only a direct child is removed; false otherwise. An attached child's rows leave the view through
// CTreeViewUI::Remove, which takes its subtree too; a detached child is passed to Destroy here
// unless doNotDestroy.
bool CTreeNodeUI::Remove(CControlUI* control, bool doNotDestroy) {
  CTreeNodeUI* child = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
  if (!child) return CListContainerElementUI::Remove(control, doNotDestroy);
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  if (m_pTreeView) return m_pTreeView->Remove(child, doNotDestroy);
  if (!doNotDestroy) Destroy(child);
  return true;
}

// A child stays shown only while this node is both shown and expanded. Each child applies the same
// rule to its own children, so hiding a node hides its whole subtree.
void CTreeNodeUI::SetVisible(bool visible) {
  CListContainerElementUI::SetVisible(visible);
  for (CTreeNodeUI* c : m_children) c->SetVisible(visible && m_bExpanded);
}

// An unchanged state returns early, so no notification is sent twice. Children take their
// visibility from the new state and from this node's own visibility, so expanding a hidden node
// still leaves them hidden.
void CTreeNodeUI::SetExpanded(bool expanded) {
  if (m_bExpanded == expanded) return;
  m_bExpanded = expanded;
  for (CTreeNodeUI* c : m_children) c->SetVisible(expanded && IsVisible());
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, expanded ? L"itemexpand" : L"itemcollapse");
}

// folderattr, checkboxattr and itemattr are accepted and dropped, so they never reach the base
// class. expanded only sets the flag, without changing any child's visibility or sending a
// notification.
void CTreeNodeUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  if (n == L"itemtext")
    SetItemText(ui_gettext(value));
  else if (n == L"folderattr" || n == L"checkboxattr" || n == L"itemattr")
    return;
  else if (n == L"visiblefolderbtn")
    SetVisibleFolderBtn(ParseBool(value));
  else if (n == L"visiblecheckbtn")
    SetVisibleCheckBtn(ParseBool(value));
  else if (n == L"expanded")
    m_bExpanded = ParseBool(value);
  else if (n == L"indent")
    m_iIndent = int(wcstol(value, nullptr, 10));
  else if (n == L"textcolor")
    m_dwTextColor = ParseColor(value);
  else
    CListContainerElementUI::SetAttribute(name, value);
}

// The lead width holds the indent, then 18 pixels for the folder button or 4 without it, then 20
// for a check box. Example: level 2 with m_iIndent 16 and both shown gives 32 + 18 + 20 = 70
// pixels.
void CTreeNodeUI::SetPos(RECT rc, bool needInvalidate) {
  // The content sits right of the indent, the folder button and the check box.
  int lead = GetTreeLevel() * m_iIndent + (m_bFolderVisible ? 18 : 4) + (m_bCheckVisible ? 20 : 0);
  // The lead is added to the inset for this one layout and then restored, so repeated SetPos calls
  // do not add it again.
  RECT saved = m_rcInset;
  m_rcInset.left += lead;
  CHorizontalLayoutUI::SetPos(rc, needInvalidate);
  m_rcInset = saved;
}

// A press or double-click in the folder or check-box zone toggles that state and returns, so it
// never reaches the base handler and does not select the row.
void CTreeNodeUI::DoEvent(TEventUI& event) {
  if ((event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK) && IsEnabled()) {
    // Example: level 1, indent 16, row left at 0, folder button shown. The folder zone is x 16 to
    // 33, and the check-box zone is x 34 to 53.
    int x = m_rcItem.left + GetTreeLevel() * m_iIndent;
    if (m_bFolderVisible && event.ptMouse.x >= x && event.ptMouse.x < x + 18) {
      SetExpanded(!m_bExpanded);
      return;
    }
    x += m_bFolderVisible ? 18 : 4;
    if (m_bCheckVisible && event.ptMouse.x >= x && event.ptMouse.x < x + 20) {
      SetCheckBoxSelected(!m_bChecked);
      if (m_pManager) m_pManager->SendNotify(this, L"itemcheck", m_bChecked ? 1 : 0);
      return;
    }
    // A double-click elsewhere toggles only a node with children, and is then passed on to the
    // base handler as well.
    if (event.Type == UIEVENT_DBLCLICK && IsHasChild()) SetExpanded(!m_bExpanded);
  }
  CListContainerElementUI::DoEvent(event);
}

// Uses the same lead layout as SetPos and DoEvent. The chevron is centered in the 18-pixel folder
// zone (x + 9) and drawn only for a node with children. The 13-pixel check box starts 1.5 pixels
// into its 20-pixel zone.
void CTreeNodeUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  CListContainerElementUI::DoPaint(hDC, rcPaint);
  int x = m_rcItem.left + GetTreeLevel() * m_iIndent;
  double cy = (m_rcItem.top + m_rcItem.bottom) / 2.0;
  if (m_bFolderVisible && IsHasChild()) DrawChevron(painter, QPointF(x + 9, cy), m_bExpanded, 0xFF5F6368);
  x += m_bFolderVisible ? 18 : 4;
  if (m_bCheckVisible) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box(x + 1.5, cy - 6.5, 13, 13);
    painter.setPen(ToColor(m_bChecked ? 0xFF2F80ED : 0xFF9AA0A6));
    painter.setBrush(m_bChecked ? ToColor(0xFF2F80ED) : QColor(Qt::white));
    painter.drawRoundedRect(box, 3, 3);
    if (m_bChecked) {
      QPen tick(Qt::white, 2);
      painter.setPen(tick);
      painter.drawLine(QPointF(box.left() + 3, cy), QPointF(box.left() + 5.5, cy + 3));
      painter.drawLine(QPointF(box.left() + 5.5, cy + 3), QPointF(box.right() - 3, cy - 3));
    }
    painter.restore();
  }
}

void CTreeNodeUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // Text is drawn only for a node that has no child controls of its own. The text box starts 2
  // pixels past the lead and ends 4 pixels short of the right edge; a zero m_dwTextColor means the
  // default dark color.
  if (m_sText.IsEmpty() || !m_items.empty()) return;
  int lead = GetTreeLevel() * m_iIndent + (m_bFolderVisible ? 18 : 4) + (m_bCheckVisible ? 20 : 0);
  RECT rc{m_rcItem.left + lead + 2, m_rcItem.top, m_rcItem.right - 4, m_rcItem.bottom};
  DrawText(painter, m_pManager, rc, ToQString(m_sText), m_dwTextColor ? m_dwTextColor : 0xFF1F2328, -1,
           DT_SINGLELINE_UI | DT_VCENTER_UI | DT_END_ELLIPSIS_UI);
}

const wchar_t* CTreeViewUI::GetClass() const {
  return L"TreeView";
}

void* CTreeViewUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"TreeView")) return this;
  return CListUI::GetInterface(name);
}

// Places node at row at, clamped to the row count. Each child then goes right after the last row
// of the previous child's subtree, so every subtree stays contiguous in depth-first order. Every
// node placed here gets this view as m_pTreeView, which makes its later AddAt and Remove go
// through the view.
void CTreeViewUI::InsertRows(CTreeNodeUI* node, int at) {
  node->m_pTreeView = this;
  CListUI::AddAt(node, std::min(at, GetCount()));
  int next = GetItemIndex(node) + 1;
  for (CTreeNodeUI* child : node->m_children) {
    InsertRows(child, next);
    CTreeNodeUI* last = child;
    while (!last->m_children.empty()) last = last->m_children.back();
    next = GetItemIndex(last) + 1;
  }
}

bool CTreeViewUI::Add(CControlUI* control) {
  return AddAt(control, GetCount());
}

// A list header goes to the list as usual, appended whatever the index; any other control that is
// not a tree node is refused. Only the node's direct children take its expanded state here.
bool CTreeViewUI::AddAt(CControlUI* control, int index) {
  if (!control) return false;
  if (control->GetInterface(L"ListHeader")) return CListUI::Add(control);
  CTreeNodeUI* node = static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode"));
  if (!node || index < 0 || index > GetCount()) return false;
  InsertRows(node, index);
  for (CTreeNodeUI* c : node->m_children) c->SetVisible(node->IsExpanded());
  return true;
}

// Removes the node's row, its descendants' rows and its link in the parent's m_children. Each
// child is popped before the recursive call, so that call's search in this node finds nothing and
// nothing is erased twice.
bool CTreeViewUI::Remove(CControlUI* control, bool doNotDestroy) {
  CTreeNodeUI* node = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
  if (!node) return CListUI::Remove(control, doNotDestroy);
  // The subtree's rows go too, children first.
  while (!node->m_children.empty()) {
    CTreeNodeUI* child = node->m_children.back();
    node->m_children.pop_back();
    Remove(child, doNotDestroy);
  }
  if (CTreeNodeUI* parent = node->m_pParentTreeNode) {
    auto it = std::find(parent->m_children.begin(), parent->m_children.end(), node);
    if (it != parent->m_children.end()) parent->m_children.erase(it);
  }
  return CListUI::Remove(node, doNotDestroy);
}

// Folding means collapsing; a null node is ignored.
void CTreeViewUI::FoldItem(CTreeNodeUI* node, bool fold) {
  if (node) node->SetExpanded(!fold);
}

}  // namespace DuiLib
