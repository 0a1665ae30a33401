// Edit boxes, rich edits and date pickers.

#include "UICommonControls.h"

#include "UIGettext.h"
#include "UIManager.h"
#include "internal/UIControlParts.h"
#include "internal/UIEditorHost.h"
#include "internal/UIRender.h"

#include <QDate>
#include <QFontMetrics>
#include <QPainter>

#include <cwchar>
#include <string>
#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace controlparts;

// ---- CEditUI ----

CEditUI::CEditUI() : m_editor(std::make_unique<CEditorHost>()) {
  // Text is inset 6 px on the left and right, and a single line is vertically centred by default.
  m_rcTextPadding = RECT{6, 0, 6, 0};
  m_uTextStyle = DT_SINGLELINE_UI | DT_VCENTER_UI;
}

const wchar_t* CEditUI::GetClass() const {
  return L"Edit";
}

void* CEditUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Edit")) return this;
  return CLabelUI::GetInterface(name);
}

// Reports flag 1 only while enabled and 0 while disabled.
UINT CEditUI::GetControlFlags() const {
  return IsEnabled() ? 1 : 0;
}

CEditUI::~CEditUI() = default;

// Moves the caret to the end and pushes the text into the editor host, so an open editor shows it
// too. It sends no textchanged notification; CRichEditUI's override adds one.
void CEditUI::SetText(const wchar_t* text) {
  m_sText = text;
  m_iCaret = m_sText.GetLength();
  m_editor->SetText(ToQString(m_sText));
  Invalidate();
}

// The host editor opens at most once, and only with a manager, when not read-only and when
// enabled. maxChar is capped: 30000 stays 30000, while 100000 becomes 32767.
void CEditUI::OpenEditor() {
  if (m_editor->IsOpen() || !m_pManager || m_bReadOnly || !IsEnabled()) return;
  CEditorHost::Options options;
  options.multiLine = m_bMultiLine;
  options.wantReturn = WantsReturn();
  options.password = m_bPasswordMode;
  options.numberOnly = m_bNumberOnly;
  options.date = IsDateField();
  options.maxChar = int(std::min<UINT>(m_uMaxChar, 32767));
  options.align = m_uTextStyle;
  options.font = CRenderEngine::FontOf(m_pManager, m_iFont);
  options.color = ToColor(CurrentTextColor());
  // The control's own back colour wins over the native one. Either is used only when fully opaque:
  // 0xFFFAFAFA is used, but 0x80FFFFFF (alpha 0x80) gives white.
  DWORD bk = m_dwBackColor ? m_dwBackColor : m_dwEditBkColor;
  options.background = (bk >> 24) == 0xFF ? ToColor(bk) : QColor(Qt::white);
  // Skips text equal to the current text, such as the editor echoing SetText. Otherwise it stores
  // the text, puts the caret at the end and notifies textchanged.
  m_editor->onChanged = [this](const QString& text) {
    std::wstring w = text.toStdWString();
    if (w == m_sText.str()) return;
    m_sText = w;
    m_iCaret = m_sText.GetLength();
    if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
  };
  m_editor->onReturn = [this] {
    if (m_pManager) m_pManager->SendNotify(this, L"return");
  };
  // When Open fails, nothing is placed or invalidated, and PaintText keeps drawing the text with
  // its own caret.
  if (!m_editor->Open(this, options, ToQString(m_sText))) return;
  PlaceEditor();
  Invalidate();
}

void CEditUI::PlaceEditor() {
  // Inside the text padding and clear of the border.
  RECT rc = Deflate(m_rcItem, m_rcTextPadding);
  // The 4 px multi-line inset matches the extra deflate in PaintText, so the editor's text lines
  // up with the painted text. The visibility flag lets a hidden control hide its editor.
  rc = Deflate(rc, m_bMultiLine ? RECT{0, 4, 0, 4} : RECT{0, 2, 0, 2});
  m_editor->Place(rc, IsVisible());
}

// This override and the two visibility overrides below re-place the editor, so it follows the
// control's rectangle and visibility.
void CEditUI::SetPos(RECT rc, bool needInvalidate) {
  CLabelUI::SetPos(rc, needInvalidate);
  PlaceEditor();
}

void CEditUI::SetVisible(bool visible) {
  CLabelUI::SetVisible(visible);
  PlaceEditor();
}

void CEditUI::SetInternVisible(bool visible) {
  CLabelUI::SetInternVisible(visible);
  PlaceEditor();
}

// Disabling closes the editor and, if this control has focus, clears the manager's focus.
void CEditUI::SetEnabled(bool enable) {
  CControlUI::SetEnabled(enable);
  if (!enable) m_editor->Close();
  if (!enable && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr, false);
}

// `start` is ignored and only the caret moves. An `end` below 0 or past the text puts it at the
// end: with 5 characters, SetSel(0, -1) gives caret 5.
void CEditUI::SetSel(long start, long end) {
  (void)start;
  int len = m_sText.GetLength();
  m_iCaret = end < 0 || end > len ? len : int(end);
  Invalidate();
}

// Filters the typed text, then truncates it to the room left under m_uMaxChar. With max 10 and 8
// characters present, typing "abc" inserts "ab". Nothing inserted means no redraw and no
// notification.
void CEditUI::TypeText(const std::wstring& text) {
  if (m_bReadOnly || !IsEnabled()) return;
  std::wstring insert;
  for (wchar_t c : text) {
    if (m_bNumberOnly && (c < L'0' || c > L'9')) continue;
    if (!m_bMultiLine && (c == L'\n' || c == L'\r')) continue;
    insert += c;
  }
  std::wstring current = m_sText.str();
  // Checked before subtracting, so text already at or over the limit leaves room 0 rather than
  // wrapping the unsigned value.
  size_t room = m_uMaxChar > current.size() ? m_uMaxChar - current.size() : 0;
  if (insert.size() > room) insert.resize(room);
  if (insert.empty()) return;
  m_iCaret = std::min(std::max(m_iCaret, 0), int(current.size()));
  current.insert(size_t(m_iCaret), insert);
  m_iCaret += int(insert.size());
  m_sText = current;
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
}

void CEditUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    // Focus puts the caret at the end before the editor opens with the current text.
    case UIEVENT_SETFOCUS:
      CLabelUI::DoEvent(event);
      m_iCaret = m_sText.GetLength();
      OpenEditor();
      return;
    case UIEVENT_KILLFOCUS:
      // The editor is closed before the label handles the focus loss.
      m_editor->Close();
      CLabelUI::DoEvent(event);
      return;
    // Clicks stop here and never reach the label; the mouse does not move the caret.
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      return;
    case UIEVENT_CHAR:
      // Control characters below space and DEL are dropped; Backspace and Delete are handled as
      // KEYDOWN.
      if (event.chKey >= 0x20 && event.chKey != 0x7F) TypeText(std::wstring(1, event.chKey));
      return;
    // Here chKey holds a virtual-key code, and the caret is clamped first because the text may
    // have changed since it was set.
    case UIEVENT_KEYDOWN: {
      std::wstring t = m_sText.str();
      m_iCaret = std::min(std::max(m_iCaret, 0), int(t.size()));
      switch (event.chKey) {
        case VK_RETURN:
          // Return inserts a newline only when WantsReturn is true; otherwise it sends a "return"
          // notification.
          if (WantsReturn())
            TypeText(L"\n");
          else if (m_pManager)
            m_pManager->SendNotify(this, L"return");
          return;
        case VK_BACK:
        case VK_DELETE: {
          if (m_bReadOnly || !IsEnabled()) return;
          // Backspace removes the character before the caret and Delete the one at it. In "abc"
          // with caret 0, Backspace gives at = -1, so nothing changes.
          int at = event.chKey == VK_BACK ? m_iCaret - 1 : m_iCaret;
          if (at < 0 || at >= int(t.size())) return;
          t.erase(size_t(at), 1);
          m_iCaret = at;
          m_sText = t;
          Invalidate();
          if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
          return;
        }
        // Navigation keys only move the caret and redraw; any other key is dropped without
        // reaching the label.
        case VK_LEFT:
          m_iCaret = std::max(0, m_iCaret - 1);
          break;
        case VK_RIGHT:
          m_iCaret = std::min(int(t.size()), m_iCaret + 1);
          break;
        case VK_HOME:
          m_iCaret = 0;
          break;
        case VK_END:
          m_iCaret = int(t.size());
          break;
        default:
          return;
      }
      Invalidate();
      return;
    }
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      Invalidate();
      return;
    case UIEVENT_SETCURSOR:
      // Shows the I-beam only while enabled; a disabled edit falls through to the label.
      if (IsEnabled()) {
        ::SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
        return;
      }
      break;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CEditUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  // "passwordchar" takes the first character, or '*' when empty. "multiline" replaces m_uTextStyle
  // outright, so a style applied earlier in the same attribute list is lost. The state images are
  // kept as custom attributes for DrawStateImage.
  if (n == L"readonly")
    SetReadOnly(ParseBool(value));
  else if (n == L"password")
    SetPasswordMode(ParseBool(value));
  else if (n == L"passwordchar")
    m_cPasswordChar = value && *value ? value[0] : L'*';
  else if (n == L"numberonly")
    SetNumberOnly(ParseBool(value));
  else if (n == L"maxchar")
    SetMaxChar(UINT(wcstoul(value, nullptr, 10)));
  else if (n == L"prompttext" || n == L"tipvalue")
    SetPromptText(ui_gettext(value));
  else if (n == L"prompttextcolor" || n == L"tipvaluecolor")
    m_dwPromptColor = ParseColor(value);
  else if (n == L"nativebkcolor")
    m_dwEditBkColor = ParseColor(value);
  else if (n == L"multiline") {
    m_bMultiLine = ParseBool(value);
    m_uTextStyle = m_bMultiLine ? DT_WORDBREAK_UI : (DT_SINGLELINE_UI | DT_VCENTER_UI);
  } else if (n == L"normalimage" || n == L"hotimage" || n == L"focusedimage" || n == L"disabledimage")
    AddCustomAttribute(name, value);
  else
    CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintStatusImage(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // The skin's state images come first, with "focusedimage" as the active image. Without them, it
  // draws a rounded field: a background only when no back colour is set (grey when disabled), and
  // a 1 px border, accent-coloured on focus, only when no border size is set.
  if (DrawStateImage(hDC, IsFocused(), L"focusedimage")) return;
  // No skin images: a flat field that shows focus with the accent colour.
  if (m_dwBackColor == 0)
    DrawColor(painter, m_rcItem, IsEnabled() ? m_dwEditBkColor : 0xFFF3F4F6, SIZE{6, 6});
  if (m_nBorderSize == 0) DrawBorder(painter, m_rcItem, 1, IsFocused() ? 0xFF2F80ED : 0xFFCDD1D6, SIZE{6, 6});
}

void CEditUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  RECT rc = Deflate(m_rcItem, m_rcTextPadding);
  if (m_bMultiLine) rc = Deflate(rc, RECT{0, 4, 0, 4});
  QString shown = ToQString(m_sText);
  // Password mode draws one mask character for each character of text.
  if (m_bPasswordMode) shown = QString(shown.size(), QChar(m_cPasswordChar));
  // The prompt shows only when the text is empty and the control is unfocused.
  if (shown.isEmpty() && !IsFocused() && !m_sPrompt.IsEmpty()) {
    DrawText(painter, m_pManager, rc, ToQString(m_sPrompt), m_dwPromptColor, m_iFont, m_uTextStyle);
    return;
  }
  DrawText(painter, m_pManager, rc, shown, CurrentTextColor(), m_iFont, m_uTextStyle);
  // The caret; an open editor shows its own.
  if (IsFocused() && !m_bReadOnly && !m_bMultiLine && !m_editor->IsOpen() && m_pManager) {
    QFontMetrics fm(CRenderEngine::FontOf(m_pManager, m_iFont));
    int caret = std::min(std::max(m_iCaret, 0), int(shown.size()));
    int x = rc.left + fm.horizontalAdvance(shown.left(caret));
    if (m_uTextStyle & DT_CENTER_UI) x += (rc.right - rc.left - fm.horizontalAdvance(shown)) / 2;
    int h = fm.height();
    int top = (rc.top + rc.bottom - h) / 2;
    painter.fillRect(QRect(std::min(x, int(rc.right) - 1), top, 1, h), ToColor(CurrentTextColor()));
  }
}

// ---- CRichEditUI ----

CRichEditUI::CRichEditUI() {
  // Multi-line, word-wrapped, and limited to 30000 characters.
  m_bMultiLine = true;
  m_uMaxChar = 30000;
  m_uTextStyle = DT_WORDBREAK_UI;
}

const wchar_t* CRichEditUI::GetClass() const {
  return L"RichEdit";
}

void* CRichEditUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"RichEdit")) return this;
  return CEditUI::GetInterface(name);
}

// Unlike CEditUI::SetText, this sends textchanged.
void CRichEditUI::SetText(const wchar_t* text) {
  CEditUI::SetText(text);
  if (m_pManager) m_pManager->SendNotify(this, L"textchanged");
}

void CRichEditUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (Is(name, L"text"))
    CEditUI::SetText(ui_gettext(value));  // the skin's text is no change
  else if (Is(name, L"wantreturn"))
    m_bWantReturn = ParseBool(value);
  else if (Is(name, L"multiline"))
    m_bMultiLine = ParseBool(value);
  else
    CEditUI::SetAttribute(name, value);
}

// ---- CDateTimeUI ----

CDateTimeUI::CDateTimeUI() {
  // Ten characters fit the yyyy-MM-dd form.
  m_uMaxChar = 10;
}

const wchar_t* CDateTimeUI::GetClass() const {
  return L"DateTime";
}

void* CDateTimeUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"DateTime")) return this;
  return CEditUI::GetInterface(name);
}

bool CDateTimeUI::SetTime(int year, int month, int day) {
  // Impossible dates such as month 2, day 30 are rejected and leave the text unchanged. Valid ones
  // are written zero-padded as yyyy-MM-dd.
  QDate d(year, month, day);
  if (!d.isValid()) return false;
  SetText(d.toString(QStringLiteral("yyyy-MM-dd")).toStdWString().c_str());
  return true;
}

bool CDateTimeUI::GetTime(int& year, int& month, int& day) const {
  // Surrounding whitespace is trimmed, but the format must match exactly. On false, the outputs
  // are left untouched.
  QDate d = QDate::fromString(ToQString(m_sText).trimmed(), QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid()) return false;
  year = d.year();
  month = d.month();
  day = d.day();
  return true;
}

}  // namespace DuiLib
