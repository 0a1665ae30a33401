#pragma once

#include <string>
#include <vector>

#include "IKelvastListener.h"
#include "ISOLumexa.h"
#include "ISOPlugin.h"
#include "UIlib.h"

class CStudySeriesListUI;

// Grid messages the toolbar posts to the window: wParam rows, lParam columns.
constexpr UINT WM_SO_SERIES_LAYOUT = 1025;
constexpr UINT WM_SO_IMAGE_LAYOUT = 1026;

// The 2D viewer plug-in: the 2D view control in "lumexaPanel" beside the study/series list,
// with the toolbar that drives the control. Every loading path (the "LOADDIR" command, the
// view-files broadcast, drops, the open buttons) replaces what is shown. UI thread only, except
// CreatePlugin and SetExecuter. A study or series deleted from the local store while shown is
// closed; the rest stays.
class SOTessalyWnd : public DuiLib::WindowImplBase,
                     public ISOViewerCtrlCallback,
                     public ISOPlugin,
                     public IKelvastListener {
 public:
  SOTessalyWnd();
  ~SOTessalyWnd() override;

  // ISOPlugin
  const wchar_t* GetName() override { return SOPLUGIN_TESSALY; }
  const wchar_t* GetTitle() override { return m_PaintManager.GetTitle(); }
  const wchar_t* GetIcon() override { return L"2d/2D.png"; }
  void SetExecuter(ISOExecuter* host) override;
  ISOExecuter* GetExecuter() override { return m_host; }
  bool OnCommand(const char* command, void* data) override;
  bool OnMessage(int id, void* data, HWND owner) override;
  HWND CreateWnd(HWND parent, int x, int y, int cx, int cy) override;

  // ISOViewerCtrlCallback
  void OnFileLoaded(const SOViewerFileEvent* event) override;
  void OnLoadFinished(const SOViewerFinishEvent* event) override;
  void OnCleared() override;
  void OnSeriesActivated(ISOSeriesWnd* seriesWnd) override;

  // IKelvastListener (any thread)
  void OnStoreChanged() override {}
  void OnStoreNotify(int) override {}
  void OnStudyChanged(std::string studyId) override;
  void OnStudyRemoved(std::string studyId) override;

  // Hands the series' files, in instance order, to the 3D viewer and brings it to the front
  // when it takes them. False without a host or a series.
  static bool OpenSeriesIn3D(ISODcmSeries* series);

  ISOLumexa* GetLumexa() const { return m_lumexa; }
  CStudySeriesListUI* GetList() const { return m_list; }
  // How often the list was refilled from the data centre (load progress checks).
  int RefillCount() const { return m_refills; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"skin/"; }
  DuiLib::CDuiString GetSkinFile() override { return L"2d/2d_main.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"SOTessalyWnd"; }
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  // Unregisters from the viewer and frees it (its data centre's loader thread stops with it).
  void ReleaseViewer();
  void Subscribe(const wchar_t* name, bool (SOTessalyWnd::*handler)(void*));
  void Load(SOArray<SOString>& paths);
  void Refill();
  // The refills the load's progress asked for and that have not run yet, in one go.
  void PayOwedRefills();
  // The hand-off buttons follow the series (the list's selection when it is null).
  void UpdateButtons(const char* seriesUID);
  void OnDropFiles(HDROP drop);
  // The list selects the series that seriesWnd shows (when it shows one and the list has its row)
  // and the hand-off buttons follow the list.
  void SelectShownSeries(ISOSeriesWnd* seriesWnd);
  // The series grid of the menu and of the picker: a grid that lost the active series window
  // makes window 0 the active one, and the list follows the active window.
  void ApplySeriesLayout(int rows, int columns);

  bool OnSeriesSelected(void* uid);
  bool OnLumexaPanelSize(void* control);
  bool OnOpenFolderClick(void* msg);
  bool OnOpenFileClick(void* msg);
  bool On3DClick(void* msg);
  bool OnReportClick(void* msg);
  bool OnFilmClick(void* msg);
  bool OnSeriesLayoutClick(void* msg);
  bool OnImageLayoutClick(void* msg);
  bool OnTagClick(void* msg);
  bool OnRotateClick(void* msg);
  bool OnWWClick(void* msg);
  bool OnPanClick(void* msg);
  bool OnZoomClick(void* msg);
  bool OnValueClick(void* msg);
  bool OnGraphicClick(void* msg);
  bool OnCaptureClick(void* msg);

  // The split-button rule: 0 when the click is not one to act on, -1 for the direct action,
  // else the chosen menu entry (or 0 when the menu was dismissed).
  int SplitChoice(void* msg, const wchar_t* icon,
                  const std::vector<std::pair<UINT, const wchar_t*>>& entries);
  // Toggles an option with notification and sets mode when it is now selected, none when not.
  void ToggleTool(const wchar_t* icon, SOMouseMode2D mode);
  void OpenLayoutPicker(DuiLib::CControlUI* button, UINT message);
  ISOSeriesWnd* ActiveOrFirstSeriesWnd();
  std::string ShownFilePath();
  // Closes the shown series whose files are gone (deleted from the store) and keeps the others.
  void CloseDeletedSeries();

  DuiLib::CControlUI* m_3dBtn = nullptr;
  DuiLib::CControlUI* m_reportBtn = nullptr;
  DuiLib::CControlUI* m_filmBtn = nullptr;
  ISOExecuter* m_host = nullptr;
  ISOLumexa* m_lumexa = nullptr;
  DuiLib::CInvoke m_invoke;  // the local store's events, and the list's refills, to the UI thread
  CStudySeriesListUI* m_list = nullptr;
  RECT m_panel{};  // where the control was last placed
  bool m_annotations = true;
  int m_refills = 0;
  int m_owedRefills = 0;  // progress refills asked for, run on the next turn or at the load's end
  // A load is under way: the viewer's queued images point into its series, so a deletion heard
  // meanwhile is closed once the load has finished. UI thread.
  bool m_loading = false;
  bool m_closePending = false;
};

// "ORVANTA_DICOM_TAGS", then the file when there is one: the tag viewer's arguments.
std::vector<std::string> TagViewerArguments(const std::string& path);
// Starts the tag viewer program `program` with those arguments in its own folder, without a
// shell; false (and the reason on stderr) when it is missing or cannot start.
bool StartTagViewer(const std::string& program, const std::string& path);
// The folder of this plug-in library, ending in '/': the program folder.
std::string PluginFolder();
// The window presets of the window-tool menu: entry id -> centre and width.
struct WindowPreset {
  UINT id;
  const wchar_t* text;
  double center;
  double width;
};
const std::vector<WindowPreset>& WindowPresets();
