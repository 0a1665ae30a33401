// Buttons, options, check boxes and tab items.

#include "UICommonControls.h"

#include "UIManager.h"
#include "internal/UIControlParts.h"
#include "internal/UIRender.h"

#include <QPainter>
#include <QPainterPath>

#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace controlparts;

// ---- CButtonUI ----

CButtonUI::CButtonUI() {
  // Default text layout for every button is a single line, centred both ways; subclasses that do
  // not set their own style inherit it.
  m_uTextStyle = DT_SINGLELINE_UI | DT_VCENTER_UI | DT_CENTER_UI;
}

const wchar_t* CButtonUI::GetClass() const {
  return L"Button";
}

// Each class in this file answers its own name and then defers to its base, so a check box answers
// "CheckBox", "Option", "Button" and whatever CLabelUI answers.
void* CButtonUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Button")) return this;
  return CLabelUI::GetInterface(name);
}

// Returns 1 while enabled and 0 while disabled.
UINT CButtonUI::GetControlFlags() const {
  return IsEnabled() ? 1 : 0;
}

// The "click" notification is sent only when the base Activate accepts; COptionUI relies on this,
// changing selection only after a successful click.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, L"click");
  return true;
}

void CButtonUI::SetEnabled(bool enable) {
  CControlUI::SetEnabled(enable);
  // Disabling clears every state bit at once, so a button disabled while pressed or hovered does
  // not keep the pushed, captured or hot look.
  if (!IsEnabled()) m_uButtonState = 0;
}

// Press and release form a small state machine: a press inside sets pushed and captured, moves
// toggle pushed while captured, and the release activates only if it is inside. Pressing, dragging
// out and releasing outside clears the state without a click.
void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_KEYDOWN:
      // Space or Return activates at once without passing through the pushed state, and the key is
      // not passed on to the label.
      if (IsEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
        Activate();
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    // A double click counts as another press, so the second click of a fast pair still produces a
    // click on release.
    case UIEVENT_DBLCLICK:
      if (IsEnabled() && InRect(m_rcItem, event.ptMouse)) {
        m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
      }
      // Returns even when disabled or outside, so the label never sees button-down events.
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_uButtonState & UISTATE_CAPTURED) {
        UINT old = m_uButtonState;
        if (InRect(m_rcItem, event.ptMouse))
          m_uButtonState |= UISTATE_PUSHED;
        else
          m_uButtonState &= ~UISTATE_PUSHED;
        // Repaints only when the pushed bit actually changed, not on every captured move.
        if (old != m_uButtonState) Invalidate();
        return;
      }
      break;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        bool inside = InRect(m_rcItem, event.ptMouse);
        // State is cleared before Activate runs, so anything the click triggers sees the button
        // released.
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (inside) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      // Hot is cleared even when disabled, so no hover state survives leaving.
      m_uButtonState &= ~UISTATE_HOT;
      Invalidate();
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  // Focused image, focused text colour and pushed background are stored directly; the rest go
  // through setters, and unknown names fall to CLabelUI.
  if (n == L"normalimage")
    SetNormalImage(value);
  else if (n == L"hotimage")
    SetHotImage(value);
  else if (n == L"pushedimage")
    SetPushedImage(value);
  else if (n == L"focusedimage")
    m_sFocusedImage = value;
  else if (n == L"disabledimage")
    SetDisabledImage(value);
  else if (n == L"hottextcolor")
    SetHotTextColor(ParseColor(value));
  else if (n == L"pushedtextcolor")
    SetPushedTextColor(ParseColor(value));
  else if (n == L"focusedtextcolor")
    m_dwFocusedTextColor = ParseColor(value);
  else if (n == L"hotbkcolor")
    SetHotBkColor(ParseColor(value));
  else if (n == L"pushedbkcolor")
    m_dwPushedBkColor = ParseColor(value);
  else
    CLabelUI::SetAttribute(name, value);
}

// Priority is pushed, then hot, then focused; a colour of 0 counts as unset and skips to the next;
// a disabled button uses the label's colour.
DWORD CButtonUI::CurrentTextColor() const {
  if (IsEnabled()) {
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor) return m_dwPushedTextColor;
    if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor) return m_dwHotTextColor;
    if (IsFocused() && m_dwFocusedTextColor) return m_dwFocusedTextColor;
  }
  return CLabelUI::CurrentTextColor();
}

void CButtonUI::PaintBkColor(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  DWORD color = 0;
  // A pushed button with no pushed colour falls to the hot colour, since the mask also tests the
  // pushed bit; e.g. pushed with pushed colour 0 and a hot colour set paints the hot colour.
  if (IsEnabled()) {
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedBkColor)
      color = m_dwPushedBkColor;
    else if ((m_uButtonState & (UISTATE_HOT | UISTATE_PUSHED)) && m_dwHotBkColor)
      color = m_dwHotBkColor;
  } else if (const wchar_t* disabled = GetCustomAttribute(L"disabledbkcolor")) {
    // The disabled colour comes from a custom attribute and is parsed again on every paint.
    color = ParseColor(disabled);
  }
  // When no state colour applies (0), the label paints its ordinary background.
  if (color)
    DrawColor(painter, m_rcItem, color, m_cxyBorderRound);
  else
    CLabelUI::PaintBkColor(hDC);
}

// Picks one state image in the order disabled, pushed, hot, focused; if that image is empty or
// DrawImage fails, the normal image is drawn instead.
void CButtonUI::PaintStatusImage(HDC hDC) {
  if (!IsEnabled()) {
    if (!m_sDisabledImage.IsEmpty() && DrawImage(hDC, m_sDisabledImage)) return;
  } else if (m_uButtonState & UISTATE_PUSHED) {
    if (!m_sPushedImage.IsEmpty() && DrawImage(hDC, m_sPushedImage)) return;
  } else if (m_uButtonState & UISTATE_HOT) {
    if (!m_sHotImage.IsEmpty() && DrawImage(hDC, m_sHotImage)) return;
  } else if (IsFocused()) {
    if (!m_sFocusedImage.IsEmpty() && DrawImage(hDC, m_sFocusedImage)) return;
  }
  if (!m_sNormalImage.IsEmpty()) DrawImage(hDC, m_sNormalImage);
}

// ---- COptionUI ----

COptionUI::~COptionUI() {
  // Leaves its group in the manager so the group list keeps no pointer to this option.
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

const wchar_t* COptionUI::GetClass() const {
  return L"Option";
}

void* COptionUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Option")) return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // On moving to another manager the option first leaves the old manager's group, then joins the
  // new one's.
  if (m_pManager && m_pManager != manager && !m_sGroupName.IsEmpty())
    m_pManager->RemoveOptionGroup(m_sGroupName, this);
  CButtonUI::SetManager(manager, parent, init);
  if (manager && !m_sGroupName.IsEmpty()) {
    manager->AddOptionGroup(m_sGroupName, this);
    // A skin with two selected options in one group keeps the later one.
    if (m_bSelected)
      for (CControlUI* other : *manager->GetOptionGroup(m_sGroupName))
        if (other != this) static_cast<COptionUI*>(other)->Selected(false, false);
  }
}

void COptionUI::SetGroup(const wchar_t* group) {
  // A null group counts as empty, and an empty name means the option is in no group.
  CDuiString g = group ? group : L"";
  if (g == m_sGroupName) return;
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
  m_sGroupName = g;
  if (m_pManager && !m_sGroupName.IsEmpty()) m_pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::Selected(bool selected, bool triggerEvent) {
  // The early return also ends the silent deselection of others that are already unselected.
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  if (m_pManager) {
    if (!m_sGroupName.IsEmpty()) {
      // In a group only selecting notifies; deselection comes from another option being selected.
      // An option with no group notifies both ways.
      if (m_bSelected) {
        // The others of the group follow silently: only the newly selected one notifies.
        std::vector<CControlUI*> group = *m_pManager->GetOptionGroup(m_sGroupName);
        for (CControlUI* other : group)
          if (other != this) static_cast<COptionUI*>(other)->Selected(false, false);
        if (triggerEvent) m_pManager->SendNotify(this, L"selectchanged");
      }
    } else if (triggerEvent) {
      m_pManager->SendNotify(this, L"selectchanged");
    }
  }
  Invalidate();
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  // A grouped option stays selected when clicked again, like a radio button; an ungrouped one
  // toggles on each click.
  if (!m_sGroupName.IsEmpty())
    Selected(true);
  else
    Selected(!m_bSelected);
  return true;
}

void COptionUI::SetEnabled(bool enable) {
  CButtonUI::SetEnabled(enable);
  Invalidate();
}

void COptionUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  if (n == L"group")
    SetGroup(value);
  else if (n == L"selected")
    Selected(ParseBool(value), false);
  else if (n == L"selectedimage")
    SetSelectedImage(value);
  else if (n == L"selectedhotimage")
    m_sSelectedHotImage = value;
  else if (n == L"selectedtextcolor")
    SetSelectedTextColor(ParseColor(value));
  else if (n == L"selectedbkcolor")
    SetSelectedBkColor(ParseColor(value));
  else
    CButtonUI::SetAttribute(name, value);
}

DWORD COptionUI::CurrentTextColor() const {
  // The selected text colour applies only while enabled; otherwise the button's rules decide.
  if (m_bSelected && m_dwSelectedTextColor && IsEnabled()) return m_dwSelectedTextColor;
  return CButtonUI::CurrentTextColor();
}

void COptionUI::PaintBkColor(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // The selected background wins whether or not the option is enabled, unlike the selected text
  // colour.
  if (m_bSelected && m_dwSelectedBkColor)
    DrawColor(painter, m_rcItem, m_dwSelectedBkColor, m_cxyBorderRound);
  else
    CButtonUI::PaintBkColor(hDC);
}

void COptionUI::PaintStatusImage(HDC hDC) {
  if (m_bSelected) {
    // A selected option tries the selected-hot image while hot, then the selected image, then the
    // button's state images.
    if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.IsEmpty() &&
        DrawImage(hDC, m_sSelectedHotImage))
      return;
    if (!m_sSelectedImage.IsEmpty() && DrawImage(hDC, m_sSelectedImage)) return;
  }
  CButtonUI::PaintStatusImage(hDC);
}

// ---- CCheckBoxUI ----

const wchar_t* CCheckBoxUI::GetClass() const {
  return L"CheckBox";
}

void* CCheckBoxUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"CheckBox")) return this;
  return COptionUI::GetInterface(name);
}

// Any normal or selected image means the skin's images are used instead of the drawn box.
static bool HasImages(const CDuiString& normal, const CDuiString& selected) {
  return !normal.IsEmpty() || !selected.IsEmpty();
}

void CCheckBoxUI::PaintStatusImage(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  if (HasImages(m_sNormalImage, m_sSelectedImage)) {
    COptionUI::PaintStatusImage(hDC);
    return;
  }
  // A drawn box: 14 pixels, vertically centred at the left.
  int size = 14;
  // Vertically centres the box: for a rect from 10 to 40, top is (50 - 14) / 2 = 18, so the box
  // spans 18 to 32 around the middle at 25.
  int top = (m_rcItem.top + m_rcItem.bottom - size) / 2;
  // Half-pixel offsets put the antialiased 1-pixel outline on pixel centres; the box is 13 by 13.
  QRectF box(m_rcItem.left + 1.5, top + 0.5, size - 1, size - 1);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor accent = ToColor(IsEnabled() ? 0xFF2F80ED : 0xFFB8BCC2);
  if (m_bSelected) {
    painter.setPen(accent);
    painter.setBrush(accent);
    painter.drawRoundedRect(box, 3, 3);
    QPen tick(Qt::white, 2);
    tick.setCapStyle(Qt::RoundCap);
    painter.setPen(tick);
    QPainterPath path;
    // The tick runs from the left middle down near the bottom and up to the top right.
    path.moveTo(box.left() + 3, box.center().y());
    path.lineTo(box.left() + 5.8, box.bottom() - 3.5);
    path.lineTo(box.right() - 3, box.top() + 3.5);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  } else {
    // The outline of an unselected box takes the accent colour while hot.
    painter.setPen(ToColor((m_uButtonState & UISTATE_HOT) ? 0xFF2F80ED : 0xFF9AA0A6));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(box, 3, 3);
  }
  painter.restore();
}

void CCheckBoxUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  if (m_sText.IsEmpty()) return;
  RECT rc = Deflate(m_rcItem, m_rcTextPadding);
  // With a drawn box the text starts 20 pixels in, past the 14-pixel box and a gap, unless the
  // skin sets a left padding.
  if (!HasImages(m_sNormalImage, m_sSelectedImage) && m_rcTextPadding.left == 0) rc.left += 20;
  UINT style = m_uTextStyle;
  // Centre or right alignment is dropped with a drawn box so the text sits beside it.
  if (!HasImages(m_sNormalImage, m_sSelectedImage)) style &= ~(DT_CENTER_UI | DT_RIGHT_UI);
  DrawText(painter, m_pManager, rc, ToQString(m_sText), CurrentTextColor(), m_iFont, style);
}

// ---- CTabItemUI ----

const wchar_t* CTabItemUI::GetClass() const {
  return L"TabItem";
}

// A tab item is an option in all behaviour; only its class name and interface differ.
void* CTabItemUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"TabItem")) return this;
  return COptionUI::GetInterface(name);
}

}  // namespace DuiLib
