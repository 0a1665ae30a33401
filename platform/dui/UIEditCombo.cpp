/*
 * Makes a combo box whose text can be typed as well as picked from its list. When the control
 * takes focus it opens a native editor over its text area through a CEditorHost. The editor's
 * edits flow back into m_sText and go out as "textchanged" notifications. If no editor can be
 * opened, CHAR and KEYDOWN events edit m_sText directly and PaintText draws its own caret.
 * Positioning and list selection keep the open editor's place and text in step with the control.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIEditorHost.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

// The editor host lives as long as the control and starts closed; it is opened on SETFOCUS and
// closed on KILLFOCUS.
CEditComboUI::CEditComboUI() : m_editor(std::make_unique<CEditorHost>()) {}

CEditComboUI::~CEditComboUI() = default;

const wchar_t* CEditComboUI::GetClass() const {
  return L"EditCombo";
}

void* CEditComboUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"EditCombo")) return this;
  return CComboUI::GetInterface(name);
}

// The host's SetText raises its syncing flag, so this programmatic update sends no "textchanged"
// back through onChanged.
void CEditComboUI::SetText(const wchar_t* text) {
  m_sText = text;
  m_editor->SetText(ToQString(m_sText));
  Invalidate();
}

// Subtracts the text padding from the item rectangle; e.g. an item left of 10 with a left padding
// of 4 gives a text left of 14.
RECT CEditComboUI::TextRect() const {
  return RECT{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
              m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
}

void CEditComboUI::SetPos(RECT rc, bool needInvalidate) {
  // The base call comes first so m_rcItem is current before PlaceEditor reads it through TextRect.
  CComboUI::SetPos(rc, needInvalidate);
  PlaceEditor();
}

void CEditComboUI::PlaceEditor() {
  // Clear of the border.
  RECT rc = TextRect();
  // A text rectangle from top 10 to bottom 34 gives an editor from 12 to 32; IsVisible is passed
  // so a hidden combo hides its editor too.
  rc.top += 2;
  rc.bottom -= 2;
  m_editor->Place(rc, IsVisible());
}

bool CEditComboUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  // Saved before the base call, because a successful base SelectItem changes m_iCurSel.
  int old = m_iCurSel;
  if (!CComboUI::SelectItem(index, takeFocus, triggerEvent)) return false;
  // A negative index or a reselection of the current item leaves the typed text as it is; the
  // notification goes out only when triggerEvent is set.
  if (index >= 0 && index != old) {
    m_sText = GetItemAt(index)->GetText();
    m_editor->SetText(ToQString(m_sText));
    if (triggerEvent && m_pManager) m_pManager->SendNotify(this, L"textchanged");
  }
  return true;
}

void CEditComboUI::DoEvent(TEventUI& event) {
  // A disabled control hands every event to the base class, so it takes no typing.
  if (!IsEnabled()) {
    CComboUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      // Only the arrow opens the list; the text part takes the focus for typing.
      if (event.ptMouse.x >= m_rcItem.right - 26) Activate();
      return;
    case UIEVENT_SETFOCUS: {
      CComboUI::DoEvent(event);
      if (!m_pManager) return;
      CEditorHost::Options options;
      // Font and text colour follow the control's current settings; the background is passed only
      // when its alpha byte is 0xFF, otherwise the Options default stays.
      options.font = CRenderEngine::FontOf(m_pManager, m_iFont);
      options.color = ToColor(m_dwTextColor);
      if ((m_dwBackColor >> 24) == 0xFF) options.background = ToColor(m_dwBackColor);
      // The callbacks are set again on each focus; every user edit is mirrored into m_sText before
      // the notification.
      m_editor->onChanged = [this](const QString& text) {
        m_sText = text.toStdWString();
        if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
      };
      m_editor->onReturn = [this] {
        if (m_pManager) m_pManager->SendNotify(this, L"return");
      };
      // Open also returns true when the editor is already open, and then PlaceEditor sizes it; on
      // failure the fallback typing below takes over.
      if (m_editor->Open(this, options, ToQString(m_sText))) PlaceEditor();
      Invalidate();
      return;
    }
    case UIEVENT_KILLFOCUS:
      // The editor is closed before the base class handles the loss of focus.
      m_editor->Close();
      CComboUI::DoEvent(event);
      Invalidate();
      return;
    case UIEVENT_CHAR:
      // Control characters below 0x20 and DEL are ignored; only printable characters are appended.
      if (event.chKey >= 0x20 && event.chKey != 0x7F) {
        m_sText += event.chKey;
        Invalidate();
        if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
      }
      return;
    case UIEVENT_KEYDOWN:
      // Backspace drops the last character; on empty text the key falls through to the base class.
      if (event.chKey == VK_BACK && !m_sText.IsEmpty()) {
        m_sText = m_sText.Left(m_sText.GetLength() - 1);
        Invalidate();
        if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
        return;
      }
      if (event.chKey == VK_RETURN) {
        if (m_pManager) m_pManager->SendNotify(this, L"return");
        return;
      }
      // Every other key, such as the arrows, reaches the base combo handling below.
      break;
    default:
      break;
  }
  CComboUI::DoEvent(event);
}

void CEditComboUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  RECT rc = TextRect();
  QString text = ToQString(m_sText);
  DrawText(painter, m_pManager, rc, text, IsEnabled() ? m_dwTextColor : 0xFFA0A4AA, m_iFont,
           DT_SINGLELINE_UI | DT_VCENTER_UI);
  // The caret is drawn only in the fallback mode, at the end of the text and clamped to rc.right -
  // 1. It is centred vertically: with a top of 10, a bottom of 30 and a height of 16, it spans y
  // 12 to 28.
  if (IsFocused() && !m_editor->IsOpen() && m_pManager) {
    QFontMetrics fm(CRenderEngine::FontOf(m_pManager, m_iFont));
    int x = std::min<int>(rc.left + fm.horizontalAdvance(text), rc.right - 1);
    int h = fm.height();
    painter.fillRect(QRect(x, (rc.top + rc.bottom - h) / 2, 1, h), ToColor(m_dwTextColor));
  }
}

}  // namespace DuiLib
