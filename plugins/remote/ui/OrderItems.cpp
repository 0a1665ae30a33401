/*
 * Builds one row of an order list from a skin file, keeps it in step with one OrderObject, and
 * runs the row's clicks and context menu. Parsed skins are cached per path, so each later row is
 * built from the cached builder. Each kind's Refresh reads the order's record and cached answers,
 * derives displayState_ through OrderStates, fills the cells, picks the status tab page and calls
 * UpdateButtons. Observer notifications come from worker threads and reach the row only through
 * Post. StartTransfer puts the row in display state 1, which Refresh leaves alone until
 * FinishTransfer clears it and refreshes. ClientOrderUI and TeamOrderUI bind their buttons in
 * their constructors and supply the menu through MenuCommands, MenuText and RunCommand.
 */
#include "OrderItems.h"

#include <cstdio>
#include <map>

#include "ClientOrder.h"
#include "IHalvex.h"
#include "ISOPlugin.h"
#include "OrderStates.h"
#include "RemoteRecords.h"
#include "RemoteSession.h"
#include "ReportDlg.h"
#include "SOUtil.h"
#include "TeamOrder.h"
#include "Zarnet.h"

using namespace DuiLib;

namespace {

// "045Y" shows as "45Y".
std::string AgeText(const std::string& age) {
  // Only leading zeros go: "000Y" gives "Y", and an age made only of zeros, or an empty one, gives
  // empty text.
  const size_t first = age.find_first_not_of('0');
  return first == std::string::npos ? std::string() : age.substr(first);
}

// YYYYMMDD as "YYYY-MM-DD"; any other text as it is.
std::string DateText(const std::string& date) {
  int y = 0, m = 0, d = 0;
  // Needs exactly eight characters and all three numbers parsed; the first four go to the year and
  // the next two pairs to month and day, and any other text is returned untouched.
  if (date.size() != 8 || std::sscanf(date.c_str(), "%4d%2d%2d", &y, &m, &d) != 3) return date;
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", y, m, d);
  return text;
}

// A null control is ignored, and SetVisible runs only when the visibility actually changes.
void SetVisible(CControlUI* control, bool visible) {
  if (control && control->IsVisible() != visible) control->SetVisible(visible);
}

// What a row says of a storage commitment that the node took but never answered: most often
// the node sent its answer to another station declared under the same AE title, or to a port
// where this station does not listen.
std::wstring UnansweredText(const OrderObject::UnansweredCommit& unanswered) {
  // The translated template takes the node, the seconds waited, this station's title and its port,
  // in that order, and is widened for the UI.
  return RemoteUI::Wide(SOUtil::Format(ui_gettext("No storage-commitment answer from %s within %d s: does "
                                                  "the node know this station as %s at port %d?"),
                                       unanswered.node.c_str(), unanswered.seconds,
                                       unanswered.station.c_str(), unanswered.port));
}

}  // namespace

// ---- OrderUI ----------------------------------------------------------------------------------

OrderUI::OrderUI(CPaintManagerUI* manager, HWND window, const wchar_t* skin) : manager_(manager), window_(window) {
  // A login builds a row per order of every list: each row skin is read and parsed once, then
  // built from the parsed document (UI thread only, kept to the end of the process).
  static auto* builders = new std::map<std::wstring, std::unique_ptr<CDialogBuilder>>;
  // operator[] inserts an empty slot the first time a skin path is seen; later rows of the same
  // skin find a filled builder.
  std::unique_ptr<CDialogBuilder>& builder = (*builders)[skin];
  if (builder) {
    // Building with no skin name reuses the document the builder already parsed.
    root_ = builder->Create(nullptr, manager_);
  } else {
    builder = std::make_unique<CDialogBuilder>();
    root_ = builder->Create(skin, (unsigned int)0, nullptr, manager_);
    // A skin that failed to build leaves no cached builder behind, so the next row of that skin
    // reads the file again.
    if (!root_) builder.reset();
  }
  // Without a root no notifications are wired; Root() then returns null.
  if (!root_) return;
  root_->OnNotify += MakeDelegate(this, &OrderUI::OnRowNotify);
  // Both the list element and the row container inside it forward to OnRowNotify, so a menu or
  // double-click reaches the row from either.
  if (CControlUI* row = Cell(-1)) row->OnNotify += MakeDelegate(this, &OrderUI::OnRowNotify);
}

OrderUI::~OrderUI() = default;

void OrderUI::StopObserving() {
  // Waits for a notification of the order under way on a worker, so none reaches a gone item.
  if (order_) order_->RemoveObserver(this);
}

bool OrderUI::SetOrder(const std::shared_ptr<OrderObject>& order) {
  // A null order is refused and leaves the current order and its observer registration as they
  // were.
  if (!order) return false;
  // Swapping orders moves the observer registration, so the row never observes two orders; passing
  // the same order again only refreshes.
  if (order_ != order) {
    if (order_) order_->RemoveObserver(this);
    order_ = order;
    order_->AddObserver(this);
  }
  Refresh();
  return true;
}

CControlUI* OrderUI::Cell(int index) const {
  auto* root = dynamic_cast<CContainerUI*>(root_);
  auto* row = root ? dynamic_cast<CContainerUI*>(root->GetItemAt(0)) : nullptr;
  // A negative index returns the row container itself; null when the root or its first child is
  // not a container.
  if (index < 0 || !row) return row;
  return row->GetItemAt(index);
}

CControlUI* OrderUI::CellChild(int index, int child) const {
  auto* box = dynamic_cast<CContainerUI*>(Cell(index));
  return box ? box->GetItemAt(child) : nullptr;
}

void OrderUI::SetCellText(int index, const std::string& utf8) {
  if (CControlUI* cell = Cell(index)) {
    const std::wstring text = RemoteUI::Wide(utf8);
    // The text is written only when it changed; the tooltip always repeats the full text.
    if (cell->GetText() != text.c_str()) cell->SetText(text.c_str());
    cell->SetToolTip(text.c_str());
  }
}

void OrderUI::ShowRecord(const DiagnosticRecord& record) {
  // The id and time are kept from the record even if its cells are missing, since OrderId and
  // OrderTime read them.
  shownId_ = record.id;
  shownTime_ = record.orderTime;
  SetCellText(0, record.orderNumber);
  SetCellText(1, record.infoText);
  SetCellText(2, record.patientName);
  SetCellText(3, record.patientSex);
  SetCellText(4, AgeText(record.patientAge));
  // Cells 0 to 5, 7 and 8 are written here; index 6 is not touched by this method.
  SetCellText(5, DateText(record.dicomDate));
  SetCellText(7, RemoteUI::Utf8(ui_time(record.orderTime)));
  SetCellText(8, record.extraText);
}

void OrderUI::SetProgressValue(int percent) {
  // The progress box is the last child of the action container; its child 0 is the bar.
  auto* actions = dynamic_cast<CContainerUI*>(Cell(ActionCell()));
  // A row whose skin lacks the action container or the bar simply shows no progress.
  if (!actions || actions->GetCount() == 0) return;
  auto* box = dynamic_cast<CContainerUI*>(actions->GetItemAt(actions->GetCount() - 1));
  if (auto* bar = box ? dynamic_cast<CProgressUI*>(box->GetItemAt(0)) : nullptr) bar->SetValue(percent);
}

void OrderUI::ShowReason(CControlUI* button, const std::wstring& reason) {
  // The row's cells take no mouse, so hovering anywhere on the row shows the row's own tooltip.
  if (CControlUI* row = Cell(-1)) row->SetToolTip(reason.c_str());
  // An empty reason clears both tooltips.
  if (button) button->SetToolTip(reason.c_str());
}

void OrderUI::StartTransfer() {
  // Display state 1 is the one both Refresh methods leave unchanged, so refreshes during a
  // transfer keep the progress layout; only the buttons are redrawn here.
  displayState_ = 1;
  SetProgressValue(0);
  UpdateButtons();
}

void OrderUI::FinishTransfer() {
  SetProgressValue(100);
  // The state is reset before Refresh so OrderStates derives it afresh from 0 rather than keeping
  // the transfer state.
  displayState_ = 0;
  Refresh();
}

void OrderUI::OnClick(CControlUI* control, std::function<void()> action) {
  if (!control) return;
  // Each bound control gets its own delegate into OnControlNotify; a missing skin child (null)
  // gets no handler at all.
  control->OnNotify += MakeDelegate(this, &OrderUI::OnControlNotify);
  clicks_.emplace_back(control, std::move(action));
}

bool OrderUI::OnControlNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (msg->sType != L"click") return true;
  for (auto& click : clicks_)
    if (click.first == msg->pSender) {
      click.second();
      break;
    }
  return true;
}

bool OrderUI::OnRowNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  // A "menu" notice opens the menu at the mouse cursor; a double-click on the row opens the
  // images.
  if (msg->sType == L"menu") {
    POINT pt;
    GetCursorPos(&pt);
    ShowMenu(pt);
  } else if (msg->sType == L"itemdbclick") {
    ViewImages();
  }
  return true;
}

void OrderUI::SelectInList() {
  auto* element = dynamic_cast<CListContainerElementUI*>(root_);
  // The root must be a list element; selecting only when not already selected keeps an already
  // selected row as it is.
  if (element && !element->IsSelected()) element->Select(true);
}

void OrderUI::ShowMenuBelow(CControlUI* button) {
  if (!button) return;
  const RECT rc = button->GetPos();
  // The menu opens at the button's lower-left corner, converted from client to screen coordinates
  // of window_.
  POINT pt{rc.left, rc.bottom};
  ClientToScreen(window_, &pt);
  ShowMenu(pt);
}

const wchar_t* OrderUI::MenuText(int command) const {
  // Only commands 1, 2, 3 and 5 have texts; any other gets an empty string. ShowMenu translates
  // the text through ui_gettext.
  switch (command) {
    case 1: return L"Revise Report";
    case 2: return L"Open Report";
    case 3: return L"View Images";
    case 5: return L"Reupload Images";
    default: return L"";
  }
}

void OrderUI::ShowMenu(POINT screen) {
  const std::vector<int> commands = MenuCommands();
  // An empty command list shows no menu.
  if (commands.empty()) return;
  HMENU menu = CreatePopupMenu();
  for (int command : commands) AppendMenuW(menu, MF_STRING, command, ui_gettext(MenuText(command)));
  // TPM_RETURNCMD makes TrackPopupMenu return the chosen id instead of posting a command message;
  // it returns 0 when the menu is dismissed, hence the test below.
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, screen.x, screen.y, 0,
                                    window_, nullptr);
  DestroyMenu(menu);
  // The menu is destroyed before the command runs, so a command that opens a dialog does not keep
  // the menu alive.
  if (chosen > 0) RunCommand(chosen);
}

void OrderUI::ViewImages() {
  if (!order_) return;
  std::vector<std::string> paths;
  order_->GetImagePaths(paths);
  // The viewer plug-in is activated before the path list is broadcast; with no host, nothing is
  // shown.
  if (ISOExecuter* host = RemoteUI::Host()) {
    host->ActivatePlugin(SOPLUGIN_TESSALY);
    host->Broadcast(SOMSG_VIEW_FILES, &paths, nullptr);
  }
}

void OrderUI::OnOrderUpdated(OrderObject*) {
  // Refresh runs on the UI thread; SetOrder with the order it already holds only refreshes.
  Post([this] {
    if (order_) SetOrder(order_);
  });
}

// Queued, started and report-fetch-started all enter the transfer state; finished, cancelled and
// report-fetch-finished below all leave it.
void OrderUI::OnDownloadQueued(OrderObject*) { Post([this] { StartTransfer(); }); }
void OrderUI::OnDownloadStarted(OrderObject*) { Post([this] { StartTransfer(); }); }
void OrderUI::OnReportFetchStarted(OrderObject*) { Post([this] { StartTransfer(); }); }
void OrderUI::OnDownloadProgress(OrderObject*, int percent) { Post([this, percent] { SetProgressValue(percent); }); }
void OrderUI::OnDownloadFinished(OrderObject*) { Post([this] { FinishTransfer(); }); }
void OrderUI::OnDownloadCancelled(OrderObject*) { Post([this] { FinishTransfer(); }); }
void OrderUI::OnReportFetchFinished(OrderObject*) { Post([this] { FinishTransfer(); }); }

// ---- ClientOrderUI ----------------------------------------------------------------------------

ClientOrderUI::ClientOrderUI(CPaintManagerUI* manager, HWND window)
    : OrderUI(manager, window, L"remote/list_item_client.xml") {
  // Cell 10 holds the upload, report-fetch, open-report and progress children; the upload acts
  // only in display state 2, while the menu's Reupload passes true instead.
  OnClick(CellChild(10, 0), [this] {
    SelectInList();
    if (displayState_ == 2 && order_) order_->UploadImages(false);
  });
  OnClick(CellChild(10, 1), [this] {
    if (order_) order_->FetchReport();
  });
  OnClick(CellChild(10, 2), [this] {
    SelectInList();
    OpenReport();
  });
  if (auto* box = dynamic_cast<CContainerUI*>(CellChild(10, 3)))
    OnClick(box->GetItemAt(1), [this] {
      SelectInList();
      if (order_) RemoteSession::NetworkStore()->CancelUpload(order_->Record().study.transferKey);
    });
  // Cell 11's child 1 opens the same menu below itself.
  OnClick(CellChild(11, 1), [this] {
    SelectInList();
    ShowMenuBelow(CellChild(11, 1));
  });
}

ClientOrderUI::~ClientOrderUI() {
  StopObserving();
}

void ClientOrderUI::Refresh() {
  if (!order_ || !root_) return;
  // Record and answers are read once, so every step of this refresh works from the same copy.
  const DiagnosticRecord record = order_->Record();
  const LocalAnswers answers = order_->Answers();
  // Recall hands OrderStates both the stored answer and a way to ask the order again.
  if (displayState_ != 1)
    displayState_ = OrderStates::ClientDisplayState(
        displayState_, record.state, record.study.transferStatus,
        OrderStates::Recall(answers.needsReportDownload, [this] { return order_->NeedsReportDownload(); }));
  // The list element's tag holds the raw order pointer.
  root_->SetTag(reinterpret_cast<UINT_PTR>(order_.get()));
  ShowRecord(record);
  SetCellText(12, record.team.name);
  if (auto* page = dynamic_cast<CTabLayoutUI*>(Cell(9)))
    page->SelectItem(OrderStates::ClientStatePage(record.state, uploaded_, UploadFailed()), false);
  UpdateButtons();
}

void ClientOrderUI::UpdateButtons() {
  const OrderStates::ClientButtons buttons = OrderStates::ClientButtonsFor(displayState_);
  // When OrderStates says to keep the buttons, visibility and tooltips are left as they are.
  if (buttons.keep) return;
  SetVisible(CellChild(10, 0), buttons.upload);
  SetVisible(CellChild(10, 1), buttons.reportDownload);
  SetVisible(CellChild(10, 2), buttons.openReport);
  SetVisible(CellChild(10, 3), buttons.progress);
  // An upload that failed for want of the node's commitment answer says so on its row.
  const OrderObject::UnansweredCommit unanswered =
      order_ ? order_->Unanswered() : OrderObject::UnansweredCommit{};
  // The reason shows only when the upload failed and the order waited a nonzero number of seconds;
  // otherwise an empty reason clears both tooltips.
  ShowReason(CellChild(10, 0),
             UploadFailed() && unanswered.seconds ? UnansweredText(unanswered) : std::wstring());
  // StartTransfer calls only UpdateButtons, so during a transfer the status page is chosen here
  // instead of in Refresh.
  if (displayState_ == 1)
    if (auto* page = dynamic_cast<CTabLayoutUI*>(Cell(9)); page && order_)
      page->SelectItem(OrderStates::ClientStatePage(order_->Record().state, uploaded_, UploadFailed()), false);
}

std::vector<int> ClientOrderUI::MenuCommands() const { return OrderStates::ClientMenu(displayState_); }

void ClientOrderUI::RunCommand(int command) {
  // Commands other than 2, 3 and 5 do nothing on a client row.
  if (command == 3) ViewImages();
  if (command == 5 && order_) order_->UploadImages(true);
  if (command == 2) OpenReport();
}

void ClientOrderUI::OpenReport() {
  std::string path;
  // The dialog opens read-only only when the order finds its report path.
  if (order_ && order_->GetReportPath(path)) {
    CReportDlg::Open(CReportDlg::kRead, order_, window_, L"Report");
  } else if (order_) {
    // The report file went away: the row asks the store again and offers the download.
    order_->RefreshAnswers();
    Refresh();
  }
}

void ClientOrderUI::OnUploadQueued(OrderObject*) {
  Post([this] {
    // Cleared when the upload is queued, so the status page does not go on showing an earlier
    // success.
    uploaded_ = false;
    StartTransfer();
  });
}

void ClientOrderUI::OnUploadProgress(OrderObject*, int percent) {
  Post([this, percent] { SetProgressValue(percent); });
}

bool ClientOrderUI::UploadFailed() const {
  // Only a ClientOrder can report a failed upload; any other order kind gives false.
  auto* client = dynamic_cast<ClientOrder*>(order_.get());
  return client && client->UploadFailed();
}

void ClientOrderUI::OnUploadFinished(OrderObject*) {
  Post([this] {
    // uploaded_ is set before FinishTransfer so its Refresh picks the status page with the new
    // outcome.
    uploaded_ = !UploadFailed();
    FinishTransfer();
  });
}

// ---- TeamOrderUI ------------------------------------------------------------------------------

TeamOrderUI::TeamOrderUI(CPaintManagerUI* manager, HWND window)
    : OrderUI(manager, window, L"remote/list_item_team.xml") {
  // Yields null when the row has no order or it is not a TeamOrder, so the lock buttons then do
  // nothing.
  auto team = [this] { return dynamic_cast<TeamOrder*>(order_.get()); };
  // Cell 12's child 0 locks and child 2 unlocks; child 1 and the owner text in child 3 are set in
  // Refresh.
  OnClick(CellChild(12, 0), [this, team] {
    SelectInList();
    if (TeamOrder* order = team()) order->Lock();
  });
  OnClick(CellChild(12, 2), [this, team] {
    SelectInList();
    if (TeamOrder* order = team()) order->UnLock();
  });
  // Cell 13 holds seven action children, 0 to 6; at most one of them is visible at a time.
  OnClick(CellChild(13, 0), [this] {
    SelectInList();
    if (order_) order_->DownloadImages(false);
  });
  OnClick(CellChild(13, 1), [this] {
    SelectInList();
    if (order_) order_->FetchReport();
  });
  OnClick(CellChild(13, 2), [this] {
    SelectInList();
    WriteReport();
  });
  OnClick(CellChild(13, 3), [this] {
    SelectInList();
    // Writing opens only in display state 5 and verifying below only in state 6, whatever button
    // is shown.
    if (displayState_ == 5) OpenReport(CReportDlg::kWrite, L"CReportDlg");
  });
  OnClick(CellChild(13, 4), [this] {
    SelectInList();
    if (displayState_ == 6) OpenReport(CReportDlg::kVerify, L"CReportDlg");
  });
  OnClick(CellChild(13, 5), [this] {
    SelectInList();
    OpenReport(CReportDlg::kRead, L"Report");
  });
  if (auto* box = dynamic_cast<CContainerUI*>(CellChild(13, 6)))
    OnClick(box->GetItemAt(1), [this] {
      SelectInList();
      if (order_) RemoteSession::NetworkStore()->CancelDownload(order_->Record().study.transferKey);
    });
  OnClick(CellChild(14, 1), [this] {
    SelectInList();
    ShowMenuBelow(CellChild(14, 1));
  });
}

TeamOrderUI::~TeamOrderUI() {
  StopObserving();
}

void TeamOrderUI::WriteReport() {
  auto* order = dynamic_cast<TeamOrder*>(order_.get());
  if (!order) return;
  // Without edit permission a message box appears and no dialog opens.
  if (order->CanEdit())
    OpenReport(CReportDlg::kWrite, L"CReportDlg");
  else
    MessageBoxUI(window_, ui_gettext(L"You don't have edit permission!"), nullptr, 0);
}

void TeamOrderUI::OpenReport(int mode, const wchar_t* title) {
  if (order_) CReportDlg::Open(mode, order_, window_, title);
}

void TeamOrderUI::Refresh() {
  auto* order = dynamic_cast<TeamOrder*>(order_.get());
  if (!order || !root_) return;
  const DiagnosticRecord record = order->Record();
  const LocalAnswers answers = order->Answers();
  // The lock state is read afresh on each refresh and kept for LockState().
  lockState_ = order->GetLockState();
  using OrderStates::Recall;
  // Same rule as the client row: during a transfer the state stays 1; otherwise it is derived from
  // the record state and three recalled answers.
  if (displayState_ != 1)
    displayState_ = OrderStates::TeamDisplayState(
        displayState_, record.state, Recall(answers.needsImageDownload, [order] { return order->NeedsImageDownload(); }),
        Recall(answers.hasReport, [order] { return order->FindReport(); }),
        Recall(answers.needsReportDownload, [order] { return order->NeedsReportDownload(); }));
  root_->SetTag(reinterpret_cast<UINT_PTR>(order));
  ShowRecord(record);
  SetCellText(9, order->GetReporterName());
  SetCellText(10, order->GetVerifierName());
  SetCellText(15, RemoteRecords::DisplayName(record.creator));
  // Lock state 0 shows the lock button, 2 shows child 1 with the owner's name, and 1 shows the
  // unlock button with "Me"; any other value shows none of them.
  SetVisible(CellChild(12, 0), lockState_ == 0);
  SetVisible(CellChild(12, 1), lockState_ == 2);
  SetVisible(CellChild(12, 2), lockState_ == 1);
  if (CControlUI* owner = CellChild(12, 3))
    owner->SetText(lockState_ == 1   ? ui_gettext(L"Me")
                   : lockState_ == 2 ? RemoteUI::Wide(order->GetLockOwnerName()).c_str()
                                     : L"");
  if (auto* page = dynamic_cast<CTabLayoutUI*>(Cell(11)))
    page->SelectItem(OrderStates::TeamStatePage(record.state, displayState_), false);
  UpdateButtons();
}

void TeamOrderUI::UpdateButtons() {
  const int visible = OrderStates::TeamButtonFor(displayState_);
  // Only the child whose index equals TeamButtonFor's result is shown; a result outside 0 to 6
  // hides all seven.
  for (int i = 0; i <= 6; ++i) SetVisible(CellChild(13, i), i == visible);
  // After a failed download the button offers it again, and the row says why it failed.
  if (CControlUI* download = CellChild(13, 0)) {
    const int problem = order_ ? order_->DownloadProblem() : 0;
    // Any nonzero problem turns the button into "Retry", including problem values that have no
    // reason text below.
    download->SetText(ui_gettext(problem ? L"Retry" : L"Download"));
    // Problem 2 adds the counts, e.g. 12 of 20 images fetched gives "... from the node. (12/20)";
    // problem 3 reads the unanswered commitment, which needs order_, and problem is nonzero only
    // when order_ is set.
    ShowReason(download, problem == 3 ? UnansweredText(order_->Unanswered())
                         : problem == 1
                             ? ui_gettext(L"The node listed no image of this study, or could not be reached.")
                         : problem == 2 ? ui_gettext(L"Some images could not be fetched from the node.") +
                                              std::wstring(L" (") + std::to_wstring(order_->DownloadDone()) +
                                              L"/" + std::to_wstring(order_->DownloadTotal()) + L")"
                                        : L"");
  }
}

std::vector<int> TeamOrderUI::MenuCommands() const { return OrderStates::TeamMenu(displayState_); }

const wchar_t* TeamOrderUI::MenuText(int command) const {
  // Command 5 downloads again on team rows; every other text comes from the base.
  return command == 5 ? L"Redownload Images" : OrderUI::MenuText(command);
}

void TeamOrderUI::RunCommand(int command) {
  // Command 1 (revise) is handled only on team rows; unknown commands do nothing.
  if (command == 1) OpenReport(CReportDlg::kRevise, L"Revise");
  if (command == 2) OpenReport(CReportDlg::kRead, L"Report");
  if (command == 3) ViewImages();
  if (command == 5 && order_) order_->DownloadImages(true);
}

// Team rows show no upload of their own; the network store's upload notifications of a team
// order only move the progress.
void TeamOrderUI::OnUploadQueued(OrderObject*) { Post([this] { StartTransfer(); }); }
void TeamOrderUI::OnUploadProgress(OrderObject*, int percent) { Post([this, percent] { SetProgressValue(percent); }); }
void TeamOrderUI::OnUploadFinished(OrderObject*) { Post([this] { FinishTransfer(); }); }
