#include "ReportDlg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "Gossamy.h"
#include "ISOPlugin.h"
#include "OrderObject.h"
#include "SODcmConvert.h"
#include "TeamOrder.h"
#include "WebError.h"
#include "Zarnet.h"

using namespace DuiLib;

namespace {

constexpr DWORD kFinding = 0x07211001;
constexpr DWORD kConclusion = 0x07211002;
constexpr DWORD kVerificationDateTime = 0x0040A030;
constexpr DWORD kVerifyingObserverName = 0x0040A075;
constexpr unsigned long kCompletionFlag = 0x0040A491;
constexpr unsigned long kVerificationFlag = 0x0040A493;

std::atomic<int> g_bindDelay{300};

// The editor that writes each order's report (modes 2 to 4). UI thread only.
std::map<const OrderObject*, CReportDlg*>& Writers() {
  static std::map<const OrderObject*, CReportDlg*> writers;
  return writers;
}

const wchar_t* ModeWord(int mode) {
  switch (mode) {
    case CReportDlg::kWrite:
      return L"Submit";
    case CReportDlg::kVerify:
      return L"Verify";
    case CReportDlg::kRevise:
      return L"Revise";
    default:
      return L"Report";
  }
}

// A case text added to the report's own: on a line of its own after a text that is there.
std::wstring Appended(const std::wstring& own, const std::wstring& added) {
  return own.empty() ? added : own + L"\n" + added;
}

}  // namespace

void CReportDlg::SetBindDelay(int ms) {
  g_bindDelay = ms;
}

CReportDlg::CReportDlg(int mode, const std::shared_ptr<OrderObject>& order)
    : mode_(mode), order_(order), invoker_(std::make_shared<CInvoke>()) {}

CReportDlg::~CReportDlg() {
  invoker_->Release();
}

CReportDlg* CReportDlg::Open(int mode, const std::shared_ptr<OrderObject>& order, HWND parent,
                             const wchar_t* title) {
  if (!order) return nullptr;
  if (mode != kRead) {
    auto found = Writers().find(order.get());
    if (found != Writers().end()) {
      found->second->ShowWindow(true, true);
      return found->second;
    }
  }
  auto* dialog = new CReportDlg(mode, order);
  // A window that failed after it was made has deleted itself on its way out.
  if (!dialog->Create(parent, title, 0x00CF0000, 0, 0, 0, 0, 0)) return nullptr;
  dialog->CenterWindow();
  dialog->ShowWindow(true, true);
  return dialog;
}

void CReportDlg::InitWindow() {
  CSRContentWnd::InitWindow();
  invoker_->Create(m_hWnd);
  if (Writes()) {
    Writers()[order_.get()] = this;
    registered_ = true;
  }

  auto* team = dynamic_cast<TeamOrder*>(order_.get());
  bool permitted = false;
  if (team && mode_ == kWrite) permitted = team->CanEdit();
  if (team && (mode_ == kVerify || mode_ == kRevise)) permitted = team->CanVerify();
  SetUpMode();
  SetWindowTitle();

  int lock = order_->GetLockState();
  if (lock == 0 && team && Writes() && permitted) {
    team->Lock();
    lock = order_->GetLockState();
  }
  // A lock that could not be taken leaves the window writable; the service decides at submit.
  if (lock == 2 || !permitted) {
    for (const wchar_t* name : {L"caseLibBtn", L"submitBtn", L"verifyBtn", L"reviseBtn"})
      EnableControl(name, false);
    EnableUI(AttributePanel(), false);
    readOnly_ = true;
  }
  ShowLock(lock);

  AddListener(this);
  LoadDocument();
  waiting_.Init(m_hWnd, &m_PaintManager);

  // The fill above raised change notifications of its own; only the user's edits count.
  const int delay = g_bindDelay.load();
  std::thread([invoker = invoker_, this, delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    invoker->BeginInvoke([this] { BindEvents(AttributePanel()); });
  }).detach();
}

void CReportDlg::SetUpMode() {
  static const wchar_t* const kSubmitButtons[] = {L"submitBtn", L"verifyBtn", L"reviseBtn"};
  const wchar_t* shown = mode_ == kWrite    ? L"submitBtn"
                         : mode_ == kVerify ? L"verifyBtn"
                         : mode_ == kRevise ? L"reviseBtn"
                                            : nullptr;
  for (const wchar_t* name : kSubmitButtons)
    if (CControlUI* button = m_PaintManager.FindControl(name))
      button->SetVisible(shown && wcscmp(name, shown) == 0);
  if (CControlUI* feedback = m_PaintManager.FindControl(L"feedbackBtn")) feedback->SetVisible(false);
  if (mode_ == kRead) {
    for (const wchar_t* name : {L"caseLibBtn", L"saveBtn"})
      if (CControlUI* button = m_PaintManager.FindControl(name)) button->SetVisible(false);
    EnableUI(AttributePanel(), false);
  }
  EnableControl(L"saveBtn", false);
}

void CReportDlg::SetWindowTitle() {
  const DiagnosticRecord record = order_->Record();
  std::wstring title = ui_gettext(ModeWord(mode_));
  title += L" - [" + RemoteUI::Wide(record.orderNumber) + L"] - " + RemoteUI::Wide(record.patientName);
  if (!record.patientAge.empty()) title += L" (" + RemoteUI::Wide(record.patientAge) + L")";
  SODcmDate day;
  if (SODcmConvert::Convert(record.dicomDate.c_str(), day)) {
    wchar_t date[32];
    std::swprintf(date, 32, L"%d/%02d/%02d", day.year, day.month, day.day);
    title += L" - ";
    title += date;
  }
  if (!record.titleSuffix.empty()) title += L" - " + RemoteUI::Wide(record.titleSuffix);
  SetTitle(title.c_str());
}

void CReportDlg::ShowLock(int state) {
  const wchar_t* const names[] = {L"lockByNone", L"lockByMe", L"lockByOther"};
  for (int i = 0; i < 3; ++i)
    if (CControlUI* c = m_PaintManager.FindControl(names[i])) c->SetVisible(i == state);
  CControlUI* locker = m_PaintManager.FindControl(L"lockerName");
  if (!locker) return;
  std::wstring name;
  if (state == 1) {
    name = ui_gettext(L"Me");
  } else if (state == 2) {
    // A client's order has no member list to name the holder from: the holder's own name.
    auto* team = dynamic_cast<TeamOrder*>(order_.get());
    name = RemoteUI::Wide(team ? team->GetLockOwnerName() : order_->Record().lockOwner.userName);
  }
  locker->SetText(name.c_str());
}

void CReportDlg::LoadDocument() {
  auto* team = dynamic_cast<TeamOrder*>(order_.get());
  std::string path;
  if (order_->GetReportPath(path)) {
    sr_.LoadFile(path.c_str(), true);
    // A version this station failed to send is verified, or reported, nowhere else: it opens as
    // the draft it is, to be sent again, never as verified.
    if (team && Writes() && (sr_.IsCompleted() || sr_.IsVerified()) && team->IsUnsentVersion(sr_)) {
      NewVersionBeforeChange();
      sr_.ClearVerification();  // its time would show again with the fill below
      modified_ = true;
      EnableControl(L"saveBtn", true);
    }
  } else {
    if (team) team->CreateReportSR(sr_);
    modified_ = true;
    EnableControl(L"saveBtn", true);
  }
  std::wstring current;
  if (Usable(L"submitBtn") && team && (!sr_.GetAuthorObserverName(current) || current.empty()))
    sr_.SetAuthorObserverName(RemoteUI::Wide(team->GetMySignedName()).c_str());
  current.clear();
  const std::wstring verifier = PrefilledVerifier();
  if (!verifier.empty() && (!sr_.GetVerifyingObserverName(current) || current.empty()))
    sr_.SetVerifyingObserverName(verifier.c_str());
  FillFromSR(AttributePanel(), &sr_);
}

bool CReportDlg::Usable(const wchar_t* name) {
  CControlUI* c = m_PaintManager.FindControl(name);
  return c && c->IsVisible() && c->IsEnabled();
}

std::wstring CReportDlg::PrefilledVerifier() {
  auto* team = dynamic_cast<TeamOrder*>(order_.get());
  if (!team || !(Usable(L"verifyBtn") || Usable(L"reviseBtn"))) return std::wstring();
  return RemoteUI::Wide(team->GetMySignedName());
}

void CReportDlg::EnableControl(const wchar_t* name, bool enable) {
  if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetEnabled(enable);
}

bool CReportDlg::Save() {
  auto* team = dynamic_cast<TeamOrder*>(order_.get());
  std::string why;
  if (!team || !team->StoreReportFile(&sr_, &why)) {
    std::wstring text = ui_gettext(L"报告保存失败！");
    if (!why.empty()) text += L"\n" + RemoteUI::Wide(why);
    MessageBoxUI(m_hWnd, text.c_str(), nullptr, 0);
    modified_ = true;
    EnableControl(L"saveBtn", true);
    return false;
  }
  modified_ = false;
  EnableControl(L"saveBtn", false);
  return true;
}

void CReportDlg::OnContentValueChanged(DWORD tag, const wchar_t* text) {
  modified_ = true;
  EnableControl(L"saveBtn", true);
  NewVersionBeforeChange(tag);
  WriteDocument(sr_, tag, text);
}

void CReportDlg::NewVersionBeforeChange(DWORD changing) {
  auto* team = dynamic_cast<TeamOrder*>(order_.get());
  if (!team || !(sr_.IsCompleted() || sr_.IsVerified())) return;
  const bool verified = sr_.IsVerified();
  team->NewReportVersion(sr_);
  SODcmDataset& dataset = *sr_.GetDataset();
  dataset.SetString(kCompletionFlag, "PARTIAL");
  dataset.SetString(kVerificationFlag, "UNVERIFIED");
  if (!verified) return;
  // The earlier verification was another version's: the time goes, and so does its verifier,
  // whom this version would otherwise name when it is verified by someone else.
  SetValue(kVerificationDateTime, L"");
  if (changing == kVerifyingObserverName) return;  // the user is typing this version's verifier
  const std::wstring verifier = PrefilledVerifier();
  sr_.SetVerifyingObserverName(verifier.c_str());
  SetValue(kVerifyingObserverName, verifier.c_str());
}

void CReportDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender) {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"saveBtn") {
      Save();  // a failure is said there
      return;
    }
    if (name == L"submitBtn") return Submit(kWrite);
    if (name == L"verifyBtn") return Submit(kVerify);
    if (name == L"reviseBtn") return Submit(kRevise);
    if (name == L"imageViewerBtn") return ViewImages();
    if (name == L"reportViewerBtn") return OpenInReportViewer();
    if (name == L"caseLibBtn") return CaseLibrary();
  }
  CSRContentWnd::Notify(msg);
}

void CReportDlg::Submit(int mode) {
  auto team = std::dynamic_pointer_cast<TeamOrder>(order_);
  if (busy_ || !team) return;
  const bool verifies = mode != kWrite;
  const std::wstring organization = verifies ? VerifyingOrganization(*team) : std::wstring();
  if (verifies && organization.empty()) return;
  // What the editor holds if the version cannot be stored: nothing is sent then.
  SODcmSR before;
  before.Copy(sr_);
  if (verifies || !sr_.IsCompleted()) NewVersionBeforeChange();
  sr_.CompleteDocument();
  if (verifies) {
    sr_.SetVerifyingOrganization(organization.c_str());
    // The verifier is named before the verified document is stored, which is then never
    // written again.
    std::wstring verifier;
    if (!sr_.GetVerifyingObserverName(verifier) || verifier.empty())
      sr_.SetVerifyingObserverName(RemoteUI::Wide(team->GetMyVerifyingName()).c_str());
    sr_.VerifyDocument();
  }
  if (!Save()) {
    // Back to the version being edited, as the fields show it (a new version may have emptied
    // the verification time there).
    sr_.Copy(before);
    FillFromSR(AttributePanel(), &sr_);
    return;
  }
  busy_ = true;
  waiting_.Show();
  std::thread([invoker = invoker_, this, team, mode] {
    WebError error;
    const bool ok = mode == kWrite    ? team->Report(&error)
                    : mode == kVerify ? team->Verify(&error)
                                      : team->Revise(&error);
    invoker->BeginInvoke([this, ok, error] { Submitted(ok, error); });
  }).detach();
}

std::wstring CReportDlg::VerifyingOrganization(const TeamOrder& team) {
  const std::wstring organization = sr_.VerifyingOrganizationFor(RemoteUI::Wide(team.GetInstitutionName()));
  if (organization.empty())
    MessageBoxUI(m_hWnd, ui_gettext(L"审核机构未知：请先填写团队的机构名称。"), nullptr, 0);
  return organization;
}

void CReportDlg::Submitted(bool ok, const WebError& error) {
  busy_ = false;
  if (ok)
    waiting_.Success();
  else
    waiting_.Error(ui_gettext(Gossamy::GetString(error).c_str()));
}

void CReportDlg::ViewImages() {
  ISOExecuter* host = RemoteUI::Host();
  std::string folder;
  if (!host || !order_->GetStudyPath(folder)) return;
  host->SendCommand(SOPLUGIN_TESSALY, SOCMD_LOADDIR, const_cast<char*>(folder.c_str()));
  host->ActivatePlugin(SOPLUGIN_TESSALY);
}

void CReportDlg::OpenInReportViewer() {
  // The report plug-in would show the stored version without the edits that could not be stored.
  if (modified_ && SaveBoxUI(m_hWnd, nullptr, nullptr) == IDYES && !Save()) return;
  ISOExecuter* host = RemoteUI::Host();
  if (!host) return;
  std::string path;
  order_->GetReportPath(path);
  // A missing file sends an empty document, which the report plug-in refuses.
  SODcmSR document;
  if (!path.empty()) document.LoadFile(path.c_str(), true);
  SROpenRequest request;
  request.sr = &document;
  request.path = path;
  // The report editor saves into the file it was given: a version that was sent or verified
  // is only read there, so that its file stays as the node has it.
  request.readOnly = readOnly_ || document.IsCompleted() || document.IsVerified();
  request.modified = false;
  host->SendCommand(SOPLUGIN_SEVRANE, SOCMD_OPEN_SR_FILEG, &request);
  host->ActivatePlugin(SOPLUGIN_SEVRANE);
}

void CReportDlg::CaseLibrary() {
  ISOExecuter* host = RemoteUI::Host();
  if (!host) return;
  CaseLibRequest request;
  request.owner = m_hWnd;
  host->SendCommand(SOPLUGIN_SEVRANE, SOCMD_CASELIB_DIALOG, &request);
  if (request.finding.empty() && request.conclusion.empty()) return;
  std::wstring finding = request.finding, conclusion = request.conclusion;
  if (request.append) {
    std::wstring own;
    sr_.GetFinding(own);
    finding = Appended(own, request.finding);
    own.clear();
    sr_.GetConclusion(own);
    conclusion = Appended(own, request.conclusion);
  }
  SetValue(kFinding, finding.c_str());
  SetValue(kConclusion, conclusion.c_str());
}

LRESULT CReportDlg::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Not while a submit runs: its result comes back to this window.
  if (busy_) {
    bHandled = TRUE;
    return 0;
  }
  if (!SettleEdits()) {
    bHandled = TRUE;
    return 0;
  }
  return CSRContentWnd::OnClose(uMsg, wParam, lParam, bHandled);
}

bool CReportDlg::SettleEdits() {
  if (!modified_) return true;
  const int answer = SaveBoxUI(m_hWnd, nullptr, nullptr);
  if (answer == IDYES) return Save();
  return answer == IDNO;
}

bool CReportDlg::QueryEndAll() {
  std::vector<CReportDlg*> editors;
  for (const auto& entry : Writers()) editors.push_back(entry.second);
  for (CReportDlg* editor : editors) {
    // The boxes' loops run the editors: one may have been closed meanwhile.
    const bool open = std::any_of(Writers().begin(), Writers().end(),
                                  [editor](const auto& entry) { return entry.second == editor; });
    if (!open || !editor->modified_) continue;
    editor->ShowWindow(true, true);  // the user sees which report is asked about
    if (!editor->SettleEdits()) return false;
  }
  return true;
}

void CReportDlg::EndAll() {
  std::vector<HWND> editors;
  for (const auto& [order, editor] : Writers()) editors.push_back(editor->GetHWND());
  for (HWND hwnd : editors) DestroyWindow(hwnd);
}

void CReportDlg::OnFinalMessage(HWND hWnd) {
  // The lock goes with the editor that wrote under it; a reading window leaves it alone.
  if (registered_) {
    Writers().erase(order_.get());
    auto* team = dynamic_cast<TeamOrder*>(order_.get());
    if (team && order_->GetLockState() == 1) team->UnLock();
  }
  CSRContentWnd::OnFinalMessage(hWnd);
  delete this;
}
