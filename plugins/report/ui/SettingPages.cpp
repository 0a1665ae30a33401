/*
 * Drives two pages of the report settings window using controls the window already holds. The
 * template page shows the template store's entries as tiles, each with a preview that the report
 * control renders and that is registered as an image under the template's path. Selecting a tile
 * arms the delete button with that template's key, and an import or delete rebuilds every tile.
 * The case-library page keeps three trees (local, public, private), grouped by modality, then body
 * part, then case. They are refreshed through a queued invoke when the library reports a change,
 * and the page's buttons follow the selection and the web login state. Init must run before Notify
 * or any refresh does anything, and Release undoes what Init registered.
 */
#include "SettingPages.h"

#include <algorithm>
#include <set>

#include "CaseDlg.h"
#include "CaseLibDlg.h"
#include "Gossamy.h"
#include "ReportDialogs.h"
#include "ReportSettings.h"
#include "SODialog.h"
#include "WebError.h"
#include "Zarnet.h"

using namespace DuiLib;

namespace {

// Popup style with caption and system menu for the modal dialogs opened from these pages; here
// only the case editor uses it.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
// Indexed by Source (kLocal 0, kPublic 1, kPrivate 2), so m_trees[i] and the option names in
// Notify line up with these entries.
const wchar_t* const kTrees[3] = {L"localTree", L"publicTree", L"privateTree"};

std::wstring Wide(const std::string& utf8) { return SOWin::FromUtf8(utf8); }

// False when no web client exists, so buttons that need the service stay off both offline and
// before the client is made.
bool LoggedIn() {
  IJorvel* web = GetJorvel();
  return web && web->IsLoggedIn();
}

// A control missing from the skin is skipped, so a skin without one of the buttons still works.
void Enable(CPaintManagerUI* pm, const wchar_t* name, bool enable) {
  if (CControlUI* c = pm->FindControl(name)) c->SetEnabled(enable);
}

// Builds a node from a skin file; a skin whose root is not a tree node yields null, which callers
// treat as a failed build and abandon.
CTreeNodeUI* BuildNode(CPaintManagerUI* pm, const wchar_t* skin) {
  CDialogBuilder builder;
  return dynamic_cast<CTreeNodeUI*>(builder.Create(skin, (unsigned int)0, nullptr, pm));
}

}  // namespace

// ---- Templates ----------------------------------------------------------------------------

SIZE SettingTemplatePage::FitPreview(int width, int height, int boxWidth, int boxHeight) {
  // Any non-positive size gives {0,0} instead of dividing by zero.
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return SIZE{0, 0};
  const float aspect = float(width) / float(height);
  // Wider than the box: fill the width and scale the height. For example, a 2000x1000 image
  // (aspect 2) in a 200x200 box (aspect 1) becomes 200x100.
  if (aspect > float(boxWidth) / float(boxHeight)) return SIZE{boxWidth, int(float(boxWidth) / aspect)};
  // Otherwise fill the height: a 1000x2000 image in a 200x200 box becomes 100x200.
  return SIZE{int(float(boxHeight) * aspect), boxHeight};
}

// Only looks the controls up; no tile appears until ReloadTiles runs, and that also needs
// SetWendrel.
void SettingTemplatePage::Init(HWND owner, CPaintManagerUI* paintManager) {
  m_owner = owner;
  m_pm = paintManager;
  m_tiles = dynamic_cast<CContainerUI*>(m_pm->FindControl(L"templateTileLayout"));
  m_deleteBtn = m_pm->FindControl(L"deleteTemplateBtn");
}

bool SettingTemplatePage::Notify(TNotifyUI& msg) {
  // Without Init having run, nothing is claimed.
  if (!msg.pSender || !m_pm) return false;
  const CDuiString name = msg.pSender->GetName();
  // Every event from the import and delete buttons is claimed but only clicks act; tile options
  // are claimed only for selection changes, so their other events pass on.
  if (name == L"importTemplateBtn") {
    if (msg.sType == L"click") OnImportClick();
    return true;
  }
  if (name == L"deleteTemplateBtn") {
    if (msg.sType == L"click") OnDeleteClick();
    return true;
  }
  if (name == L"templateTileOpt" && msg.sType == L"selectchanged") {
    OnTileSelectChanged(msg.pSender);
    return true;
  }
  return false;
}

// The chosen path goes to the store unchanged. On success every tile is rebuilt so the new
// template shows; on failure a localized message appears and the tiles stay as they were.
void SettingTemplatePage::OnImportClick() {
  wchar_t file[1024] = {};
  OPENFILENAMEW ofn;
  ofn.hwndOwner = m_owner;
  ofn.lpstrFilter = L"XML \0*.*\0\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 1024;
  ofn.Flags = OFN_EXPLORER;
  // Cancelling the dialog, or the dialog failing, leaves everything unchanged.
  if (!GetOpenFileNameW(&ofn)) return;
  if (m_store->ImportTemplate(file))
    ReloadTiles();
  else
    MessageBoxUI(m_owner, ui_gettext(L"Import failed! Please confirm the validity of the template file!"), nullptr, 0);
}

// Deletes whatever key the last selected tile stored in the button's user data, then rebuilds,
// which also disables the button until another tile is chosen.
void SettingTemplatePage::OnDeleteClick() {
  if (!m_deleteBtn) return;
  m_store->DeleteTemplate(m_deleteBtn->GetUserData());
  ReloadTiles();
}

void SettingTemplatePage::OnTileSelectChanged(CControlUI* option) {
  // Tags are 1-based indexes into m_list, set in ReloadTiles; 0 or a value past the end matches no
  // entry of the current list.
  const size_t index = option->GetTag();
  if (index == 0 || index > m_list.size() || !m_deleteBtn) return;
  const TemplateInfo& t = m_list[index - 1];
  // Built-in templates cannot be deleted: the button stays off for them.
  m_deleteBtn->SetEnabled(!t.builtIn);
  m_deleteBtn->SetUserData(t.key.c_str());
}

void SettingTemplatePage::ReloadTiles() {
  if (!m_pm) return;
  // The button is disabled first because the key it holds belongs to a tile that is about to go.
  if (m_deleteBtn) m_deleteBtn->SetEnabled(false);
  // Each preview image is registered under its template path, so the images are removed by those
  // paths before the list naming them is cleared.
  for (const TemplateInfo& t : m_list) m_pm->RemoveImage(t.path.c_str());
  m_list.clear();
  if (m_tiles) m_tiles->RemoveAll();
  // With no renderer or no tile container, the list and the tiles stay empty.
  if (!m_wendrel || !m_tiles) return;
  m_list = m_store->GetTemplates();
  for (size_t i = 0; i < m_list.size(); ++i) {
    const TemplateInfo& t = m_list[i];
    CDialogBuilder builder;
    auto* tile = dynamic_cast<CContainerUI*>(
        builder.Create(L"sr/template_image_item.xml", (unsigned int)0, nullptr, m_pm));
    // A tile needs option, preview and labels at indexes 0, 1 and 2. A skin item with fewer
    // children is discarded, and that template gets no tile, though its index still counts toward
    // the tags of later tiles.
    if (!tile || tile->GetCount() < 3) {
      delete tile;
      continue;
    }
    m_tiles->Add(tile);
    CControlUI* option = tile->GetItemAt(0);
    option->SetTag(i + 1);  // 0 is no entry
    CControlUI* preview = tile->GetItemAt(1);
    auto* labels = dynamic_cast<CContainerUI*>(tile->GetItemAt(2));
    int w = 0, h = 0;
    const std::string path = SOWin::ToUtf8(t.path);
    // Renders at the preview's fixed width with a height limit of 10000; w and h receive the
    // rendered size, which FitPreview then scales into the preview box.
    HBITMAP bitmap = m_wendrel->RenderTemplate(path.c_str(), &w, &h, preview->GetFixedWidth(), 10000);
    // A template that fails to render keeps its tile, but the tile has no preview and no labels.
    if (!bitmap) continue;
    // The bitmap is freed here only when the paint manager refuses it.
    if (!m_pm->AddImage(t.path.c_str(), bitmap, w, h, false, false)) DeleteObject(bitmap);
    const SIZE dest = FitPreview(w, h, preview->GetFixedWidth(), preview->GetFixedHeight());
    wchar_t image[1200];
    // The background string names the image just registered under the template path and draws it
    // into the fitted rectangle at the preview's top-left corner; swprintf truncates at 1200
    // characters.
    std::swprintf(image, 1200, L"file='%ls' dest='0,0,%d,%d'", t.path.c_str(), int(dest.cx), int(dest.cy));
    preview->SetBkImage(image);
    // Only labels 0 and 2 are filled, with the name and the page size; the other labels keep their
    // skin text.
    if (labels && labels->GetCount() > 0) labels->GetItemAt(0)->SetText(t.templateName.c_str());
    if (labels && labels->GetCount() > 2) labels->GetItemAt(2)->SetText(t.pageSize.c_str());
  }
}

// ---- Case library -------------------------------------------------------------------------

SettingCaselibPage::~SettingCaselibPage() { Release(); }

// The m_listening guard lets the destructor call this again after an explicit Release without
// touching the library or web client twice.
void SettingCaselibPage::Release() {
  if (!m_listening) return;
  m_listening = false;
  m_library->RemoveListener(this);
  if (IJorvel* web = GetJorvel()) web->RemoveCallback(this);
  m_invoke.Release();
}

// The invoke helper is created first because every change callback queues its refresh through it.
// The trees are filled before the web callback is added, and the buttons are set last, once all
// three trees have their selection.
void SettingCaselibPage::Init(HWND owner, CPaintManagerUI* paintManager) {
  m_invoke.Create(owner);
  m_owner = owner;
  m_pm = paintManager;
  for (int i = 0; i < 3; ++i) m_trees[i] = dynamic_cast<CTreeViewUI*>(m_pm->FindControl(kTrees[i]));
  m_library->AddListener(this);
  m_listening = true;
  for (Source s : {kLocal, kPublic, kPrivate}) RefreshTree(s);
  if (IJorvel* web = GetJorvel()) web->AddCallback(this);
  for (Source s : {kLocal, kPublic, kPrivate}) RefreshButtons(s);
}

// The refresh is queued through the invoke helper bound to the owner window instead of running
// inside the library's callback.
void SettingCaselibPage::Later(Source source) {
  m_invoke.BeginInvoke([this, source] { RefreshTree(source); });
}
void SettingCaselibPage::OnLocalCasesChanged() { Later(kLocal); }
void SettingCaselibPage::OnPublicCasesChanged() { Later(kPublic); }
void SettingCaselibPage::OnPrivateCasesChanged() { Later(kPrivate); }

// The login result is ignored. Login and logout both re-evaluate every button, since the online
// state gates the new-private and copy-to-private buttons.
void SettingCaselibPage::OnLogin(int) {
  m_invoke.BeginInvoke([this] {
    for (Source s : {kLocal, kPublic, kPrivate}) RefreshButtons(s);
  });
}
void SettingCaselibPage::OnLogout() { OnLogin(0); }

// Only a selected node named Case counts, so selecting a modality or body-part node gives null.
// The pointer returned lives in the node's delete object and stays valid only while that node
// exists.
const CaseRecord* SettingCaselibPage::GetSelectedCase(CTreeViewUI* tree) {
  if (!tree || tree->GetCurSel() < 0) return nullptr;
  CControlUI* node = tree->GetItemAt(tree->GetCurSel());
  if (!node || node->GetName() != L"Case") return nullptr;
  auto* object = dynamic_cast<CCaseDeleteObject*>(node->GetDeleteObject());
  return object ? &object->m_case : nullptr;
}

void SettingCaselibPage::RefreshButtons(Source source) {
  if (!m_pm) return;
  const bool isCase = GetSelectedCase(m_trees[source]) != nullptr;
  const bool online = LoggedIn();
  // Anything that writes to the private library needs a login as well; editing, deleting and
  // copying to local need only a selected case. The private tree's new button depends on the login
  // alone.
  if (source == kLocal) {
    Enable(m_pm, L"localEditBtn", isCase);
    Enable(m_pm, L"localDeleteBtn", isCase);
    Enable(m_pm, L"localCopyToPrivateBtn", isCase && online);
  } else if (source == kPublic) {
    Enable(m_pm, L"publicCopyToLocalBtn", isCase);
    Enable(m_pm, L"publicCopyToPrivateBtn", isCase && online);
  } else {
    Enable(m_pm, L"privateNewBtn", online);
    Enable(m_pm, L"privateEditBtn", isCase);
    Enable(m_pm, L"privateDeleteBtn", isCase);
    Enable(m_pm, L"privateCopyToLocalBtn", isCase);
  }
}

void SettingCaselibPage::RefreshTree(Source source) {
  CTreeViewUI* tree = m_trees[source];
  if (!tree) return;
  // The cases are taken as a copy, so the tree is rebuilt from a fixed snapshot.
  const std::vector<CaseRecord> cases = TakeCases(*m_library, source);
  // An empty list clears the whole tree, modality and body-part nodes included.
  if (cases.empty()) {
    tree->RemoveAll();
    RefreshButtons(source);
    return;
  }
  // Nodes of cases that left the list go; their modality and body-part nodes stay.
  std::set<int> ids;
  for (const CaseRecord& c : cases) ids.insert(c.id);
  // Walks from the end so that removing a node does not shift the indexes still to be visited.
  for (int i = tree->GetCount() - 1; i >= 0; --i) {
    CControlUI* node = tree->GetItemAt(i);
    if (node->GetName() == L"Case" && !ids.count(static_cast<int>(node->GetTag()))) tree->Remove(node);
  }
  // Only a tree that is empty after pruning selects. Each case is then put with select set, so the
  // last case put ends up selected, with its parents expanded.
  const bool select = tree->GetCount() == 0;
  for (const CaseRecord& c : cases) PutCaseNode(c, tree, select);
  RefreshButtons(source);
}

// Finds or makes the modality node, then the body-part node beneath it, both matched by their
// displayed text, then the case node, matched by the id kept in its tag. A case already present is
// only refreshed, so putting the same list again adds no duplicates; if a node cannot be built,
// that case is abandoned.
void SettingCaselibPage::PutCaseNode(const CaseRecord& c, CTreeViewUI* tree, bool select) {
  const std::wstring modality = Wide(c.modality), bodyPart = Wide(c.body_part);
  CTreeNodeUI* modalityNode = nullptr;
  for (int i = 0; i < tree->GetCount() && !modalityNode; ++i) {
    auto* node = dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(i));
    if (node && node->GetName() == L"Modality" && node->GetItemText() == modality.c_str()) modalityNode = node;
  }
  if (!modalityNode) {
    if (!(modalityNode = BuildNode(m_pm, L"sr/tree_node_parent.xml"))) return;
    modalityNode->SetName(L"Modality");
    modalityNode->SetItemText(modality.c_str());
    tree->Add(modalityNode);
  }
  CTreeNodeUI* partNode = nullptr;
  for (int i = 0; i < modalityNode->GetCountChild() && !partNode; ++i) {
    CTreeNodeUI* node = modalityNode->GetChildNode(i);
    if (node->GetName() == L"BodyPart" && node->GetItemText() == bodyPart.c_str()) partNode = node;
  }
  if (!partNode) {
    if (!(partNode = BuildNode(m_pm, L"sr/tree_node_parent.xml"))) return;
    partNode->SetName(L"BodyPart");
    partNode->SetItemText(bodyPart.c_str());
    modalityNode->Add(partNode);
  }
  CTreeNodeUI* caseNode = nullptr;
  for (int i = 0; i < partNode->GetCountChild() && !caseNode; ++i) {
    CTreeNodeUI* node = partNode->GetChildNode(i);
    if (node->GetName() == L"Case" && node->GetTag() == static_cast<UINT_PTR>(c.id)) caseNode = node;
  }
  if (!caseNode) {
    if (!(caseNode = BuildNode(m_pm, L"sr/tree_node_case.xml"))) return;
    SetCaseNode(c, caseNode);
    caseNode->SetVisibleCheckBtn(false);
    caseNode->SetVisibleFolderBtn(false);
    caseNode->SetTag(static_cast<UINT_PTR>(c.id));
    caseNode->SetName(L"Case");
    partNode->Add(caseNode);
  } else {
    SetCaseNode(c, caseNode);
  }
  if (select) {
    modalityNode->SetExpanded(true);
    partNode->SetExpanded(true);
    tree->SelectItem(tree->GetItemIndex(caseNode), false, true);
  }
}

// Reuses the node's delete object when it has one, so the stored case is updated in place;
// otherwise a new one is handed to the node.
void SettingCaselibPage::SetCaseNode(const CaseRecord& c, CTreeNodeUI* node) {
  auto* object = dynamic_cast<CCaseDeleteObject*>(node->GetDeleteObject());
  if (!object) {
    object = new CCaseDeleteObject;
    node->SetDeleteObject(object);
  }
  object->m_case = c;
  if (CControlUI* label = m_pm->FindSubControlByName(node, L"caseNameLabel")) label->SetText(Wide(c.case_name).c_str());
  if (CControlUI* label = m_pm->FindSubControlByName(node, L"findingLabel")) label->SetText(Wide(c.finding).c_str());
  if (CControlUI* label = m_pm->FindSubControlByName(node, L"conclusionLabel"))
    label->SetText(Wide(c.conclusion).c_str());
}

// Removes the first case node with the case's id; its modality and body-part parents stay, even
// when left empty.
void SettingCaselibPage::RemoveCaseNode(const CaseRecord& c, CTreeViewUI* tree) {
  for (int i = 0; i < tree->GetCount(); ++i) {
    CControlUI* node = tree->GetItemAt(i);
    if (node->GetName() == L"Case" && node->GetTag() == static_cast<UINT_PTR>(c.id)) {
      tree->Remove(node);
      return;
    }
  }
}

// A new case starts from an empty record. Only a confirmed result of 1 copies the edited case back
// into c; otherwise c is left untouched.
bool SettingCaselibPage::RunEditor(CaseRecord& c, bool existing) {
  SOCaseDlg dialog(existing ? c : CaseRecord{});
  RunReportDialog(dialog, m_owner, L"SOCaseDlg", kDialogStyle);
  if (dialog.GetConfirmed() != 1) return false;
  c = dialog.GetCase();
  return true;
}

// A failed copy stays silent here; only success is announced.
void SettingCaselibPage::Copied(bool ok) {
  if (ok) MessageBoxUI(m_owner, ui_gettext(L"Copy Success!"), nullptr, 0);
}

// Gossamy turns the service error into text, which is then localized.
void SettingCaselibPage::SayWhy(const WebError& error) {
  MessageBoxUI(m_owner, ui_gettext(Gossamy::GetString(error).c_str()), nullptr, 0);
}

// A tab option switches the case_switch layout to the same index, a tree's item selection
// refreshes that tree's buttons, and clicks run the commands. Anything else returns false so the
// window can handle it.
bool SettingCaselibPage::Notify(TNotifyUI& msg) {
  if (!msg.pSender || !m_pm) return false;
  const CDuiString name = msg.pSender->GetName();
  if (msg.sType == L"selectchanged") {
    const wchar_t* const options[3] = {L"localOpt", L"publicOpt", L"privateOpt"};
    for (int i = 0; i < 3; ++i) {
      if (name != options[i]) continue;
      if (auto* tabs = dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"case_switch"))) tabs->SelectItem(i, true);
      return true;
    }
    return false;
  }
  if (msg.sType == L"itemselect") {
    for (int i = 0; i < 3; ++i)
      if (msg.pSender == m_trees[i]) {
        RefreshButtons(static_cast<Source>(i));
        return true;
      }
    return false;
  }
  if (msg.sType != L"click") return false;

  auto selected = [&](Source s) -> const CaseRecord* { return GetSelectedCase(m_trees[s]); };
  auto confirmDelete = [&] {
    return MessageBoxUI(m_owner, ui_gettext(L"Are you sure you want to delete this item?"), nullptr, 1) == IDOK;
  };
  // Local adds go through the library without an error object; private adds carry a WebError,
  // which is shown when the add fails.
  if (name == L"localNewBtn" || name == L"privateNewBtn") {
    CaseRecord c;
    if (!RunEditor(c, false)) return true;
    if (name == L"localNewBtn") {
      m_library->AddLocalCase(c);
    } else {
      WebError error;
      if (!m_library->AddPrivateCase(c, &error)) SayWhy(error);
    }
  } else if (name == L"localEditBtn" || name == L"privateEditBtn") {
    const Source s = name == L"localEditBtn" ? kLocal : kPrivate;
    const CaseRecord* current = selected(s);
    if (!current) return true;
    CaseRecord c = *current;
    if (!RunEditor(c, true)) return true;
    WebError error;
    // Local and private updates share this path; only the private one reports an error.
    const bool ok = s == kLocal ? m_library->UpdateLocalCase(c) : m_library->UpdatePrivateCase(c, &error);
    // A successful edit updates its node at once, without changing the selection.
    if (ok && m_trees[s]) PutCaseNode(c, m_trees[s], false);
    if (!ok && s == kPrivate) SayWhy(error);
  } else if (name == L"localDeleteBtn" || name == L"privateDeleteBtn") {
    const Source s = name == L"localDeleteBtn" ? kLocal : kPrivate;
    const CaseRecord* current = selected(s);
    if (!current) return true;
    // A copy: the question's own event loop may refresh the tree, and its node with it.
    const CaseRecord c = *current;
    if (!confirmDelete()) return true;
    WebError error;
    const bool ok = s == kLocal ? m_library->DeleteLocalCase(c) : m_library->DeletePrivateCase(c, &error);
    // The node is removed at once and the buttons are rechecked, since the selection has just
    // vanished.
    if (ok && m_trees[s]) RemoveCaseNode(c, m_trees[s]);
    RefreshButtons(s);
    if (!ok && s == kPrivate) SayWhy(error);
  } else if (name == L"localCopyToPrivateBtn" || name == L"publicCopyToPrivateBtn") {
    const CaseRecord* current = selected(name == L"localCopyToPrivateBtn" ? kLocal : kPublic);
    if (!current) return true;
    // The library receives a copy of the record, not the node's own one.
    CaseRecord c = *current;
    WebError error;
    if (m_library->AddPrivateCase(c, &error))
      Copied(true);
    else
      SayWhy(error);
  } else if (name == L"publicCopyToLocalBtn" || name == L"privateCopyToLocalBtn") {
    const CaseRecord* current = selected(name == L"publicCopyToLocalBtn" ? kPublic : kPrivate);
    if (!current) return true;
    CaseRecord c = *current;
    // Copying to local reports only success; a failed local add shows nothing.
    Copied(m_library->AddLocalCase(c));
  } else if (name == L"localImportBtn") {
    // No filter is set, so any existing file can be chosen; its path goes to ImportCSV as UTF-8.
    wchar_t file[1024] = {};
    const std::wstring title = ui_gettext(L"Select file");
    OPENFILENAMEW ofn;
    ofn.hwndOwner = m_owner;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 1024;
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    if (GetOpenFileNameW(&ofn)) m_library->ImportCSV(SOWin::ToUtf8(file).c_str());
  } else if (name == L"localExportBtn") {
    // The last export folder starts the browse, and the chosen folder is stored before exporting;
    // a cancelled browse changes nothing.
    std::string folder;
    if (!SODialog::BrowseForFolder(m_owner, ui_gettext(L"Select folder"),
                                   SOWin::ToUtf8(ReportSettings::CaselibExportFolder()), folder))
      return true;
    ReportSettings::SetCaselibExportFolder(SOWin::FromUtf8(folder));
    m_library->ExportCSV(folder.c_str());
  } else {
    return false;
  }
  return true;
}
