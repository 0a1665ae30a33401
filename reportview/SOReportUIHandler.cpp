/*
 * Binds a page of skin controls to a structured report: each value control's user data names a tag
 * as hex group and element, and the handler fills those controls from an SODcmSR, finds them by
 * tag and tells registered listeners of the user's edits by tag. InitUI must come first: it
 * records the page, optionally hooks edit events, and collects the page's pictures in walk order,
 * which SetDcmSR matches by index to items of the referenced image sequence. Every walk descends
 * only through plain layout containers. While SetDcmSR fills controls, m_nFilling silences the
 * change events they raise, so filling is not reported as editing. Patient sex, age and dates get
 * conversions between document strings and combos, edit pairs and date pickers.
 */
#include "SOReportUIHandler.h"

#include "ReportDocument.h"
#include "ReportTags.h"
#include "SODcmConvert.h"
#include "SODcmSR.h"
#include "SOUtil.h"
#include "UIlib.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

using namespace DuiLib;

namespace {

bool IsClass(CControlUI* c, const wchar_t* name) {
  return wcscmp(c->GetClass(), name) == 0;
}

// Controls that show a value and report the user's changes.
bool IsEditable(CControlUI* c) {
  for (const wchar_t* name : {L"Edit", L"Combo", L"RichEdit", L"EditCombo", L"DateTime"})
    if (IsClass(c, name)) return true;
  return false;
}

// Controls that show a value: the editable ones and labels.
bool IsValueControl(CControlUI* c) {
  return IsEditable(c) || IsClass(c, L"Label");
}

// The containers a page's walk descends into; anything else (lists, tile layouts) is opaque.
CContainerUI* AsPageContainer(CControlUI* c) {
  for (const wchar_t* name :
       {L"HorizontalLayout", L"VerticalLayout", L"ChildLayout", L"TabLayout", L"Container"})
    if (IsClass(c, name)) return static_cast<CContainerUI*>(c->GetInterface(L"Container"));
  return nullptr;
}

// The user data is parsed by ParseTag; a control without user data is unbound.
bool BoundTag(CControlUI* c, unsigned long& tag) {
  return SOReportUIHandler::ParseTag(c->GetUserData(), tag);
}

CComboUI* AsCombo(CControlUI* c) {
  return c && IsClass(c, L"Combo") ? static_cast<CComboUI*>(c->GetInterface(L"Combo")) : nullptr;
}

// Selects (quietly) the first item whose user data is `value`, or nothing.
void SelectByUserData(CComboUI* combo, const std::wstring& value) {
  int found = -1;
  for (int i = 0; i < combo->GetCount() && found < 0; ++i)
    if (value == combo->GetItemAt(i)->GetUserData()) found = i;
  // found stays -1 when nothing matches, which leaves the combo with no selection instead of
  // keeping an earlier one.
  combo->SelectItem(found, false, false);
}

// False with no combo or no current selection.
bool SelectedUserData(CComboUI* combo, std::wstring& value) {
  CControlUI* item = combo ? combo->GetItemAt(combo->GetCurSel()) : nullptr;
  if (!item) return false;
  value = item->GetUserData();
  return true;
}

// Page text is wide, while the conversion toolkit takes and gives UTF-8 narrow strings.
std::string Narrow(const std::wstring& text) {
  return SOUtil::W2UTF8Str(text.c_str());
}

std::wstring Wide(const std::string& text) {
  return SOUtil::UTF82WStr(text.c_str());
}

// The document's value of a tag as the page shows it; empty when it has none. The verification
// date-time shows as the document's top-level attribute.
std::wstring DocumentText(SODcmSR* sr, unsigned long tag) {
  std::wstring text;
  // The verification date-time is read straight from the dataset here, not through
  // ReportDocument::Read, which would send it to the SR's verification accessor.
  const bool found = tag == ReportTag::VerificationDateTime ? sr->GetDataset()->GetString(tag, text)
                                                            : wendrel::ReportDocument::Read(*sr, tag, text);
  // A failed read gives empty text, so the control is cleared rather than left with an older
  // value.
  return found ? text : std::wstring();
}

}  // namespace

// Counts up to 14 leading digits; only 8, 12 or 14 are reformatted, and any other count returns
// the text unchanged. YYYYMMDD becomes YYYY-MM-DD and each further pair is added as hh, mm and ss,
// so YYYYMMDDhhmm shows as "YYYY-MM-DD hh:mm"; anything after the counted digits, such as
// fractional seconds, is dropped.
std::wstring SOReportUIHandler::ReadableDateTime(const std::wstring& text) {
  size_t digits = 0;
  while (digits < text.size() && digits < 14 && iswdigit(text[digits])) ++digits;
  if (digits != 8 && digits != 12 && digits != 14) return text;
  std::wstring shown = text.substr(0, 4) + L"-" + text.substr(4, 2) + L"-" + text.substr(6, 2);
  // The first pair after the date is set off by a space, the later ones by colons.
  for (size_t at = 8; at < digits; at += 2) shown += (at == 8 ? L" " : L":") + text.substr(at, 2);
  return shown;
}

// Reads a hex group, skips one character and reads a hex element, each masked to 16 bits:
// "1234,abcd" gives 0x1234ABCD and "1234" gives 0x12340000. Only null or empty text returns false;
// text with no hex digits gives group 0.
bool SOReportUIHandler::ParseTag(const wchar_t* text, unsigned long& tag) {
  if (!text || !*text) return false;
  wchar_t* end = nullptr;
  unsigned long group = static_cast<unsigned long>(wcstol(text, &end, 16)) & 0xFFFF;
  // One separator is skipped whatever it is; a text that ends there names element 0.
  unsigned long element = *end ? static_cast<unsigned long>(wcstol(end + 1, nullptr, 16)) & 0xFFFF : 0;
  tag = (group << 16) | element;
  return true;
}

// The picture list is emptied even when container is null, so a handler given no page holds no
// pictures.
void SOReportUIHandler::InitUI(CContainerUI* container, bool bindEvents) {
  m_pContainer = container;
  m_pictures.clear();
  if (!container) return;
  if (bindEvents) BindControlEvents(container);
  FindPictureUIList(container);
}

// Fills every bound control, then hands the i-th collected picture the encapsulated document of
// the i-th referenced image item; a picture with no such item, or with empty bytes, keeps what it
// showed.
bool SOReportUIHandler::SetDcmSR(SODcmSR* document) {
  if (!m_pContainer || !document) return false;
  SetDcmSR(m_pContainer, document);
  for (size_t i = 0; i < m_pictures.size(); ++i) {
    SODcmDataset item;
    const unsigned char* bytes = nullptr;
    unsigned long length = 0;
    if (document->GetDataset()->GetSequenceItem(ReportTag::ReferencedImageSequence, i, item) &&
        item.GetUint8Array(ReportTag::EncapsulatedDocument, bytes, length) && length > 0)
      m_pictures[i]->SetPicture(bytes, long(length));
  }
  return true;
}

// Fills from an empty document, so each bound control gets the empty text DocumentText gives for a
// value not found.
bool SOReportUIHandler::ClearUI() {
  if (!m_pContainer) return false;
  SODcmSR empty;
  return SetDcmSR(m_pContainer, &empty);
}

// Uses the same per-tag conversions as filling, but only on the first control bound to tag, and
// without m_nFilling set, so the controls' change events are not silenced.
bool SOReportUIHandler::SetValue(unsigned long tag, const wchar_t* text) {
  if (!text || !m_pContainer) return false;
  CControlUI* control = FindControl(tag);
  if (!control) return false;
  PutValue(control, tag, text);
  return true;
}

// Returns the first bound control's text as shown, without the age or date conversions used for
// events.
bool SOReportUIHandler::GetValue(unsigned long tag, std::wstring& text) {
  if (!m_pContainer) return false;
  CControlUI* control = FindControl(tag);
  if (!control) return false;
  text = control->GetText().str();
  return true;
}

// Only editable controls change; labels and pictures keep their state.
bool SOReportUIHandler::EnableUI(bool enable) {
  return m_pContainer && EnableUI(m_pContainer, enable);
}

int SOReportUIHandler::GetImageBoxCount() {
  return int(m_pictures.size());
}

// bytes must be non-null and index within the collected pictures.
bool SOReportUIHandler::SetImageBox(int index, unsigned char* bytes, long length) {
  if (!bytes || index < 0 || index >= int(m_pictures.size())) return false;
  return m_pictures[size_t(index)]->SetPicture(bytes, length);
}

void SOReportUIHandler::RegisterCallback(ISOReportUIHandlerCallback* callback) {
  if (callback && std::find(m_callbacks.begin(), m_callbacks.end(), callback) == m_callbacks.end())
    m_callbacks.push_back(callback);
}

void SOReportUIHandler::UnRegisterCallback(ISOReportUIHandlerCallback* callback) {
  auto it = std::find(m_callbacks.begin(), m_callbacks.end(), callback);
  if (it != m_callbacks.end()) m_callbacks.erase(it);
}

// Splits the tag into group and element; the search returns the first match in depth-first page
// order, so a tag bound twice is found at its first control.
CControlUI* SOReportUIHandler::FindControl(unsigned long tag) {
  return FindControl(static_cast<unsigned short>(tag >> 16), static_cast<unsigned short>(tag & 0xFFFF));
}

CControlUI* SOReportUIHandler::FindControl(unsigned short group, unsigned short element) {
  return m_pContainer ? FindControl(m_pContainer, group, element) : nullptr;
}

CControlUI* SOReportUIHandler::FindControl(CContainerUI* container, unsigned short group,
                                           unsigned short element) {
  for (int i = 0; i < container->GetCount(); ++i) {
    CControlUI* c = container->GetItemAt(i);
    unsigned long tag = 0;
    if (IsValueControl(c) && BoundTag(c, tag) && (tag >> 16) == group && (tag & 0xFFFF) == element) return c;
    if (CContainerUI* inner = AsPageContainer(c))
      if (CControlUI* found = FindControl(inner, group, element)) return found;
  }
  return nullptr;
}

// Appends in depth-first order, which fixes the index each picture has in SetDcmSR and
// SetImageBox.
void SOReportUIHandler::FindPictureUIList(CContainerUI* container) {
  for (int i = 0; i < container->GetCount(); ++i) {
    CControlUI* c = container->GetItemAt(i);
    if (IsClass(c, L"Picture"))
      m_pictures.push_back(static_cast<CPictureUI*>(c->GetInterface(L"Picture")));
    else if (CContainerUI* inner = AsPageContainer(c))
      FindPictureUIList(inner);
  }
}

// Only editable controls with a tag are hooked; labels are never reported.
void SOReportUIHandler::BindControlEvents(CContainerUI* container) {
  for (int i = 0; i < container->GetCount(); ++i) {
    CControlUI* c = container->GetItemAt(i);
    unsigned long tag = 0;
    if (IsEditable(c) && BoundTag(c, tag))
      c->OnNotify += MakeDelegate(this, &SOReportUIHandler::OnControlEvent);
    else if (CContainerUI* inner = AsPageContainer(c))
      BindControlEvents(inner);
  }
}

// Ignored while SetDcmSR fills the page or for a sender with no tag. Text changes report the text,
// except patient age, which is first joined with its unit; selections report only sex and age;
// date pickers report on losing focus, in document form.
bool SOReportUIHandler::OnControlEvent(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  unsigned long tag = 0;
  if (m_nFilling || !msg || !msg->pSender || !BoundTag(msg->pSender, tag)) return true;
  CControlUI* control = msg->pSender;
  std::wstring value;
  if (msg->sType == L"textchanged") {
    if (tag == ReportTag::PatientAge) {
      if (GetControlValue_PatientAge(control, value)) TriggerCallback(tag, value.c_str());
    } else {
      TriggerCallback(tag, control->GetText());
    }
  } else if (msg->sType == L"itemselect") {
    if (tag == ReportTag::PatientSex && GetControlValue_PatientSex(control, value))
      TriggerCallback(tag, value.c_str());
    else if (tag == ReportTag::PatientAge && GetControlValue_PatientAge(control, value))
      TriggerCallback(tag, value.c_str());
  } else if (msg->sType == L"killfocus" && IsClass(control, L"DateTime")) {
    if (GetControlValue_Date(control, value)) TriggerCallback(tag, value.c_str());
  }
  return true;
}

void SOReportUIHandler::TriggerCallback(unsigned long tag, const wchar_t* text) {
  // A listener may unregister itself while it is told.
  std::vector<ISOReportUIHandlerCallback*> callbacks = m_callbacks;
  for (ISOReportUIHandlerCallback* callback : callbacks)
    if (std::find(m_callbacks.begin(), m_callbacks.end(), callback) != m_callbacks.end())
      callback->OnControlValueChanged(static_cast<unsigned int>(tag), text);
}

// Always returns true; the walk skips labels and does not descend into editable controls.
bool SOReportUIHandler::EnableUI(CContainerUI* container, bool enable) {
  for (int i = 0; i < container->GetCount(); ++i) {
    CControlUI* c = container->GetItemAt(i);
    if (IsEditable(c))
      c->SetEnabled(enable);
    else if (CContainerUI* inner = AsPageContainer(c))
      EnableUI(inner, enable);
  }
  return true;
}

// m_nFilling is a counter because this walk calls itself for nested containers; events stay
// silenced until the outermost call ends.
bool SOReportUIHandler::SetDcmSR(CContainerUI* container, SODcmSR* document) {
  ++m_nFilling;
  for (int i = 0; i < container->GetCount(); ++i) {
    CControlUI* c = container->GetItemAt(i);
    unsigned long tag = 0;
    if (IsValueControl(c) && BoundTag(c, tag))
      PutValue(c, tag, DocumentText(document, tag));
    else if (CContainerUI* inner = AsPageContainer(c))
      SetDcmSR(inner, document);
  }
  --m_nFilling;
  return true;
}

// The conversion is chosen by tag first and by control class second, so a patient-sex or
// patient-age control gets its own handling whatever its class.
void SOReportUIHandler::PutValue(CControlUI* control, unsigned long tag, const std::wstring& text) {
  if (tag == ReportTag::PatientSex)
    SetControlValue_PatientSex(control, text.c_str());
  else if (tag == ReportTag::PatientAge)
    SetControlValue_PatientAge(control, text.c_str());
  else if (IsClass(control, L"DateTime"))
    SetControlValue_Date(control, text.c_str());
  else if (IsClass(control, L"RichEdit") && control->GetText() == text.c_str())
    return;  // a rich edit reports every text set, even an equal one
  else if (tag == ReportTag::VerificationDateTime && IsClass(control, L"Label"))
    control->SetText(ReadableDateTime(text).c_str());
  else
    control->SetText(text.c_str());
}

// An edit takes the text as it is; a combo selects the item whose user data equals it, or none.
void SOReportUIHandler::SetControlValue_PatientSex(CControlUI* control, const wchar_t* value) {
  if (IsClass(control, L"Edit"))
    control->SetText(value);
  else if (CComboUI* combo = AsCombo(control))
    SelectByUserData(combo, value);
}

bool SOReportUIHandler::GetControlValue_PatientSex(CControlUI* control, std::wstring& value) {
  return SelectedUserData(AsCombo(control), value);
}

// Patient age is an edit alone, or an edit followed in the same container by a combo of units,
// both bound to the age tag. Given either one, the pair is found: an edit looks at the next item,
// a combo at the previous one. edit stays null for a lone combo, and both stay null for any other
// class.
void SOReportUIHandler::GetControlUI_PatientAge(CControlUI* control, CControlUI*& edit, CControlUI*& combo) {
  edit = combo = nullptr;
  const bool isEdit = IsClass(control, L"Edit");
  if (isEdit)
    edit = control;
  else if (AsCombo(control))
    combo = control;
  else
    return;
  CContainerUI* parent = control->GetParent()
                             ? static_cast<CContainerUI*>(control->GetParent()->GetInterface(L"Container"))
                             : nullptr;
  if (!parent) return;
  const int at = parent->GetItemIndex(control);
  CControlUI* neighbour = parent->GetItemAt(isEdit ? at + 1 : at - 1);
  unsigned long tag = 0;
  if (!neighbour || !BoundTag(neighbour, tag) || tag != ReportTag::PatientAge) return;
  if (isEdit && AsCombo(neighbour))
    combo = neighbour;
  else if (!isEdit && IsClass(neighbour, L"Edit"))
    edit = neighbour;
}

// Nothing happens without an edit. With a unit combo, the value is split into number and unit, the
// number going into the edit and the unit selecting the item with that user data; an empty value
// clears the edit and the unit.
void SOReportUIHandler::SetControlValue_PatientAge(CControlUI* control, const wchar_t* value) {
  CControlUI *edit, *combo;
  GetControlUI_PatientAge(control, edit, combo);
  if (!edit) return;
  SODcmAge age;
  if (combo && *value && SODcmConvert::Convert(Narrow(value).c_str(), age)) {
    edit->SetText(std::to_wstring(age.number).c_str());
    SelectByUserData(AsCombo(combo), Wide(age.unit));
    return;
  }
  // A whole age string goes into a lone edit; one the toolkit cannot split shows as it is.
  edit->SetText(value);
  if (combo) AsCombo(combo)->SelectItem(-1, false, false);
}

// The edit's text joined with the selected unit's user data is parsed and turned back into a
// document age string; with no unit selected, unit is empty and the edit text alone is tried. A
// lone edit's text is reported unconverted.
bool SOReportUIHandler::GetControlValue_PatientAge(CControlUI* control, std::wstring& value) {
  CControlUI *edit, *combo;
  GetControlUI_PatientAge(control, edit, combo);
  if (!edit) return false;
  value = edit->GetText().str();
  if (!combo) return true;
  std::wstring unit;
  SelectedUserData(AsCombo(combo), unit);
  SODcmAge age;
  std::string joined;
  // A number the toolkit cannot join with the unit is reported as typed.
  if (SODcmConvert::Convert(Narrow(value + unit).c_str(), age) && SODcmConvert::Convert(age, joined))
    value = Wide(joined);
  return true;
}

// A date the toolkit can parse and the picker accepts sets the picker; an empty, unparsable or
// rejected value is shown as plain text instead.
void SOReportUIHandler::SetControlValue_Date(CControlUI* control, const wchar_t* value) {
  auto* date = static_cast<CDateTimeUI*>(control->GetInterface(L"DateTime"));
  SODcmDate day;
  if (date && *value && SODcmConvert::Convert(Narrow(value).c_str(), day) &&
      date->SetTime(day.year, day.month, day.day))
    return;
  control->SetText(value);
}

// An empty picker reports an empty value, so a date can be cleared; the value is also empty when
// the control is no date picker.
bool SOReportUIHandler::GetControlValue_Date(CControlUI* control, std::wstring& value) {
  auto* date = static_cast<CDateTimeUI*>(control->GetInterface(L"DateTime"));
  value.clear();
  if (!date || control->GetText().IsEmpty()) return true;
  SODcmDate day;
  std::string text;
  // A text that is no date is handed back as it stands, so the document keeps it.
  if (date->GetTime(day.year, day.month, day.day) && SODcmConvert::Convert(day, text))
    value = Wide(text);
  else
    value = control->GetText().str();
  return true;
}
