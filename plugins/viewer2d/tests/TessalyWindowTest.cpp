// The 2D viewer window: loading paths, list refills, hand-offs and the toolbar, driven as a user
// and the host would.

#include <QCoreApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "CatalogLanguage.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "ISODcmObject.h"
#include "ISOGraphic.h"
#include "PatientRecord.h"
#include "SODcmFile.h"
#include "SOWinQt.h"
#include "TessalyTestUtil.h"
#include "TestSupport.h"

using namespace DuiLib;
using namespace tessalytest;
namespace fx = orvanta::fixtures;

namespace {

fx::WrittenSeries WriteCt(const fs::path& dir, int slices, const std::string& study = "") {
  fx::CtSeriesOptions options;
  options.slices = slices;
  options.rows = options.columns = 32;
  options.studyUid = study;
  return fx::WriteCtSeries(dir, options);
}

bool Enabled(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  return c && c->IsEnabled();
}

ISOImageObject* ShownImage(ISOLumexa* lumexa, int seriesWnd = 0) {
  ISOSeriesWnd* s = lumexa->GetSeriesWnd(seriesWnd);
  ISOImageWnd* w = s ? s->GetImageWnd(0) : nullptr;
  return w ? w->GetImageObject() : nullptr;
}

}  // namespace

// A six-slice study loaded first is the baseline. Each refused call below must return false, and
// the checks at the end prove the list still holds that one study with all six objects.
TEST_F(Viewer, CommandsAndMessagesThatNameNothingToLoadKeepTheImages) {
  const fs::path dir = orvanta::test::MakeTempDir("ct");
  // LoadDir gets the top folder, two levels above the files, yet they still arrive as one study.
  const auto ct = WriteCt(dir / "a" / "b", 6);  // found recursively
  LoadDir(dir);
  ASSERT_NE(ShownImage(Lumexa()), nullptr);

  struct {
    const char* command;
    const char* data;
  } refused[] = {{"LOADDIR", ct.files[0].c_str()}, {"LOADDIR", nullptr},   {"loaddir", dir.c_str()},
                 {"LOADFILES", dir.c_str()},       {nullptr, dir.c_str()}, {"LOADDIR", "/no/such/folder"}};
  // The refused cases are a file rather than a folder, a null argument, a lower-case command name,
  // a command other than LOADDIR, a null command and a folder that does not exist. A null command
  // is printed as the text "null" so each failure still names its case.
  for (const auto& c : refused)
    EXPECT_FALSE(window->OnCommand(c.command, const_cast<char*>(c.data))) << (c.command ? c.command : "null");
  // The view message accepts an empty list and a null list (it returns true) but must not clear
  // the shown study. The film message is not handled here and returns false.
  std::vector<std::string> none;
  EXPECT_TRUE(window->OnMessage(SOMSG_VIEW_FILES, &none, nullptr));
  EXPECT_TRUE(window->OnMessage(SOMSG_VIEW_FILES, nullptr, nullptr));
  EXPECT_FALSE(window->OnMessage(SOMSG_FILM_FILES, &none, nullptr));
  // Events are pumped so that anything these calls might have queued has run before the list is
  // read.
  SOWin::PumpEvents(50);
  ASSERT_EQ(List()->GetStudies().size(), 1u);
  EXPECT_EQ(List()->GetStudies()[0]->series[0]->objectCount, 6);
}

// The host never deletes its plug-ins: the viewer, and with it its data centre's loader thread,
// goes with the window, even in the middle of a load, and the plug-in then refuses loads.
TEST_F(Viewer, TheWindowsEndFreesTheViewerMidLoadAndLeavesThePlugInRefusingLoads) {
  const fs::path dir = orvanta::test::MakeTempDir("ct");
  WriteCt(dir, 40);
  // Forty slices make the load long enough for the window to be destroyed while it is running.
  ASSERT_TRUE(window->OnCommand("LOADDIR", const_cast<char*>(dir.c_str())));
  // The waiter is taken off the viewer while the viewer still exists, because after DestroyWindow
  // Lumexa() returns null.
  Lumexa()->UnRegisterCallback(&waiter);
  DestroyWindow(window->GetHWND());
  EXPECT_EQ(Lumexa(), nullptr);
  EXPECT_FALSE(window->OnCommand("LOADDIR", const_cast<char*>(dir.c_str())));
  // The window object outlives its HWND and is deleted here. exchange also leaves the fixture's
  // pointer null, so it no longer refers to the deleted object.
  delete std::exchange(window, nullptr);
}

// Only two of the three written files are sent. A list holding their study alone, with two
// objects, proves that the broadcast replaced the earlier six-slice study instead of adding to it.
TEST_F(Viewer, TheViewFilesBroadcastReplacesTheImagesWithItsFilesInOrder) {
  const fs::path shown = orvanta::test::MakeTempDir("shown");
  WriteCt(shown, 6);
  LoadDir(shown);
  const auto other = WriteCt(orvanta::test::MakeTempDir("mr"), 3);
  std::vector<std::string> files{other.files[0].string(), other.files[1].string()};
  // waiter.finished counts completed loads. Reading it before the message lets PumpUntil wait for
  // the load this message starts and not an earlier one.
  const int before = waiter.finished;
  EXPECT_TRUE(window->OnMessage(SOMSG_VIEW_FILES, &files, nullptr));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return waiter.finished > before; }, orvanta::test::kPatienceMs));
  ASSERT_EQ(List()->GetStudies().size(), 1u);
  EXPECT_EQ(List()->GetStudies()[0]->studyUID, other.studyUid);
  EXPECT_EQ(List()->GetStudies()[0]->series[0]->objectCount, 2);
}

// Twenty-five files expect three refills: after ten, after twenty and at the end. Five files
// expect only the final one. The count is read as a difference from RefillCount before each load,
// because refills accumulate across rounds.
TEST_F(Viewer, TheListIsRefilledEveryTenFilesAndAtTheEnd) {
  struct {
    int files;
    int refills;
  } cases[] = {{25, 3}, {5, 1}, {9, 2}};
  for (const auto& c : cases) {
    // Each round uses a fresh folder, so its load holds only that round's files.
    const fs::path dir = orvanta::test::MakeTempDir("refill");
    WriteCt(dir, c.files);
    const int before = window->RefillCount();
    LoadDir(dir);
    EXPECT_EQ(window->RefillCount() - before, c.refills) << c.files << " files";
    ASSERT_EQ(List()->GetStudies().size(), 1u);
    EXPECT_EQ(List()->GetStudies()[0]->series[0]->objectCount, c.files);
  }
}

// The turn that shows a load's images ends before the list is refilled for them: the window's
// own callback runs first, so one called after it sees the images and the list as it was.
TEST_F(Viewer, TheListIsRefilledAfterTheTurnThatShowedTheImages) {
  // This watcher is registered after the window's own callback. At the event reporting done == 9
  // it records whether an image is already on screen and the refill count at that moment.
  struct Watcher : LoadWaiter {
    void OnFileLoaded(const SOViewerFileEvent* event) override {
      if (event->done != 9) return;
      imageShown = ShownImage(window->GetLumexa()) != nullptr;
      refills = window->RefillCount();
    }
    SOTessalyWnd* window = nullptr;
    bool imageShown = false;
    int refills = -1;
  } watcher;
  watcher.window = window;
  const fs::path dir = orvanta::test::MakeTempDir("turn");
  WriteCt(dir, 25);
  const int before = window->RefillCount();
  // It is unregistered right after the load, because watcher is a local that goes away when the
  // test ends.
  Lumexa()->RegisterCallback(&watcher);
  LoadDir(dir);
  Lumexa()->UnRegisterCallback(&watcher);
  EXPECT_TRUE(watcher.imageShown);
  // The refill count seen during that turn must still equal the count before the load, while an
  // image is already shown.
  EXPECT_EQ(watcher.refills, before);
  EXPECT_EQ(window->RefillCount() - before, 3);
  ASSERT_EQ(List()->GetStudies().size(), 1u);
  EXPECT_EQ(List()->GetStudies()[0]->series[0]->objectCount, 25);
}

// The second series is loaded first, so the drop must replace it. Afterwards the folder's study
// comes first and the two files' study second, which is the order of the drop.
TEST_F(Viewer, DroppedFoldersAndFilesReplaceTheImagesInDropOrder) {
  const auto first = WriteCt(orvanta::test::MakeTempDir("drop1"), 4);
  const fs::path loose = orvanta::test::MakeTempDir("drop2");
  const auto second = WriteCt(loose, 2);
  LoadDir(loose);
  // One folder, then two files of another study.
  QMimeData mime;
  // The folder URL is the parent folder of the first series' files. The two file URLs of the
  // second series follow it.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(first.files[0].parent_path().string())),
                QUrl::fromLocalFile(QString::fromStdString(second.files[0].string())),
                QUrl::fromLocalFile(QString::fromStdString(second.files[1].string()))});
  // As the desktop delivers a drag: it enters, then drops.
  QWidget* target = SOWin::WidgetOf(window->GetHWND());
  // Enter is sent before drop, the order a real drag uses, so the window's enter handling runs
  // before its drop handling.
  QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  const int before = waiter.finished;
  QCoreApplication::sendEvent(target, &drop);
  ASSERT_TRUE(SOWin::PumpUntil([&] { return waiter.finished > before; }, orvanta::test::kPatienceMs));
  ASSERT_EQ(List()->GetStudies().size(), 2u);
  EXPECT_EQ(List()->GetStudies()[0]->studyUID, first.studyUid);
  EXPECT_EQ(List()->GetStudies()[0]->series[0]->objectCount, 4);
  EXPECT_EQ(List()->GetStudies()[1]->series[0]->objectCount, 2);
}

// The open buttons go through the desktop's choosers; the folder is remembered for next time.
TEST_F(Viewer, OpenFolderAndOpenFilesLoadWhatWasChosen) {
  const fs::path dir = orvanta::test::MakeTempDir("open");
  WriteCt(dir / "f", 4);
  const auto loose = WriteCt(dir / "l", 3);
  struct {
    const wchar_t* button;
    std::string chosen;  // one path a line
    int objects;
  } cases[] = {{L"openFolderBtn", (dir / "f").string(), 4},
               {L"openFileBtn", loose.files[0].string() + "\n" + loose.files[1].string(), 2}};
  // For each button the hook stands in for the desktop chooser. It counts its calls and returns
  // the case's text. It is cleared right after the click so it does not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(SOWin::ToUtf8(c.button));
    int asked = 0;
    SOWin::SetFileChooserHook([&](const std::string&, const std::string&) {
      ++asked;
      return c.chosen;
    });
    const int before = waiter.finished;
    ASSERT_TRUE(UITest::Click(PM(), c.button));
    SOWin::SetFileChooserHook({});
    // Each click must open the chooser exactly once.
    ASSERT_EQ(asked, 1);
    ASSERT_TRUE(SOWin::PumpUntil([&] { return waiter.finished > before; }, orvanta::test::kPatienceMs));
    ASSERT_EQ(List()->GetStudies().size(), 1u);
    EXPECT_EQ(List()->GetStudies()[0]->series[0]->objectCount, c.objects);
  }
  std::string remembered;
  // The file case ran after the folder case, yet the remembered value checked is still the folder
  // chosen by the folder button.
  ASSERT_TRUE(Gossamy::ReadHKCU("FolderOpenPath", remembered));
  EXPECT_EQ(remembered, (dir / "f").string());
}

// A volume of five slices, a series of three in the same study and a report, loaded.
class HandOffs : public Viewer {
 protected:
  void SetUp() override {
    Viewer::SetUp();
    // If Viewer::SetUp failed fatally, the return keeps this set-up from going on with a
    // half-built fixture.
    if (HasFatalFailure()) return;
    const fs::path dir = orvanta::test::MakeTempDir("handoff");
    volume = WriteCt(dir / "v", 5);
    thin = WriteCt(dir / "t", 3, volume.studyUid);
    fx::SrOptions sr;
    sr.studyUid = volume.studyUid;
    fx::WriteBasicTextSr(dir / "s", sr);
    // Before anything is loaded, none of the three hand-off buttons may be enabled.
    EXPECT_FALSE(Enabled(PM(), L"3DBtn") || Enabled(PM(), L"reportBtn") || Enabled(PM(), L"filmBtn"));
    LoadDir(dir);
    ASSERT_EQ(List()->GetStudies().size(), 1u);
    // The three rows are the volume, the thin series and the report, all in the volume's study.
    ASSERT_EQ(List()->GetStudies()[0]->series.size(), 3u);
  }
  // A user's click on the list row of the series with that UID (empty: the report's row).
  void ClickRow(const std::string& uid) {
    SeriesListItem* row = nullptr;
    for (auto* r : List()->GetStudies()[0]->series)
      if (uid.empty() ? IsImageSeries(r->series) == false : r->seriesUID == uid) row = r;
    ASSERT_NE(row, nullptr) << uid;
    // Item 0 of a row is the part the user clicks, as in the other tests.
    ASSERT_TRUE(UITest::Click(row->control->GetItemAt(0)));
  }

  fx::WrittenSeries volume, thin;
};

// The volume enables all three buttons. The three-slice series loses only 3D. The report row keeps
// only the report button.
TEST_F(HandOffs, TheHandOffButtonsOfferWhatTheClickedSeriesCanBeGivenTo) {
  struct {
    const char* what;
    std::string uid;
    bool threeD, report, film;
  } cases[] = {{"volume", volume.seriesUid, true, true, true},
               {"three slices", thin.seriesUid, false, true, true},
               {"report", "", false, true, false}};
  for (const auto& c : cases) {
    ClickRow(c.uid);
    EXPECT_EQ(Enabled(PM(), L"3DBtn"), c.threeD) << c.what;
    EXPECT_EQ(Enabled(PM(), L"reportBtn"), c.report) << c.what;
    EXPECT_EQ(Enabled(PM(), L"filmBtn"), c.film) << c.what;
  }
}

// A series the 3D viewer's volume build refuses leaves the 3D button off, its tip saying why in
// the user's language.
TEST_F(Viewer, TheThreeDButtonsTipSaysWhyASeriesMakesNoVolumeInTheUsersLanguage) {
  const fs::path dir = orvanta::test::MakeTempDir("sizes");
  fx::CtSeriesOptions options;
  options.slices = 4;
  options.rows = options.columns = 32;
  const auto first = fx::WriteCtSeries(dir / "a", options);
  options.studyUid = first.studyUid;
  options.seriesUid = first.seriesUid;
  // Series b continues series a along z, directly after a's last slice, with the same study and
  // series UIDs. The two folders therefore form one series whose images differ only in rows, 16
  // against 32.
  options.origin[2] += options.slices * options.sliceSpacing;
  options.rows = 16;
  fx::WriteCtSeries(dir / "b", options);
  orvanta::test::CatalogLanguage catalogs;
  // For each language the folder is loaded again and its series row clicked, so the tip is set
  // while that language is in use.
  for (const char* language : {"en_US", "zh_CN", "zh_TW"}) {
    catalogs.Use(language);
    LoadDir(dir);
    ASSERT_EQ(List()->GetStudies().size(), 1u);
    ASSERT_TRUE(UITest::Click(List()->GetStudies()[0]->series[0]->control->GetItemAt(0)));
    EXPECT_FALSE(Enabled(PM(), L"3DBtn")) << language;
    const std::wstring tip = PM().FindControl(L"3DBtn")->GetToolTip().GetData();
    EXPECT_EQ(tip, ui_gettext(L"the images of the series differ in size")) << language;
    // The tip equals the English source text only under en_US, which shows that the other two
    // languages really translate it.
    EXPECT_EQ(tip == L"the images of the series differ in size", std::string(language) == "en_US")
        << language;
  }
}

// The files go in instance order, joined by '|'; the 3D viewer is activated only when it took them.
TEST_F(HandOffs, ThreeDGetsTheVolumesFilesInInstanceOrderAndComesUpOnlyWhenItTakesThem) {
  ClickRow(volume.seriesUid);
  // Instance numbers need not follow file order. The expected text therefore joins the files
  // sorted by instance number, with '|' between them and none before the first: files f1, f2, f3
  // with instances 1, 2, 3 give f1|f2|f3.
  std::vector<std::pair<int, std::string>> byNumber;
  for (size_t k = 0; k < volume.files.size(); ++k)
    byNumber.emplace_back(volume.instanceNumbers[k], volume.files[k]);
  std::sort(byNumber.begin(), byNumber.end());
  std::string expected;
  for (const auto& [n, f] : byNumber) expected += (expected.empty() ? "" : "|") + f;
  // The first click goes to a host that refuses and the second to one that accepts. Both send
  // LOADFILES, but only the accepted one activates Corvide, so activated holds Corvide once.
  host.answer = false;
  Click(L"3DBtn");
  host.answer = true;
  Click(L"3DBtn");
  ASSERT_EQ(host.commands.size(), 2u);
  EXPECT_EQ(host.commands[1].plugin, L"Corvide");
  EXPECT_EQ(host.commands[1].command, "LOADFILES");
  EXPECT_EQ(host.commands[1].text, expected);
  EXPECT_EQ(host.activated, std::vector<std::wstring>{L"Corvide"});
}

TEST_F(HandOffs, FilmGetsOneSeriesWhoseInstancesPointAtItsFiles) {
  ClickRow(volume.seriesUid);
  PatientRecord sent;
  // The record is copied out inside the callback so that it can be checked after Click returns.
  host.onBroadcast = [&](int id, void* data) {
    if (id == SOMSG_STUDY_FILM) sent = *static_cast<PatientRecord*>(data);
  };
  Click(L"filmBtn");
  ASSERT_EQ(sent.series.size(), 1u);
  ASSERT_EQ(sent.series[0].instances.size(), 5u);
  // Each instance's storePath must name one of the volume's own files.
  for (const auto& instance : sent.series[0].instances)
    EXPECT_NE(std::find(volume.files.begin(), volume.files.end(), fs::path(instance.storePath)),
              volume.files.end());
}

TEST_F(HandOffs, ReportGetsAFileOfTheSeries) {
  ClickRow(volume.seriesUid);
  std::string reported;
  host.onBroadcast = [&](int id, void* data) {
    // The data is read as a C string and copied into reported.
    if (id == SOMSG_STUDY_REPORT) reported = static_cast<const char*>(data);
  };
  Click(L"reportBtn");
  EXPECT_NE(std::find(volume.files.begin(), volume.files.end(), fs::path(reported)), volume.files.end());
}

TEST_F(HandOffs, ClearingTurnsTheHandOffButtonsOffUntilASeriesIsChosenAgain) {
  ClickRow(volume.seriesUid);
  // CloseAll empties the list. With no series chosen, the hand-off buttons must return to
  // disabled.
  Lumexa()->CloseAll();
  EXPECT_TRUE(List()->GetStudies().empty());
  EXPECT_FALSE(Enabled(PM(), L"3DBtn") || Enabled(PM(), L"reportBtn") || Enabled(PM(), L"filmBtn"));
}

// A series of four slices loaded; its first image chosen with a click.
class Toolbar : public Viewer {
 protected:
  void SetUp() override {
    Viewer::SetUp();
    if (HasFatalFailure()) return;
    const fs::path dir = orvanta::test::MakeTempDir("tools");
    WriteCt(dir, 4);
    LoadDir(dir);
    image = ShownImage(Lumexa());
    ASSERT_NE(image, nullptr);
    // Clicking the middle of the first cell's window selects its image, and the toolbar tests then
    // act on that image.
    HWND cell = Lumexa()->GetSeriesWnd(0)->GetImageWnd(0)->GetHWND();
    RECT rc{};
    GetClientRect(cell, &rc);
    ASSERT_TRUE(UITest::ClickWindow(cell, POINT{rc.right / 2, rc.bottom / 2}));
    ASSERT_TRUE(image->IsSelected());
  }
  // The toolbar's highlighted tools: the one in use, or none.
  std::vector<std::wstring> Lit() {
    std::vector<std::wstring> on;
    // A tool counts as lit when its option control is selected. The pages of the graphic tab are
    // reported as graphic0, graphic1 and so on, by their index.
    for (const wchar_t* name : {L"wwIcon", L"zoomIcon", L"panIcon", L"valueIcon"})
      if (dynamic_cast<COptionUI*>(PM().FindControl(name))->IsSelected()) on.emplace_back(name);
    auto* tab = dynamic_cast<CTabLayoutUI*>(PM().FindControl(L"graphicTab"));
    for (int page = 0; page < tab->GetCount(); ++page)
      if (dynamic_cast<COptionUI*>(tab->GetItemAt(page))->IsSelected())
        on.push_back(L"graphic" + std::to_wstring(page));
    return on;
  }
  // Whether the first cell's picture shows its annotations: their yellow text in its top-left
  // corner, where the fixture's grey image never reaches.
  bool CornerAnnotationsShown() {
    HBITMAP capture = SOWin::CaptureWindow(Lumexa()->GetSeriesWnd(0)->GetImageWnd(0)->GetHWND());
    QImage shown;
    // If ImageOf yields null, shown stays a null QImage of size zero. The loops then do nothing
    // and the result is false.
    if (QImage* picture = SOWin::ImageOf(capture)) shown = picture->copy();
    // The captured bitmap is deleted whether or not it could be read.
    DeleteObject(capture);
    int yellow = 0;
    // Only the top-left block, 160 wide and 50 high, is scanned, clipped to the picture's size.
    for (int y = 0; y < std::min(shown.height(), 50); ++y)
      for (int x = 0; x < std::min(shown.width(), 160); ++x) {
        const QRgb p = shown.pixel(x, y);
        // A pixel counts as yellow when red and green are both above 120 and blue is at least 60
        // below red. Grey fails this test because its blue equals its red.
        yellow += qRed(p) > 120 && qGreen(p) > 120 && qBlue(p) + 60 < qRed(p);
      }
    // More than 20 such pixels means corner text is drawn.
    return yellow > 20;
  }

  ISOImageObject* image = nullptr;
};

TEST_F(Toolbar, EveryWindowPresetReachesTheSelectedImage) {
  for (const auto& preset : WindowPresets()) {
    EXPECT_EQ(ChooseFromMenu(L"wwDownBtn", preset.text), 1);
    EXPECT_EQ(image->GetImagePresentationState().windowCenter, preset.center) << SOWin::ToUtf8(preset.text);
    EXPECT_EQ(image->GetImagePresentationState().windowWidth, preset.width) << SOWin::ToUtf8(preset.text);
  }
  // The last preset is also checked by its values, so the loop above cannot pass unnoticed over an
  // empty preset list.
  EXPECT_EQ(WindowPresets().back().center, -500);  // "CT Lung"
  EXPECT_EQ(WindowPresets().back().width, 1500);
}

// A click on an icon acts at once, without a menu, and the toolbar lights the one tool in use.
TEST_F(Toolbar, AClickOnAToolIconSetsTheToolAtOnceAndLightsOnlyIt) {
  DuiLib::UITest::PopupMenus unexpectedMenus(L"");  // closed unanswered, should one open
  using Tools = std::vector<std::wstring>;
  Click(L"wwIcon");
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModeWW);
  // A second click on the active icon turns its tool off, leaving no mode and nothing lit.
  Click(L"wwIcon");
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModeNone);
  EXPECT_EQ(Lit(), Tools{});
  // wwIcon is turned on again so that zoomBtn has a tool to replace. Only zoomIcon may then be
  // lit.
  Click(L"wwIcon");
  Click(L"zoomBtn");
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModeZoom);
  EXPECT_EQ(Lit(), Tools{L"zoomIcon"});
  Click(L"panBtn");
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModePan);
  EXPECT_EQ(Lit(), Tools{L"panIcon"});
  Click(L"panBtn");
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModeNone);
  EXPECT_EQ(Lit(), Tools{});
  // valueBtn first, then the graphic tab. The tab's click sets the length tool of its first page
  // and leaves only graphic0 lit.
  Click(L"valueBtn");
  Click(L"graphicTab");
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModeLength);
  EXPECT_EQ(Lit(), Tools{L"graphic0"});
  EXPECT_TRUE(unexpectedMenus.Shown().empty());
}

TEST_F(Toolbar, TheMeasureMenuSetsTheToolAndShowsItsPageAndDismissingItChangesNothing) {
  struct {
    const wchar_t* entry;
    SOMouseMode2D mode;
    int page;
  } measures[] = {{L"Angle", SOMouseModeAngle, 3},
                  {L"Ellipse", SOMouseModeEllipse, 1},
                  {L"Rectangle", SOMouseModeRectangle, 2}};
  for (const auto& m : measures) {
    EXPECT_EQ(ChooseFromMenu(L"graphicDownBtn", m.entry), 1);
    EXPECT_EQ(Lumexa()->GetMouseMode2D(), m.mode);
    EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(PM().FindControl(L"graphicTab"))->GetCurSel(), m.page);
    EXPECT_EQ(Lit(), std::vector<std::wstring>{L"graphic" + std::to_wstring(m.page)});
  }
  // Dismissing a menu changes nothing.
  EXPECT_EQ(ChooseFromMenu(L"graphicDownBtn", nullptr), 1);
  // Rectangle, the last entry chosen, stays in force after the dismissed menu.
  EXPECT_EQ(Lumexa()->GetMouseMode2D(), SOMouseModeRectangle);
}

TEST_F(Toolbar, TheAnnotationIconAndItsMenuEntryEachTurnTheCornerTextsOverOnScreen) {
  // The first capture must show the annotations. The icon must then turn them off, and the menu
  // entry turn them back on.
  const bool shown = CornerAnnotationsShown();
  EXPECT_TRUE(shown);
  Click(L"tagIcon");
  EXPECT_NE(CornerAnnotationsShown(), shown);
  EXPECT_EQ(ChooseFromMenu(L"tagDownBtn", L"Annotations"), 1);
  EXPECT_EQ(CornerAnnotationsShown(), shown);
}

TEST_F(Viewer, GridMenusAndTheLayoutMessagesShapeTheControl) {
  const fs::path dir = orvanta::test::MakeTempDir("grid");
  WriteCt(dir, 4);
  LoadDir(dir);
  ChooseFromMenu(L"seriesLayoutDownBtn", L"2x2");
  EXPECT_EQ(Lumexa()->GetSeriesWndCount(), 4);
  // No active series window: the image grid goes to window 0.
  for (int i = 0; i < Lumexa()->GetSeriesWndCount(); ++i) Lumexa()->GetSeriesWnd(i)->SetActive(false);
  ASSERT_EQ(Lumexa()->GetActiveSeriesWnd(), nullptr);
  ChooseFromMenu(L"imageLayoutDownBtn", L"2x3");
  EXPECT_EQ(Lumexa()->GetSeriesWnd(0)->GetImageWndCount(), 6);
  // The series layout message with 1 and 3 gives 1×3 = 3 series windows and makes one active
  // again. The image layout message with 3 and 3 then gives 3×3 = 9 image windows in that active
  // window.
  SendMessageW(window->GetHWND(), WM_SO_SERIES_LAYOUT, 1, 3);
  EXPECT_EQ(Lumexa()->GetSeriesWndCount(), 3);
  EXPECT_NE(Lumexa()->GetActiveSeriesWnd(), nullptr);
  SendMessageW(window->GetHWND(), WM_SO_IMAGE_LAYOUT, 3, 3);
  EXPECT_EQ(Lumexa()->GetActiveSeriesWnd()->GetImageWndCount(), 9);
}

// A smaller series grid drops the active cell: window 0 becomes active, and the list and the
// hand-offs take the series it shows, by the menu as by the picker.
TEST_F(Viewer, ASmallerSeriesGridLeavesTheListAndTheHandOffsOnTheSeriesShown) {
  const fs::path dir = orvanta::test::MakeTempDir("smaller");
  const auto one = WriteCt(dir / "a", 5);
  const auto two = WriteCt(dir / "b", 6, one.studyUid);
  LoadDir(dir);
  ISOImageObject* first = ShownImage(Lumexa());
  ASSERT_NE(first, nullptr);
  const std::string shown = first->GetDcmObject()->GetSeriesInstanceUID();
  // Which series lands in window 0 is not fixed. a is whichever one it shows, and b is the other.
  const auto& a = shown == one.seriesUid ? one : two;
  const auto& b = shown == one.seriesUid ? two : one;
  COptionUI* rowB = nullptr;
  for (SeriesListItem* r : List()->GetStudies()[0]->series)
    if (r->seriesUID == b.seriesUid) rowB = dynamic_cast<COptionUI*>(r->control->GetItemAt(0));
  ASSERT_NE(rowB, nullptr);
  // The two ways of setting the grid, run one after the other: the series layout menu, and the
  // icon's picker window.
  const std::function<void(int)> grids[] = {
      [&](int cells) { EXPECT_EQ(ChooseFromMenu(L"seriesLayoutDownBtn", cells == 4 ? L"2x2" : L"1x1"), 1); },
      [&](int cells) {
        Click(L"seriesLayoutIcon");
        HWND picker = FindWindowW(L"ViewerLayout", nullptr);
        ASSERT_NE(picker, nullptr);
        // Tiles of 22 pixels from (4, 4): the second tile's row and column give 2x2.
        ASSERT_TRUE(UITest::ClickWindow(picker, cells == 4 ? POINT{30, 30} : POINT{10, 10}));
        // The picker's answer is waited for by pumping events until the window count matches.
        ASSERT_TRUE(SOWin::PumpUntil([&] { return Lumexa()->GetSeriesWndCount() == cells; },
                                     orvanta::test::kPatienceMs));
      }};
  for (const auto& grid : grids) {
    grid(4);
    ASSERT_EQ(Lumexa()->GetSeriesWndCount(), 4);
    // Cell 2 chosen with a click, then series B from its row.
    ISOImageWnd* cell = Lumexa()->GetSeriesWnd(2)->GetImageWnd(0);
    RECT rc{};
    GetClientRect(cell->GetHWND(), &rc);
    ASSERT_TRUE(UITest::ClickWindow(cell->GetHWND(), POINT{rc.right / 2, rc.bottom / 2}));
    ASSERT_EQ(Lumexa()->GetActiveSeriesWnd(), Lumexa()->GetSeriesWnd(2));
    ASSERT_TRUE(UITest::Click(rowB));
    ASSERT_NE(ShownImage(Lumexa(), 2), nullptr);
    EXPECT_EQ(ShownImage(Lumexa(), 2)->GetDcmObject()->GetSeriesInstanceUID(), b.seriesUid);
    ASSERT_NE(List()->GetSelectedSeries(), nullptr);
    EXPECT_EQ(List()->GetSelectedSeries()->GetSeriesInstanceUID(), b.seriesUid);

    // Going back to one window drops cell 2, which showed B. Window 0 becomes active, and the
    // list's selection follows it back to a, clearing row B.
    grid(1);
    ASSERT_EQ(Lumexa()->GetSeriesWndCount(), 1);
    EXPECT_EQ(Lumexa()->GetActiveSeriesWnd(), Lumexa()->GetSeriesWnd(0));
    EXPECT_EQ(ShownImage(Lumexa())->GetDcmObject()->GetSeriesInstanceUID(), a.seriesUid);
    ASSERT_NE(List()->GetSelectedSeries(), nullptr);
    EXPECT_EQ(List()->GetSelectedSeries()->GetSeriesInstanceUID(), a.seriesUid);
    EXPECT_FALSE(rowB->IsSelected());
    // 3D takes the series on screen.
    host.commands.clear();
    Click(L"3DBtn");
    ASSERT_EQ(host.commands.size(), 1u);
    // Only the text before the first '|' is compared with a's files. When the text has no '|',
    // find returns npos and substr takes the whole text.
    EXPECT_NE(std::find(a.files.begin(), a.files.end(),
                        fs::path(host.commands[0].text.substr(0, host.commands[0].text.find('|')))),
              a.files.end());
  }
}

TEST(TagViewer, StartsTheProgramWithTheFileAsOneArgumentAndNoShell) {
  // An empty file name yields only the single marker argument, with no empty second argument.
  EXPECT_EQ(TagViewerArguments(""), std::vector<std::string>{"ORVANTA_DICOM_TAGS"});
  const fs::path dir = orvanta::test::MakeTempDir("velstrom");
  const fs::path program = dir / "Velstrom";
  const fs::path out = dir / "args.txt";
  {
    // The script writes its working directory, its argument count and each argument, one per line,
    // into a .part file and then renames it. The reader below therefore never sees a half-written
    // file.
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$#\" \"$@\" > '" << out.string() << ".part'\nmv '"
           << out.string() << ".part' '" << out.string() << "'\n";
  }
  // owner_all gives the owner the execute right the script needs in order to start.
  fs::permissions(program, fs::perms::owner_all);
  // The file name holds spaces, double quotes, a command substitution and a semicolon. It must
  // reach the program unchanged as one argument.
  const std::string hostile = (dir / "a \"b\" $(touch pwned) ;c.dcm").string();
  ASSERT_TRUE(StartTagViewer(program.string(), hostile));
  // The loop waits up to 200 × 10 ms, that is two seconds, for the renamed file.
  for (int i = 0; i < 200 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Expected lines: the working directory is the program's folder, then the count 2, the marker,
  // and the name exactly as given.
  EXPECT_EQ(lines, (std::vector<std::string>{dir.string(), "2", "ORVANTA_DICOM_TAGS", hostile}));
  // No pwned file means the command substitution was never run.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  // A program that does not exist makes StartTagViewer return false.
  EXPECT_FALSE(StartTagViewer((dir / "Missing").string(), ""));
}

TEST_F(Viewer, AStudyDeletedFromTheStoreWhileShownIsClosed) {
  IKelvast* store = Gossamy::LocalDB();
  ASSERT_NE(store, nullptr);
  const auto ct = WriteCt(orvanta::test::MakeTempDir("deleted"), 4);
  InstanceRecord stored;
  for (const auto& path : ct.files) {
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(path.c_str()));
    ASSERT_TRUE(store->StoreFile(&file, &stored));  // a copy in the store's own folder
  }
  const auto kept = WriteCt(orvanta::test::MakeTempDir("kept"), 2);
  // stored holds the record of the last file stored. Its folder, the store's own copy, is what
  // gets loaded, so the shown study is the one the store can delete.
  LoadDir(fs::path(stored.storePath).parent_path());
  ASSERT_EQ(List()->GetStudies().size(), 1u);

  // The study is found under the fixture's default patient id, since WriteCt does not change it.
  ASSERT_TRUE(store->DeleteStudy(store->GetPatientSID(fx::CtSeriesOptions{}.patientId, ct.studyUid).c_str()));
  EXPECT_TRUE(SOWin::PumpUntil([&] { return List()->GetStudies().empty(); }, orvanta::test::kPatienceMs));
  EXPECT_EQ(window->GetLumexa()->GetDataCenter()->GetStudyCount(), 0);
  EXPECT_EQ(ShownImage(window->GetLumexa()), nullptr);

  // Another study's removal leaves a study whose files are there.
  LoadDir(kept.files[0].parent_path());
  // A removal notice for a study that is not shown must leave the loaded study in place.
  window->OnStudyRemoved("another study");
  SOWin::PumpEvents(50);
  EXPECT_EQ(List()->GetStudies().size(), 1u);
}

// Two stored studies shown together, the first of two series: a deleted series, then a deleted
// study, closes that alone and keeps the rest on screen.
TEST_F(Viewer, ASeriesOrAStudyDeletedWhileShownClosesOnlyItself) {
  IKelvast* store = Gossamy::LocalDB();
  ASSERT_NE(store, nullptr);
  const fs::path source = orvanta::test::MakeTempDir("source");
  const auto first = WriteCt(source / "a1", 4);
  const auto second = WriteCt(source / "a2", 3, first.studyUid);
  fx::CtSeriesOptions other;
  other.slices = 2;
  other.rows = other.columns = 32;
  other.patientId = "OTHER";
  const auto third = fx::WriteCtSeries(source / "b", other);
  // Every file of the three series is copied into the store. The store paths, not the fixture's,
  // are then sent, so the deletions in the store concern what is on screen.
  std::vector<std::string> stored;
  for (const auto* series : {&first, &second, &third})
    for (const auto& path : series->files) {
      SODcmFile file;
      InstanceRecord record;
      ASSERT_TRUE(file.LoadFile(path.c_str()));
      ASSERT_TRUE(store->StoreFile(&file, &record));
      stored.push_back(record.storePath);
    }
  const int before = waiter.finished;
  ASSERT_TRUE(window->OnMessage(SOMSG_VIEW_FILES, &stored, nullptr));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return waiter.finished > before; }, 20000));
  // Series are sorted within each study and the studies among themselves, so comparisons ignore
  // the list's order.
  auto sorted = [](std::vector<std::vector<std::string>> studies) {
    for (auto& study : studies) std::sort(study.begin(), study.end());
    std::sort(studies.begin(), studies.end());
    return studies;
  };
  // The series UIDs the list shows, study by study.
  auto shown = [&] {
    std::vector<std::vector<std::string>> studies;
    for (const StudyListItem* study : List()->GetStudies()) {
      studies.emplace_back();
      for (const SeriesListItem* series : study->series) studies.back().push_back(series->seriesUID);
    }
    return sorted(studies);
  };
  ASSERT_EQ(shown(), sorted({{first.seriesUid, second.seriesUid}, {third.seriesUid}}));
  // The reading of a series that stays: its second image, with a measurement.
  ASSERT_TRUE(Lumexa()->ShowSeries(second.seriesUid.c_str()));
  Lumexa()->GetSeriesWnd(0)->ScrollNext();
  ISOImageObject* reading = ShownImage(Lumexa());
  ASSERT_NE(reading, nullptr);
  ASSERT_NE(reading->GetGraphicMgr()->AddRangeLine({2, 2}, {20, 20}), nullptr);

  SeriesRecord deleted;
  // DeleteSeries takes the store's record id, looked up here from the series UID.
  ASSERT_TRUE(store->GetSeriesRecordByUID(first.seriesUid.c_str(), deleted));
  ASSERT_TRUE(store->DeleteSeries(deleted.id.c_str()));
  const auto afterSeries = sorted({{second.seriesUid}, {third.seriesUid}});
  EXPECT_TRUE(SOWin::PumpUntil([&] { return shown() == afterSeries; }, 20000));
  // Not opened again: the same image object, where the reader left it, with its measurement.
  ASSERT_EQ(ShownImage(Lumexa()), reading);
  EXPECT_EQ(reading->GetGraphicMgr()->GetCount(), 1);

  // This study is found under patient OTHER, the id third was written with.
  ASSERT_TRUE(store->DeleteStudy(store->GetPatientSID(other.patientId, third.studyUid).c_str()));
  const auto afterStudy = sorted({{second.seriesUid}});
  EXPECT_TRUE(SOWin::PumpUntil([&] { return shown() == afterStudy; }, 20000));
  EXPECT_EQ(ShownImage(Lumexa()), reading);
  EXPECT_EQ(std::string(reading->GetDcmObject()->GetSeriesInstanceUID()), second.seriesUid);
}

// On a 1,024-pixel screen the 2D page is 934 pixels wide (the plug-in bar takes 88, the frame's
// border 2): every tool of its toolbar lies whole inside it, the hand-off buttons included.
TEST_F(Viewer, EveryToolFitsTheToolbarOfAScreen1024PixelsWide) {
  ::MoveWindow(window->GetHWND(), 0, 0, 934, 700, TRUE);
  auto* toolbar = dynamic_cast<DuiLib::CContainerUI*>(PM().FindControl(L"toolbar"));
  ASSERT_NE(toolbar, nullptr);
  // Layout is applied by pumping. The wait ends when the toolbar reaches the window's right edge
  // at 934.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return toolbar->GetPos().right == 934; }, 5000));
  // Only the left and right edges of inside are used; top and bottom stay 0.
  const RECT inside = {toolbar->GetPos().left + toolbar->GetInset().left, 0,
                       toolbar->GetPos().right - toolbar->GetInset().right, 0};
  for (int i = 0; i < toolbar->GetCount(); ++i) {
    const RECT rc = toolbar->GetItemAt(i)->GetPos();
    EXPECT_GE(rc.left, inside.left) << i;
    EXPECT_LE(rc.right, inside.right) << i;
    // A width of zero or more rules out items squeezed to a negative size.
    EXPECT_GE(rc.right, rc.left) << i;
  }
  // The three hand-off buttons are also checked by name against the same right edge.
  for (const wchar_t* button : {L"3DBtn", L"reportBtn", L"filmBtn"})
    EXPECT_LE(Rect(button).right, inside.right) << SOWin::ToUtf8(button);
}
