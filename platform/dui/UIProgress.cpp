// Progress bars and sliders.

#include "UICommonControls.h"

#include "UIManager.h"
#include "internal/UIControlParts.h"
#include "internal/UIRender.h"

#include <QPainter>

#include <cwchar>
#include <string_view>

namespace DuiLib {

using namespace CRenderEngine;
using namespace controlparts;

// ---- CProgressUI ----

const wchar_t* CProgressUI::GetClass() const {
  return L"Progress";
}

void* CProgressUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Progress")) return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetMinValue(int min) {
  m_nMin = min;
  Invalidate();
}

void CProgressUI::SetMaxValue(int max) {
  m_nMax = max;
  Invalidate();
}

// Clamps into [min, max] before storing, so with range 0..100 a value of 150 is stored as 100; an
// unchanged value causes no repaint. SetMinValue and SetMaxValue do not clamp the stored value
// again.
void CProgressUI::SetValue(int value) {
  value = std::max(m_nMin, std::min(value, m_nMax));
  if (value == m_nValue) return;
  m_nValue = value;
  Invalidate();
}

// Numeric attributes are read in base 10; any other name falls through to the label's attributes.
void CProgressUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  const std::wstring_view n = name;
  if (n == L"hor")
    SetHorizontal(ParseBool(value));
  else if (n == L"min")
    SetMinValue(int(wcstol(value, nullptr, 10)));
  else if (n == L"max")
    SetMaxValue(int(wcstol(value, nullptr, 10)));
  else if (n == L"value")
    SetValue(int(wcstol(value, nullptr, 10)));
  else if (n == L"foreimage")
    SetForeImage(value);
  else if (n == L"forecolor")
    m_dwForeColor = ParseColor(value);
  else
    CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // An empty or inverted range draws no fill, which also keeps the division below away from zero.
  if (m_nMax <= m_nMin) return;
  double part = double(m_nValue - m_nMin) / double(m_nMax - m_nMin);
  RECT rc = m_rcItem;
  // Horizontal bars fill from the left, vertical ones from the bottom: value 30 in 0..100 on a
  // 200-pixel bar fills the left 60 pixels.
  if (m_bHorizontal)
    rc.right = rc.left + LONG((m_rcItem.right - m_rcItem.left) * part);
  else
    rc.top = rc.bottom - LONG((m_rcItem.bottom - m_rcItem.top) * part);
  if (IsEmptyRect(rc)) return;
  if (!m_sForeImage.IsEmpty()) {
    // The fore image is drawn over the filled part only, as if it covered the whole bar.
    painter.save();
    // The clip is intersected with the existing one, so the image stays inside the control's own
    // clip as well.
    painter.setClipRect(ToRect(rc), Qt::IntersectClip);
    DrawImage(hDC, m_sForeImage);
    painter.restore();
    return;
  }
  DrawColor(painter, rc, m_dwForeColor, m_cxyBorderRound);
}

// ---- CSliderUI ----

CSliderUI::CSliderUI() {
  // Sliders get an accent fill by default, where a plain progress bar keeps the colour it was
  // given.
  m_dwForeColor = 0xFF2F80ED;
}

const wchar_t* CSliderUI::GetClass() const {
  return L"Slider";
}

void* CSliderUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Slider")) return this;
  return CProgressUI::GetInterface(name);
}

UINT CSliderUI::GetControlFlags() const {
  return IsEnabled() ? 1 : 0;
}

// The point's fraction along the bar (measured from the bottom when vertical) is clamped to 0..1,
// rounded to the nearest value, then snapped down to a multiple of the step counted from min. Bar
// at x 0..200, range 0..100, step 5: x 101 gives 0.505, then 51, then 50.
int CSliderUI::ValueAt(POINT pt) const {
  double part;
  if (m_bHorizontal) {
    // At least 1 so a collapsed item does not divide by zero; every point then lands on min or
    // max.
    int w = std::max(1, int(m_rcItem.right - m_rcItem.left));
    part = double(pt.x - m_rcItem.left) / w;
  } else {
    int h = std::max(1, int(m_rcItem.bottom - m_rcItem.top));
    part = double(m_rcItem.bottom - pt.y) / h;
  }
  part = std::max(0.0, std::min(1.0, part));
  int v = m_nMin + int(part * (m_nMax - m_nMin) + 0.5);
  if (m_nStep > 1) v = m_nMin + (v - m_nMin) / m_nStep * m_nStep;
  return v;
}

// A press starts a drag and sets the value at once, moves follow it, and the release ends it and
// alone sends valuechanged; moves only repaint. A wheel notch moves one step in its direction
// whatever its size, and notifies even when clamping leaves the value unchanged.
void CSliderUI::DoEvent(TEventUI& event) {
  if (!IsEnabled()) {
    CProgressUI::DoEvent(event);
    return;
  }
  if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK) {
    m_bDragging = true;
    SetValue(ValueAt(event.ptMouse));
    return;
  }
  if (event.Type == UIEVENT_MOUSEMOVE && m_bDragging) {
    SetValue(ValueAt(event.ptMouse));
    return;
  }
  if (event.Type == UIEVENT_BUTTONUP && m_bDragging) {
    m_bDragging = false;
    SetValue(ValueAt(event.ptMouse));
    if (m_pManager) m_pManager->SendNotify(this, L"valuechanged");
    return;
  }
  if (event.Type == UIEVENT_SCROLLWHEEL) {
    // A positive wheel delta in the high word of wParam raises the value, a negative one lowers
    // it.
    SetValue(m_nValue + (short(HIWORD(event.wParam)) > 0 ? m_nStep : -m_nStep));
    if (m_pManager) m_pManager->SendNotify(this, L"valuechanged");
    return;
  }
  CProgressUI::DoEvent(event);
}

void CSliderUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (Is(name, L"step"))
    SetChangeStep(int(wcstol(value, nullptr, 10)));
  else
    CProgressUI::SetAttribute(name, value);
}

void CSliderUI::PaintStatusImage(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  // A thin track, the filled part in the accent colour and a round thumb.
  int cy = (m_rcItem.top + m_rcItem.bottom) / 2;
  // The track is inset 6 pixels on each side so the 6-pixel thumb fits at both ends; it is 4
  // pixels tall around the item's vertical middle.
  RECT track{m_rcItem.left + 6, cy - 2, m_rcItem.right - 6, cy + 2};
  DrawColor(painter, track, 0xFFDADDE1, SIZE{4, 4});
  // An empty range leaves the thumb at the track's left end.
  double part = m_nMax > m_nMin ? double(m_nValue - m_nMin) / (m_nMax - m_nMin) : 0;
  int x = track.left + int((track.right - track.left) * part);
  DrawColor(painter, RECT{track.left, track.top, x, track.bottom}, m_dwForeColor, SIZE{4, 4});
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ToColor(m_dwForeColor), 2));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPointF(x, cy), 6, 6);
  painter.restore();
}

}  // namespace DuiLib
