/*
 * Runs the case library dialog: for each of three sources it copies the library's cases, groups
 * them into modality and body-part trees, shows them in a tree view and lists the cases of the
 * selected node. The name arrays and the per-source members are all indexed by Source, so index i
 * of one belongs with index i of the others. Library notifications only post a message to
 * m_target, and HandleCustomMessage rebuilds that source on the UI thread. The last tab and tree
 * node are kept in namespace statics, so a later dialog in the same process reopens on them.
 */
#include "CaseLibDlg.h"

#include "Jorvel.h"

using namespace DuiLib;

namespace {

// Ordered as kLocal, kPublic, kPrivate; Notify also uses the index as the page of the "switch" tab
// layout.
const wchar_t* const kOptions[3] = {L"localOpt", L"publicOpt", L"privateOpt"};
const wchar_t* const kTrees[3] = {L"localTree", L"publicTree", L"privateTree"};
const wchar_t* const kLists[3] = {L"localList", L"publicList", L"privateList"};

// Kept between two runs of the dialog.
std::wstring g_lastOption;
// Per source, the user data of the last selected tree node: a bare modality or a CaseTreeKey.
// BuildTree reselects it and FillCaseList filters by it.
std::wstring g_lastNode[3];

std::wstring Wide(const std::string& utf8) { return SOWin::FromUtf8(utf8); }

}  // namespace

std::wstring CaseTreeKey(const std::string& modality, const std::string& bodyPart) {
  // For example, "CT" and "Head" become "CT", the U+001F control character, then "Head"; a
  // modality node's key is the bare modality, so it can never equal a body-part key.
  return Wide(modality) + L'\x1F' + Wide(bodyPart);
}

std::vector<CaseRecord> TakeCases(CaseLibrary& library, int source) {
  std::vector<CaseRecord> cases;
  // Local cases arrive through an out parameter; public and private ones are copied from the
  // library.
  if (source == 0) {
    library.GetLocalCases(cases);
  } else if (source == 1) {
    cases = library.GetPublicCases();
    // The copy returned here stays empty; the cases appear later, when the finished fetch's change
    // notification leads to another Refresh.
    if (cases.empty() && !library.PublicCasesFetched()) library.FetchPublicCases();
  } else {
    cases = library.GetPrivateCases();
    if (cases.empty() && !library.PrivateCasesFetched()) library.FetchPrivateCases();
  }
  return cases;
}

void SOCaseLibDlg::ForgetRememberedChoices() {
  // Clearing both statics makes the next dialog open on the default tab and the first tree node.
  g_lastOption.clear();
  for (auto& node : g_lastNode) node.clear();
}

SOCaseLibDlg::SOCaseLibDlg(CaseLibrary* library) : m_library(library) {}

SOCaseLibDlg::~SOCaseLibDlg() {
  // Covers a dialog destroyed without OnDestroy having run, so the library never calls back into
  // freed memory.
  if (m_listening) m_library->RemoveListener(this);
}

void SOCaseLibDlg::Post(UINT message) {
  // m_target is null before InitWindow and after OnDestroy, so notifications outside that span are
  // dropped.
  if (HWND target = m_target.load()) PostMessageW(target, message, 0, 0);
}

void SOCaseLibDlg::InitWindow() {
  IJorvel* web = GetJorvel();
  if (!web || !web->IsLoggedIn()) {
    if (CControlUI* option = m_PaintManager.FindControl(L"privateOpt")) {
      const wchar_t* text = option->GetCustomAttribute(L"notlogintext");
      if (text && *text) option->SetText(ui_gettext(text));
    }
  }
  // Missing controls stay null; every later use checks the pointer first.
  for (int i = 0; i < 3; ++i) {
    m_trees[i] = dynamic_cast<CTreeViewUI*>(m_PaintManager.FindControl(kTrees[i]));
    m_lists[i] = dynamic_cast<CListUI*>(m_PaintManager.FindControl(kLists[i]));
  }
  for (const wchar_t* button : {L"appendBtn", L"applyBtn"})
    if (CControlUI* c = m_PaintManager.FindControl(button)) c->SetEnabled(false);
  if (!g_lastOption.empty())
    if (auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(g_lastOption.c_str())))
      option->Selected(true, true);
  // The private source is left out here and filled only when its tab is first selected, through
  // the empty-list check in Notify.
  Refresh(kLocal);
  Refresh(kPublic);
  // m_target is set before AddListener, so a notification arriving right after registration
  // already has a window to post to.
  m_target = m_hWnd;
  m_library->AddListener(this);
  m_listening = true;
}

LRESULT SOCaseLibDlg::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (m_listening) m_library->RemoveListener(this);
  m_listening = false;
  m_target = nullptr;
  return WndDialog::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT SOCaseLibDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == kLocalChanged || uMsg == kPublicChanged || uMsg == kPrivateChanged) {
    // The three message values are consecutive, so the offset is the Source: kPublicChanged (8066)
    // minus kLocalChanged (8065) gives 1, kPublic.
    Refresh(static_cast<Source>(uMsg - kLocalChanged));
    bHandled = TRUE;
    return 0;
  }
  return WndDialog::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void SOCaseLibDlg::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return WndDialog::Notify(msg);
  const CDuiString name = msg.pSender->GetName();
  for (int i = 0; i < 3; ++i) {
    const auto source = static_cast<Source>(i);
    // Choosing a tab shows its page, remembers it for the next run and loads the source only when
    // its case list is still empty.
    if (msg.sType == L"selectchanged" && name == kOptions[i]) {
      if (auto* tabs = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"switch"))) tabs->SelectItem(i, true);
      g_lastOption = kOptions[i];
      if (m_lists[i] && m_lists[i]->GetCount() == 0) Refresh(source);
      return;
    }
    if (msg.sType == L"itemselect" && name == kTrees[i] && m_trees[i]) {
      const int sel = m_trees[i]->GetCurSel();
      if (sel < 0) return;
      // The node's user data identifies the node the same way g_lastNode does, so FillCaseList can
      // match it against the case tree.
      g_lastNode[i] = m_trees[i]->GetItemAt(sel)->GetUserData();
      FillCaseList(source);
      return;
    }
    if (msg.sType == L"itemselect" && name == kLists[i] && m_lists[i]) {
      CControlUI* item = m_lists[i]->GetItemAt(static_cast<int>(msg.wParam));
      if (!item) return;
      CControlUI* finding = m_PaintManager.FindSubControlByName(item, L"findingLabel");
      CControlUI* conclusion = m_PaintManager.FindSubControlByName(item, L"conclusionLabel");
      // The finding and conclusion are read back from the chosen item's labels, which FillCaseList
      // filled from the case record.
      m_finding = finding ? finding->GetText().GetData() : L"";
      m_conclusion = conclusion ? conclusion->GetText().GetData() : L"";
      for (const wchar_t* button : {L"appendBtn", L"applyBtn"})
        if (CControlUI* c = m_PaintManager.FindControl(button)) c->SetEnabled(true);
      return;
    }
  }
  if (msg.sType == L"click") {
    // The result code is also the value passed to Close: 1 append, 2 apply, 3 cancel.
    if (name == L"appendBtn") m_result = 1;
    if (name == L"applyBtn") m_result = 2;
    if (name == L"cancelBtn") m_result = 3;
    if (name == L"appendBtn" || name == L"applyBtn" || name == L"cancelBtn") {
      Close(static_cast<UINT>(m_result));
      return;
    }
  }
  WndDialog::Notify(msg);
}

void SOCaseLibDlg::Refresh(Source source) {
  const std::vector<CaseRecord> cases = TakeCases(*m_library, source);
  // The tree is cleared first because BuildCaseTree adds to the vector it is given.
  m_caseTrees[source].clear();
  CaseLibrary::BuildCaseTree(cases, m_caseTrees[source]);
  if (m_lists[source]) m_lists[source]->RemoveAll();
  BuildTree(source);
}

void SOCaseLibDlg::BuildTree(Source source) {
  CTreeViewUI* tree = m_trees[source];
  if (!tree) return;
  tree->RemoveAll();
  const std::wstring& remembered = g_lastNode[source];
  int selection = -1;
  CTreeNodeUI* first = nullptr;
  // A modality node is expanded only when it or one of its body parts matches the remembered key.
  for (const CaseTreeModality& modality : m_caseTrees[source]) {
    CDialogBuilder builder;
    auto* node = dynamic_cast<CTreeNodeUI*>(
        builder.Create(L"sr/sr_caselib_case_tree_modality.xml", (unsigned int)0, nullptr, &m_PaintManager));
    // If the modality template fails to load, building stops without selecting anything.
    if (!node) return;
    const std::wstring key = Wide(modality.modality);
    node->SetItemText(key.c_str());
    node->SetUserData(key.c_str());
    tree->Add(node);
    if (!first) first = node;
    bool here = key == remembered;
    if (here) selection = tree->GetItemIndex(node);
    for (const CaseTreeBodyPart& part : modality.bodyParts) {
      CDialogBuilder partBuilder;
      auto* child = dynamic_cast<CTreeNodeUI*>(
          partBuilder.Create(L"sr/sr_caselib_case_tree_bodypart.xml", (unsigned int)0, nullptr, &m_PaintManager));
      // If a body-part template fails to load, the remaining parts of this modality are skipped.
      if (!child) break;
      const std::wstring partKey = CaseTreeKey(modality.modality, part.bodyPart);
      child->SetItemText(Wide(part.bodyPart).c_str());
      child->SetUserData(partKey.c_str());
      node->Add(child);
      if (partKey == remembered) {
        selection = tree->GetItemIndex(child);
        here = true;
      }
    }
    node->SetExpanded(here);
  }
  if (selection < 0) {
    // With no remembered match, the first modality is expanded and index 0, that same node, is
    // selected; an empty tree selects nothing.
    if (!first) return;
    first->SetExpanded(true);
    selection = 0;
  }
  tree->SelectItem(selection, false, true);
}

void SOCaseLibDlg::FillCaseList(Source source) {
  CListUI* list = m_lists[source];
  if (!list) return;
  const std::wstring& remembered = g_lastNode[source];
  std::vector<const CaseRecord*> cases;
  for (const CaseTreeModality& modality : m_caseTrees[source]) {
    // A modality key collects the cases of all its body parts; a body-part key collects only that
    // part's. With "MR" remembered, every MR case is listed; with "MR", the separator and "Knee",
    // only the knee cases. The search stops at the first match, and with no match the list ends up
    // empty.
    if (Wide(modality.modality) == remembered) {
      for (const CaseTreeBodyPart& part : modality.bodyParts)
        for (const CaseRecord& c : part.cases) cases.push_back(&c);
      break;
    }
    bool found = false;
    for (const CaseTreeBodyPart& part : modality.bodyParts) {
      if (CaseTreeKey(modality.modality, part.bodyPart) == remembered) {
        for (const CaseRecord& c : part.cases) cases.push_back(&c);
        found = true;
        break;
      }
    }
    if (found) break;
  }
  // The pointers point into m_caseTrees and are used only within this call, before any later
  // Refresh replaces that vector.
  list->RemoveAll();
  for (const CaseRecord* c : cases) {
    CDialogBuilder builder;
    CControlUI* item = builder.Create(L"sr/sr_caselib_case_item.xml", (unsigned int)0, nullptr, &m_PaintManager);
    if (!item) return;
    if (CControlUI* label = m_PaintManager.FindSubControlByName(item, L"caseNameLabel"))
      label->SetText(Wide(c->case_name).c_str());
    if (CControlUI* label = m_PaintManager.FindSubControlByName(item, L"findingLabel"))
      label->SetText(Wide(c->finding).c_str());
    if (CControlUI* label = m_PaintManager.FindSubControlByName(item, L"conclusionLabel")) {
      label->SetText(Wide(c->conclusion).c_str());
      // The case id travels with the item as the conclusion label's tag.
      label->SetTag(static_cast<UINT_PTR>(c->id));
    }
    list->Add(item);
  }
}
