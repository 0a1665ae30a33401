/*
 * A drop-down selector: CComboUI keeps list items as its children, tracks the chosen index in
 * m_iCurSel and renumbers the items whenever one is inserted or removed. Activating the closed box
 * creates a CComboDropWnd, which moves the items into a vertical layout of its own inside a popup
 * window just below the combo. The popup closes on focus loss, on Escape or after an item click,
 * and gives the items back through GiveBack. m_pDropWnd is non-null only while a popup exists, and
 * removal and destruction close the popup before touching the items. The closed box itself paints
 * a frame, a chevron and the selected item's text.
 */
#include "UIList.h"

#include "UIManager.h"
#include "UIWindow.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QPainter>

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

// ---- Combo drop-down window ----

// A popup under the combo holding the combo's items while it is open. The items are
// lent: they move into the popup's layout and go back when it closes.
class CComboDropWnd : public CWindowWnd, public INotifyUI {
 public:
  explicit CComboDropWnd(CComboUI* owner) : m_pOwner(owner) {}
  const wchar_t* GetWindowClassName() const override { return L"ComboDropWnd"; }

  // Height sums each item's estimated height plus 2 for the border, then caps it at
  // m_szDropBox.cy, or 150 when that is unset; for example, ten 30-pixel items give 302, which is
  // cut to 150. Width is m_szDropBox.cx when set, otherwise the combo's own width.
  void Open() {
    RECT rc = m_pOwner->GetPos();
    int height = 0;
    for (int i = 0; i < m_pOwner->GetCount(); ++i) height += m_pOwner->GetItemAt(i)->EstimateSize(SIZE{}).cy;
    height = std::min<int>(height + 2, m_pOwner->m_szDropBox.cy > 0 ? m_pOwner->m_szDropBox.cy : 150);
    int width = m_pOwner->m_szDropBox.cx > 0 ? m_pOwner->m_szDropBox.cx : rc.right - rc.left;
    // The owner's window may be zoomed; the list opens at its own scale under the combo.
    double zoom = m_pOwner->GetManager()->GetZoomRatio();
    // For example, with zoom 1.5 and rc.bottom 40 the popup's top is client y 62 (60 plus a
    // 2-pixel gap), which ClientToScreen then turns into screen coordinates.
    POINT pt{LONG(rc.left * zoom), LONG(rc.bottom * zoom) + 2};
    HWND parent = m_pOwner->GetManager()->GetPaintWindow();
    ClientToScreen(parent, &pt);
    Create(parent, nullptr, WS_POPUP, WS_EX_TOOLWINDOW, pt.x, pt.y, width, height);
    ShowWindow(true);
  }

  // WM_CREATE builds the popup's own paint manager and bordered layout. Other messages go first to
  // that manager and then to the default window handling.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      m_pm.Init(m_hWnd);
      m_pLayout = new CVerticalLayoutUI;
      m_pLayout->SetBkColor(0xFFFFFFFF);
      m_pLayout->SetBorderColor(0xFFCDD1D6);
      m_pLayout->SetBorderSize(1);
      m_pLayout->SetInset(RECT{1, 1, 1, 1});
      // With auto-destroy off, emptying or tearing down this layout does not delete the lent
      // items.
      m_pLayout->SetAutoDestroy(false);
      m_pLayout->EnableScrollBar(true);
      m_pm.AttachDialog(m_pLayout);
      for (int i = 0; i < m_pOwner->GetCount(); ++i) m_pLayout->Add(m_pOwner->GetItemAt(i));
      // The items keep reporting to the combo.
      for (int i = 0; i < m_pOwner->GetCount(); ++i)
        if (IListItemUI* item = AsItem(m_pOwner->GetItemAt(i))) item->SetOwner(m_pOwner);
      // The popup listens to its items' notifications so that Notify can close it after a click.
      m_pm.AddNotifier(this);
      return 0;
    }
    if (uMsg == WM_KILLFOCUS) {
      // Focus moving to any other window closes the popup. Posting defers the close until the
      // current message has been handled.
      if (HWND(wParam) != m_hWnd) PostMessage(WM_CLOSE);
      return 0;
    }
    if (uMsg == WM_KEYDOWN && wParam == WPARAM(VK_ESCAPE)) {
      PostMessage(WM_CLOSE);
      return 0;
    }
    // The items go back to the combo before the popup's tree is torn down.
    if (uMsg == WM_CLOSE) GiveBack();
    LRESULT lRes = 0;
    // After WM_CLOSE has run GiveBack, the message continues here and the window is destroyed.
    // OnFinalMessage then calls GiveBack again, which does nothing because m_pOwner is null.
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }

  void Notify(TNotifyUI& msg) override {
    // Selection happens through the combo; the popup only closes after a click.
    if (msg.sType == L"itemclick") PostMessage(WM_CLOSE);
  }

  // The popup can also go with its owner window, without WM_CLOSE.
  void OnFinalMessage(HWND) override {
    GiveBack();
    // The popup is heap-allocated by CComboUI::Activate and frees itself. GiveBack has already
    // cleared the combo's pointer to it.
    delete this;
  }

 private:
  // Empties the layout without deleting the items, then has the owner's manager re-initialise the
  // combo's subtree so the items belong to the combo's window again. It clears m_pDropWnd so
  // Activate can open a new popup. Nulling m_pOwner turns any second call into a no-op.
  void GiveBack() {
    if (!m_pOwner) return;
    m_pLayout->RemoveAll();
    m_pOwner->GetManager()->InitControls(m_pOwner, m_pOwner->GetParent());
    m_pOwner->m_pDropWnd = nullptr;
    m_pOwner->Invalidate();
    m_pOwner = nullptr;
  }

  // The combo being served; null once the items have been returned.
  CComboUI* m_pOwner;
  // A paint manager separate from the combo's, bound to the popup's window in WM_CREATE.
  CPaintManagerUI m_pm;
  CVerticalLayoutUI* m_pLayout = nullptr;
};

// ---- CComboUI ----

CComboUI::CComboUI() = default;

CComboUI::~CComboUI() {
  // CloseDrop sends WM_CLOSE synchronously, so the items are back in the combo before the
  // container destroys them.
  CloseDrop();
}

const wchar_t* CComboUI::GetClass() const {
  return L"Combo";
}

void* CComboUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Combo")) return this;
  // Items use this interface as their owner, set in AddAt and again while the popup holds them.
  if (Is(name, L"IListOwner")) return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}

UINT CComboUI::GetControlFlags() const {
  return 1;
}

CDuiString CComboUI::GetText() const {
  // Yields an empty string when there is no item at m_iCurSel.
  CControlUI* item = GetItemAt(m_iCurSel);
  return item ? item->GetText() : CDuiString();
}

void CComboUI::SetEnabled(bool enable) {
  CContainerUI::SetEnabled(enable);
  // Disabling the combo also closes an open popup.
  if (!enable) CloseDrop();
}

bool CComboUI::Add(CControlUI* control) {
  return AddAt(control, GetCount());
}

bool CComboUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  if (IListItemUI* item = AsItem(control)) item->SetOwner(this);
  // An insert at or before the selection shifts it; for example, with selection 2, an insert at 1
  // moves it to 3. A selection of -1 is left alone.
  if (m_iCurSel >= index) ++m_iCurSel;
  Reindex(index);
  return true;
}

bool CComboUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(index, doNotDestroy);
}

bool CComboUI::RemoveAt(int index, bool doNotDestroy) {
  // The popup is closed first so the item is back in the combo before it is removed.
  CloseDrop();
  if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
  // Removing the selected item clears the selection without any notification. Removing an earlier
  // item shifts it down; for example, removing 0 with selection 3 gives 2.
  if (index == m_iCurSel)
    m_iCurSel = -1;
  else if (index < m_iCurSel)
    --m_iCurSel;
  Reindex(index);
  return true;
}

void CComboUI::RemoveAll() {
  CloseDrop();
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

void CComboUI::Reindex(int from) {
  // Items after the change get their position as their index. Non-list children keep their slot in
  // the numbering but are not told.
  for (int i = from, count = GetCount(); i < count; ++i)
    if (IListItemUI* item = AsItem(GetItemAt(i))) item->SetIndex(i);
}

// Re-selecting the current index returns true and sends nothing. A negative index clears the
// selection silently. Otherwise the target must be a list item, or false is returned with nothing
// changed. The notification carries the new index in wParam and the old one, possibly -1, in
// lParam.
bool CComboUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  if (index < 0) {
    m_iCurSel = -1;
    if (IListItemUI* item = AsItem(GetItemAt(old))) item->Select(false, false);
    Invalidate();
    return true;
  }
  IListItemUI* item = AsItem(GetItemAt(index));
  if (!item) return false;
  m_iCurSel = index;
  if (IListItemUI* previous = AsItem(GetItemAt(old))) previous->Select(false, false);
  item->Select(true, false);
  if (takeFocus) SetFocus();
  Invalidate();
  if (triggerEvent && m_pManager) m_pManager->SendNotify(this, L"itemselect", WPARAM(m_iCurSel), LPARAM(old));
  return true;
}

bool CComboUI::Activate() {
  // Activate refuses when the base control refuses, when there is no manager, or when a popup is
  // already open, so a second press does not open another.
  if (!CControlUI::Activate() || !m_pManager || m_pDropWnd) return false;
  if (!m_pManager->GetPaintWindow()) return false;
  // The popup owns itself from here on and is destroyed by its own OnFinalMessage.
  m_pDropWnd = new CComboDropWnd(this);
  m_pDropWnd->Open();
  if (m_pManager) m_pManager->SendNotify(this, L"dropdown");
  return true;
}

void CComboUI::CloseDrop() {
  // WM_CLOSE runs GiveBack synchronously, so m_pDropWnd is null on return.
  if (m_pDropWnd) m_pDropWnd->SendMessage(WM_CLOSE);
}

void CComboUI::SetPos(RECT rc, bool needInvalidate) {
  // The items are laid out by the drop-down, not inside the closed combo.
  CControlUI::SetPos(rc, needInvalidate);
}

SIZE CComboUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  // Without a fixed height, the combo is its font's row height less 4. Width stays the fixed cx,
  // which is 0 when unset.
  if (sz.cy == 0) sz.cy = RowHeight(m_pManager, m_iFont) - 4;
  return sz;
}

// While disabled, every event goes to the container. A button press opens the popup, and keyboard
// arrows step the selection by one without wrapping; Down with no selection picks item 0.
void CComboUI::DoEvent(TEventUI& event) {
  if (!IsEnabled()) {
    CContainerUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      Activate();
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_UP && m_iCurSel > 0) SelectItem(m_iCurSel - 1);
      if (event.chKey == VK_DOWN && m_iCurSel + 1 < GetCount()) SelectItem(m_iCurSel + 1);
      return;
    case UIEVENT_MOUSEENTER:
      m_bHot = true;
      Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      m_bHot = false;
      Invalidate();
      return;
    // Focus changes skip the container's handling and only update the control's own focus state.
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      CControlUI::DoEvent(event);
      return;
    default:
      CContainerUI::DoEvent(event);
  }
}

void CComboUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  CControlUI::DoPaint(hDC, rcPaint);
}

CControlUI* CComboUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
  // Items are reached by name through the combo, but never hit by the mouse in the closed box.
  if (flags & UIFIND_HITTEST) return CControlUI::FindControl(proc, data, flags);
  return CContainerUI::FindControl(proc, data, flags);
}

void CComboUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  // Both "font" and "itemfont" set the one font index. The four image names are kept as custom
  // attributes that DrawStateImage reads when painting.
  if (n == L"dropboxsize")
    m_szDropBox = ParseSize(value);
  else if (n == L"font" || n == L"itemfont")
    m_iFont = int(wcstol(value, nullptr, 10));
  else if (n == L"textcolor")
    m_dwTextColor = ParseColor(value);
  else if (n == L"textpadding")
    m_rcTextPadding = ParseRect(value);
  else if (n == L"itemselectedbkcolor")
    m_dwSelectedBkColor = ParseColor(value);
  else if (n == L"itemhotbkcolor")
    m_dwHotBkColor = ParseColor(value);
  else if (n == L"itemtextcolor")
    m_dwItemTextColor = ParseColor(value);
  else if (n == L"normalimage" || n == L"hotimage" || n == L"pushedimage" || n == L"disabledimage")
    AddCustomAttribute(name, value);
  else
    CContainerUI::SetAttribute(name, value);
}

void CComboUI::PaintStatusImage(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // A skin image drawn by DrawStateImage replaces the drawn look. Otherwise the fill is drawn only
  // when no background colour is set, and the border only when no border size is set. The border
  // turns blue while the combo is hot, open or focused.
  if (DrawStateImage(hDC, m_bHot || m_pDropWnd, L"hotimage")) return;
  if (m_dwBackColor == 0) DrawColor(painter, m_rcItem, IsEnabled() ? 0xFFFFFFFF : 0xFFF3F4F6, SIZE{6, 6});
  if (m_nBorderSize == 0)
    DrawBorder(painter, m_rcItem, 1, (m_bHot || m_pDropWnd || IsFocused()) ? 0xFF2F80ED : 0xFFCDD1D6,
               SIZE{6, 6});
  // The chevron is centred vertically, 13 pixels in from the right edge.
  DrawChevron(painter, QPointF(m_rcItem.right - 13, (m_rcItem.top + m_rcItem.bottom) / 2.0), true,
              IsEnabled() ? 0xFF5F6368 : 0xFFB8BCC2);
}

void CComboUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // The selected item's text is drawn inside the text padding on one line, with an ellipsis when
  // it is too long, and greyed while the combo is disabled.
  RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
          m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
  DrawText(painter, m_pManager, rc, ToQString(GetText()), IsEnabled() ? m_dwTextColor : 0xFFA0A4AA, m_iFont,
           DT_SINGLELINE_UI | DT_VCENTER_UI | DT_END_ELLIPSIS_UI);
}

}  // namespace DuiLib
