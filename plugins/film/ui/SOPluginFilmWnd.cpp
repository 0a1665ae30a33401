/*
 * Hosts the film layout control (m_ostrel) in a plug-in window. InitWindow creates the control
 * over the "ostrelPanel" placeholder and registers for its callbacks, which add, remove and select
 * one tab per session and report load and export progress. Notify turns button clicks into layout,
 * orientation, tool and graphic calls on the control, and opens the settings and print queue
 * dialogs. Print starts one thread per print; each exports films from the control and adds them to
 * the print queue. m_generating counts these threads, m_generations holds them, m_ending stops new
 * work, and m_invoke carries their boxes to the UI thread.
 */
#include "SOPluginFilmWnd.h"

#include "BlockLayout.h"
#include "FilmFile.h"
#include "FilmWindows.h"
#include "Gossamy.h"
#include "SODcmFile.h"
#include "SODialog.h"
#include "SOFilmSettingDlg.h"
#include "SOPrintQueueDlg.h"
#include "SOString.h"
#include "Zarnet.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using namespace DuiLib;

namespace brenvik {

namespace {

// The key is translated and then used as the format for done and total; the result is cut to 128
// wide characters.
std::wstring Format(const wchar_t* key, int done, int total) {
  wchar_t text[128];
  std::swprintf(text, 128, ui_gettext(key), done, total);
  return text;
}

// What the user is told of an export that made no film file; empty when the user stopped it.
std::wstring FailureText(const SOError& why) {
  static const struct {
    const char* code;
    const wchar_t* reason;
  } kReasons[] = {
      {filmexport::kNoSpace, L"The temporary folder has no space left for the films."},
      {filmexport::kTempFolder, L"The temporary folder cannot be written."},
      {filmexport::kTooManyFilms, L"There are too many films for one print; print fewer at a time."},
      {filmexport::kRenderFailed, L"A film could not be drawn."},
  };
  // A cancelled export gives empty text, and the caller then closes the box without a message.
  if (why.code == filmexport::kCancelled) return {};
  std::wstring text = ui_gettext(L"The films could not be generated!");
  // A matching reason is added on its own line; a code with no entry gets only the headline.
  for (const auto& r : kReasons)
    if (why.code == r.code) text += std::wstring(L"\n") + ui_gettext(r.reason);
  return text;
}

// What the user is told of generated films that could not be saved into the print queue.
std::wstring SaveFailureText(const SOError& why) {
  std::wstring text = ui_gettext(L"The film could not be saved for printing!");
  text += L"\n";
  // Only kPrintJobNoSpace gets the no-space line; every other code gets the not-writable line.
  text += ui_gettext(why.code == kPrintJobNoSpace ? L"The film folder has no space left."
                                                  : L"The film folder cannot be written.");
  return text;
}

}  // namespace

// A null config falls back to the process's instance here, while a null queue is resolved later,
// in Queue().
SOPluginFilmWnd::SOPluginFilmWnd(PrinterConfig* config, SOPrintQueue* queue)
    : m_config(config ? config : PrinterConfig::Instance()), m_queue(queue) {}

SOPluginFilmWnd::~SOPluginFilmWnd() {
  // Generations end first because their threads use the film control; only then is the listener
  // removed and the control freed.
  EndGenerations();
  m_config->RemoveListener(this);
  ReleaseFilmCtrl();
}

void SOPluginFilmWnd::ReleaseFilmCtrl() {
  // exchange nulls m_ostrel before it is released, so a second call, from OnFinalMessage and then
  // the destructor, does nothing.
  if (ISOOstrel* ostrel = std::exchange(m_ostrel, nullptr)) {
    ostrel->UnRegisterCallback(this);
    ReleaseOstrel(ostrel);
  }
}

void SOPluginFilmWnd::OnEnd() {
  // Read before EndGenerations, which brings the count to zero.
  const bool generating = m_generating.load() > 0;
  EndGenerations();
  // Its generations told nothing more while the program ended: their progress box goes too.
  if (generating) ProgressBoxUI_Close();
}

void SOPluginFilmWnd::EndGenerations() {
  // Set before pumping, so a generation that starts afterwards returns at once and boxes still
  // queued on m_invoke are skipped.
  m_ending = true;
  // A generation that has not begun its export when the cancel comes would miss it: it is said
  // again until every generation has ended. Only drawing can be cancelled; a save goes on.
  SOWin::PumpUntil(
      [this] {
        if (m_ostrel) m_ostrel->CancelExport(nullptr);
        return m_generating.load() == 0;
      },
      std::numeric_limits<int>::max());
  // All counted generations have left GenerateFilms by now. The joins also collect threads that
  // ended but that Print has not yet removed.
  for (Generation& generation : m_generations) generation.thread.join();
  m_generations.clear();
}

void SOPluginFilmWnd::OnFinalMessage(HWND hWnd) {
  // The plug-in lives as long as the process: the film control, and with it its data centre's
  // loader thread, goes with the window, so no loader runs on into the program's exit. A print
  // still being generated reads the control on its own thread, which then keeps it.
  if (m_generating.load() == 0) ReleaseFilmCtrl();
  WindowImplBase::OnFinalMessage(hWnd);
}

HWND SOPluginFilmWnd::CreateWnd(HWND parent, int x, int y, int cx, int cy) {
  return Create(parent, L"SOPluginFilmWnd", 0x56000000, WS_EX_ACCEPTFILES, x, y, cx, cy);
}

void SOPluginFilmWnd::InitWindow() {
  // m_invoke must exist before any generation or export report posts through it.
  m_invoke.Create(m_hWnd);
  m_config->AddListener(this);

  CControlUI* panel = m_PaintManager.FindControl(L"ostrelPanel");
  m_ostrel = CreateOstrel();
  // Without the panel, the control is created with an empty rectangle and never follows a resize,
  // since OnSize is hooked only on the panel.
  const RECT pos = panel ? panel->GetPos() : RECT{};
  m_ostrel->Create(m_hWnd, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top);
  m_ostrel->RegisterCallback(this);
  // These header settings hold only until FillPrinterCombo applies the selected printer's own
  // settings.
  m_ostrel->SetHeaderVisible(true);
  m_ostrel->SetHeaderRatio(0.013f);
  if (panel) panel->OnSize += MakeDelegate(this, &SOPluginFilmWnd::OnPanelSize);

  m_tabs = Find<CHorizontalLayoutUI>(m_PaintManager, L"filmTabHeadr");
  // The tab strip stays hidden until the first session is added.
  if (m_tabs) m_tabs->SetVisible(false);
  m_printerCombo = Find<CComboUI>(m_PaintManager, L"printerCombo");
  FillPrinterCombo();
}

bool SOPluginFilmWnd::OnPanelSize(void* param) {
  auto* panel = static_cast<CControlUI*>(param);
  const RECT pos = panel->GetPos();
  if (m_ostrel) m_ostrel->Move(pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top);
  return true;
}

bool SOPluginFilmWnd::OnMessage(int id, void* data, HWND) {
  if (id != SOMSG_FILM_FILES || !data || !m_ostrel) return false;
  const auto& paths = *static_cast<const std::vector<std::string>*>(data);
  if (paths.empty()) return false;
  LoadPaths(paths);
  SODcmFile first;
  std::string study;
  // The first file is loaded again only to read its Study Instance UID (DICOM tag 0020,000D); then
  // the control selects that study's session.
  if (first.LoadFile(paths.front().c_str(), false) && first.GetDataset()->GetString(0x0020000D, study) &&
      !study.empty())
    m_ostrel->SelectSessionByStudyUID(study.c_str());
  return false;
}

void SOPluginFilmWnd::LoadPaths(const std::vector<std::string>& paths) {
  SOPtrArray list;
  // owned keeps the strings alive for the LoadFiles call, while list holds only raw pointers to
  // them; they are freed when this returns.
  std::vector<std::unique_ptr<SOString>> owned;
  for (const std::string& path : paths) {
    owned.push_back(std::make_unique<SOString>(path.c_str()));
    list.Add(owned.back().get());
  }
  m_ostrel->LoadFiles(&list);
}

bool SOPluginFilmWnd::AllFilms() {
  auto* all = Find<COptionUI>(m_PaintManager, L"allOpt");
  return all && all->IsSelected();
}

POINT SOPluginFilmWnd::BelowControl(CControlUI* control) {
  const RECT pos = control->GetPos();
  POINT at{pos.left, pos.bottom};
  ::ClientToScreen(m_hWnd, &at);
  return at;
}

int SOPluginFilmWnd::PopupMenu(CControlUI* below, const std::vector<const wchar_t*>& items) {
  HMENU menu = ::CreatePopupMenu();
  // IDs start at 1 and every entry, separators included, takes one. In the graphic menu "Remove
  // all" is 6, because the separator takes 5. TrackPopupMenu returns 0 when nothing is chosen.
  UINT id = 1;
  for (const wchar_t* item : items) {
    if (item)
      ::AppendMenuW(menu, MF_STRING, id, ui_gettext(item));
    else
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ++id;
  }
  const POINT at = BelowControl(below);
  const int chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, m_hWnd, nullptr);
  ::DestroyMenu(menu);
  return chosen;
}

void SOPluginFilmWnd::OpenLayoutPicker(CControlUI* below) {
  const HWND self = m_hWnd;
  // The picker's choice is posted rather than applied directly; HandleCustomMessage applies it
  // with rows in wParam and columns in lParam.
  BlockLayout::Open(m_hWnd, BelowControl(below), [self](int rows, int columns) {
    ::PostMessageW(self, WM_SO_IMAGELAYOUT, static_cast<WPARAM>(rows), static_cast<LPARAM>(columns));
  });
}

void SOPluginFilmWnd::ToggleTool(const wchar_t* icon, int tool) {
  auto* option = Find<COptionUI>(m_PaintManager, icon);
  if (!option) return;
  option->Selected(!option->IsSelected(), false);
  // A deselected tool option sets mouse tool 0.
  m_ostrel->SetMouseTool(option->IsSelected() ? tool : 0);
}

void SOPluginFilmWnd::SelectGraphic(int page, bool toggle) {
  // Page k of graphicTab sets tool kTools[k]; for example, page 1 (Ellipse in the menu) sets 5.
  static const int kTools[] = {6, 5, 4, 7};
  auto* tabs = Find<CTabLayoutUI>(m_PaintManager, L"graphicTab");
  if (!tabs || page < 0 || page > 3) return;
  tabs->SelectItem(page, false);
  auto* option = dynamic_cast<COptionUI*>(tabs->GetItemAt(page));
  if (!option) return;
  // A click on the tab area toggles the shape, while a menu choice always selects it.
  option->Selected(toggle ? !option->IsSelected() : true, false);
  m_ostrel->SetMouseTool(option->IsSelected() ? kTools[page] : 0);
}

void SOPluginFilmWnd::Notify(TNotifyUI& msg) {
  // Without a sender or the film control, every message goes to the base class.
  if (!msg.pSender || !m_ostrel) {
    WindowImplBase::Notify(msg);
    return;
  }
  const CDuiString name = msg.pSender->GetName();
  if (msg.sType == L"selectchanged" && name == L"filmTabOpt") {
    // The tab option's parent is the item that OnSessionAdded tagged with its session pointer.
    if (msg.pSender->GetParent())
      m_ostrel->SelectSession(reinterpret_cast<ISOFilmSession*>(msg.pSender->GetParent()->GetTag()));
    return;
  }
  if (msg.sType == L"itemselect" && msg.pSender == m_printerCombo) {
    ApplyPrinterHeader();
    return;
  }
  if (msg.sType != L"click") {
    WindowImplBase::Notify(msg);
    return;
  }
  static const struct {
    const wchar_t* name;
    int rows, columns;
  } kFilmLayouts[] = {{L"S1X1Btn", 1, 1}, {L"S1X2Btn", 1, 2}, {L"S1X3Btn", 1, 3}, {L"S2X2Btn", 2, 2}},
    kImageLayouts[] = {{L"I1X1Btn", 1, 1}, {L"I4X5Btn", 5, 4}, {L"I5X7Btn", 7, 5}};
  for (const auto& l : kFilmLayouts)
    if (name == l.name) return (void)m_ostrel->SetFilmLayout(l.rows, l.columns);
  for (const auto& l : kImageLayouts)
    if (name == l.name) return m_ostrel->SetImageLayout(l.rows, l.columns, AllFilms());

  if (name == L"filmTabCloseBtn") {
    if (msg.pSender->GetParent())
      m_ostrel->RemoveSession(reinterpret_cast<ISOFilmSession*>(msg.pSender->GetParent()->GetTag()));
  } else if (name == L"openFolderBtn") {
    OpenFolder();
  } else if (name == L"openFileBtn") {
    OpenFile();
  } else if (name == L"settingBtn") {
    SOSettingDlg dialog(m_config);
    RunModal(dialog, m_hWnd, L"SOSettingDlg");
  } else if (name == L"filmLayoutDownBtn") {
    CControlUI* icon = m_PaintManager.FindControl(L"filmLayoutIcon");
    // A click on the icon part of the button opens the picker; elsewhere it shows the menu. The
    // menu entry "6x7" sets 7 rows and 6 columns.
    if (icon && ::PtInRect(&icon->GetPos(), msg.ptMouse)) {
      OpenLayoutPicker(msg.pSender);
    } else {
      const int chosen = PopupMenu(msg.pSender, {L"6x7", L"6x8", L"MxN"});
      if (chosen == 1) m_ostrel->SetImageLayout(7, 6, AllFilms());
      if (chosen == 2) m_ostrel->SetImageLayout(8, 6, AllFilms());
      if (chosen == 3) OpenLayoutPicker(msg.pSender);
    }
  } else if (name == L"portraitBtn" || name == L"landscapeBtn") {
    // Orientation 1 is used for portrait and 2 for landscape.
    m_ostrel->SetOrientation(name == L"portraitBtn" ? 1 : 2, AllFilms());
  } else if (name == L"wwBtn") {
    ToggleTool(L"wwIcon", 1);
  } else if (name == L"zoomBtn") {
    ToggleTool(L"zoomIcon", 2);
  } else if (name == L"panBtn") {
    ToggleTool(L"panIcon", 3);
  } else if (name == L"graphicDownBtn") {
    auto* tabs = Find<CTabLayoutUI>(m_PaintManager, L"graphicTab");
    if (tabs && ::PtInRect(&tabs->GetPos(), msg.ptMouse)) {
      SelectGraphic(tabs->GetCurSel(), true);
    } else {
      const int chosen =
          PopupMenu(msg.pSender, {L"Length", L"Ellipse", L"Rectangle", L"Angle", nullptr, L"Remove all"});
      // Choices 1 to 4 select graphic pages 0 to 3. The separator's ID 5 is never returned, 6
      // clears the graphics, and 0 does nothing.
      if (chosen >= 1 && chosen <= 4) SelectGraphic(chosen - 1, false);
      if (chosen == 6) m_ostrel->ClearGraphics();
    }
  } else if (name == L"deleteImageBtn") {
    m_ostrel->DeleteImage();
  } else if (name == L"deleteFilmBtn") {
    m_ostrel->DeleteFilm();
  } else if (name == L"recoverFilmBtn") {
    m_ostrel->RecoverFilm();
  } else if (name == L"printQueueBtn") {
    SOPrintQueueDlg dialog(Queue());
    RunModal(dialog, m_hWnd, L"SOPrintQueueDlg");
  } else if (name == L"printCurrentBtn" || name == L"printAllBtn") {
    Print(name == L"printAllBtn");
  } else {
    WindowImplBase::Notify(msg);
  }
}

LRESULT SOPluginFilmWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == ProgressBoxCancelMessage) {
    // The box closes when the generations end, each after the film it is drawing.
    if (m_ostrel) m_ostrel->CancelExport(nullptr);
    return 0;
  }
  if (uMsg == WM_SO_IMAGELAYOUT) {
    // These are the rows and columns that OpenLayoutPicker posts.
    if (m_ostrel) m_ostrel->SetImageLayout(static_cast<int>(wParam), static_cast<int>(lParam), AllFilms());
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void SOPluginFilmWnd::OpenFolder() {
  std::string start, folder;
  Gossamy::ReadHKCU("FilmOpenPath", start);
  // The start folder is written back only after the user chooses a folder.
  if (!SODialog::BrowseForFolder(m_hWnd, ui_gettext(L"Select folder"), start, folder)) return;
  Gossamy::WriteHKCU("FilmOpenPath", folder.c_str());
  m_ostrel->LoadDir(folder.c_str());
}

void SOPluginFilmWnd::OpenFile() {
  std::vector<std::string> paths;
  // The filter is a double-null-terminated list of pairs.
  if (!SODialog::ChooseFiles(m_hWnd, L"DICOM \0*.*\0\0", 20800, paths)) return;
  LoadPaths(paths);
}

CContainerUI* SOPluginFilmWnd::TabOf(ISOFilmSession* session) {
  // Returns null when there is no tab strip or no tab carries this session's pointer as its tag.
  for (int i = 0; m_tabs && i < m_tabs->GetCount(); ++i)
    if (m_tabs->GetItemAt(i)->GetTag() == reinterpret_cast<UINT_PTR>(session))
      return dynamic_cast<CContainerUI*>(m_tabs->GetItemAt(i));
  return nullptr;
}

void SOPluginFilmWnd::OnLoadProgress(int done, int total) {
  // The status line takes plain ASCII.
  char text[64];
  // snprintf cuts the text to 63 characters plus the terminator.
  std::snprintf(text, sizeof text, "Loading %d/%d ...", done, total);
  if (m_host) m_host->SetStatusText(text);
}

void SOPluginFilmWnd::OnLoadFinished(int, int) {
  if (m_host) m_host->SetStatusText("Load finished!");
}

void SOPluginFilmWnd::OnSessionAdded(ISOFilmSession* session) {
  if (!m_tabs) return;
  CDialogBuilder builder;
  auto* item =
      dynamic_cast<CContainerUI*>(builder.Create(L"film/tabitem.xml", nullptr, nullptr, &m_PaintManager));
  if (!item) return;
  item->SetTag(reinterpret_cast<UINT_PTR>(session));
  if (CControlUI* option = item->GetItemAt(0)) {
    const std::wstring title = SOWin::FromUtf8(session->GetTitle().str());
    option->SetText(title.c_str());
    option->SetToolTip(title.c_str());
  }
  m_tabs->Add(item);
  m_tabs->SetVisible(true);
}

void SOPluginFilmWnd::OnSessionRemoved(ISOFilmSession* session) {
  // A non-null item from TabOf implies m_tabs is set.
  if (CContainerUI* item = TabOf(session)) m_tabs->Remove(item);
  if (m_tabs && m_tabs->GetCount() == 0) m_tabs->SetVisible(false);
}

void SOPluginFilmWnd::OnSessionSelected(ISOFilmSession* session) {
  if (CContainerUI* item = TabOf(session))
    if (auto* option = dynamic_cast<COptionUI*>(item->GetItemAt(0))) option->Selected(true, false);
}

void SOPluginFilmWnd::OnExportProgress(ISOFilmSession*, SODcmFile*, int done, int total) {
  // Integer percent: 3 of 8 gives 300/8 = 37. A total of 0 gives 0 instead of dividing.
  ShowProgress(total > 0 ? done * 100 / total : 0, Format(L"Generating films %d/%d ...", done, total), false);
}

void SOPluginFilmWnd::OnExportFinished(ISOFilmSession*, SODcmFile*, int, int) {
  ShowProgress(100, ui_gettext(L"Generating films finished!"), true);
}

void SOPluginFilmWnd::ShowProgress(int percent, std::wstring text, bool autoClose) {
  // Export reports come on a generation's thread. The text is moved into the lambda, which runs on
  // the UI thread and drops the box once the program is ending.
  m_invoke.BeginInvoke([this, percent, text = std::move(text), autoClose] {
    if (!m_ending)
      ProgressBoxUI(m_hWnd, static_cast<unsigned short>(percent), text.c_str(), autoClose, false);
  });
}

void SOPluginFilmWnd::OnPrinterConfigChanged() {
  FillPrinterCombo();
}

void SOPluginFilmWnd::FillPrinterCombo() {
  if (!m_printerCombo) return;
  // Selection priority is the printer with the same name as before, then the first default
  // printer, then the first printer. If "A" was shown and is still listed, it stays selected.
  const std::wstring remembered = m_printerCombo->GetText().GetData();
  m_printerCombo->RemoveAll();
  const std::vector<PrinterRecord> printers = m_config->Printers();
  int byName = -1, byDefault = -1;
  for (size_t i = 0; i < printers.size(); ++i) {
    auto* item = new CListLabelElementUI;
    const std::wstring name = SOWin::FromUtf8(printers[i].name);
    item->SetText(name.c_str());
    item->SetFixedHeight(28);
    m_printerCombo->Add(item);
    if (byName < 0 && name == remembered) byName = static_cast<int>(i);
    if (byDefault < 0 && printers[i].isDefault) byDefault = static_cast<int>(i);
  }
  // With no printers the combo stays empty and the control's header is left unchanged.
  if (printers.empty()) return;
  m_printerCombo->SelectItem(byName >= 0 ? byName : byDefault >= 0 ? byDefault : 0, false, false);
  ApplyPrinterHeader();
}

void SOPluginFilmWnd::ApplyPrinterHeader() {
  std::optional<PrinterRecord> printer = GetSelectedPrinter();
  if (!printer || !m_ostrel) return;
  m_ostrel->SetHeaderVisible(printer->headerVisible);
  m_ostrel->SetHeaderRatio(static_cast<float>(printer->headerSizeRatio));
}

std::optional<PrinterRecord> SOPluginFilmWnd::GetSelectedPrinter() {
  if (!m_printerCombo) return std::nullopt;
  // Names are compared in UTF-8 with the records; the first match is returned as a copy.
  const std::string text = SOWin::ToUtf8(m_printerCombo->GetText().GetData());
  if (text.empty()) return std::nullopt;
  for (const PrinterRecord& p : m_config->Printers())
    if (p.name == text) return p;
  return std::nullopt;
}

void SOPluginFilmWnd::ShowMessage(std::wstring text) {
  m_invoke.BeginInvoke([this, text = std::move(text)] {
    if (!m_ending) MessageBoxUI(m_hWnd, text.c_str(), nullptr, 0);
  });
}

bool SOPluginFilmWnd::Print(bool allFilms) {
  std::optional<PrinterRecord> printer = GetSelectedPrinter();
  if (!printer) {
    MessageBoxUI(m_hWnd, ui_gettext(L"Please select a printer!"), nullptr, 0);
    return false;
  }
  // Ended generations are joined and removed. A thread sets ended as its last step, so the join
  // waits only for it to exit.
  m_generations.remove_if([](Generation& generation) {
    if (!generation.ended) return false;
    generation.thread.join();
    return true;
  });
  // A std::list keeps this element's address while others are added or removed, and the thread
  // writes ended through this reference.
  Generation& generation = m_generations.emplace_back();
  // Counted before the thread exists, so EndGenerations never sees zero while a generation is
  // pending.
  ++m_generating;
  // The task holds its own copy of the printer, so later configuration changes do not affect this
  // print.
  generation.thread = std::thread([this, &generation, task = FilmPrintTask{*printer, allFilms}] {
    GenerateFilms(task);
    --m_generating;
    generation.ended = true;
  });
  return true;
}

void SOPluginFilmWnd::GenerateFilms(FilmPrintTask task) {
  // A generation that starts after the end began, or finds no current session, returns without a
  // message.
  if (m_ending || !m_ostrel->GetCurrentSession()) return;
  SODcmFile file;
  SOError why;
  // The export runs on this thread, and its progress arrives through OnExportProgress and
  // OnExportFinished.
  if (!m_ostrel->ExportFilms(&file, task.allFilms, nullptr, &why)) {
    // No finishing report closes the box; this comes after every report the export made.
    m_invoke.BeginInvoke([this, text = FailureText(why)] {
      ProgressBoxUI_Close();
      if (!text.empty() && !m_ending) MessageBoxUI(m_hWnd, text.c_str(), nullptr, 0);
    });
    return;
  }
  // The printer's settings are stamped into the dataset before the film is queued.
  filmfile::StampPrinter(*file.GetDataset(), task.printer);
  // The queue shows how a print came out; only a film that never reached it is told here.
  SOError saved;
  // Only a failed save is reported; a queued film gives no message here.
  if (!Queue()->AddJob(&file, &saved)) ShowMessage(SaveFailureText(saved));
}

SOPrintQueue* SOPluginFilmWnd::Queue() {
  // Resolved on first use when the constructor was given no queue.
  if (!m_queue) m_queue = SOPrintQueue::Instance();
  return m_queue;
}

}  // namespace brenvik
