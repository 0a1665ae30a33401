/*
 * Hosts a 3D/MPR visual control inside the skin's "lumexaPanel" and turns skin notifications
 * (clicks, split-button menus, number fields, the GPU option) into calls on that control. It also
 * loads series from plug-in commands, dropped files, a folder dialog and a file dialog. InitWindow
 * must run first: it makes the control through m_make, places it over the panel, applies the
 * fields' starting values and sets up the GPU option, and every later path checks m_ctrl for null.
 * The VR and VE pages share two palettes: leaving VR for VE saves the VR palette, and going back
 * restores it. The control is released in OnFinalMessage, or by the destructor if that never ran.
 */
#include "SOCorvideWnd.h"

#include "CCaptureDlg.h"
#include "ColorPanel.h"
#include "FieldClamp.h"
#include "Gossamy.h"
#include "Lumexa.h"
#include "SODialog.h"
#include "SOUtil.h"
#include "TissuePresetStore.h"
#include "UIGettext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

using namespace DuiLib;

namespace {

// Module-wide copy of the host given to SetExecuter, read by CorvideHost and CaptureView; null
// until SetExecuter is called.
ISOExecuter* g_host = nullptr;

std::string TextOf(CControlUI* control) {
  // A null control gives an empty string, which the strtod and strtol callers below turn into 0.
  return control ? SOWin::ToUtf8(control->GetText().GetData()) : std::string();
}

// Every file below a folder, sorted so that a load is the same from run to run.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  SOUtil::FindFiles(folder.c_str(), files, true);
  // Plain string order, so "IM10" comes before "IM2".
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

ISOExecuter* CorvideHost() { return g_host; }

// Empty function objects fall back to the library's create and release functions, so m_make and
// m_release are never empty.
SOCorvideWnd::SOCorvideWnd(MakeCtrl make, FreeCtrl release)
    : m_make(make ? std::move(make) : MakeCtrl(&CreateVisualCtrl)),
      m_release(release ? std::move(release) : FreeCtrl(&ReleaseVisualCtrl)) {}

SOCorvideWnd::~SOCorvideWnd() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  // Only releases the control if OnFinalMessage has not already taken it and set m_ctrl to null.
  if (m_ctrl) m_release(m_ctrl);
}

void SOCorvideWnd::OnFinalMessage(HWND hWnd) {
  // m_ctrl is cleared before the release, so the destructor does not release the control a second
  // time and later handlers see no control.
  if (ISOVisualCtrl* ctrl = std::exchange(m_ctrl, nullptr)) m_release(ctrl);
  WindowImplBase::OnFinalMessage(hWnd);
}

const wchar_t* SOCorvideWnd::GetTitle() {
  // Copies the title into a member so the returned pointer stays valid after this call; a null
  // skin title becomes an empty string.
  m_title = m_PaintManager.GetTitle() ? m_PaintManager.GetTitle() : L"";
  return m_title.c_str();
}

void SOCorvideWnd::SetExecuter(ISOExecuter* host) {
  m_host = host;
  g_host = host;
}

HWND SOCorvideWnd::CreateWnd(HWND parent, int x, int y, int cx, int cy) {
  // WS_EX_ACCEPTFILES is what makes the window receive the WM_DROPFILES handled in
  // HandleCustomMessage.
  return Create(parent, L"SOCorvideWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                WS_EX_ACCEPTFILES, x, y, cx, cy);
}

void SOCorvideWnd::PlaceControl() {
  CControlUI* panel = m_PaintManager.FindControl(L"lumexaPanel");
  if (!panel || !m_ctrl) return;
  const RECT r = panel->GetPos();
  // Converts the panel rectangle to a size: (10,20,410,320) becomes Move(10, 20, 400, 300).
  m_ctrl->Move(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void SOCorvideWnd::InitWindow() {
  CControlUI* panel = m_PaintManager.FindControl(L"lumexaPanel");
  // Registered before the control exists; PlaceControl returns early while m_ctrl is null, and
  // afterwards it follows every resize of the panel.
  if (panel)
    panel->OnSize += CDelegateBase(
        [this](void*) {
          PlaceControl();
          return true;
        },
        this, "lumexaPanelSize");
  // m_make may return null, which is why every later use checks m_ctrl.
  m_ctrl = m_make ? m_make() : nullptr;
  if (m_ctrl) {
    // Without the panel, the control is created with an empty rectangle at the origin.
    const RECT r = panel ? panel->GetPos() : RECT{};
    m_ctrl->Create(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // Registers this window as the control's callback, so OnSliceThicknessChanged, OnVolumeShown
    // and OnVolumeRefused reach it.
    m_ctrl->RegisterCallback(this);
  }
  m_tabs = dynamic_cast<CTabLayoutUI*>(m_PaintManager.FindControl(L"tabLayout"));
  m_spacing = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(L"sliceSpacingEditCombo"));
  m_thickness = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(L"sliceThicknessEditCombo"));
  m_step = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(L"stepLengthEditCombo"));
  m_angle = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(L"viewAngleEditCombo"));
  if (m_ctrl) {
    // Spacing is read with strtol in base 10, so only the integer part counts: "2.5" gives 2, and
    // empty text gives 0.
    m_ctrl->SetSlicesSpacing(static_cast<float>(std::strtol(TextOf(m_spacing).c_str(), nullptr, 10)));
    m_ctrl->SetSlicesThickness(static_cast<float>(std::strtod(TextOf(m_thickness).c_str(), nullptr)));
  }
  // Read even without a control, because viewInBtn and viewOutBtn step by this value.
  m_stepLength = static_cast<float>(std::strtod(TextOf(m_step).c_str(), nullptr));
  if (m_ctrl) m_ctrl->SetViewAngle(static_cast<float>(std::strtod(TextOf(m_angle).c_str(), nullptr)));
  // Must come after the control is made, since it asks the control for GPU support.
  SetupGPU();
}

void SOCorvideWnd::SetupGPU() {
  m_gpuCheck = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"GPUCheckOption"));
  m_gpuIcon = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"GPUIconOption"));
  // While this flag is set, OnGPUChanged returns at once, so any selection notification raised by
  // Selected() below does not rewrite the registry value being read.
  m_settingGPU = true;
  if (m_ctrl && m_ctrl->SupportGPU()) {
    if (m_gpuCheck) m_gpuCheck->SetEnabled(true);
    std::wstring value;
    // Only the exact stored text "true" turns the GPU on; a missing value or any other text leaves
    // it off.
    const bool on = Gossamy::ReadHKCU(L"GPUEnable", value) && value == L"true";
    if (m_gpuCheck) m_gpuCheck->Selected(on);
    if (m_gpuIcon) m_gpuIcon->Selected(on);
    m_ctrl->SetGPUEnabled(on);
  } else {
    // Without a device the option stays off and its stored value is left alone.
    if (m_gpuCheck) {
      m_gpuCheck->SetEnabled(false);
      m_gpuCheck->Selected(false);
    }
    if (m_gpuIcon) m_gpuIcon->Selected(false);
  }
  m_settingGPU = false;
}

void SOCorvideWnd::OnGPUChanged() {
  // Ignores changes made during setup, and changes made when there is no control or no GPU
  // support.
  if (m_settingGPU || !m_gpuCheck || !m_ctrl || !m_ctrl->SupportGPU()) return;
  const bool on = m_gpuCheck->IsSelected();
  // The choice is stored before it is applied, so the next SetupGPU reads it back.
  Gossamy::WriteHKCU(L"GPUEnable", on ? L"true" : L"false");
  if (m_gpuIcon) m_gpuIcon->Selected(on);
  m_ctrl->SetGPUEnabled(on);
}

bool SOCorvideWnd::Load(const std::vector<std::string>& paths) {
  // Nothing is loaded without a control, and the sender learns it.
  if (!m_ctrl) return false;
  SOArray<SOString> list;
  for (const std::string& path : paths) list.Add(SOString(path.c_str()));
  // Clears the old series and hides any earlier note before the new files go in; the control can
  // then set the note again through its callbacks.
  m_ctrl->Clear();
  OnVolumeShown(true);
  m_ctrl->LoadFiles(&list);
  ShowVRPage();
  // True means the paths were handed to the control, not that they loaded; an empty list still
  // clears the view and returns true.
  return true;
}

bool SOCorvideWnd::OnCommand(const char* command, void* data) {
  // data is read as a UTF-8 C string for both commands.
  if (!command || !data) return false;
  const char* text = static_cast<const char*>(data);
  if (std::string(command) == SOCMD_LOADDIR) {
    std::error_code ec;
    // A path that is not a directory, or that cannot be checked, returns false and leaves the
    // current series on screen.
    if (!std::filesystem::is_directory(text, ec)) return false;
    return Load(FilesBelow(text));
  }
  if (std::string(command) == SOCMD_LOADFILES) {
    std::vector<std::string> paths;
    // "a.dcm|b.dcm" becomes two paths, kept in their given order.
    SOArray<SOString> parts = SOUtil::Split(text, '|');
    for (int i = 0; i < parts.GetLength(); ++i) paths.emplace_back(parts[i].c_str());
    return Load(paths);
  }
  return false;
}

void SOCorvideWnd::OnSliceThicknessChanged(float thickness) {
  if (!m_thickness) return;
  wchar_t text[32];
  // Formats to one decimal place: 2.345 shows as "2.3".
  std::swprintf(text, 32, L"%.1f", thickness);
  m_thickness->SetText(text);
}

void SOCorvideWnd::OnVolumeShown(bool evenlySpaced) {
  // An empty text hides the note.
  ShowNote(evenlySpaced ? std::wstring() : std::wstring(ui_gettext(L"Unevenly spaced series")));
}

void SOCorvideWnd::OnVolumeRefused(const char* why) {
  // The panes stay black: the note says why.
  ShowNote(std::wstring(ui_gettext(L"No volume of this series")) + L": " +
           SOWin::FromUtf8(TranslateVolumeRefusal(why ? why : "", ui_gettext)));
}

void SOCorvideWnd::ShowNote(const std::wstring& text) {
  CControlUI* note = m_PaintManager.FindControl(L"spacingNote");
  if (!note) return;
  // The note has a row of its own above the views, wrapped to as many lines as its text needs.
  if (!text.empty()) note->SetText(text.c_str());
  note->SetVisible(!text.empty());
  note->NeedParentUpdate();  // a new text may need another number of lines
}

void SOCorvideWnd::ShowVRPage() {
  auto* icon = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"vrIcon"));
  // Without the vrIcon control nothing changes, not even the tab or render mode.
  if (!icon) return;
  icon->Selected(true);
  if (m_tabs) m_tabs->SelectItem(0);
  if (!m_ctrl) return;
  // Reapplies the palette kept by ShowVEPage, but only if it has at least two points.
  if (m_keptVR.points.count > 1) m_ctrl->SetPalette(&m_keptVR, false);
  m_ctrl->Show3DView(true);
  // Render mode 0 is used for VR and 1 for VE.
  m_ctrl->SetRenderMode(0);
}

void SOCorvideWnd::ShowMPRPage() {
  auto* icon = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"mprIcon"));
  if (!icon) return;
  icon->Selected(true);
  if (m_tabs) m_tabs->SelectItem(1);
  if (m_ctrl) m_ctrl->Show3DView(false);
}

void SOCorvideWnd::ShowVEPage() {
  auto* icon = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"veIcon"));
  if (!icon) return;
  icon->Selected(true);
  if (m_tabs) m_tabs->SelectItem(2);
  if (!m_ctrl) return;
  // Saves the current palette into m_keptVR before the VE palette replaces it.
  m_ctrl->GetPalette(m_keptVR);
  // Takes the first endoscopy preset only while m_ve has fewer than two points; after that, m_ve
  // keeps its palette across visits.
  if (m_ve.points.count < 2) m_ve = TissuePresetStore::Instance()->Endoscopy().at(0).palette;
  m_ctrl->SetPalette(&m_ve, false);
  m_ctrl->Show3DView(true);
  m_ctrl->SetRenderMode(1);
}

LRESULT SOCorvideWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_DROPFILES) {
    // For WM_DROPFILES, wParam carries the drop handle.
    OnDropFiles(reinterpret_cast<HDROP>(wParam));
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT SOCorvideWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Passes the name of any focused control; OnFieldLeft ignores names that are not number fields.
  if (CControlUI* focused = m_PaintManager.GetFocus()) OnFieldLeft(focused->GetName().GetData());
  return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

void SOCorvideWnd::OnDropFiles(HDROP drop) {
  std::vector<std::string> paths;
  // The index 0xFFFFFFFF makes DragQueryFileW return the number of dropped items.
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The whole path, however long.
    const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    // One extra character for the terminator the call writes; resize then drops it.
    std::wstring path(length + 1, L'\0');
    ::DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    const std::string utf8 = SOWin::ToUtf8(path);
    std::error_code ec;
    // A dropped folder is expanded to its sorted files, placed where the folder stood among the
    // dropped items.
    if (std::filesystem::is_directory(utf8, ec)) {
      for (std::string& file : FilesBelow(utf8)) paths.push_back(std::move(file));
    } else {
      paths.push_back(utf8);
    }
  }
  ::DragFinish(drop);
  Load(paths);
}

void SOCorvideWnd::OpenFolder() {
  std::string start, folder;
  // The last chosen folder is the dialog's starting point; if none is stored, start stays empty.
  Gossamy::ReadHKCU("FolderOpenPath", start);
  if (!SODialog::BrowseForFolder(m_hWnd, ui_gettext(L"Select folder"), start, folder)) return;
  // The folder is stored only after the dialog succeeds, so cancelling keeps the old one.
  Gossamy::WriteHKCU("FolderOpenPath", folder.c_str());
  Load(FilesBelow(folder));
}

void SOCorvideWnd::OpenFiles() {
  std::vector<std::string> paths;
  if (SODialog::ChooseFiles(m_hWnd, L"DICOM \0*.*\0\0", 41600, paths)) Load(paths);
}

POINT SOCorvideWnd::BelowControl(CControlUI* control) {
  // GetPos is in client coordinates; the bottom-left corner is converted to screen coordinates for
  // the popup menu.
  const RECT pos = control->GetPos();
  POINT at{pos.left, pos.bottom};
  ::ClientToScreen(m_hWnd, &at);
  return at;
}

int SOCorvideWnd::PopupMenu(CControlUI* below, const std::vector<const wchar_t*>& items) {
  HMENU menu = ::CreatePopupMenu();
  // Ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is dismissed;
  // separators take no id.
  UINT id = 1;
  for (const wchar_t* item : items) {
    if (item)
      ::AppendMenuW(menu, MF_STRING, id++, ui_gettext(item));
    else
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
  const POINT at = BelowControl(below);
  // TPM_RETURNCMD returns the chosen id directly instead of posting WM_COMMAND.
  const int chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, m_hWnd, nullptr);
  ::DestroyMenu(menu);
  return chosen;
}

void SOCorvideWnd::ToggleOption(const wchar_t* name) {
  // A missing control, or one that is not an option, is left alone.
  if (auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(name)))
    option->Selected(!option->IsSelected());
}

bool SOCorvideWnd::OptionSelected(const wchar_t* name) {
  auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(name));
  return option && option->IsSelected();
}

void SOCorvideWnd::OnSplitButton(const std::wstring& name, POINT point) {
  // Each split button is paired with the control whose rectangle decides between the direct action
  // and the menu.
  static const std::pair<const wchar_t*, const wchar_t*> kConsulted[] = {
      {L"layoutDownBtn", L"layoutIcon"}, {L"cameraDownBtn", L"cameraIcon"}, {L"tagDownBtn", L"tagIcon"},
      {L"rotateDownBtn", L"rotateOpt"},  {L"cutDownBtn", L"cutOpt"},        {L"boxDownBtn", L"boxOpt"},
      {L"effectDownBtn", L"effectTab"},  {L"mprDownBtn", L"mprTab"}};
  CControlUI* button = m_PaintManager.FindControl(name.c_str());
  CControlUI* consulted = nullptr;
  for (const auto& [b, c] : kConsulted)
    if (name == b) consulted = m_PaintManager.FindControl(c);
  // Unknown button names and missing controls are ignored.
  if (!button || !consulted) return;
  const RECT r = consulted->GetPos();
  const bool direct = ::PtInRect(&r, point);
  ISOVisualCtrl* v = m_ctrl;

  if (name == L"layoutDownBtn") {
    if (!v) return;
    if (direct) {
      // A direct click toggles the layout between 0 and 1.
      v->SetLayout(v->GetLayout() == 0 ? 1 : 0);
    } else {
      const int id = PopupMenu(button, {L"[3|1] MPR,3D", L"[2|2] MPR,3D"});
      if (id == 1) v->SetLayout(0);
      if (id == 2) v->SetLayout(1);
    }
  } else if (name == L"cameraDownBtn") {
    if (direct) {
      CaptureView(5);
      return;
    }
    const bool shown = v && v->Is3DViewShown();
    const int id = PopupMenu(button, CaptureMenuItems());
    // Identifiers: 1-3 the planes, 4 oblique or 5 3D in the fourth place, 6 the whole control.
    if (id >= 1 && id <= 3) CaptureView(id - 1);
    if (id == 4) CaptureView(shown ? 4 : 3);
    if (id == 5) CaptureView(5);
  } else if (name == L"tagDownBtn") {
    if (direct || PopupMenu(button, {L"Annotations"}) == 1) {
      // m_annotations starts true, so the first toggle hides the overlay text.
      m_annotations = !m_annotations;
      if (v) v->ShowOverInfo(m_annotations);
    }
  } else if (name == L"rotateDownBtn") {
    if (direct) {
      ToggleOption(L"rotateOpt");
      // A direct click always sets ROTATE, whatever state the toggled option is now in.
      if (v) v->Set3DMouseLeft("ROTATE");
      return;
    }
    const int id = PopupMenu(button, {L"Sagittal", L"Axial", L"Coronal", L"Turn back", nullptr, L"Screen 10° CCW",
                                      L"Screen 10° CW"});
    // The menu is still shown without a control, but the choice is then dropped.
    if (!v) return;
    switch (id) {
      case 1: v->RotateToSagittal(); break;
      case 2: v->RotateToAxial(); break;
      case 3: v->RotateToCoronal(); break;
      case 4: v->RotateToBack(); break;
      // Because the separator is skipped, "Screen 10° CCW" is id 5 and turns the screen by 10.
      case 5: v->RotateScreen(10); break;
      case 6: v->RotateScreen(-10); break;
      default: break;
    }
  } else if (name == L"cutDownBtn") {
    if (direct) {
      ToggleOption(L"cutOpt");
      // The mouse mode follows the option's state after the toggle.
      if (v) v->Set3DMouseLeft(OptionSelected(L"cutOpt") ? "CUT" : "ROTATE");
    } else if (PopupMenu(button, {L"Revert"}) == 1 && v) {
      v->ClearCut();
    }
  } else if (name == L"boxDownBtn") {
    if (direct) {
      ToggleOption(L"boxOpt");
      if (v) v->Show3DBox(OptionSelected(L"boxOpt"));
    } else if (PopupMenu(button, {L"Default Size"}) == 1 && v) {
      v->ResetVisibleBox();
    }
  } else if (name == L"effectDownBtn") {
    auto* tab = dynamic_cast<CTabLayoutUI*>(consulted);
    if (!tab) return;
    int page = -1;
    if (direct)
      page = tab->GetCurSel() != 0 ? 0 : 1;
    else
      page = PopupMenu(button, {L"Normal fast", L"HD(1024)"}) - 1;
    if (page < 0 || page > 1) return;
    tab->SelectItem(page);
    // Quality is the page plus 1: "Normal fast" gives 1, "HD(1024)" gives 2.
    if (v) v->SetRenderQuality(page + 1);
  } else if (name == L"mprDownBtn") {
    auto* tab = dynamic_cast<CTabLayoutUI*>(consulted);
    if (!tab) return;
    // Both tables map a tab page to a render mode: page 2 gives 4 when clicked directly and 7 from
    // the menu ("Coronal-3D"). The &3 keeps the direct index within 0 to 3.
    static const int kDirectModes[] = {0, 2, 4, 3};
    static const int kMenuModes[] = {0, 5, 7, 6};
    if (direct) {
      // A direct click toggles the option on the current page, switching 3D MPR on or off.
      auto* option = dynamic_cast<COptionUI*>(tab->GetItemAt(tab->GetCurSel()));
      if (!option) return;
      option->Selected(!option->IsSelected());
      if (!v) return;
      if (option->IsSelected()) {
        v->Show3DMPR(true, false);
        v->SetRenderMode(kDirectModes[tab->GetCurSel() & 3]);
      } else {
        v->Show3DMPR(false, false);
        v->SetRenderMode(0);
      }
      return;
    }
    const int id = PopupMenu(button, {L"MPR-3D", L"Axial-3D", L"Coronal-3D", L"Sagittal-3D"});
    if (id < 1 || id > 4) return;
    tab->SelectItem(id - 1);
    // A menu choice always turns the chosen page's option on.
    if (auto* option = dynamic_cast<COptionUI*>(tab->GetItemAt(id - 1))) option->Selected(true);
    if (!v) return;
    v->Show3DMPR(true, false);
    v->SetRenderMode(kMenuModes[id - 1]);
  }
}

std::vector<const wchar_t*> SOCorvideWnd::CaptureMenuItems() {
  // The fourth entry names whichever view the shared pane shows.
  const bool shown = m_ctrl && m_ctrl->Is3DViewShown();
  return {L"Capture Axial", L"Capture Coronal", L"Capture Sagittal", shown ? L"Capture VR" : L"Capture MPR", nullptr,
          L"Capture All"};
}

void SOCorvideWnd::CaptureView(int view) {
  // Object 0 is the study the capture is filed under; with nothing loaded, nothing is captured.
  ISODcmObject* source = m_ctrl ? m_ctrl->GetObject(0) : nullptr;
  if (!source) return;
  HBITMAP bitmap = m_ctrl->Capture(view);
  if (!bitmap) return;
  // The capture belongs to the loaded series' study, whichever view it shows.
  CCaptureDlg::Run(m_hWnd, bitmap, source, g_host, L"3d/capture_dlg.xml");
  ::DeleteObject(bitmap);
}

void SOCorvideWnd::AddLabels(std::initializer_list<const char*> labels) {
  if (!m_ctrl) return;
  SOArray<SOString> list;
  // Each label goes in as one entry: C1 to C7 gives seven.
  for (const char* label : labels) list.Add(SOString(label));
  m_ctrl->AddSlices(&list);
}

void SOCorvideWnd::OpenColorPanel(CControlUI* below) {
  ISOVisualCtrl* v = m_ctrl;
  // The callback keeps the control pointer as it was when the panel opened, not the window.
  corvide::ColorPanel::Open(m_hWnd, BelowControl(below), [v](const V3Palette& palette) {
    if (v) v->SetPalette(&palette, true);
  });
}

void SOCorvideWnd::OnFieldLeft(const std::wstring& name) {
  struct Rule {
    const wchar_t* name;
    bool integer;
    double low, high;
  };
  // Each rule gives a field, whether it takes whole numbers, and its inclusive bounds, all passed
  // to ClampField.
  static const Rule kRules[] = {{L"sliceSpacingEditCombo", true, 1, 100},
                                {L"sliceThicknessEditCombo", false, 0.1, 10.0},
                                {L"stepLengthEditCombo", false, 0.1, 100.0},
                                {L"viewAngleEditCombo", true, 5, 175}};
  for (const Rule& rule : kRules) {
    // Names that match no rule fall through the loop and change nothing.
    if (name != rule.name) continue;
    CControlUI* field = m_PaintManager.FindControl(rule.name);
    if (!field) return;
    const std::string written = ClampField(TextOf(field), rule.integer, rule.low, rule.high);
    field->SetText(SOWin::FromUtf8(written).c_str());
    // The clamped text is parsed again, so the control gets exactly the value the field shows.
    const double value = std::strtod(written.c_str(), nullptr);
    if (name == L"stepLengthEditCombo") {
      // Step length is only stored; viewInBtn and viewOutBtn use it.
      m_stepLength = static_cast<float>(value);
    } else if (m_ctrl) {
      if (name == L"sliceSpacingEditCombo") m_ctrl->SetSlicesSpacing(static_cast<float>(value));
      if (name == L"sliceThicknessEditCombo") m_ctrl->SetSlicesThickness(static_cast<float>(value));
      if (name == L"viewAngleEditCombo") m_ctrl->SetViewAngle(static_cast<float>(value));
    }
    return;
  }
}

void SOCorvideWnd::OnClick(CControlUI* sender, POINT point) {
  const std::wstring name = sender->GetName().GetData();
  // Names longer than 7 characters that end in "DownBtn" go to the split-button handler; a name of
  // exactly "DownBtn" does not.
  if (name.size() > 7 && name.compare(name.size() - 7, 7, L"DownBtn") == 0) {
    OnSplitButton(name, point);
    return;
  }
  ISOVisualCtrl* v = m_ctrl;
  if (name == L"vrBtn") ShowVRPage();
  else if (name == L"mprBtn") ShowMPRPage();
  else if (name == L"veBtn") ShowVEPage();
  else if (name == L"openFolderBtn") OpenFolder();
  else if (name == L"openFileBtn") OpenFiles();
  else if (name == L"colorBtn") OpenColorPanel(sender);
  else if (name == L"C1C7Btn") AddLabels({"C1", "C2", "C3", "C4", "C5", "C6", "C7"});
  else if (name == L"L1S1Btn") AddLabels({"L1", "L2", "L3", "L4", "L5", "S1"});
  else if (!v) return;
  else if (name == L"axisBtn") {
    // m_cross starts true, so the first click hides the MPR cross.
    m_cross = !m_cross;
    v->ShowMPRCross(m_cross);
  } else if (name == L"zoomBtn") {
    ToggleOption(L"zoomOpt");
    v->Set3DMouseLeft(OptionSelected(L"zoomOpt") ? "ZOOM" : "ROTATE");
  } else if (name == L"clearSlicesBtn") v->DeleteAllSlices();
  else if (name == L"viewUpBtn") v->RotateV(0.1f);
  else if (name == L"viewDownBtn") v->RotateV(-0.1f);
  else if (name == L"viewLeftBtn") v->RotateH(-0.1f);
  else if (name == L"viewRightBtn") v->RotateH(0.1f);
  else if (name == L"viewRotateBtn") v->RotateScreen(-1);
  else if (name == L"viewReturnBtn") v->RotateToBack();
  else if (name == L"viewInBtn") v->StepOrigin(m_stepLength);
  else if (name == L"viewOutBtn") v->StepOrigin(-m_stepLength);
}

void SOCorvideWnd::Notify(TNotifyUI& msg) {
  // Notifications without a sender are dropped before any dispatch.
  if (!msg.pSender) return;
  if (msg.sType == L"click") {
    OnClick(msg.pSender, msg.ptMouse);
    return;
  }
  // Leaving a field and pressing Enter in it both clamp and apply its value.
  if (msg.sType == L"killfocus" || msg.sType == L"return") {
    OnFieldLeft(msg.pSender->GetName().GetData());
    return;
  }
  // Only the GPU checkbox's selection changes are handled here; any other notification goes to the
  // base class.
  if (msg.sType == L"selectchanged" && msg.pSender == m_gpuCheck) {
    OnGPUChanged();
    return;
  }
  WindowImplBase::Notify(msg);
}
