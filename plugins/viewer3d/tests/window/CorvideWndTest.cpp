/*
 * Tests SOCorvideWnd, the 3D viewer window, by working its skin the way a user would and checking
 * what it asks of its visual control. Most tests open the window over FakeVisual, which logs calls
 * by readable name and keeps the paths, labels, palettes and captured views it is given; the test
 * then compares those logs with the expected sequence. Other tests use the real control from
 * CreateVisualCtrl: they write CT series with the DICOM fixtures, drop or load their folders and
 * pump events until the control's volume build count rises. The fixture gives each test its own
 * configuration folder and removes its menu and file-chooser hooks when the test ends.
 */
#include "SOCorvideWnd.h"

#include "CatalogLanguage.h"
#include "DicomFixtures.h"
#include "Gossamy.h"
#include "ISODcmDataCenter.h"
#include "Lumexa.h"
#include "SOVisualWindow.h"
#include "SOWinQt.h"
#include "TestSupport.h"
#include "TissuePresetStore.h"
#include "UIGettext.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using namespace DuiLib;

namespace {

// The control's numbered choices by what they show, in the control's own order.
std::string Named(std::initializer_list<const char*> names, int n) {
  // Gives the name at index n, or "#" and the number when n lies outside the list, so an
  // unexpected value still shows in a failing expectation: Named({"a", "b"}, 5) gives "#5", and so
  // does any negative n.
  return n >= 0 && n < int(names.size()) ? names.begin()[n] : "#" + std::to_string(n);
}
// The position in this list is the mode number the control receives: 0 is "volume", 1 is
// "endoscopy", 2 is "axial lower part". The MPR and endoscopy tests compare against these names.
std::string RenderMode(int mode) {
  return Named({"volume", "endoscopy", "axial lower part", "sagittal lower part", "coronal lower part",
                "axial upper part", "sagittal upper part", "coronal upper part"},
               mode);
}
// Layout 0 is the first name here, and FakeVisual starts at 0, so the layout icon's first click is
// expected to log "two by two".
std::string Layout(int layout) {
  return Named({"three panes beside the shared one", "two by two", "shared pane alone"}, layout);
}
// View 5, "whole control", is what a click on the camera icon and "Capture All" are expected to
// capture.
std::string View(int view) {
  return Named({"axial", "coronal", "sagittal", "oblique", "3D", "whole control"}, view);
}

// Records what the window asks of its visual control.
class FakeVisual : public ISOVisualCtrl {
 public:
  // Calls in the order they arrived. Tests clear it just before the action they check. Several
  // overrides, such as RotateToZ or SetColorPreset, log nothing, so a call's absence here does not
  // prove it was never made.
  std::vector<std::string> calls;
  // Replaced on every LoadFiles call, so it holds only the most recent load.
  std::vector<std::string> loaded;
  // AddSlices appends here and nothing clears it, so labels from earlier calls stay.
  std::vector<std::string> labels;
  V3Palette palette;  // the palette in use
  // Every SetPalette call in order, with its render flag; the endoscopy test reads the flag of the
  // last one.
  std::vector<std::pair<V3Palette, bool>> palettes;
  // The value SupportGPU returns, which sets whether the window sees a device.
  bool gpu = false;
  // The value Is3DViewShown returns. Show3DView sets it, and the capture tests set it directly
  // before choosing a capture.
  bool shown3D = true;
  int layout = 0;
  // When set, GetObjectCount returns 1 and GetObject returns this object for any index. The
  // capture test needs a loaded object before anything is captured.
  ISODcmObject* object = nullptr;
  std::vector<std::string> captured;  // the views captured, by name

  void Log(const std::string& call) { calls.push_back(call); }
  // No child window is made, so all painting comes from the skin and nothing is drawn by a
  // control.
  HWND Create(HWND, int, int, int, int) override { return nullptr; }
  bool Move(int, int, int, int) override { return true; }
  bool LoadFolder(const char*) override { return true; }
  // Logs the call, then replaces `loaded` with the given paths in their array order. This is what
  // the load tests compare.
  bool LoadFiles(SOArray<SOString>* paths) override {
    Log("LoadFiles");
    loaded.clear();
    for (int i = 0; i < paths->GetLength(); ++i) loaded.emplace_back((*paths)[i].c_str());
    return true;
  }
  bool LoadPhaseFiles(SOArray<SOString>*) override { return true; }
  bool StartCine() override { return false; }
  bool StopCine() override { return false; }
  void Clear() override { Log("Clear"); }
  // std::to_string prints a float with six decimals, so an angle of 30 logs "RotateH 30.000000".
  // The field tests' expected strings follow the same form.
  void RotateH(float a) override { Log("RotateH " + std::to_string(a)); }
  void RotateV(float a) override { Log("RotateV " + std::to_string(a)); }
  void RotateToSagittal() override { Log("RotateToSagittal"); }
  void RotateToCoronal() override { Log("RotateToCoronal"); }
  void RotateToAxial() override { Log("RotateToAxial"); }
  void RotateToZ() override {}
  void RotateToX() override {}
  void RotateToY() override {}
  void RotateToBack() override { Log("RotateToBack"); }
  void StepOrigin(float d) override { Log("StepOrigin " + std::to_string(d)); }
  void SetViewAngle(float a) override { Log("SetViewAngle " + std::to_string(a)); }
  void SetRenderQuality(int q) override { Log("SetRenderQuality " + std::to_string(q)); }
  void SetColorPreset(int) override {}
  // Dereferences p, so callers must pass a palette. It becomes the palette in use and is also
  // appended to the history.
  void SetPalette(const V3Palette* p, bool render) override {
    palette = *p;
    palettes.emplace_back(*p, render);
  }
  // Always succeeds and returns the palette the test seeded or the last one set. The endoscopy
  // test depends on this to see Bone come back.
  bool GetPalette(V3Palette& p) override {
    p = palette;
    return true;
  }
  // Logs the mode by its name through RenderMode and always accepts it.
  bool SetRenderMode(int mode) override {
    Log("SetRenderMode " + RenderMode(mode));
    return true;
  }
  void RotateScreen(float d) override { Log("RotateScreen " + std::to_string(d)); }
  // Updates the answer Is3DViewShown gives and logs the new state as 1 or 0.
  void Show3DView(bool show) override {
    shown3D = show;
    Log(std::string("Show3DView ") + (show ? "1" : "0"));
  }
  int Is3DViewShown() override { return shown3D; }
  void SetLayout(int l) override {
    layout = l;
    Log("SetLayout " + Layout(l));
  }
  int GetLayout() override { return layout; }
  void SetToolMode(int) override {}
  void SetMouseLeft(const char*) override {}
  void Set3DMouseLeft(const char* p) override { Log(std::string("Set3DMouseLeft ") + p); }
  void SetImagingType(int) override {}
  void ClearGraphics() override {}
  Engine3D* GetEngine3D() override { return nullptr; }
  // Records the view by name and returns no bitmap, so whatever uses the result receives a null
  // handle.
  HBITMAP Capture(int view) override {
    captured.push_back(View(view));
    return nullptr;
  }
  void CopyToClipboard(bool) override {}
  void ShowOverInfo(bool s) override { Log(std::string("ShowOverInfo ") + (s ? "1" : "0")); }
  // A redraw adds " at once" to the log. The MPR toggle test expects plain "Show3DMPR shown", so
  // the window must call this with redraw false.
  void Show3DMPR(bool s, bool redraw) override {
    Log(std::string("Show3DMPR ") + (s ? "shown" : "hidden") + (redraw ? " at once" : ""));
  }
  void Show3DBox(bool s) override { Log(std::string("Show3DBox ") + (s ? "1" : "0")); }
  void ResetVisibleBox() override { Log("ResetVisibleBox"); }
  void ShowMPRCross(bool s) override { Log(std::string("ShowMPRCross ") + (s ? "1" : "0")); }
  // 1 or 0 depending on whether `object` is set.
  int GetObjectCount() override { return object ? 1 : 0; }
  ISODcmObject* GetObject(int) override { return object; }
  ISOImageObject* GetImageObject(int) override { return nullptr; }
  void SetSlicesSpacing(float s) override { Log("SetSlicesSpacing " + std::to_string(s)); }
  void SetSlicesThickness(float t) override { Log("SetSlicesThickness " + std::to_string(t)); }
  // The count form of AddSlices refuses by returning -1. Only the list form below records labels.
  int AddSlices(int) override { return -1; }
  // Appends each label in order. The cervical test expects C1 to C7 from a single call.
  bool AddSlices(SOArray<SOString>* l) override {
    Log("AddSlices");
    for (int i = 0; i < l->GetLength(); ++i) labels.emplace_back((*l)[i].c_str());
    return true;
  }
  bool SetSliceText(int, const char*) override { return false; }
  void DeleteAllSlices() override { Log("DeleteAllSlices"); }
  void SetSlabType(int) override {}
  int GetSlabType() override { return 0; }
  // Reports `gpu`, which decides whether the GPU option is enabled.
  bool SupportGPU() override { return gpu; }
  // Logs the request but does not store it, so IsGPUEnabled below keeps answering false.
  bool SetGPUEnabled(bool on) override {
    Log(std::string("SetGPUEnabled ") + (on ? "1" : "0"));
    return true;
  }
  bool IsGPUEnabled() override { return false; }
  bool ClearCut() override {
    Log("ClearCut");
    return true;
  }
  // Callbacks are accepted and dropped, so the fake never reports events back. Tests call window
  // handlers such as OnSliceThicknessChanged directly.
  void RegisterCallback(ISOVisualCtrlCallback*) override {}
  void UnRegisterCallback(ISOVisualCtrlCallback*) override {}
};

// True when `call` appears anywhere in the log as an exact string.
bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class CorvideWndTest : public ::testing::Test {
 protected:
  // Needs a Qt application for the window and its events. The skin path is given with a trailing
  // slash, and XDG_CONFIG_HOME points at a new temporary folder so each test reads and writes its
  // own settings.
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    const fs::path bin = orvanta::test::ProgramFolder();
    CPaintManagerUI::SetResourcePath(SOWin::FromUtf8((bin / "skin").string() + "/").c_str());
    ::setenv("XDG_CONFIG_HOME", orvanta::test::MakeTempDir("config").c_str(), 1);
  }
  // Removes pending menu answers and the file-chooser hook so neither reaches the next test.
  void TearDown() override {
    menus.reset();
    SOWin::SetFileChooserHook({});
  }

  // A window over a fake control; gpu says whether the control has a device.
  std::unique_ptr<SOCorvideWnd> Open(bool gpu = false) {
    // A new fake for every window. The window gets it from the factory and frees it with the
    // deleter's delete, so `fake` must not be used once that window is gone.
    fake = new FakeVisual;
    fake->gpu = gpu;
    auto window = std::make_unique<SOCorvideWnd>([this] { return fake; }, [](ISOVisualCtrl* c) { delete c; });
    // WS_EX_ACCEPTFILES lets the window accept dropped files, which the drop tests rely on.
    window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, WS_EX_ACCEPTFILES, 0, 0, 1200, 760);
    // Pumps pending events before returning, so the test starts from a window that has finished
    // creating.
    UITest::ProcessEvents(20);
    return window;
  }
  CPaintManagerUI& PM(SOCorvideWnd& w) { return *w.GetPaintManager(); }
  // A user's click at a point of the window's skin.
  void ClickAt(SOCorvideWnd& w, POINT at) {
    // A failed ASSERT here returns only from this helper. The calling test keeps running, with the
    // failure recorded.
    ASSERT_TRUE(UITest::ClickAt(PM(w), at));
    UITest::ProcessEvents(20);
  }
  // On failure the control's name is printed in UTF-8.
  void Click(SOCorvideWnd& w, const wchar_t* name) {
    ASSERT_TRUE(UITest::Click(PM(w), name)) << SOWin::ToUtf8(name);
    UITest::ProcessEvents(20);
  }
  // The centre of the named control: a rectangle from (10, 20) to (30, 40) gives (20, 30).
  POINT Inside(SOCorvideWnd& w, const wchar_t* name) {
    const RECT r = PM(w).FindControl(name)->GetPos();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Three pixels in from the right edge, at mid-height: a control whose right edge is at 100 gives
  // x 97. The split-button tests pass this point to OnSplitButton.
  POINT Outside(SOCorvideWnd& w, const wchar_t* name) {
    const RECT r = PM(w).FindControl(name)->GetPos();
    return POINT{r.right - 3, (r.top + r.bottom) / 2};
  }
  // Drops the paths on the window as a file manager does.
  void Drop(SOCorvideWnd& w, const std::vector<std::string>& paths) {
    // The drag carries file URLs built from local paths, as a file manager provides them.
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    mime.setUrls(urls);
    // The events go to the Qt widget behind the window's handle.
    QWidget* target = SOWin::WidgetOf(w.GetHWND());
    // The drag-enter is sent before the drop, as in a real drag. Both happen at (600, 400) with
    // the copy action.
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    UITest::ProcessEvents(20);
  }
  // The menus from now on are answered with a click on the entry showing `entry` (translated).
  void AnswerMenu(const wchar_t* entry) { menus.emplace(ui_gettext(entry)); }

  // Owned by the window currently open; it is replaced on every Open.
  FakeVisual* fake = nullptr;
  // Optional so that each AnswerMenu can put a new answerer in place of the previous one, and
  // TearDown can remove it.
  std::optional<UITest::PopupMenus> menus;
};

}  // namespace

// Paths arrive separated by "|" and must be loaded in the order written.
TEST_F(CorvideWndTest, LoadFilesEmptiesTheControlLoadsThePathsInOrderAndShowsTheVolumePage) {
  auto w = Open();
  fake->calls.clear();
  // OnCommand takes a mutable char pointer, hence the const_cast on the literal.
  EXPECT_TRUE(w->OnCommand("LOADFILES", const_cast<char*>("/d/a|/d/b|/d/c")));
  EXPECT_EQ(fake->loaded, (std::vector<std::string>{"/d/a", "/d/b", "/d/c"}));
  // Clear must come before the load, so the control is emptied first.
  EXPECT_EQ(fake->calls.front(), "Clear");
  // After loading, the VR page's icon is the one selected.
  EXPECT_TRUE(dynamic_cast<COptionUI*>(PM(*w).FindControl(L"vrIcon"))->IsSelected());
}

// One file at the top and one in a subfolder: the load must go down into subfolders and find both.
TEST_F(CorvideWndTest, LoadDirLoadsEveryFileBelowTheFolder) {
  auto w = Open();
  const fs::path dir = orvanta::test::MakeTempDir("ct");
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.dcm") << "x";
  std::ofstream(dir / "sub" / "b.dcm") << "x";
  EXPECT_TRUE(w->OnCommand("LOADDIR", const_cast<char*>(dir.c_str())));
  EXPECT_EQ(fake->loaded.size(), 2u);
}

// Null data, a folder that does not exist, a command name in lower case, and a message with no
// data are each refused, and none of them reaches the control.
TEST_F(CorvideWndTest, MalformedCommandsAreRefusedAndLeaveTheControlAlone) {
  auto w = Open();
  const fs::path dir = orvanta::test::MakeTempDir("ct");
  fake->calls.clear();
  EXPECT_FALSE(w->OnCommand("LOADFILES", nullptr));
  EXPECT_FALSE(w->OnCommand("LOADDIR", const_cast<char*>((dir / "missing").c_str())));
  EXPECT_FALSE(w->OnCommand("loaddir", const_cast<char*>(dir.c_str())));
  EXPECT_FALSE(w->OnMessage(SOMSG_VIEW_FILES, nullptr, nullptr));
  EXPECT_TRUE(fake->calls.empty());
}

// The factory gives no control and the deleter does nothing, so loading is refused instead of
// failing.
TEST_F(CorvideWndTest, WithoutAControlNothingLoadsAndTheAnswerSaysSo) {
  SOCorvideWnd bare([] { return nullptr; }, [](ISOVisualCtrl*) {});
  EXPECT_FALSE(bare.OnCommand("LOADFILES", const_cast<char*>("/d/a")));
}

// Without a device the option is disabled and its stored value neither read nor written; with
// one, only the exact text "true" turns it on.
TEST_F(CorvideWndTest, TheGPUOptionIsOnOnlyWithADeviceAndTheStoredTextTrue) {
  // device is what SupportGPU reports, stored is the saved setting (null when none is saved), and
  // on is whether the option should end up selected.
  struct Case {
    bool device;
    const wchar_t* stored;
    bool on;
  };
  // Exact "true" with a device; "TRUE", which differs only in case; nothing stored; and "true"
  // with no device.
  const Case cases[] = {
      {true, L"true", true}, {true, L"TRUE", false}, {true, nullptr, false}, {false, L"true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? SOWin::ToUtf8(c.stored) : "absent");
    ::setenv("XDG_CONFIG_HOME", orvanta::test::MakeTempDir("config").c_str(), 1);
    // The value is written only when there is one. A null entry leaves no setting at all.
    if (c.stored) Gossamy::WriteHKCU(L"GPUEnable", c.stored);
    auto w = Open(c.device);
    auto* check = dynamic_cast<COptionUI*>(PM(*w).FindControl(L"GPUCheckOption"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->IsEnabled(), c.device);
    EXPECT_EQ(check->IsSelected(), c.on);
    // With a device, the control is switched on or off to match the setting. Without one, it is
    // not switched either way.
    EXPECT_EQ(Has(fake->calls, "SetGPUEnabled 1"), c.on);
    EXPECT_EQ(Has(fake->calls, "SetGPUEnabled 0"), c.device && !c.on);
    if (!c.device) {
      // A click on the disabled option is refused, and the stored text stays as written.
      EXPECT_FALSE(UITest::Click(PM(*w), L"GPUCheckOption"));  // disabled
      UITest::ProcessEvents(20);
      std::wstring value;
      ASSERT_TRUE(Gossamy::ReadHKCU(L"GPUEnable", value));
      EXPECT_EQ(value, L"true");  // untouched
      EXPECT_FALSE(Has(fake->calls, "SetGPUEnabled 1"));
    }
  }
}

// Checking the option saves "true" and also selects the separate GPU icon option.
TEST_F(CorvideWndTest, CheckingTheGPUOptionStoresItAndLightsItsIcon) {
  auto w = Open(true);
  Click(*w, L"GPUCheckOption");
  std::wstring value;
  ASSERT_TRUE(Gossamy::ReadHKCU(L"GPUEnable", value));
  EXPECT_EQ(value, L"true");
  EXPECT_TRUE(dynamic_cast<COptionUI*>(PM(*w).FindControl(L"GPUIconOption"))->IsSelected());
}

TEST_F(CorvideWndTest, EndoscopyKeepsAndRestoresThePalette) {
  auto w = Open();
  // Seeds the fake with the built-in Bone palette, so the window's VE switch has a palette to
  // keep.
  const TissuePreset bone = TissuePresetStore::BuiltIn("Bone");
  fake->palette = bone.palette;
  // Switching to VE installs a four-point palette and selects the endoscopy render mode.
  Click(*w, L"veBtn");
  ASSERT_EQ(fake->palette.points.count, 4u);
  EXPECT_EQ(fake->palette.points.data[0].value, -769);  // "Endo"
  EXPECT_EQ(Has(fake->calls, "SetRenderMode endoscopy"), true);
  // Returning to VR puts Bone back, through a SetPalette call that does not render by itself.
  Click(*w, L"vrBtn");
  EXPECT_EQ(fake->palette.points.data[0].value, 145);  // Bone again
  EXPECT_FALSE(fake->palettes.back().second);          // no render of its own
  // VE twice: what VR restores is the VE palette.
  Click(*w, L"veBtn");
  Click(*w, L"veBtn");
  Click(*w, L"vrBtn");
  EXPECT_EQ(fake->palette.points.data[0].value, -769);
}

TEST_F(CorvideWndTest, AConfirmedFieldShowsAndAppliesItsValueClampedToItsRange) {
  auto w = Open();
  struct Case {
    const wchar_t* page;  // the button of the page that holds the field
    const wchar_t* field;
    const wchar_t* typed;
    const wchar_t* shown;
    std::string call;
  };
  // Each value is clamped and shown in the field's format. Spacing 250 becomes 100 and 0 becomes
  // 1; thickness 0.04 becomes 0.1 and 12 becomes "10.0"; a view angle of 200 becomes 175; a step
  // length of 3.14159 is shown as 3.1.
  const Case cases[] = {
      {L"mprBtn", L"sliceSpacingEditCombo", L"250", L"100", "SetSlicesSpacing 100.000000"},
      {L"mprBtn", L"sliceSpacingEditCombo", L"0", L"1", "SetSlicesSpacing 1.000000"},
      {L"mprBtn", L"sliceThicknessEditCombo", L"0.04", L"0.1", "SetSlicesThickness 0.100000"},
      {L"mprBtn", L"sliceThicknessEditCombo", L"12", L"10.0", "SetSlicesThickness 10.000000"},
      {L"veBtn", L"viewAngleEditCombo", L"200", L"175", "SetViewAngle 175.000000"},
      {L"veBtn", L"stepLengthEditCombo", L"3.14159", L"3.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SOWin::ToUtf8(c.typed));
    Click(*w, c.page);
    // Cleared after the page switch, so only the field's own effect is compared.
    fake->calls.clear();
    ASSERT_TRUE(UITest::SetText(PM(*w), c.field, c.typed));
    ASSERT_TRUE(UITest::PressReturn(PM(*w), c.field));
    EXPECT_EQ(std::wstring(PM(*w).FindControl(c.field)->GetText()), c.shown);
    // An empty call means only the displayed text is checked. The step length is used later, by
    // viewInBtn.
    if (!c.call.empty()) {
      EXPECT_EQ(fake->calls, std::vector<std::string>{c.call});
    }
  }
}

// A typed value is applied on Enter, and when the keyboard goes to another window: a view
// takes it when clicked, as the image windows do.
TEST_F(CorvideWndTest, ATypedValueAppliesOnEnterAndWhenAClickedViewTakesTheKeyboard) {
  auto w = Open();
  Click(*w, L"veBtn");
  fake->calls.clear();
  ASSERT_TRUE(UITest::SetText(PM(*w), L"viewAngleEditCombo", L"30"));
  ASSERT_TRUE(UITest::PressReturn(PM(*w), L"viewAngleEditCombo"));
  EXPECT_EQ(fake->calls, std::vector<std::string>{"SetViewAngle 30.000000"});
  // A child window whose procedure takes the keyboard focus on a left-button press and leaves
  // everything else to DefWindowProcW.
  WNDCLASSEXW viewClass{};
  viewClass.cbSize = sizeof(viewClass);
  viewClass.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_LBUTTONDOWN) ::SetFocus(hwnd);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  };
  viewClass.lpszClassName = L"CorvideTestView";
  RegisterClassExW(&viewClass);
  // Placed inside the 3D window at (500, 400), 200 pixels square, as a child of it.
  HWND view = CreateWindowExW(0, L"CorvideTestView", L"", WS_CHILD | WS_VISIBLE, 500, 400, 200, 200,
                              w->GetHWND(), nullptr, nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  Click(*w, L"mprBtn");
  // The text is typed without Enter, so the only thing that can apply it is the focus moving away.
  ASSERT_TRUE(UITest::SetText(PM(*w), L"sliceSpacingEditCombo", L"7"));
  // Cleared after typing, so the log holds only what the click causes.
  fake->calls.clear();
  ASSERT_TRUE(UITest::ClickWindow(view, POINT{100, 100}));
  // The click moves the focus to the view, and that applies the typed 7 to the spacing.
  EXPECT_EQ(fake->calls, std::vector<std::string>{"SetSlicesSpacing 7.000000"});
  DestroyWindow(view);
}

TEST_F(CorvideWndTest, TheSlabLinesReportTheirThicknessIntoTheField) {
  auto w = Open();
  // The thickness is shown with one decimal, so 2.46 appears as "2.5".
  w->OnSliceThicknessChanged(2.46f);
  EXPECT_EQ(std::wstring(PM(*w).FindControl(L"sliceThicknessEditCombo")->GetText()), L"2.5");
}

TEST_F(CorvideWndTest, ViewInStepsByTheStepLengthAsShownInItsField) {
  auto w = Open();
  Click(*w, L"veBtn");
  ASSERT_TRUE(UITest::SetText(PM(*w), L"stepLengthEditCombo", L"3.14159"));
  ASSERT_TRUE(UITest::PressReturn(PM(*w), L"stepLengthEditCombo"));
  fake->calls.clear();
  Click(*w, L"viewInBtn");
  // Steps by the value the field shows (3.1, as a float, printed "3.100000"), not by the 3.14159
  // that was typed.
  EXPECT_EQ(fake->calls, std::vector<std::string>{"StepOrigin " + std::to_string(3.1f)});
}

// The direct toggle shows the lower part of the plane the tab names, the menu its upper part.
TEST_F(CorvideWndTest, TheMPRPlaneToggleCutsAwayOnePartAndTheMenuTheOther) {
  auto w = Open();
  // Selects the tab's second item; the comment names it Axial-3D.
  dynamic_cast<CTabLayoutUI*>(PM(*w).FindControl(L"mprTab"))->SelectItem(1);  // Axial-3D
  fake->calls.clear();
  // The first click shows the MPR planes with the lower part, and the second returns to the plain
  // volume. Each click logs exactly two calls in that order.
  ClickAt(*w, Inside(*w, L"mprTab"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"Show3DMPR shown", "SetRenderMode axial lower part"}));
  fake->calls.clear();
  ClickAt(*w, Inside(*w, L"mprTab"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"Show3DMPR hidden", "SetRenderMode volume"}));
  // Each menu entry shows the upper part of its plane.
  const std::pair<const wchar_t*, std::string> menuModes[] = {
      {L"Axial-3D", "SetRenderMode axial upper part"},
      {L"Coronal-3D", "SetRenderMode coronal upper part"},
      {L"Sagittal-3D", "SetRenderMode sagittal upper part"}};
  for (const auto& [entry, mode] : menuModes) {
    fake->calls.clear();
    // The answer is set before OnSplitButton, so the menu that call opens is answered at once.
    AnswerMenu(entry);
    w->OnSplitButton(L"mprDownBtn", Outside(*w, L"mprDownBtn"));
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"Show3DMPR shown", mode}));
  }
}

TEST_F(CorvideWndTest, TheCaptureMenuNamesTheViewTheSharedPaneShows) {
  auto w = Open();
  fake->shown3D = true;
  // The fourth entry follows the shared pane: "Capture VR" while the 3D view is shown, "Capture
  // MPR" when it is not.
  EXPECT_EQ(std::wstring(w->CaptureMenuItems().at(3)), L"Capture VR");
  fake->shown3D = false;
  EXPECT_EQ(std::wstring(w->CaptureMenuItems().at(3)), L"Capture MPR");
}

TEST_F(CorvideWndTest, EachCaptureChoiceCapturesItsViewAndNothingWithoutALoadedObject) {
  auto w = Open();
  // With no object loaded, a click on the camera icon captures nothing.
  ClickAt(*w, Inside(*w, L"cameraIcon"));
  EXPECT_TRUE(fake->captured.empty());
  fx::CtSeriesOptions ct;
  ct.slices = 1;
  ct.rows = ct.columns = 8;
  // A single 8 by 8 slice is enough to give the fake a real DICOM object.
  const auto one = fx::WriteCtSeries(orvanta::test::MakeTempDir("one"), ct);
  // A real data centre loads the slice. The fake only passes out the object it produced.
  ISODcmDataCenter* center = CreateDcmDataCenter();
  SOArray<ISODcmObject*> objects;
  ASSERT_TRUE(center->LoadFile(one.files[0].c_str(), objects));
  fake->object = objects[0];
  struct {
    const wchar_t* entry;  // null: a click on the icon
    bool shown3D;
    const char* view;
  } captures[] = {{nullptr, true, "whole control"},
                  {L"Capture Axial", true, "axial"},
                  {L"Capture Coronal", true, "coronal"},
                  {L"Capture Sagittal", false, "sagittal"},
                  {L"Capture VR", true, "3D"},
                  {L"Capture MPR", false, "oblique"},
                  {L"Capture All", false, "whole control"}};
  // The icon and "Capture All" capture the whole control; each plane entry captures its plane; VR
  // captures the 3D view; MPR captures the oblique view. Exactly one capture is expected per
  // choice.
  for (const auto& c : captures) {
    fake->captured.clear();
    fake->shown3D = c.shown3D;
    if (c.entry) {
      AnswerMenu(c.entry);
      w->OnSplitButton(L"cameraDownBtn", Outside(*w, L"cameraDownBtn"));
    } else {
      ClickAt(*w, Inside(*w, L"cameraIcon"));
    }
    EXPECT_EQ(fake->captured, std::vector<std::string>{c.view})
        << (c.entry ? SOWin::ToUtf8(c.entry) : "icon") << " " << c.shown3D;
  }
  // The fake stops pointing at the object before the data centre that owns it is released.
  fake->object = nullptr;
  ReleaseDcmDataCenter(center);
}

TEST_F(CorvideWndTest, TheLayoutIconTogglesBetweenTheTwoLayoutsAndTheMenuPicksOne) {
  auto w = Open();
  fake->calls.clear();
  // The fake starts at layout 0, so the icon's click switches to two by two, and the menu then
  // picks the first layout back.
  ClickAt(*w, Inside(*w, L"layoutIcon"));
  AnswerMenu(L"[3|1] MPR,3D");
  w->OnSplitButton(L"layoutDownBtn", Outside(*w, L"layoutDownBtn"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetLayout two by two",
                                                   "SetLayout three panes beside the shared one"}));
}

TEST_F(CorvideWndTest, TheCutToggleGivesTheLeftButtonToTheCutAndBackToRotation) {
  auto w = Open();
  fake->calls.clear();
  // Two clicks: the first gives the 3D left button to the cut, the second gives it back to
  // rotation.
  ClickAt(*w, Inside(*w, L"cutOpt"));
  ClickAt(*w, Inside(*w, L"cutOpt"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"Set3DMouseLeft CUT", "Set3DMouseLeft ROTATE"}));
}

TEST_F(CorvideWndTest, TheCervicalButtonLabelsTheSlabLinesAtOnce) {
  auto w = Open();
  Click(*w, L"mprBtn");
  // One click on the cervical button labels the slab lines C1 to C7, in order.
  Click(*w, L"C1C7Btn");
  EXPECT_EQ(fake->labels, (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "C6", "C7"}));
}

// The open-folder and open-files buttons and drops each replace what is loaded; the folder
// chooser starts from and remembers the folder the 2D viewer shares.
TEST_F(CorvideWndTest, OpenersAndDropsLoadTheirFiles) {
  auto w = Open();
  const fs::path dir = orvanta::test::MakeTempDir("open");
  fs::create_directories(dir / "series" / "sub");
  // Two files in the series folder, one of them in a subfolder, plus two loose files, one with a
  // space in its name.
  for (const fs::path& f :
       {dir / "series" / "a.dcm", dir / "series" / "sub" / "b.dcm", dir / "c.dcm", dir / "d e.dcm"})
    std::ofstream(f) << "x";
  const std::string series = (dir / "series").string(), c = (dir / "c.dcm").string(),
                    d = (dir / "d e.dcm").string();
  // The folder's files in the order the load is expected to give them: the top file first, then
  // the subfolder's.
  const std::vector<std::string> below = {series + "/a.dcm", series + "/sub/b.dcm"};
  // A previously stored folder, which the folder chooser must replace with the one chosen.
  Gossamy::WriteHKCU("FolderOpenPath", "/before");

  struct Case {
    const char* name;
    const wchar_t* button;  // null: a drop of the paths in `answer`, one a line
    std::string answer;     // what the chooser gives; empty cancels
    std::vector<std::string> loaded;
  };
  const Case cases[] = {
      {"folder", L"openFolderBtn", series, below},
      {"folder cancelled", L"openFolderBtn", "", {}},
      {"two files", L"openFileBtn", c + "\n" + d, {c, d}},
      {"one file", L"openFileBtn", d, {d}},
      {"files cancelled", L"openFileBtn", "", {}},
      {"drop of a folder and a file", nullptr, series + "\n" + c, {below[0], below[1], c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake->calls.clear();
    fake->loaded.clear();
    std::vector<std::string> asked;
    // The hook records the chooser's kind and title and answers in place of the dialog. An empty
    // answer acts as a cancel.
    SOWin::SetFileChooserHook([&](const std::string& kind, const std::string& title) {
      asked.push_back(kind + ":" + title);
      return k.answer;
    });
    if (k.button) {
      Click(*w, k.button);
      // The folder chooser is asked as kind "folder" with title "Select folder"; the file chooser
      // as kind "open" with no title.
      EXPECT_EQ(asked, std::vector<std::string>{std::string(
                           k.button == std::wstring(L"openFolderBtn") ? "folder:Select folder" : "open:")});
    } else {
      std::vector<std::string> paths;
      std::stringstream lines(k.answer);
      // A drop carries the answer's lines as separate paths: a folder, which is expanded, and a
      // file.
      for (std::string line; std::getline(lines, line);) paths.push_back(line);
      Drop(*w, paths);
    }
    EXPECT_EQ(fake->loaded, k.loaded);
    // The control is emptied only when something gets loaded, so a cancel leaves what was already
    // there.
    EXPECT_EQ(Has(fake->calls, "Clear"), !k.loaded.empty());
  }
  std::string remembered;
  // The cancelled folder case runs after the chosen one and does not overwrite it, so the series
  // folder stays stored.
  ASSERT_TRUE(Gossamy::ReadHKCU("FolderOpenPath", remembered));
  EXPECT_EQ(remembered, series);
}

// The host never deletes its plug-ins: the control, and with it its data centre's loader thread,
// goes with the window, even in the middle of a load, and the plug-in then refuses loads.
TEST_F(CorvideWndTest, TheWindowsEndFreesTheControlMidLoadAndLeavesThePlugInRefusingLoads) {
  // Counts deleter calls. The window must release its control exactly once.
  int freed = 0;
  SOCorvideWnd w([] { return CreateVisualCtrl(); },
                 [&](ISOVisualCtrl* c) {
                   ++freed;
                   ReleaseVisualCtrl(c);
                 });
  w.Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, WS_EX_ACCEPTFILES, 0, 0, 1200, 760);
  // Waits, up to kPatienceMs, until the window reports a control.
  SOWin::PumpUntil([&] { return w.Control() != nullptr; }, orvanta::test::kPatienceMs);
  ASSERT_NE(w.Control(), nullptr);
  fx::CtSeriesOptions o;
  o.slices = 40;
  o.rows = o.columns = 64;
  // Forty 64 by 64 slices, so the load is still running when the window is destroyed.
  const std::string folder = fx::WriteCtSeries(orvanta::test::MakeTempDir("loading"), o).files[0].parent_path().string();
  ASSERT_TRUE(w.OnCommand(SOCMD_LOADDIR, const_cast<char*>(folder.c_str())));
  // Destroyed right after the load starts, while it is still in progress.
  DestroyWindow(w.GetHWND());
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(w.Control(), nullptr);
  // Once the control is gone, later loads are refused.
  EXPECT_FALSE(w.OnCommand(SOCMD_LOADDIR, const_cast<char*>(folder.c_str())));
}

TEST_F(CorvideWndTest, AnUnevenlySpacedSeriesIsNamedAsSuchWhileItIsShown) {
  // Keeps the control the factory made, so the test can read its build count.
  ISOVisualCtrl* made = nullptr;
  SOCorvideWnd w([&] { return made = CreateVisualCtrl(); }, [](ISOVisualCtrl* c) { ReleaseVisualCtrl(c); });
  w.Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, WS_EX_ACCEPTFILES, 0, 0, 1200, 760);
  UITest::ProcessEvents(20);
  // The real control is an SOVisualWindow, which has GetVolumeBuilds and GetImageObject.
  auto* ctrl = dynamic_cast<SOVisualWindow*>(made);
  ASSERT_NE(ctrl, nullptr);
  CControlUI* note = PM(w).FindControl(L"spacingNote");
  ASSERT_NE(note, nullptr);
  // Hidden before any series is loaded.
  EXPECT_FALSE(note->IsVisible());

  // Twenty slices 1 mm apart; the gapped copy lacks eight in a row.
  fx::CtSeriesOptions o;
  o.slices = 20;
  o.rows = o.columns = 32;
  o.sliceSpacing = 1.0;
  const auto gapped = fx::WriteCtSeries(orvanta::test::MakeTempDir("gapped"), o);
  // Removes slices 6 to 13, which is eight in a row.
  for (int k = 6; k < 14; ++k) fs::remove(gapped.files[k]);
  // Cleared so the evenly spaced copy does not reuse the gapped series's UID.
  o.seriesUid.clear();
  const auto even = fx::WriteCtSeries(orvanta::test::MakeTempDir("even"), o);

  // Gapped, then even, then gapped: the note must appear, then hide, then appear again.
  for (const auto* series : {&gapped, &even, &gapped}) {
    const bool uneven = series == &gapped;
    SCOPED_TRACE(uneven ? "gapped" : "evenly spaced");
    // Each drop waits until the build count rises past its value before the drop.
    const int builds = ctrl->GetVolumeBuilds();
    Drop(w, {series->files[0].parent_path().string()});
    ASSERT_TRUE(SOWin::PumpUntil([&] { return ctrl->GetVolumeBuilds() > builds; }, 30000));
    UITest::ProcessEvents(20);
    ASSERT_NE(ctrl->GetImageObject(0), nullptr);
    EXPECT_EQ(note->IsVisible(), uneven);
  }
  // The English text of the note, checked after the last, gapped, load.
  EXPECT_EQ(std::wstring(note->GetText()), L"Unevenly spaced series");
}

namespace {

// Whether a shown note holds its whole text: wrapped in its width (less its text padding), the
// lines fit its height, and the note lies inside the window's width.
bool ShowsWholeText(CPaintManagerUI& pm, CControlUI* control, int windowWidth) {
  // Returns false when the control is not a label or is hidden.
  auto* note = static_cast<CLabelUI*>(control->GetInterface(L"Label"));
  if (!note || !note->IsVisible()) return false;
  // A negative or unknown font index falls back to the manager's default font.
  const TFontInfo* info = note->GetFont() >= 0 ? pm.GetFontInfo(note->GetFont()) : nullptr;
  if (!info) info = pm.GetDefaultFontInfo();
  HDC dc = CreateCompatibleDC(nullptr);
  // A negative height asks for that character height. Weight is 700 for bold and 400 otherwise.
  HFONT font = CreateFontW(-info->iSize, 0, 0, 0, info->bBold ? 700 : 400, info->bItalic, info->bUnderline, 0,
                           0, 0, 0, 0, 0, info->sFontName);
  HGDIOBJ old = SelectObject(dc, font);
  const RECT pos = note->GetPos(), pad = note->GetTextPadding();
  // The width available for text is the label's width less its left and right padding.
  const int width = pos.right - pos.left - pad.left - pad.right;
  RECT need{0, 0, width, 0};
  // DT_CALCRECT measures the text, wrapped at the given width, without drawing it. A single word
  // wider than that width leaves need.right greater than width.
  DrawTextW(dc, note->GetText().GetData(), -1, &need, DT_CALCRECT | DT_WORDBREAK);
  // Restores the previous font before deleting the one made here, and then deletes the DC.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  // For example, a 400-pixel text width and a 40-pixel text height hold text measured at 380 by
  // 36, as long as the label also lies between 0 and the window's width.
  return need.right <= width && need.bottom <= pos.bottom - pos.top - pad.top - pad.bottom && pos.left >= 0 &&
         pos.right <= windowWidth;
}

bool HasLatinLetters(const std::string& text) {
  // The cast to unsigned char keeps bytes of multi-byte text from reaching isalpha as negative
  // values.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

}  // namespace

TEST_F(CorvideWndTest, ASeriesThatMakesNoVolumeSaysWhyWhereTheSpacingNoteIs) {
  ISOVisualCtrl* made = nullptr;
  SOCorvideWnd w([&] { return made = CreateVisualCtrl(); }, [](ISOVisualCtrl* c) { ReleaseVisualCtrl(c); });
  w.Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, WS_EX_ACCEPTFILES, 0, 0, 1200, 760);
  UITest::ProcessEvents(20);
  auto* ctrl = dynamic_cast<SOVisualWindow*>(made);
  ASSERT_NE(ctrl, nullptr);
  CControlUI* note = PM(w).FindControl(L"spacingNote");
  ASSERT_NE(note, nullptr);

  // One series in two parts written apart: the second part changes one thing, or with whole, both.
  struct Case {
    // Names the case in the trace.
    const char* what;
    // Applied to the second part only, or to both parts when whole is set.
    std::function<void(fx::CtSeriesOptions&)> change;
    // The English reason the note must give.
    const char* why;
    bool whole = false;
  };
  const Case cases[] = {
      {"slices of two sizes", [](fx::CtSeriesOptions& o) { o.rows = 16; },
       "the images of the series differ in size"},
      {"a sagittal image",
       [](fx::CtSeriesOptions& o) {
         // A single image whose orientation differs from the axial slices of the first part.
         o.slices = 1;
         const double sagittal[6] = {0, 1, 0, 0, 0, -1};
         std::copy(sagittal, sagittal + 6, o.orientation);
       },
       "the images of the series differ in orientation"},
      {"two blocks 300 mm apart", [](fx::CtSeriesOptions& o) { o.origin[2] += 300; },
       "the slices lie too far apart to make one volume"},
      // The longest reason.
      {"no pixel spacing", [](fx::CtSeriesOptions& o) { o.rowSpacing = o.columnSpacing = 0; },
       "the pixel spacing or orientation is zero or not a number", true},
  };
  // One folder per case, written once and loaded again in each language.
  std::vector<fs::path> folders;
  for (const Case& c : cases) {
    const fs::path folder = orvanta::test::MakeTempDir("refused");
    fx::CtSeriesOptions o;
    o.slices = 6;
    o.rows = o.columns = 32;
    // With whole, the first part is changed as well, so both parts lack pixel spacing.
    if (c.whole) c.change(o);
    const auto first = fx::WriteCtSeries(folder / "a", o);
    // The second part takes the first part's study and series UIDs, so both load as one series.
    o.studyUid = first.studyUid;
    o.seriesUid = first.seriesUid;
    // Starts the second part where the first ends: with 6 slices, z moves by 6 times the slice
    // spacing.
    o.origin[2] += o.slices * o.sliceSpacing;
    c.change(o);
    fx::WriteCtSeries(folder / "b", o);
    folders.push_back(folder);
  }
  // A failed ASSERT inside this lambda returns from the lambda only, so the loop goes on to its
  // next checks.
  auto load = [&](const fs::path& folder) {
    const int builds = ctrl->GetVolumeBuilds();
    Drop(w, {folder.string()});
    ASSERT_TRUE(SOWin::PumpUntil([&] { return ctrl->GetVolumeBuilds() > builds; }, 30000));
    UITest::ProcessEvents(20);
  };

  // In each language the reason is told in it, and whole at the skin's width and on the narrowest
  // page the program's frame gives a plug-in (its smallest width less the plug-in bar).
  orvanta::test::CatalogLanguage catalogs;
  for (const char* language : {"zh_CN", "zh_TW", "en_US"}) {
    SCOPED_TRACE(language);
    catalogs.Use(language);
    const bool english = std::string(language) == "en_US";
    // Every reason the build can give is in the catalogue, numbered ones with their number.
    if (!english)
      for (std::string reason : VolumeRefusalReasons()) {
        if (const size_t at = reason.find("%d"); at != std::string::npos) reason.replace(at, 2, "7");
        const std::string shown = TranslateVolumeRefusal(reason, ui_gettext);
        EXPECT_FALSE(HasLatinLetters(shown)) << reason << " shows as " << shown;
        EXPECT_EQ(shown.find('7') == std::string::npos, reason.find('7') == std::string::npos) << shown;
      }
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].what);
      load(folders[i]);
      EXPECT_TRUE(note->IsVisible());
      const std::string text = SOWin::ToUtf8(note->GetText().GetData());
      // In English the note is "No volume of this series: " followed by the case's reason.
      if (english)
        EXPECT_EQ(text, std::string("No volume of this series: ") + cases[i].why);
      else
        EXPECT_FALSE(HasLatinLetters(text)) << text;
      for (const int width : {510, 1200}) {  // back at the skin's width for the next drop
        // UpdateLayout recomputes control positions at the new width before the note is measured.
        MoveWindow(w.GetHWND(), 0, 0, width, 760, TRUE);
        PM(w).UpdateLayout();
        EXPECT_TRUE(ShowsWholeText(PM(w), note, width)) << width << " px: " << text;
      }
    }
  }

  // A series that makes one hides the note again.
  fx::CtSeriesOptions o;
  o.slices = 6;
  o.rows = o.columns = 32;
  const auto even = fx::WriteCtSeries(orvanta::test::MakeTempDir("even"), o);
  // A six-slice series that builds a volume, loaded last, must hide the note.
  load(even.files[0].parent_path());
  EXPECT_FALSE(note->IsVisible());
}
