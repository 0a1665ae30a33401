/*
 * Implements the settings window, the remote node editor and the cloud send window on top of the
 * shared ArchiveConfig and CloudManager instances, plus notes on whether the saved port and AE
 * title differ from what the receiving service runs with. The settings window copies the
 * configuration into its controls through its Fill methods, turns the save button on when
 * something is edited, and writes everything back in Save before refilling. The settings and cloud
 * send windows register as listeners and refill on change notices. Station notices go through
 * m_invoke so the refill runs on the window's thread. Node adds and edits go through SORemoteDlg,
 * which writes to the configuration itself and reports back only whether it was confirmed.
 */
#include "SettingsDialogs.h"

#include "Gossamy.h"
#include "Jorvel.h"
#include "RemoteNodeRules.h"
#include "SOEchoSCU.h"
#include "SOSCPManager.h"
#include "SOUtil.h"
#include "StudyDialogs.h"
#include "WebError.h"
#include "Zarnet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace DuiLib;

namespace tabrisk {

namespace {

// Converts UTF-8 text to the wide strings that DuiLib controls take.
std::wstring Wide(const std::string& text) { return SOUtil::UTF82WStr(text.c_str()); }
// Looks up the text's translation first, then widens it, so every user-facing literal passes
// through ui_gettext.
std::wstring Translated(const char* text) { return SOUtil::UTF82WStr(ui_gettext(text)); }

// A box with the confirm button only, owned by `owner`.
void Tell(HWND owner, const char* text) { MessageBoxUI(owner, Translated(text).c_str(), nullptr, 0); }

// The edit's attributes while it is being typed in or left.
void MarkEditing(CControlUI* edit) {
  // The same attributes are set on both focus and blur, so the edit looks the same whether or not
  // it holds focus.
  edit->SetAttribute(L"textcolor", L"FFF1F1F1");
  edit->SetAttribute(L"font", L"14");
}

// The store folder the program works in: the one set when the settings were first shown. A
// folder chosen later is saved and used from the next start.
const std::string& StoreFolderInUse() {
  // A function-local static is set once, on the first call, and then never changes. Because
  // InitWindow calls this before anything can change the path, it keeps the folder in use even
  // after Save stores a new one.
  static const std::string folder = Gossamy::GetStorePath();
  return folder;
}

// True when the configuration holds a port or AE title that differs from what the running service
// reports. For example, if port 105 is saved while the service still listens on 104, the saved
// values are waiting for the next start.
bool ServiceValuesWait() {
  const SOSCPManager& service = SOSCPManager::Instance();
  const ArchiveConfig& config = ArchiveConfig::Instance();
  return config.Port() != service.Port() || config.AETitle() != service.AETitle();
}

}  // namespace

std::wstring ServiceRunningNote() {
  const SOSCPManager& service = SOSCPManager::Instance();
  // No note while the service is stopped, or while its values match the saved ones, since there is
  // then nothing to contrast.
  if (!service.IsRunning() || !ServiceValuesWait()) return {};
  return Wide(SOUtil::Format(ui_gettext("The receiving service runs as %s at port %d."),
                             service.AETitle().c_str(), service.Port()));
}

std::wstring ServiceNextStartNote() {
  // Unlike ServiceRunningNote, this note does not depend on the service running: saved values that
  // differ are always reported.
  if (!ServiceValuesWait()) return {};
  return Translated("The saved port and AE title take effect at the next start of the program.");
}

void OpenInFileManager(HWND owner, const std::string& folder) {
  // ShellExecute signals success with a value above 32 and failure with 32 or less, so its handle
  // is compared as an integer. Only on failure is the box shown.
  if (reinterpret_cast<std::uintptr_t>(
          ShellExecuteA(nullptr, "open", "explorer.exe", folder.c_str(), nullptr, SW_SHOWNORMAL)) > 32)
    return;
  MessageBoxUI(
      owner,
      Wide(SOUtil::Format(ui_gettext("No file manager could open the folder %s."), folder.c_str())).c_str(),
      nullptr, 0);
}

// ---- Remote node dialog --------------------------------------------------------------------

void SORemoteDlg::InitWindow() {
  // Attaches a 3-pixel shadow to the dialog window; this needs m_hWnd, so it cannot happen before
  // InitWindow.
  m_shadow.Create(m_hWnd);
  m_shadow.SetSize(3);
  m_shadow.SetPosition(0, 0);
}

bool SORemoteDlg::GetControlValue(const wchar_t* name, std::string& value) {
  CControlUI* control = m_PaintManager.FindControl(name);
  // For a combo, the selected item's text is used. With no usable selected item, the result is
  // false and value is left untouched.
  if (auto* combo = dynamic_cast<CComboUI*>(control)) {
    CControlUI* item = combo->GetItemAt(combo->GetCurSel());
    if (!item) return false;
    value = SOUtil::W2UTF8Str(item->GetText());
    return true;
  }
  // Only combos and edits are read; a missing control or any other kind gives false.
  if (!dynamic_cast<CEditUI*>(control)) return false;
  value = SOUtil::W2UTF8Str(control->GetText());
  // An empty edit still overwrites value with the empty string, but returns false.
  return !value.empty();
}

bool SORemoteDlg::SetControlValue(const wchar_t* name, const std::string& value) {
  CControlUI* control = m_PaintManager.FindControl(name);
  const std::wstring text = Wide(value);
  if (auto* combo = dynamic_cast<CComboUI*>(control)) {
    for (int i = 0; i < combo->GetCount(); ++i)
      if (combo->GetItemAt(i)->GetText() == text.c_str()) return combo->SelectItem(i);
    return false;
  }
  if (!dynamic_cast<CEditUI*>(control)) return false;
  control->SetText(text.c_str());
  return true;
}

bool SORemoteDlg::LoadNode(int index) {
  const std::vector<RemoteNode> nodes = ArchiveConfig::Instance().Remotes();
  // Works on a copy of the node list, so the bounds check and the read both see the same snapshot.
  if (index < 0 || index >= int(nodes.size())) return false;
  const RemoteNode& node = nodes[index];
  // m_index is set before the fields are filled, so Notify later updates this node instead of
  // adding a new one.
  m_index = index;
  // The && chain fills the fields in order and stops at the first control that cannot take its
  // value.
  return SetControlValue(L"nameEdit", node.name) && SetControlValue(L"addrEdit", node.ip) &&
         SetControlValue(L"portEdit", std::to_string(node.port)) && SetControlValue(L"calledAEEdit", node.aeTitle);
}

bool SORemoteDlg::ReadNode(RemoteNode& node) {
  std::string name, ip, port, aeTitle;
  // The return values are ignored: empty fields are left for CheckRemoteNode to judge, together
  // with the other checks.
  GetControlValue(L"nameEdit", name);
  GetControlValue(L"addrEdit", ip);
  GetControlValue(L"portEdit", port);
  GetControlValue(L"calledAEEdit", aeTitle);
  // CheckRemoteNode returns a message text on a problem, which Tell translates. It returns null
  // when the fields are accepted and node has been filled.
  if (const char* problem = CheckRemoteNode(name, ip, port, aeTitle, node)) {
    Tell(m_hWnd, problem);
    return false;
  }
  return true;
}

void SORemoteDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender->GetName() == L"confirmBtn") {
    RemoteNode node;
    if (!ReadNode(node)) return;
    ArchiveConfig& config = ArchiveConfig::Instance();
    // A negative m_index means add mode. The dialog stays open when the configuration refuses the
    // add or update, so the user can correct the fields.
    if (m_index < 0 ? config.AddRemote(node) : config.UpdateRemote(m_index, node)) {
      // m_ok is what IsConfirmed reports to EditNode after ShowModal returns.
      m_ok = true;
      Close(1);
    }
    return;
  }
  if (msg.sType == L"click" && msg.pSender->GetName() == L"cancelBtn") {
    Close(IDCANCEL);
    return;
  }
  // Messages not handled here go to the base class.
  WindowImplBase::Notify(msg);
}

// ---- Settings dialog -----------------------------------------------------------------------

SOSettingDlg::SOSettingDlg() {
  // The constructor registers and the destructor unregisters, so notices can reach the dialog for
  // as long as the object exists.
  ArchiveConfig::Instance().AddListener(this);
  CloudManager::Instance().AddListener(this);
}

SOSettingDlg::~SOSettingDlg() {
  ArchiveConfig::Instance().RemoveListener(this);
  CloudManager::Instance().RemoveListener(this);
}

void SOSettingDlg::OnFinalMessage(HWND hWnd) {
  // Stops the echo before the window goes away, because the echo's completion re-enables the test
  // button and shows a box.
  m_nodeTest.Stop();
  // Releases the invoker created in InitWindow, once the window is being torn down.
  m_invoke.Release();
  WndDialog::OnFinalMessage(hWnd);
}

void SOSettingDlg::OnRemoteChanged() {
  // The list is refilled before the info panel, because the panel reads the list's selection.
  FillRemoteList();
  FillRemoteInfo();
}

void SOSettingDlg::OnCloudReceiveChanged() { FillCloudPage(false); }

void SOSettingDlg::OnCloudStationChanged() {
  // The refill is posted to the window's thread instead of running on the notifying thread.
  m_invoke.BeginInvoke([this] { FillCloudPage(false); });
}

void SOSettingDlg::SetText(const wchar_t* name, const std::wstring& text) {
  // Controls missing from the skin are skipped silently.
  if (CControlUI* control = m_PaintManager.FindControl(name)) control->SetText(text.c_str());
}

void SOSettingDlg::ShowNote(const wchar_t* name, const std::wstring& text) {
  if (CControlUI* control = m_PaintManager.FindControl(name)) {
    control->SetText(text.c_str());
    control->SetVisible(!text.empty());
  }
}

std::string SOSettingDlg::Text(const wchar_t* name) {
  CControlUI* control = m_PaintManager.FindControl(name);
  return control ? SOUtil::W2UTF8Str(control->GetText()) : std::string();
}

void SOSettingDlg::InitWindow() {
  // Called only for its side effect: it fixes the folder in use before any save can change the
  // stored path.
  StoreFolderInUse();
  // The invoker needs the window handle, so it is created before anything can post to it.
  m_invoke.Create(m_hWnd);
  m_nodes = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"remoteStationList"));
  m_saveBtn = m_PaintManager.FindControl(L"saveSettingBtn");
  m_cloudCheck = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"cloudStoreCheck"));
  m_commitCheck = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"commitCheck"));
  FillGeneralPage();
  FillRemoteList();
  FillRemoteInfo();
  FillCloudPage(true);
  // The save button is disabled after the pages have been filled, so filling them leaves nothing
  // marked as pending.
  if (m_saveBtn) m_saveBtn->SetEnabled(false);
}

void SOSettingDlg::FillGeneralPage() {
  const ArchiveConfig& config = ArchiveConfig::Instance();
  // Reads the stored path, not the frozen one. A folder saved in this session therefore shows
  // here, together with the next-start note.
  const std::string folder = Gossamy::GetStorePath();
  SetText(L"imagePathEdit", Wide(folder));
  ShowNote(L"storeNoteLabel",
           folder == StoreFolderInUse()
               ? std::wstring()
               : Translated("The new image folder is used from the next start of the program."));
  SetText(L"portEdit", std::to_wstring(config.Port()));
  SetText(L"calledTitleEdit", Wide(config.AETitle()));
  if (auto* status = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"storeStatusTabLayout")))
    status->SelectItem(SOSCPManager::Instance().IsRunning() ? 0 : 1);
  std::wstring service = ServiceRunningNote();
  const std::wstring nextStart = ServiceNextStartNote();
  // The newline goes in only when both notes are present. With one note, that note stands alone;
  // with none, the label is hidden.
  if (!service.empty() && !nextStart.empty()) service += L"\n";
  ShowNote(L"serviceNoteLabel", service + nextStart);
  SetText(L"commitPortEdit", std::to_wstring(config.CommitPort()));
  SetText(L"commitTitleEdit", Wide(config.CommitAETitle()));
  if (m_commitCheck) m_commitCheck->Selected(config.CommitEnabled(), false);
  // The commit fields can only be used while commitment is enabled in the configuration.
  if (CControlUI* panel = m_PaintManager.FindControl(L"commitPanel")) panel->SetEnabled(config.CommitEnabled());
  if (auto* status = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"commitStatusTabLayout")))
    status->SelectItem(SOSCPManager::IsCommitListenerRunning() ? 0 : 1);
}

void SOSettingDlg::FillRemoteList() {
  if (!m_nodes) return;
  // The selection is remembered before RemoveAll clears it, so it can be restored after
  // rebuilding.
  const int index = m_nodes->GetCurSel();
  m_nodes->RemoveAll();
  for (const RemoteNode& node : ArchiveConfig::Instance().Remotes()) {
    auto* row = new CListTextElementUI;
    // The row is added to the list before its cells are set.
    m_nodes->Add(row);
    row->SetText(0, Wide(node.name).c_str());
    row->SetText(1, Wide(node.aeTitle).c_str());
    row->SetText(2, Wide(node.ip).c_str());
    row->SetText(3, std::to_wstring(node.port).c_str());
  }
  const int count = m_nodes->GetCount();
  // Keeps the old position within the new size. For example, row 3 with two nodes left becomes row
  // 1, and no selection (-1) becomes row 0. An empty list gets no selection.
  if (count > 0) m_nodes->SelectItem(std::clamp(index, 0, count - 1), false, true);
}

int SOSettingDlg::SelectedNode() const {
  const int index = m_nodes ? m_nodes->GetCurSel() : -1;
  // Gives -1 both for no selection and for a row past the configuration's current node count, so
  // callers can index Remotes() after checking only for a negative result.
  return index < int(ArchiveConfig::Instance().Remotes().size()) ? index : -1;
}

void SOSettingDlg::FillRemoteInfo() {
  CControlUI* panel = m_PaintManager.FindControl(L"remoteInfoPanel");
  const int index = SelectedNode();
  if (index < 0) {
    if (panel) panel->SetVisible(false);
    return;
  }
  // A copy is taken, so the node stays valid even if the configuration's list changes later.
  const RemoteNode node = ArchiveConfig::Instance().Remotes()[index];
  SetText(L"remoteNameEdit", Wide(node.name));
  SetText(L"remoteAETitleEdit", Wide(node.aeTitle));
  SetText(L"remoteIPEdit", Wide(node.ip));
  SetText(L"remotePortEdit", std::to_wstring(node.port));
  if (panel) panel->SetVisible(true);
}

void SOSettingDlg::FillCloudPage(bool askWhenUnknown) {
  // The placeholders stay in place when the station is not usable.
  std::wstring host = L"--", port = L"--", code = L"--";
  bool on = false;
  const CloudStation station = CloudManager::Instance().Station();
  if (IsUsableStation(station)) {
    host = Wide(station.host);
    port = std::to_wstring(station.port);
    code = Wide(GroupDeviceCode(station.stationID));
    on = station.enabled;
  } else if (askWhenUnknown) {
    // Asks CloudManager again. The answer comes back through OnCloudStationChanged, which refills
    // with false so it does not ask again.
    CloudManager::Instance().Refresh();
  }
  SetText(L"cloudPortLabel", port);
  SetText(L"cloudAddrLabel", host);
  SetText(L"cloudIDLabel", code);
  SetText(L"receiveMinutesEdit", std::to_wstring(ArchiveConfig::Instance().CloudReceiveMinutes()));
  if (m_cloudCheck) m_cloudCheck->Selected(on, false);
  // The cloud fields can only be used while the station reports that receiving is on.
  if (CControlUI* panel = m_PaintManager.FindControl(L"cloudPanel")) panel->SetEnabled(on);
}

void SOSettingDlg::Save() {
  // Disabled first; any later edit turns it back on through Notify.
  if (m_saveBtn) m_saveBtn->SetEnabled(false);
  const std::string path = Text(L"imagePathEdit");
  const std::string port = Text(L"portEdit");
  const std::string aeTitle = Text(L"calledTitleEdit");
  // The store path is written only when it changed. The program keeps using StoreFolderInUse until
  // the next start.
  if (path != Gossamy::GetStorePath()) Gossamy::SetStorePath(path.c_str());
  ArchiveConfig& config = ArchiveConfig::Instance();
  // atoi gives 0 for text that is not a number, so such input is saved as 0 minutes.
  config.SetCloudReceiveMinutes(std::atoi(Text(L"receiveMinutesEdit").c_str()));
  const CloudStation station = CloudManager::Instance().Station();
  const bool on = m_cloudCheck && m_cloudCheck->IsSelected();
  // With no usable station, the checkbox cannot be applied, so the station is asked for again
  // instead. Otherwise Enable is called only when the box differs from the station's state.
  if (!IsUsableStation(station)) {
    CloudManager::Instance().Refresh();
  } else if (on != station.enabled) {
    CloudManager::Instance().Enable(on);
  }
  // Ports outside 1-65535 and invalid AE titles are refused by the configuration.
  const uint16_t newPort = ArchiveConfig::ParsePort(port.c_str());
  // The running service keeps its values; the saved ones take effect at the next start.
  if (newPort != config.Port() || aeTitle != config.AETitle()) config.SetSCP(newPort, aeTitle.c_str());
  // The commitment listener takes its new values at once.
  const bool commitOn = m_commitCheck && m_commitCheck->IsSelected();
  // The commit listener is reapplied only when SetCommit returns true.
  if (config.SetCommit(commitOn, ArchiveConfig::ParsePort(Text(L"commitPortEdit").c_str()),
                       Text(L"commitTitleEdit").c_str()))
    SOSCPManager::Instance().ApplyCommitListener();
  // Refills both pages from the saved state, so the notes show what is now pending and rejected
  // values return to the stored ones.
  FillGeneralPage();
  FillCloudPage(false);
}

void SOSettingDlg::TestNode() {
  const int index = SelectedNode();
  // Only one echo runs at a time; a click while one is running, or with no node selected, does
  // nothing.
  if (index < 0 || m_nodeTest.Running()) return;
  const RemoteNode node = ArchiveConfig::Instance().Remotes()[index];
  // The shared pointer is captured by all three callables, so the echo object lives until the last
  // of them is gone.
  auto echo = std::make_shared<SOEchoSCU>();
  if (!echo->InitSCP(node.ip.c_str(), node.port, node.aeTitle.c_str(), ArchiveConfig::Instance().AETitle().c_str())) {
    MessageBoxUI(nullptr, Translated("Connect failed!").c_str(), L"", 0);
    return;
  }
  // The echo waits up to the network time-out on a silent node: the window stays live meanwhile.
  CControlUI* button = m_PaintManager.FindControl(L"remoteTestBtn");
  if (button) button->SetEnabled(false);
  // The first callable runs the echo in the background, the second cancels it, and the third
  // receives its result.
  m_nodeTest.Start(
      m_hWnd, [echo] { return echo->Echo(); }, [echo] { echo->Cancel(); },
      [button](bool ok) {
        if (button) button->SetEnabled(true);
        MessageBoxUI(nullptr, Translated(ok ? "Connect Success!" : "Connect failed!").c_str(), L"", 0);
      });
}

void SOSettingDlg::EditNode(int index) {
  SORemoteDlg dialog;
  dialog.Create(m_hWnd, L"SORemoteDlg", 0x86C80000, 0, 0, 0, 0, 0);
  dialog.CenterWindow();
  // With -1, the editor keeps m_index at -1 and adds a new node on confirm.
  if (index >= 0) dialog.LoadNode(index);
  dialog.ShowModal();
  // The list is rebuilt only after a confirmed edit; a cancelled editor changes nothing.
  if (dialog.IsConfirmed()) FillRemoteList();
}

void SOSettingDlg::DeleteNode() {
  const int index = SelectedNode();
  if (index < 0) return;
  // Unlike Tell, this box is shown with style 1, and only IDOK goes on to delete.
  if (MessageBoxUI(m_hWnd, Translated("Are you sure you want to delete this item?").c_str(), nullptr, 1) != IDOK)
    return;
  ArchiveConfig::Instance().RemoveRemote(index);
  // Both the list and the panel are refilled; the list's clamp moves the selection onto a
  // remaining row.
  FillRemoteList();
  FillRemoteInfo();
}

void SOSettingDlg::Notify(TNotifyUI& msg) {
  // Some messages arrive without a sender; those get an empty name so the comparisons below simply
  // fail.
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (msg.sType == L"click") {
    if (name == L"generalOpt" || name == L"remoteOpt") {
      if (auto* pages = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"switch")))
        pages->SelectItem(name == L"generalOpt" ? 0 : 1);
      if (name == L"remoteOpt") FillRemoteInfo();
      return;
    }
    if (name == L"changePathBtn") {
      std::string folder;
      // A cancelled browse leaves the edit and the save button as they were.
      if (BrowseForFolder(m_hWnd, ui_gettext("Select folder"), Text(L"imagePathEdit"), folder)) {
        SetText(L"imagePathEdit", Wide(folder));
        if (m_saveBtn) m_saveBtn->SetEnabled(true);
      }
      return;
    }
    if (name == L"openPathBtn") {
      OpenInFileManager(m_hWnd, Gossamy::GetStorePath());
      return;
    }
    // Save and the other void methods are returned directly, so each handled click ends here.
    if (name == L"saveSettingBtn") return Save();
    if (name == L"remoteTestBtn") return TestNode();
    if (name == L"remoteAddBtn") return EditNode(-1);
    if (name == L"remoteEditBtn") {
      // Editing with no valid selection does nothing, unlike adding.
      if (SelectedNode() >= 0) EditNode(SelectedNode());
      return;
    }
    if (name == L"remoteDeleteBtn") return DeleteNode();
  } else if (msg.sType == L"itemselect" && msg.pSender == m_nodes) {
    return FillRemoteInfo();
  } else if (msg.sType == L"selectchanged" && msg.pSender == m_commitCheck) {
    if (m_saveBtn) m_saveBtn->SetEnabled(true);
    if (CControlUI* panel = m_PaintManager.FindControl(L"commitPanel")) panel->SetEnabled(m_commitCheck->IsSelected());
    return;
  } else if (msg.sType == L"selectchanged" && msg.pSender == m_cloudCheck) {
    if (m_saveBtn) m_saveBtn->SetEnabled(true);
    if (CControlUI* panel = m_PaintManager.FindControl(L"cloudPanel")) panel->SetEnabled(m_cloudCheck->IsSelected());
    return;
  } else if (msg.sType == L"textchanged") {
    // Only these six edits count as unsaved changes. The remote info fields are not among them and
    // are not saved from this page.
    if (name == L"imagePathEdit" || name == L"portEdit" || name == L"calledTitleEdit" || name == L"receiveMinutesEdit" ||
        name == L"commitPortEdit" || name == L"commitTitleEdit") {
      if (m_saveBtn) m_saveBtn->SetEnabled(true);
      return;
    }
  }
  WndDialog::Notify(msg);
}

// ---- Cloud send dialog ---------------------------------------------------------------------

CloudSendDlg::~CloudSendDlg() { Unregister(); }

void CloudSendDlg::Unregister() {
  // The m_listening flag makes this safe to reach twice, first from OnFinalMessage and then from
  // the destructor, and skips it when InitWindow never registered.
  if (!m_listening) return;
  ArchiveConfig::Instance().RemoveListener(this);
  CloudManager::Instance().RemoveListener(this);
  m_listening = false;
}

void CloudSendDlg::OnFinalMessage(HWND hWnd) {
  Unregister();
  m_invoke.Release();
  WndDialog::OnFinalMessage(hWnd);
}

bool CloudSendDlg::GetResult(CloudStation& out) const {
  // out is written only when a station was found; otherwise it is left as the caller passed it.
  if (m_found) out = m_station;
  return m_found;
}

void CloudSendDlg::InitWindow() {
  m_invoke.Create(m_hWnd);
  m_codeEdit = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(L"deviceCodeEdit"));
  m_clearBtn = m_PaintManager.FindControl(L"deleteCodeBtn");
  m_tiles = dynamic_cast<CContainerUI*>(m_PaintManager.FindControl(L"deviceCodeTileLayout"));
  // The first fill runs before registering, so notices cannot arrive before the controls are
  // looked up.
  FillDeviceTiles();
  ShowMyCode(true);
  ArchiveConfig::Instance().AddListener(this);
  CloudManager::Instance().AddListener(this);
  m_listening = true;
}

void CloudSendDlg::OnCloudDeviceChanged() { FillDeviceTiles(); }

void CloudSendDlg::OnCloudStationChanged() {
  // Posted to the window's thread, like the settings window's refill.
  m_invoke.BeginInvoke([this] { ShowMyCode(false); });
}

void CloudSendDlg::ShowMyCode(bool askWhenUnknown) {
  const CloudStation station = CloudManager::Instance().Station();
  // While the station is unknown, the label keeps its previous text; only the opening call asks
  // again.
  if (!IsUsableStation(station)) {
    if (askWhenUnknown) CloudManager::Instance().Refresh();
    return;
  }
  if (CControlUI* label = m_PaintManager.FindControl(L"myDeviceCodeLabel"))
    label->SetText(Wide(GroupDeviceCode(station.stationID)).c_str());
}

void CloudSendDlg::FillDeviceTiles() {
  if (!m_tiles) return;
  m_tiles->RemoveAll();
  for (const CloudDevice& device : ArchiveConfig::Instance().CloudDevices()) {
    CDialogBuilder builder;
    // Each device gets a tile built from its own skin file. Item 0 shows the grouped code, and
    // item 1 is the remove cross, which carries the raw code for Notify.
    auto* tile = dynamic_cast<CContainerUI*>(builder.Create(L"db/cloud_send_item.xml", (unsigned int)0, nullptr, &m_PaintManager));
    if (!tile) continue;
    m_tiles->Add(tile);
    if (CControlUI* code = tile->GetItemAt(0)) code->SetText(SOUtil::C2WStr(GroupDeviceCode(device.code).c_str()).c_str());
    if (CControlUI* remove = tile->GetItemAt(1)) remove->SetUserData(Wide(device.code).c_str());
  }
}

void CloudSendDlg::OnSendClick() {
  // Spaces are removed, so a code typed or shown with spaces is treated as the same code as the
  // ungrouped one.
  const std::string code = SOUtil::Remove(m_codeEdit ? SOUtil::W2UTF8Str(m_codeEdit->GetText()) : std::string(), ' ');
  if (code.empty()) {
    Tell(m_hWnd, "Input cannot be empty!");
    return;
  }
  CloudStation station;
  WebError error;
  // A failed search shows the error's text as given by Gossamy::GetString.
  if (!Web_SearchCloudStation(code, &station, &error)) {
    MessageBoxUI(m_hWnd, Gossamy::GetString(error).c_str(), nullptr, 0);
    return;
  }
  if (!station.enabled) {
    Tell(m_hWnd, "The other party has not turned on the cloud receiving service!");
    return;
  }
  // A station that cannot be reached would only fail later, in the send.
  if (!IsUsableStation(station) || !ArchiveConfig::ValidPort(station.port)) {
    Tell(m_hWnd, "The other party's cloud station cannot be reached!");
    return;
  }
  // The station is kept before closing, so GetResult can hand it out after the modal loop ends.
  m_station = station;
  m_found = true;
  const std::vector<CloudDevice> devices = ArchiveConfig::Instance().CloudDevices();
  // A code is remembered only once; the recent-code list gains it only on a successful search.
  if (std::none_of(devices.begin(), devices.end(), [&](const CloudDevice& d) { return d.code == code; }))
    ArchiveConfig::Instance().AddCloudDevice(code.c_str());
  Close(1);
}

void CloudSendDlg::Notify(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (msg.sType == L"click") {
    if (name == L"sendBtn") return OnSendClick();
    if (name == L"deleteCodeBtn") {
      if (m_codeEdit) m_codeEdit->SetText(L"");
      if (m_clearBtn) m_clearBtn->SetVisible(false);
      return;
    }
    if (name == L"cancelBtn") {
      Close(IDCANCEL);
      return;
    }
    // The tiles: the code copies itself into the edit, the cross forgets it.
    if (name == L"deviceCodeBtn" && m_codeEdit) {
      // The tile shows the grouped code, and the edit takes that text; OnSendClick removes the
      // spaces again.
      m_codeEdit->SetText(msg.pSender->GetText());
      return;
    }
    if (name == L"deviceDeleteBtn") {
      // The tiles are rebuilt by the removal: not while this one is still raising its click.
      const std::string code = SOUtil::W2UTF8Str(msg.pSender->GetUserData());
      // The code is captured by value, since the tile that held it may be gone when the task runs.
      // Only the first device with that code is removed.
      m_invoke.BeginInvoke([code] {
        const std::vector<CloudDevice> devices = ArchiveConfig::Instance().CloudDevices();
        for (size_t i = 0; i < devices.size(); ++i)
          if (devices[i].code == code) {
            ArchiveConfig::Instance().RemoveCloudDevice(int(i));
            break;
          }
      });
      return;
    }
  } else if (msg.pSender == m_codeEdit && (msg.sType == L"setfocus" || msg.sType == L"killfocus")) {
    // Both focus events reach here; the branch below tells them apart.
    MarkEditing(m_codeEdit);
    if (msg.sType == L"setfocus") {
      if (m_clearBtn) m_clearBtn->SetVisible(true);
    } else {
      // On blur, the text is regrouped. The clear button stays visible only while a code remains.
      const std::string code = SOUtil::Remove(SOUtil::W2UTF8Str(m_codeEdit->GetText()), ' ');
      m_codeEdit->SetText(Wide(GroupDeviceCode(code)).c_str());
      if (m_clearBtn) m_clearBtn->SetVisible(!code.empty());
    }
    return;
  }
  WndDialog::Notify(msg);
}

}  // namespace tabrisk
