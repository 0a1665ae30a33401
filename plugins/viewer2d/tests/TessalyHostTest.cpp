// The plug-in as the program runs it: loaded by the shell from the program folder, driven only
// through the host and the window's skin.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <fstream>

#include "CMainFrameWnd.h"
#include "DicomFixtures.h"
#include "FrameTestSupport.h"
#include "Gossamy.h"
#include "ISODcmObject.h"
#include "SOGdi.h"
#include "SOWinQt.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "ui/ctrl2d/SOMainWindow.h"
#include "ui/visual/SOVisualWindow.h"

using namespace DuiLib;
namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

CContainerUI* Row(CContainerUI* list, int i) {
  return dynamic_cast<CContainerUI*>(list->GetItemAt(i));
}

std::wstring TextOf(CControlUI* c) {
  return c ? std::wstring(c->GetText().GetData()) : L"<none>";
}

WindowImplBase* PluginWindow(const CMainFrameWnd& frame, const wchar_t* name) {
  for (const SOPluginItem& item : frame.GetPlugins())
    if (item.name == name)
      return dynamic_cast<WindowImplBase*>(
          reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(item.window, GWLP_USERDATA)));
  return nullptr;
}

// The viewer control that a plug-in window embeds: its child window of the control's class.
template <typename Control>
Control* ChildControl(HWND window, const wchar_t* windowClass) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (std::wstring(name) == windowClass)
      return dynamic_cast<Control*>(reinterpret_cast<SOWindowBase*>(GetWindowLongPtrW(child, GWLP_USERDATA)));
  }
  return nullptr;
}
SOVisualWindow* VisualOf(HWND window) {
  return ChildControl<SOVisualWindow>(window, L"SOVisualWindowClass");
}
lumexa::SOMainWindow* ViewOf(HWND window) {
  return ChildControl<lumexa::SOMainWindow>(window, L"SOMainWindowClass");
}

}  // namespace

// The program running the plug-in alone, with a CT study of a volume series and a 3-slice series
// in nested folders loaded through the host's command. One program serves the suite's tests, as
// the plug-in library, once loaded, stays with the folder it was first loaded from.
class TessalyLoadingInTheProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    orvanta::test::EnsureQtApp();
    ::setenv("XDG_CONFIG_HOME", orvanta::test::MakeTempDir("config").c_str(), 1);
    dir = orvanta::test::ProgramWithPlugins({"libTessaly.so"});
    frame = orvanta::test::StartFrame(dir, {"libTessaly.so"});
    const fs::path data = orvanta::test::MakeTempDir("ctstudy");
    fx::CtSeriesOptions ct;
    ct.slices = 12;
    ct.rows = ct.columns = 48;
    ct.patientName = "Doe^Jane";
    volume = fx::WriteCtSeries(data / "1", ct);
    ct.slices = 3;
    ct.studyUid = volume.studyUid;
    thin = fx::WriteCtSeries(data / "2" / "x", ct);
    loaddir = data.string();
    if (frame) loaded = frame->SendCommand(L"Tessaly", "LOADDIR", loaddir.data());
  }
  static void TearDownTestSuite() {
    if (frame) {
      DestroyWindow(frame->GetHWND());
      MSG msg;
      while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
      }
    }
    frame.reset();
  }
  void SetUp() override {
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->GetPlugins().size(), 1u);
    EXPECT_EQ(frame->GetPlugins()[0].name, L"Tessaly");
    plugin = dynamic_cast<WindowImplBase*>(
        reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(frame->GetPlugins()[0].window, GWLP_USERDATA)));
    ASSERT_NE(plugin, nullptr);
    list = dynamic_cast<CContainerUI*>(PM().FindControl(L"studySeriesList"));
    ASSERT_NE(list, nullptr);
    // The list holds the study row, then both series rows with their counts.
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(SOWin::PumpUntil(
        [&] { return list->GetCount() == 3 && TextOf(Row(Row(list, 2), 3)->GetItemAt(1)) == L"3"; }, 20000));
    SOWin::PumpEvents(50);
  }
  CPaintManagerUI& PM() { return *plugin->GetPaintManager(); }
  COptionUI* ClickRow(int row) {
    auto* option = dynamic_cast<COptionUI*>(Row(list, row)->GetItemAt(0));
    EXPECT_NE(option, nullptr);
    if (!option) return nullptr;
    EXPECT_TRUE(UITest::Click(option));
    SOWin::PumpEvents(20);
    return option;
  }

  static inline fs::path dir;
  static inline std::unique_ptr<CMainFrameWnd> frame;
  static inline fx::WrittenSeries volume, thin;
  static inline std::string loaddir;
  static inline bool loaded = false;
  WindowImplBase* plugin = nullptr;
  CContainerUI* list = nullptr;
};

TEST_F(TessalyLoadingInTheProgram, CommandsThatNameNoFolderAreRefused) {
  EXPECT_FALSE(frame->SendCommand(L"Tessaly", "LOADDIR", volume.files[0].string().data()));
  EXPECT_FALSE(frame->SendCommand(L"Tessaly", "LOADFILES", loaddir.data()));
}

TEST_F(TessalyLoadingInTheProgram, LoadDirListsThePatientsStudyAndEachSeriesWithItsCount) {
  EXPECT_EQ(TextOf(Row(Row(list, 0), 2)->GetItemAt(1)), L"Doe^Jane");
  EXPECT_EQ(TextOf(Row(Row(list, 1), 3)->GetItemAt(1)), L"12");
}

// Thumbnails are made on their own thread and arrive after the rows.
TEST_F(TessalyLoadingInTheProgram, EachSeriesRowGetsItsThumbnail) {
  for (const auto* series : {&volume, &thin})
    EXPECT_TRUE(SOWin::PumpUntil(
        [&] { return PM().GetImage(SOWin::FromUtf8(series->seriesUid).c_str()) != nullptr; }, 20000))
        << series->seriesUid;
}

TEST_F(TessalyLoadingInTheProgram, TheFirstSeriesIsPaintedInTheView) {
  const RECT panel = PM().FindControl(L"lumexaPanel")->GetPos();
  HBITMAP capture = SOWin::CaptureWindow(frame->GetPlugins()[0].window);
  ASSERT_NE(capture, nullptr);
  const QImage shown = SOWin::ImageOf(capture)->copy();
  DeleteObject(capture);
  ASSERT_GE(shown.width(), panel.right);
  ASSERT_GE(shown.height(), panel.bottom);
  int lit = 0;
  for (int y = panel.top; y < panel.bottom; y += 4)
    for (int x = panel.left; x < panel.right; x += 4) lit += qGray(shown.pixel(x, y)) > 40;
  EXPECT_GT(lit, 100);
}

// Choosing a row shows its series and sets the hand-off buttons: the volume offers 3D, the
// 3-slice series never does.
TEST_F(TessalyLoadingInTheProgram, AChosenRowSetsTheHandOffsAndOnlyTheVolumeOffers3D) {
  struct {
    int row;
    bool threeD;
  } rows[] = {{1, true}, {2, false}};
  for (const auto& r : rows) {
    COptionUI* option = ClickRow(r.row);
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(option->IsSelected());
    EXPECT_EQ(PM().FindControl(L"3DBtn")->IsEnabled(), r.threeD) << r.row;
    EXPECT_TRUE(PM().FindControl(L"filmBtn")->IsEnabled());
  }
}

// "Show DICOM tags" in the tag button's menu starts the program beside the plug-in, with the
// shown file (of the series chosen last) as one argument.
TEST_F(TessalyLoadingInTheProgram, ShowDicomTagsStartsTheTagViewerWithTheShownFile) {
  ASSERT_NE(ClickRow(2), nullptr);
  CPaintManagerUI& pm = PM();
  const fs::path tags = dir / "tags.txt";
  {
    std::ofstream script(dir / "Velstrom");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << tags.string() << ".part'\nmv '"
           << tags.string() << ".part' '" << tags.string() << "'\n";
  }
  fs::permissions(dir / "Velstrom", fs::perms::owner_all);
  UITest::PopupMenus menus(ui_gettext(L"Show DICOM tags"));
  const RECT tagBtn = pm.FindControl(L"tagDownBtn")->GetPos();
  ASSERT_TRUE(UITest::ClickAt(pm, POINT{tagBtn.right - 4, (tagBtn.top + tagBtn.bottom) / 2}));
  ASSERT_EQ(menus.Shown().size(), 1u);
  EXPECT_EQ(menus.Shown()[0].entries,
            (std::vector<UITest::MenuEntry>{{ui_gettext(L"Annotations")}, {ui_gettext(L"Show DICOM tags")}}));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return fs::exists(tags); }, orvanta::test::kPatienceMs));
  std::vector<std::string> args;
  std::ifstream in(tags);
  for (std::string line; std::getline(in, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "2");
  EXPECT_EQ(args[1], "ORVANTA_DICOM_TAGS");
  EXPECT_NE(std::find(thin.files.begin(), thin.files.end(), fs::path(args[2])), thin.files.end()) << args[2];
}

TEST_F(TessalyLoadingInTheProgram, AnEmptyViewFilesBroadcastKeepsWhatIsShown) {
  std::vector<std::string> none;
  frame->Broadcast(SOMSG_VIEW_FILES, &none, nullptr);
  SOWin::PumpEvents(50);
  EXPECT_EQ(list->GetCount(), 3);
}

// The road of a study: a double-click on its row in the study database opens it in the 2D viewer,
// whose list then holds the series shown in the active window, so 3D takes it at once; that series
// deleted in the database leaves the viewer, and 3D then takes the other.
TEST(TessalyInTheProgram, AStudyOpenedFromTheDatabaseGoesTo3DWithTheSeriesShownUntilItIsDeleted) {
  orvanta::test::EnsureQtApp();
  Gossamy::ReleaseArchiveDB();
  Gossamy::SetStorePath(orvanta::test::MakeTempDir("store").c_str());
  std::ofstream(fs::path(Gossamy::GetConfigPath()) / "archive.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <SCP port=\""
      << orvanta::test::FreeLoopbackPort() << "\" AETitle=\"Storage\"/>\n</Config>\n";
  const fs::path bin = orvanta::test::ProgramFolder();
  auto frame = orvanta::test::StartFrame(bin, {"libTabrisk.so", "libTessaly.so", "libCorvide.so"}, 50);
  ASSERT_NE(frame, nullptr);
  WindowImplBase* database = PluginWindow(*frame, L"Tabrisk");
  WindowImplBase* viewer = PluginWindow(*frame, L"Tessaly");
  WindowImplBase* viewer3d = PluginWindow(*frame, L"Corvide");
  ASSERT_TRUE(database && viewer && viewer3d);
  SOVisualWindow* visual = VisualOf(viewer3d->GetHWND());
  ASSERT_NE(visual, nullptr);
  CPaintManagerUI& pm = *database->GetPaintManager();
  CPaintManagerUI& pm2d = *viewer->GetPaintManager();

  // A study of two volume series, imported.
  const fs::path data = orvanta::test::MakeTempDir("road");
  fx::CtSeriesOptions ct;
  ct.slices = 8;
  ct.rows = ct.columns = 32;
  ct.patientId = "ROAD2D";
  const auto first = fx::WriteCtSeries(data / "1", ct);
  ct.slices = 6;
  ct.studyUid = first.studyUid;
  const auto second = fx::WriteCtSeries(data / "2", ct);
  auto* studies = dynamic_cast<CListUI*>(pm.FindControl(L"studyList"));
  ASSERT_NE(studies, nullptr);
  const int before = studies->GetCount();
  SOWin::SetFileChooserHook([&](const std::string&, const std::string&) { return data.string(); });
  ASSERT_TRUE(UITest::Click(pm, L"importBtn"));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return studies->GetCount() == before + 1; }, 30000));
  SOWin::SetFileChooserHook({});
  int row = -1;
  for (int i = 0; i < studies->GetCount(); ++i)
    if (auto* item = dynamic_cast<CListTextElementUI*>(studies->GetItemAt(i));
        item && item->GetText(2) == std::wstring(L"ROAD2D"))
      row = i;
  ASSERT_GE(row, 0);

  ASSERT_TRUE(UITest::ActivateItem(pm, L"studyList", row));
  auto* list = dynamic_cast<CContainerUI*>(pm2d.FindControl(L"studySeriesList"));
  ASSERT_NE(list, nullptr);
  // Loaded once both series rows count all their images (8 and 6: the counts tell them apart).
  auto count = [&](int i) {
    return TextOf(dynamic_cast<CContainerUI*>(Row(list, i)->GetItemAt(3))->GetItemAt(1));
  };
  ASSERT_TRUE(SOWin::PumpUntil(
      [&] {
        if (list->GetCount() != 3) return false;
        std::vector<std::wstring> counts{count(1), count(2)};
        std::sort(counts.begin(), counts.end());
        return counts == std::vector<std::wstring>{L"6", L"8"};
      },
      30000));
  SOWin::PumpUntil([&] { return IsWindowVisible(viewer->GetHWND()) != 0; }, orvanta::test::kPatienceMs);
  EXPECT_TRUE(IsWindowVisible(viewer->GetHWND()));
  // Window 0 is active with the first series, whose row is selected: the hand-offs are ready.
  lumexa::SOMainWindow* view = ViewOf(viewer->GetHWND());
  ASSERT_NE(view, nullptr);
  ISOSeriesWnd* active = view->GetActiveSeriesWnd();
  ASSERT_EQ(active, view->GetSeriesWnd(0));
  ISOImageObject* image = active->GetImageWnd(0)->GetImageObject();
  ASSERT_NE(image, nullptr);
  const std::string shown = image->GetDcmObject()->GetSeriesInstanceUID();
  const auto& expected = shown == first.seriesUid ? first : second;
  std::vector<std::wstring> selected;
  for (int i = 1; i < 3; ++i)
    if (dynamic_cast<COptionUI*>(Row(list, i)->GetItemAt(0))->IsSelected()) selected.push_back(count(i));
  EXPECT_EQ(selected, std::vector<std::wstring>{std::to_wstring(expected.files.size())});
  for (const wchar_t* button : {L"3DBtn", L"reportBtn", L"filmBtn"})
    EXPECT_TRUE(pm2d.FindControl(button)->IsEnabled()) << SOWin::ToUtf8(button);

  const int builds = visual->GetVolumeBuilds();
  ASSERT_TRUE(UITest::Click(pm2d, L"3DBtn"));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return visual->GetVolumeBuilds() > builds; }, 30000));
  EXPECT_TRUE(IsWindowVisible(viewer3d->GetHWND()));
  ASSERT_EQ(visual->GetObjectCount(), static_cast<int>(expected.files.size()));
  EXPECT_EQ(std::string(visual->GetObject(0)->GetSeriesInstanceUID()), shown);

  // That series deleted in the database: the viewer keeps the study with the other series only,
  // which is what 3D takes next.
  const auto& other = shown == first.seriesUid ? second : first;
  auto* seriesList = dynamic_cast<CListUI*>(pm.FindControl(L"seriesList"));
  ASSERT_NE(seriesList, nullptr);
  int deleted = -1;
  for (int i = 0; i < seriesList->GetCount(); ++i)
    if (auto* item = dynamic_cast<CListTextElementUI*>(seriesList->GetItemAt(i));
        item && item->GetText(1) == std::to_wstring(expected.files.size()))
      deleted = i;
  ASSERT_GE(deleted, 0);
  ASSERT_TRUE(UITest::Click(*frame->GetPaintManager(), L"Tabrisk"));
  {
    UITest::PopupMenus menus(ui_gettext(L"Delete"));
    UITest::OnModal(L"CMessageBoxUI", [](CWindowWnd* box) {
      UITest::Click(*static_cast<WindowImplBase*>(box)->GetPaintManager(), L"confirmBtn");
    });
    ASSERT_TRUE(UITest::RightClickItem(pm, L"seriesList", deleted));
    EXPECT_EQ(menus.Picked(), 1);
  }
  EXPECT_TRUE(SOWin::PumpUntil([&] { return list->GetCount() == 2 && count(1) == std::to_wstring(other.files.size()); },
                               30000))
      << list->GetCount();
  const int rebuilds = visual->GetVolumeBuilds();
  ASSERT_TRUE(UITest::Click(*frame->GetPaintManager(), L"Tessaly"));
  ASSERT_TRUE(UITest::Click(pm2d, L"3DBtn"));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return visual->GetVolumeBuilds() > rebuilds; }, 30000));
  ASSERT_EQ(visual->GetObjectCount(), static_cast<int>(other.files.size()));
  EXPECT_EQ(std::string(visual->GetObject(0)->GetSeriesInstanceUID()), other.seriesUid);

  DestroyWindow(frame->GetHWND());
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  frame.reset();
  Gossamy::ReleaseArchiveDB();
}
