/*
 * Binds the controls of an attribute panel to a structured report document. Each value control
 * carries a tag in its user data, and a recursive walk visits the bound controls in document
 * order. FillFromSR copies document values into the controls while filling_ is raised, so the
 * change events this causes are ignored. BindEvents hooks the editable controls, and
 * OnControlEvent then passes each user edit to the listeners as a tag and text. InitWindow must
 * run first, because SetValue finds its control through panel_.
 */
#include "SRContentWnd.h"

#include <algorithm>
#include <cwchar>

#include "SODcmConvert.h"
#include "SODcmDataset.h"
#include "SODcmSR.h"
#include "SOReportUIHandler.h"

using namespace DuiLib;

namespace {

// Tags that need a dedicated document accessor or special formatting; any other tag is read and
// written as a plain dataset string.
constexpr DWORD kAcquisitionModality = 0x00080060;
constexpr DWORD kPatientSex = 0x00100040;
constexpr DWORD kPatientAge = 0x00101010;
constexpr DWORD kVerifyingOrganization = 0x0040A027;
constexpr DWORD kVerificationDateTime = 0x0040A030;
constexpr DWORD kVerifyingObserverName = 0x0040A075;
constexpr DWORD kFinding = 0x07211001;
constexpr DWORD kConclusion = 0x07211002;
constexpr DWORD kAuthor = 0x07211004;

// Compares exact class names, so a control whose class reports another name is not recognised.
bool IsClass(CControlUI* c, const wchar_t* name) {
  return wcscmp(c->GetClass(), name) == 0;
}

// Controls that show a value and report the user's changes.
bool IsEditable(CControlUI* c) {
  for (const wchar_t* name : {L"Edit", L"Combo", L"RichEdit", L"EditCombo", L"DateTime"})
    if (IsClass(c, name)) return true;
  return false;
}

bool IsValueControl(CControlUI* c) {
  return IsEditable(c) || IsClass(c, L"Label");
}

// The containers the walk descends into; anything else (lists, tile layouts) is opaque.
CContainerUI* AsPageContainer(CControlUI* c) {
  // Only these layouts are descended into; the cast goes through GetInterface rather than trusting
  // the class name alone.
  for (const wchar_t* name :
       {L"HorizontalLayout", L"VerticalLayout", L"ChildLayout", L"TabLayout", L"Container"})
    if (IsClass(c, name)) return static_cast<CContainerUI*>(c->GetInterface(L"Container"));
  return nullptr;
}

bool BoundTag(CControlUI* c, DWORD& tag) {
  return c && CSRContentWnd::ParseTag(c->GetUserData(), tag);
}

CDateTimeUI* AsDate(CControlUI* c) {
  return c && IsClass(c, L"DateTime") ? static_cast<CDateTimeUI*>(c->GetInterface(L"DateTime")) : nullptr;
}

// Visits the bound value controls of the container in document order; stops when visit says so.
template <typename Visit>
bool Walk(CContainerUI* container, Visit&& visit) {
  // A bound value control is visited and not searched further. Only unbound page containers are
  // recursed into. A false from visit is passed up, so the whole recursion stops.
  for (int i = 0; i < container->GetCount(); ++i) {
    CControlUI* c = container->GetItemAt(i);
    DWORD tag = 0;
    if (IsValueControl(c) && BoundTag(c, tag)) {
      if (!visit(c, tag)) return false;
    } else if (CContainerUI* inner = AsPageContainer(c)) {
      if (!Walk(inner, visit)) return false;
    }
  }
  return true;
}

CControlUI* FindControl(CContainerUI* container, DWORD tag) {
  CControlUI* found = nullptr;
  // Stops at the first match. If two controls share a tag, the earlier one in document order is
  // returned.
  Walk(container, [&](CControlUI* c, DWORD bound) {
    if (bound == tag) found = c;
    return !found;
  });
  return found;
}

// Shows a DICOM date as the control's day; false (nothing written) for a text that is none.
bool SetDate(CDateTimeUI* date, const std::wstring& value) {
  // False for an empty text, a text that does not convert to a date, or a date the control
  // refuses; callers then fall back to showing the raw text.
  SODcmDate day;
  return !value.empty() && SODcmConvert::Convert(RemoteUI::Utf8(value).c_str(), day) &&
         date->SetTime(day.year, day.month, day.day);
}

}  // namespace

bool CSRContentWnd::ParseTag(const wchar_t* text, DWORD& tag) {
  unsigned long parsed = 0;
  if (!SOReportUIHandler::ParseTag(text, parsed)) return false;
  tag = static_cast<DWORD>(parsed);
  return true;
}

// There is no verification date-time case here, but WriteDocument has one, so reading and writing
// that tag take different routes.
bool CSRContentWnd::ReadDocument(SODcmSR& sr, DWORD tag, std::wstring& text) {
  switch (tag) {
    case kAcquisitionModality:
      return sr.GetAcquisitionModality(text);
    case kVerifyingOrganization:
      return sr.GetVerifyingOrganization(text);
    case kVerifyingObserverName:
      return sr.GetVerifyingObserverName(text);
    case kFinding:
      return sr.GetFinding(text);
    case kConclusion:
      return sr.GetConclusion(text);
    case kAuthor:
      return sr.GetAuthorObserverName(text);
    // The verification date-time shows as the document's top-level attribute.
    default:
      return sr.GetDataset()->GetString(tag, text);
  }
}

bool CSRContentWnd::WriteDocument(SODcmSR& sr, DWORD tag, const wchar_t* text) {
  switch (tag) {
    case kAcquisitionModality:
      return sr.SetAcquisitionModality(text);
    case kVerifyingOrganization:
      return sr.SetVerifyingOrganization(text);
    case kVerificationDateTime:
      return sr.SetVerificationDateTime(text);
    case kVerifyingObserverName:
      return sr.SetVerifyingObserverName(text);
    case kFinding:
      return sr.SetFinding(text);
    case kConclusion:
      return sr.SetConclusion(text);
    case kAuthor:
      return sr.SetAuthorObserverName(text);
    default:
      return sr.GetDataset()->SetString(tag, text);
  }
}

void CSRContentWnd::InitWindow() {
  panel_ = RemoteUI::Find<CContainerUI>(m_PaintManager, L"attributePanel");
}

// Null and duplicate listeners are ignored, so a listener is told at most once per change.
void CSRContentWnd::AddListener(ISRContentCallback* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

// Labels are walked but get no delegate; only editable controls report changes.
void CSRContentWnd::BindEvents(CContainerUI* container) {
  if (!container) return;
  Walk(container, [this](CControlUI* c, DWORD) {
    if (IsEditable(c)) c->OnNotify += MakeDelegate(this, &CSRContentWnd::OnControlEvent);
    return true;
  });
}

bool CSRContentWnd::FillFromSR(CContainerUI* container, SODcmSR* sr) {
  if (!container || !sr) return false;
  // OnControlEvent drops every event while this counter is non-zero, so values filled in are not
  // reported as edits.
  ++filling_;
  Fill(container, sr);
  --filling_;
  return true;
}

void CSRContentWnd::Fill(CContainerUI* container, SODcmSR* sr) {
  Walk(container, [sr](CControlUI* c, DWORD tag) {
    std::wstring text;
    if (!ReadDocument(*sr, tag, text)) text.clear();  // a missing attribute empties the control
    if (tag == kPatientSex) {
      SOReportUIHandler::SetControlValue_PatientSex(c, text.c_str());
    } else if (tag == kPatientAge) {
      SOReportUIHandler::SetControlValue_PatientAge(c, text.c_str());
    } else if (CDateTimeUI* date = AsDate(c)) {
      // A date control whose text is not a valid date shows that text as it is instead of a day.
      if (!SetDate(date, text)) c->SetText(text.c_str());
    } else if (tag == kVerificationDateTime) {
      c->SetText(SOReportUIHandler::ReadableDateTime(text).c_str());
    } else if (!IsClass(c, L"RichEdit") || c->GetText() != text.c_str()) {
      c->SetText(text.c_str());
    }
    return true;
  });
}

void CSRContentWnd::EnableUI(CContainerUI* container, bool enable) {
  if (!container) return;
  Walk(container, [enable](CControlUI* c, DWORD) {
    if (IsEditable(c)) c->SetEnabled(enable);
    return true;
  });
}

// Unlike Fill, this leaves filling_ untouched. Any change event the new text raises reaches the
// listeners just as a user edit would.
bool CSRContentWnd::SetValue(DWORD tag, const wchar_t* text) {
  if (!text || !panel_) return false;
  CControlUI* control = FindControl(panel_, tag);
  if (!control) return false;
  // False leaves the date control unchanged, for example when the text is empty or not a date.
  if (CDateTimeUI* date = AsDate(control)) return SetDate(date, text);
  if (tag == kVerificationDateTime) {
    control->SetText(SOReportUIHandler::ReadableDateTime(text).c_str());
    return true;
  }
  // A rich edit reports every text set, even an equal one.
  if (IsClass(control, L"RichEdit") && control->GetText() == text) return true;
  control->SetText(text);
  return true;
}

bool CSRContentWnd::OnControlEvent(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  DWORD tag = 0;
  // Events raised during a fill, and events from controls without a parsable tag, are ignored but
  // still reported as handled.
  if (filling_ || !msg || !BoundTag(msg->pSender, tag)) return true;
  CControlUI* control = msg->pSender;
  std::wstring value;
  if (msg->sType == L"textchanged") {
    // Patient age goes through the handler's reader and is reported only when that yields a value;
    // the control's own text is not used.
    if (tag != kPatientAge)
      Report(tag, control->GetText());
    else if (SOReportUIHandler::GetControlValue_PatientAge(control, value))
      Report(tag, value.c_str());
  } else if (msg->sType == L"itemselect") {
    // A selection matters only for sex and age; a selection in any other bound control is not
    // reported.
    if (tag == kPatientSex && SOReportUIHandler::GetControlValue_PatientSex(control, value))
      Report(tag, value.c_str());
    else if (tag == kPatientAge && SOReportUIHandler::GetControlValue_PatientAge(control, value))
      Report(tag, value.c_str());
  }
  return true;
}

void CSRContentWnd::Report(DWORD tag, const wchar_t* text) {
  // A listener may add another while it is told.
  const std::vector<ISRContentCallback*> listeners = listeners_;
  // Iterates a copy, so a listener added during the loop does not affect this loop and hears only
  // later changes.
  for (ISRContentCallback* listener : listeners) listener->OnContentValueChanged(tag, text);
}
