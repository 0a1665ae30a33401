// Labels and text controls.

#include "UICommonControls.h"

#include "UIManager.h"
#include "internal/UIControlParts.h"
#include "internal/UIRender.h"

#include <QFontMetrics>
#include <QPainter>

#include <cwchar>
#include <string>
#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace controlparts;

namespace {

// Reads align/valign words into DT_*_UI flags, keeping the other bits.
UINT ApplyAlign(UINT style, const wchar_t* value, bool vertical) {
  // The horizontal flags are cleared and then set again from the words found: "center" sets
  // DT_CENTER_UI, "right" sets DT_RIGHT_UI, and neither word leaves the text left-aligned.
  std::wstring v = value;
  if (!vertical) {
    style &= ~(DT_CENTER_UI | DT_RIGHT_UI);
    if (v.find(L"center") != std::wstring::npos) style |= DT_CENTER_UI;
    if (v.find(L"right") != std::wstring::npos) style |= DT_RIGHT_UI;
  }
  // An align value can also carry vertical words, for example "right bottom"; for valign this
  // block always runs.
  if (vertical || v.find(L"top") != std::wstring::npos || v.find(L"bottom") != std::wstring::npos ||
      v.find(L"vcenter") != std::wstring::npos) {
    if (v.find(L"top") != std::wstring::npos) style &= ~(DT_VCENTER_UI | DT_BOTTOM_UI);
    if (v.find(L"bottom") != std::wstring::npos) style = (style & ~DT_VCENTER_UI) | DT_BOTTOM_UI;
    // In valign, a plain "center" means vertical centring, the same as "vcenter".
    if (v.find(L"vcenter") != std::wstring::npos || (vertical && v == L"center"))
      style = (style & ~DT_BOTTOM_UI) | DT_VCENTER_UI;
  }
  return style;
}

}  // namespace

// ---- CLabelUI ----

const wchar_t* CLabelUI::GetClass() const {
  return L"Label";
}

void* CLabelUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Label")) return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT style) {
  m_uTextStyle = style;
  Invalidate();
}

void CLabelUI::SetTextColor(DWORD color) {
  m_dwTextColor = color;
  Invalidate();
}

void CLabelUI::SetDisabledTextColor(DWORD color) {
  m_dwDisabledTextColor = color;
  Invalidate();
}

void CLabelUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  Invalidate();
}

SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  // The width is measured only when it is not fixed: the text width plus the left and right
  // padding.
  if (m_bAutoCalcWidth && sz.cx == 0 && m_pManager) {
    SIZE text = MeasureText(m_pManager, ToQString(m_sText), m_iFont);
    sz.cx = text.cx + m_rcTextPadding.left + m_rcTextPadding.right;
  }
  // Without a height a label is one line of its font tall.
  if (sz.cy == 0 && m_pManager) sz.cy = QFontMetrics(CRenderEngine::FontOf(m_pManager, m_iFont)).height() + 4;
  return sz;
}

void CLabelUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  // Each branch goes through a setter that invalidates, except autocalcwidth, which only stores
  // the flag.
  if (n == L"align")
    SetTextStyle(ApplyAlign(m_uTextStyle, value, false));
  else if (n == L"valign")
    SetTextStyle(ApplyAlign(m_uTextStyle, value, true));
  else if (n == L"endellipsis")
    SetTextStyle(ParseBool(value) ? m_uTextStyle | DT_END_ELLIPSIS_UI : m_uTextStyle & ~DT_END_ELLIPSIS_UI);
  else if (n == L"pathellipsis")
    SetTextStyle(ParseBool(value) ? m_uTextStyle | DT_PATH_ELLIPSIS_UI : m_uTextStyle & ~DT_PATH_ELLIPSIS_UI);
  else if (n == L"wordbreak" || n == L"multiline") {
    // Wrapping and single-line are kept exclusive: setting one flag clears the other.
    if (ParseBool(value))
      SetTextStyle((m_uTextStyle & ~DT_SINGLELINE_UI) | DT_WORDBREAK_UI);
    else
      SetTextStyle((m_uTextStyle & ~DT_WORDBREAK_UI) | DT_SINGLELINE_UI);
  } else if (n == L"font")
    SetFont(int(wcstol(value, nullptr, 10)));
  else if (n == L"textcolor")
    SetTextColor(ParseColor(value));
  else if (n == L"disabledtextcolor")
    SetDisabledTextColor(ParseColor(value));
  else if (n == L"textpadding")
    SetTextPadding(ParseRect(value));
  else if (n == L"autocalcwidth")
    m_bAutoCalcWidth = ParseBool(value);
  else if (n == L"showhtml")
    return;
  else
    CControlUI::SetAttribute(name, value);
}

DWORD CLabelUI::CurrentTextColor() const {
  // A zero colour counts as unset. It falls back to the manager's default, and to a fixed constant
  // when there is no manager; the enabled branch below follows the same order.
  if (!IsEnabled()) {
    if (m_dwDisabledTextColor) return m_dwDisabledTextColor;
    return m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA0A4AA;
  }
  if (m_dwTextColor) return m_dwTextColor;
  return m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
}

void CLabelUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // Empty text draws nothing.
  if (m_sText.IsEmpty()) return;
  DrawText(painter, m_pManager, Deflate(m_rcItem, m_rcTextPadding), ToQString(m_sText), CurrentTextColor(),
           m_iFont, m_uTextStyle);
}

// ---- CTextUI ----

CTextUI::CTextUI() {
  // Text controls wrap words by default instead of staying on one line.
  m_uTextStyle = DT_WORDBREAK_UI;
}

const wchar_t* CTextUI::GetClass() const {
  return L"Text";
}

void* CTextUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Text")) return this;
  return CLabelUI::GetInterface(name);
}

SIZE CTextUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  if (sz.cy == 0 && m_pManager) {
    // The wrap width is the fixed width, or else the available width, minus the horizontal padding
    // and at least 1. For example, 200 available with padding 5 + 5 gives 190, and the height is
    // the measured height plus the vertical padding plus 4.
    int width = (sz.cx > 0 ? sz.cx : available.cx) - m_rcTextPadding.left - m_rcTextPadding.right;
    sz.cy = MeasureText(m_pManager, ToQString(m_sText), m_iFont, std::max(1, width)).cy +
            m_rcTextPadding.top + m_rcTextPadding.bottom + 4;
  }
  return sz;
}

}  // namespace DuiLib
