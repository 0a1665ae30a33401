#pragma once

#include "ISOOstrel.h"
#include "ISOPlugin.h"
#include "PrinterConfig.h"
#include "SOPrintQueue.h"
#include "UIlib.h"

#include <atomic>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvik {

// What one print click asks for: the chosen printer (a copy) and whether all films print.
struct FilmPrintTask {
  PrinterRecord printer;
  bool allFilms = false;
};

// The film plug-in: the film layout control with one tab per study, the layout, orientation
// and tool buttons, the printer choice and printing through the print queue.
class SOPluginFilmWnd : public DuiLib::WindowImplBase,
                        public ISOPlugin,
                        public ISOOstrelCallback,
                        public ISOFilmConfigCallback {
 public:
  // config and queue default to the process's own.
  explicit SOPluginFilmWnd(PrinterConfig* config = nullptr, SOPrintQueue* queue = nullptr);
  // The host keeps its plug-in for the life of the process; a window made on its own (tests,
  // pictures) ends here, after its window is destroyed, ending its generations as OnEnd does.
  ~SOPluginFilmWnd() override;

  const wchar_t* GetName() override { return L"Brenvik"; }
  const wchar_t* GetTitle() override { return m_PaintManager.GetTitle(); }
  const wchar_t* GetIcon() override { return L"film/film.png"; }
  void SetExecuter(ISOExecuter* host) override { m_host = host; }
  ISOExecuter* GetExecuter() override { return m_host; }
  bool OnCommand(const char*, void*) override { return false; }
  bool OnMessage(int id, void* data, HWND owner) override;
  HWND CreateWnd(HWND parent, int x, int y, int cx, int cy) override;
  // Every generation ends before the program does: one still drawing its films is cancelled,
  // one whose films are drawn (the user was told so) is saved into the print queue first.
  void OnEnd() override;

  const wchar_t* GetWindowClassName() const override { return L"SOPluginFilmWnd"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void OnLoadProgress(int done, int total) override;
  void OnLoadFinished(int done, int total) override;
  void OnSessionAdded(ISOFilmSession* session) override;
  void OnSessionRemoved(ISOFilmSession* session) override;
  void OnSessionSelected(ISOFilmSession* session) override;
  void OnExportProgress(ISOFilmSession* session, SODcmFile* file, int done, int total) override;
  void OnExportFinished(ISOFilmSession* session, SODcmFile* file, int done, int total) override;
  void OnPrinterConfigChanged() override;

  ISOOstrel* GetOstrel() const { return m_ostrel; }
  std::optional<PrinterRecord> GetSelectedPrinter();
  // Generations still running.
  int Generating() const { return m_generating.load(); }
  // Starts printing the current film or all films; false (with the message shown) without a
  // printer.
  bool Print(bool allFilms);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"skin/"; }
  DuiLib::CDuiString GetSkinFile() override { return L"film/main.xml"; }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  // Unregisters from the film control and frees it (its data centre's loader thread stops with it).
  void ReleaseFilmCtrl();
  void GenerateFilms(FilmPrintTask task);
  // Cancels the generations still drawing and waits for every generation's thread, running the
  // UI thread's events meanwhile (a generation's start needs them).
  void EndGenerations();
  void FillPrinterCombo();
  void ApplyPrinterHeader();
  bool AllFilms();
  void ToggleTool(const wchar_t* icon, int tool);
  void SelectGraphic(int page, bool toggle);
  void OpenLayoutPicker(DuiLib::CControlUI* below);
  int PopupMenu(DuiLib::CControlUI* below, const std::vector<const wchar_t*>& items);
  POINT BelowControl(DuiLib::CControlUI* control);
  bool OnPanelSize(void* param);
  void OpenFolder();
  void OpenFile();
  void LoadPaths(const std::vector<std::string>& paths);
  DuiLib::CContainerUI* TabOf(ISOFilmSession* session);
  void ShowMessage(std::wstring text);
  // In the shared progress box, on the UI thread.
  void ShowProgress(int percent, std::wstring text, bool autoClose);
  SOPrintQueue* Queue();

  ISOExecuter* m_host = nullptr;
  DuiLib::CHorizontalLayoutUI* m_tabs = nullptr;
  DuiLib::CComboUI* m_printerCombo = nullptr;
  ISOOstrel* m_ostrel = nullptr;
  PrinterConfig* m_config;
  SOPrintQueue* m_queue;
  DuiLib::CInvoke m_invoke;
  struct Generation {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  std::list<Generation> m_generations;  // UI thread; each thread sets its own `ended`
  std::atomic<int> m_generating{0};
  // The program is ending: no generation begins, and theirs show no more boxes (set on the UI
  // thread).
  std::atomic<bool> m_ending{false};
};

}  // namespace brenvik
