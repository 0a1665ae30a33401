#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <thread>

#include "DicomFixtures.h"
#include "FilmTestUtil.h"
#include "ISOOstrel.h"
#include "SODcmFile.h"
#include "SOFilmGeometry.h"
#include "SOFilmSessionWindow.h"
#include "SOImageObject.h"
#include "SOMainWindow.h"
#include "SOWinQt.h"
#include "SOWindowBase.h"
#include "TestSupport.h"
#include "UITestDriver.h"

namespace fx = orvanta::fixtures;
using film_test::Objects;

namespace {

// A visible top-level window to hold the windows under test.
class Frame : public SOWindowBase {
 public:
  Frame(int cx, int cy) {
    orvanta::test::EnsureQtApp();
    Create(nullptr, 0, 0, cx, cy);
    SOWin::PumpEvents(20);
  }
  ~Frame() override { DestroyOwnWindow(); }
  const wchar_t* GetWindowClassName() override { return L"FilmTestFrame"; }
  DWORD GetWindowClassStyle() override { return 0; }
  const wchar_t* GetWindowName() override { return L"Frame"; }
  DWORD GetWndStyle() override { return WS_POPUP | WS_VISIBLE; }
};

void AddImages(SOFilmSession& session, Objects& objects, int count) {
  for (int i = 1; i <= count; ++i) session.AddImage(objects.Add("1.A", i));
}

RECT PlaceOf(SOWindowBase& window) {
  return window.GetWindowRect();
}

}  // namespace

TEST(FilmWindows, FilmsKeepTheirAspectInTheirCell) {
  struct Case {
    int width, height, orientation;
    RECT expected;
  };
  const Case cases[] = {
      {800, 600, 1, {161, 10, 161 + 477, 10 + 580}},
      // An integer m / o would take the other branch here and give 500 x 607.
      {520, 600, 1, {21, 10, 21 + 477, 10 + 580}},
      {800, 600, 2, {47, 10, 47 + 704, 10 + 580}},
  };
  for (const Case& c : cases) {
    const RECT place = film::FilmWindowRect(RECT{0, 0, c.width, c.height}, 1, 1, 0, 0, 14, 17, c.orientation);
    EXPECT_EQ(place.left, c.expected.left) << c.width;
    EXPECT_EQ(place.top, c.expected.top) << c.width;
    EXPECT_EQ(place.right - place.left, c.expected.right - c.expected.left) << c.width;
    EXPECT_EQ(place.bottom - place.top, c.expected.bottom - c.expected.top) << c.width;
  }
}

// Mouse tools by the numbers the film control's interface gives them.
constexpr int kRectangleTool = 4;
constexpr int kNoSuchTool = 9;

// A session window filling an 800 x 600 frame, five images one a film, one film a page.
class SessionWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window.Create(frame.GetWindow(), 0, 0, 800, 600), nullptr);
    session.SetImageLayout(1, 1, true);
    AddImages(session, objects, 5);
    ASSERT_TRUE(window.SetFilmLayout(1, 1));
  }

  Frame frame{800, 600};
  Objects objects;
  SOFilmSessionWindow window;
  SOFilmSession& session = window.GetSession();
};

TEST_F(SessionWindow, OneFilmAPageSitsInTheMiddleWithItsAspect) {
  RECT place = PlaceOf(*window.GetFilmBoxWindow(0));
  EXPECT_EQ(place.left, 161);
  EXPECT_EQ(place.right - place.left, 477);
  EXPECT_EQ(place.bottom - place.top, 580);
}

TEST_F(SessionWindow, TheWheelTowardsTheUserLeadsWithTheLastFilmAndAwayReturnsToTheFirst) {
  ASSERT_TRUE(window.SetFilmLayout(2, 2));
  ASSERT_EQ(window.GetFilmBoxWindowCount(), 4);
  auto wheel = [&](int steps) {
    EXPECT_TRUE(DuiLib::UITest::WheelWindow(window.GetWindow(), POINT{400, 300}, steps));
    SOWin::PumpEvents(10);
    return session.GetCurrentFilmBoxIndex();
  };
  EXPECT_EQ(wheel(-1), 4);  // towards the user: the fifth film leads, "5/5"
  EXPECT_EQ(window.GetFilmBoxWindow(0)->GetFilmBox(), session.GetFilmBox(4));
  EXPECT_EQ(window.GetFilmBoxWindow(1)->GetFilmBox(), nullptr);
  EXPECT_EQ(wheel(-120), 4);
  EXPECT_EQ(wheel(120), 0);
}

TEST_F(SessionWindow, AToolSetsItsModeOnEveryFilmAndAnUnknownToolKeepsTheMode) {
  ASSERT_TRUE(window.SetFilmLayout(2, 2));
  window.SetMouseTool(kRectangleTool);
  EXPECT_EQ(window.GetFilmBoxWindow(3)->GetMouseMode(), SOMouseModeRectangle);
  window.SetMouseTool(kNoSuchTool);
  EXPECT_EQ(window.GetFilmBoxWindow(3)->GetMouseMode(), SOMouseModeRectangle);
}

// Three windows go; the films they showed no longer call them.
TEST_F(SessionWindow, FilmsWhoseWindowsWentNoLongerCallThem) {
  ASSERT_TRUE(window.SetFilmLayout(2, 2));
  ISOFilmBox* third = session.GetFilmBox(2);
  ASSERT_TRUE(window.SetFilmLayout(1, 1));
  EXPECT_EQ(window.GetFilmBoxWindowCount(), 1);
  third->SetSelected(true);
  session.Reflow();
}
// Counts the paints one window receives.
class PaintCount : public QObject {
 public:
  explicit PaintCount(HWND hwnd) : widget_(SOWin::WidgetOf(hwnd)) { widget_->installEventFilter(this); }
  ~PaintCount() override { widget_->removeEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    paints += object == widget_ && event->type() == QEvent::Paint;
    return false;
  }

 private:
  QWidget* widget_;
};

TEST(FilmWindows, AHeaderOnScreenPaintsAgainWhenItsPageCountChanges) {
  Frame frame(800, 600);
  Objects objects;
  SOFilmSessionWindow window;
  ASSERT_NE(window.Create(frame.GetWindow(), 0, 0, 800, 600), nullptr);
  SOFilmSession& session = window.GetSession();
  session.SetHeaderVisible(true);
  session.SetImageLayout(1, 1, true);
  ASSERT_TRUE(window.SetFilmLayout(1, 1));
  session.AddImage(objects.Add("1.A", 1));
  SOWin::PumpEvents(20);
  SOFilmHeaderWindow& header = window.GetFilmBoxWindow(0)->GetHeaderWindow();
  ASSERT_TRUE(IsWindowVisible(header.GetWindow()));
  PaintCount count(header.GetWindow());
  // The first film stays on screen while the films of a loading study arrive: "1/1" becomes "1/3".
  session.AddImage(objects.Add("1.A", 2));
  session.AddImage(objects.Add("1.A", 3));
  SOWin::PumpUntil([&] { return session.GetFilmBoxCount() == 3 && count.paints > 0; },
                   orvanta::test::kPatienceMs);
  EXPECT_EQ(window.GetFilmBoxWindow(0)->GetFilmBox(), session.GetFilmBox(0));
  EXPECT_EQ(session.GetFilmBoxCount(), 3);
  EXPECT_GT(count.paints, 0);
}

// What a window shows now, and what it shows once every window in it has painted afresh.
QImage Shown(HWND hwnd) {
  HBITMAP bitmap = SOWin::CaptureWindow(hwnd);
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  QImage image(static_cast<const uchar*>(info.bmBits), info.bmWidth, info.bmHeight, info.bmWidthBytes,
               QImage::Format_RGB32);
  image = image.copy();
  DeleteObject(bitmap);
  return image;
}

void InvalidateAll(SOFilmSessionWindow& window) {
  film_test::InvalidateFilms(window);
  SOWin::PumpEvents(20);
}

// The width of the page counter's text (white) in the bottom right corner of a shown window.
int CounterWidth(const QImage& shown) {
  int left = shown.width(), right = -1;
  for (int y = shown.height() - 30; y < shown.height(); ++y)
    for (int x = shown.width() - 200; x < shown.width(); ++x)
      if (qRed(shown.pixel(x, y)) > 200 && qGreen(shown.pixel(x, y)) > 200 &&
          qBlue(shown.pixel(x, y)) > 200) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return right < left ? 0 : right - left + 1;
}

// A session window with headers and 1x2 images per film, whose images are uniform colours
// numbered 1, 2, ... in the order added.
struct PagedFilms {
  Frame frame{800, 600};
  Objects objects;
  SOFilmSessionWindow window;
  std::filesystem::path dir = orvanta::test::MakeTempDir("pages");
  PagedFilms() {
    EXPECT_NE(window.Create(frame.GetWindow(), 0, 0, 800, 600), nullptr);
    window.GetSession().SetHeaderVisible(true);
    window.GetSession().SetImageLayout(1, 2, true);
  }
  template <class Colour>
  void AddImages(int count, const Colour& colour) {
    for (int i = 0; i < count; ++i) {
      SODcmObject* object = objects.Add("1.A", i + 1);
      const QRgb c = colour(i);
      ASSERT_TRUE(
          film_test::PaintUniform(*object, (dir / std::to_string(i)).string(), qRed(c), qGreen(c), qBlue(c)));
      window.GetSession().AddImage(object);
    }
  }
};

// A page turn paints only what changed: the counter, the frames, the headers and the images of
// the films now shown. What it leaves on screen is what a full repaint shows, also when the
// counter grows to two-digit pages ("10/12").
TEST(FilmWindows, APageTurnLeavesWhatAFullRepaintShows) {
  for (int filmCount : {3, 12}) {
    SCOPED_TRACE(filmCount);
    PagedFilms films;
    SOFilmSessionWindow& window = films.window;
    SOFilmSession& session = window.GetSession();
    films.AddImages(2 * filmCount - 1, [](int image) { return qRgb(20 * (image % 12 + 1), 0, 0); });
    ASSERT_TRUE(window.SetFilmLayout(1, 1));
    SOWin::PumpEvents(20);
    std::vector<int> steps(size_t(filmCount), -1);  // to the last film and one step past it
    steps.insert(steps.end(), size_t(filmCount), 1);
    std::map<int, int> counterWidths;  // by the page shown
    for (int step : steps) {
      ASSERT_TRUE(DuiLib::UITest::WheelWindow(window.GetWindow(), POINT{400, 300}, step));
      SOWin::PumpEvents(20);
      const QImage after = Shown(window.GetWindow());
      InvalidateAll(window);
      EXPECT_TRUE(after == Shown(window.GetWindow()))
          << "after a wheel step of " << step << ", first film " << session.GetCurrentFilmBoxIndex() + 1;
      counterWidths[session.GetCurrentFilmBoxIndex() + 1] = CounterWidth(after);
    }
    EXPECT_EQ(session.GetCurrentFilmBoxIndex(), 0);
    // The counter is drawn whole: "10/12" is a digit wider than "9/12", not cut to its width.
    if (filmCount == 12) {
      EXPECT_GE(counterWidths[10] * 4, counterWidths[9] * 5) << counterWidths[9];
    }
  }
}

// Each wheel step on the window shows the next (or previous) page's films: every image window
// holds and shows its cell's image, and only the leading film, which the step selects, has the
// selection's frame. A page so reached looks as it does in a window that opens on it (the
// cells' texts are their images', whatever the cells showed before).
TEST(FilmWindows, WheelStepsShowThePagesImagesAndFrames) {
  PagedFilms films;
  SOFilmSessionWindow& window = films.window;
  SOFilmSession& session = window.GetSession();
  Frame& frame = films.frame;
  auto colour = [](int image) { return qRgb(20 + 30 * image, 200 - 20 * image, 60 + 25 * image); };
  films.AddImages(8, colour);
  ASSERT_EQ(session.GetFilmBoxCount(), 4);
  ASSERT_TRUE(window.SetFilmLayout(1, 2));
  SOWin::PumpEvents(20);
  // Steps and the first film each leaves on screen; steps past either end keep the page.
  const std::pair<int, int> steps[] = {{-1, 2}, {-1, 2}, {1, 0}, {-1, 2}, {1, 0}, {1, 0}};
  auto opened = [&](int first) {
    SOFilmSessionWindow fresh;
    fresh.Create(frame.GetWindow(), 0, 0, 800, 600);
    fresh.GetSession().SetHeaderVisible(true);
    fresh.GetSession().SetImageLayout(1, 2, true);
    for (int i = 0; i < session.GetImageCount(); ++i)
      fresh.GetSession().AddImage(session.GetImage(i)->GetDcmObject());
    // Its films' windows are made on that page: they show no other.
    fresh.GetSession().ScrollFilms(first);
    fresh.GetSession().SelectFilmBox(fresh.GetSession().GetFilmBox(first), 0);
    fresh.SetFilmLayout(1, 2);
    SOWin::PumpEvents(20);
    return Shown(fresh.GetWindow());
  };
  for (const auto& [step, first] : steps) {
    ASSERT_TRUE(DuiLib::UITest::WheelWindow(window.GetWindow(), POINT{400, 300}, step));
    SOWin::PumpUntil([&, first = first] { return session.GetCurrentFilmBoxIndex() == first; },
                     orvanta::test::kPatienceMs);
    ASSERT_EQ(session.GetCurrentFilmBoxIndex(), first);
    const QImage shown = Shown(window.GetWindow());
    EXPECT_TRUE(shown == opened(first)) << "film " << first + 1 << " after a step of " << step;
    for (int f = 0; f < 2; ++f) {
      SOFilmBoxWindow* film = window.GetFilmBoxWindow(f);
      ASSERT_EQ(film->GetFilmBox(), session.GetFilmBox(first + f));
      const RECT place = PlaceOf(*film);
      EXPECT_EQ(shown.pixel(place.left, (place.top + place.bottom) / 2) & 0xFFFFFF,
                f == 0 ? 0x16D9D6u : 0x939393u)
          << "frame of film " << first + f + 1;
      ASSERT_EQ(film->GetImageWindowCount(), 2);
      for (int k = 0; k < 2; ++k) {
        const int image = (first + f) * 2 + k;
        SOImageWindow* cell = film->GetImageWindow(k);
        EXPECT_EQ(cell->GetSOImageObject(), session.GetImage(image));
        const RECT at = cell->GetWindowRect();
        const QPoint centre(place.left + (at.left + at.right) / 2, place.top + (at.top + at.bottom) / 2);
        EXPECT_EQ(shown.pixel(centre), colour(image))
            << "image " << image + 1 << " after a step of " << step << " to film " << first + 1;
      }
    }
  }
}

// Three images two a film, two films a page.
class FilmClicks : public testing::Test {
 protected:
  void SetUp() override {
    window.Create(frame.GetWindow(), 0, 0, 800, 600);
    session.SetImageLayout(1, 2, true);
    AddImages(session, objects, 3);
    window.SetFilmLayout(1, 2);
    ASSERT_EQ(window.GetFilmBoxWindow(1)->GetImageWindowCount(), 2);
  }
  bool ClickCell(int film, int cell, UINT keys = 0) {
    return DuiLib::UITest::ClickWindow(window.GetFilmBoxWindow(film)->GetImageWindow(cell)->GetWindow(),
                                       POINT{10, 10}, DuiLib::UITest::Button::Left, keys);
  }

  Frame frame{800, 600};
  Objects objects;
  SOFilmSessionWindow window;
  SOFilmSession& session = window.GetSession();
};

TEST_F(FilmClicks, AClickOnAnEmptyCellSelectsItsFilmOnly) {
  ASSERT_TRUE(ClickCell(1, 1));
  EXPECT_TRUE(session.GetFilmBox(1)->IsSelected());
  EXPECT_FALSE(session.GetImage(2)->IsSelected());
}

TEST_F(FilmClicks, ShiftOnAnImageOfAnotherFilmExtendsBothSelections) {
  ASSERT_TRUE(ClickCell(1, 1));
  ASSERT_TRUE(ClickCell(1, 0));  // the third image
  ASSERT_TRUE(ClickCell(0, 0, MK_SHIFT));
  EXPECT_TRUE(session.GetFilmBox(0)->IsSelected());
  EXPECT_TRUE(session.GetFilmBox(1)->IsSelected());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(session.GetImage(i)->IsSelected()) << i;
}

namespace {

struct HostLog : ISOOstrelCallback {
  void OnLoadProgress(int, int) override { ++progress; }
  void OnLoadFinished(int, int) override { ++finished; }
  void OnSessionRemoved(ISOFilmSession*) override { ++removed; }
  void OnExportProgress(ISOFilmSession*, SODcmFile*, int, int) override { exporting = true; }
  void OnExportFinished(ISOFilmSession*, SODcmFile*, int done, int total) override { exported = done; }
  std::atomic<int> progress{0}, finished{0}, removed{0}, exported{-1};
  std::atomic<bool> exporting{false};
};

// Three studies of two slices each and a report without pixels, in one folder.
std::filesystem::path WriteStudies() {
  const auto dir = orvanta::test::MakeTempDir("studies");
  for (int s = 0; s < 3; ++s) {
    fx::CtSeriesOptions options;
    options.slices = 2;
    options.rows = options.columns = 32;
    options.patientName = "Film^" + std::to_string(s);
    fx::WriteCtSeries(dir / std::to_string(s), options);
  }
  fx::WriteBasicTextSr(dir / "sr");
  return dir;
}

}  // namespace

// Three studies of two slices and a report in one folder, and a film control without a window.
class FilmControl : public testing::Test {
 protected:
  // The files in the folder, each of which a load reports.
  static constexpr int kFiles = 3 * 2 + 1;

  void SetUp() override { ostrel->RegisterCallback(&log); }
  void TearDown() override { ReleaseOstrel(ostrel); }
  void Create() { ASSERT_NE(ostrel->Create(frame.GetWindow(), 0, 0, 800, 600), nullptr); }
  // Loads the folder and waits until the load is told finished.
  void Load() {
    const int before = log.finished;
    ASSERT_TRUE(ostrel->LoadDir(dir.c_str()));
    ASSERT_TRUE(SOWin::PumpUntil([&] { return log.finished == before + 1; }, orvanta::test::kPatienceMs));
  }

  Frame frame{800, 600};
  ISOOstrel* ostrel = CreateOstrel();
  HostLog log;
  const std::filesystem::path dir = WriteStudies();
};

TEST_F(FilmControl, NothingLoadsOrMovesBeforeItsWindowExists) {
  EXPECT_FALSE(ostrel->LoadDir(dir.c_str()));
  EXPECT_FALSE(ostrel->Move(0, 0, 10, 10));
}

// Stopped before its files arrive: they add nothing, but their progress is told.
TEST_F(FilmControl, AStoppedLoadAddsNothingButTellsItsProgress) {
  Create();
  ASSERT_TRUE(ostrel->LoadDir(dir.c_str()));
  ostrel->StopLoading(0);
  ASSERT_TRUE(SOWin::PumpUntil([&] { return log.finished == 1; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(ostrel->GetSessionCount(), 0);
  EXPECT_EQ(log.progress, kFiles);
}

// The report has no pixels and gets no session.
TEST_F(FilmControl, EachStudyGetsASessionOfItsImagesAndTheNewestIsCurrent) {
  Create();
  Load();
  ASSERT_EQ(ostrel->GetSessionCount(), 3);
  EXPECT_EQ(ostrel->GetCurrentSession(), ostrel->GetSession(2));
  for (int s = 0; s < 3; ++s)
    EXPECT_EQ(static_cast<SOFilmSession*>(ostrel->GetSession(s))->GetImageCount(), 2);
}

TEST_F(FilmControl, ARemovedStudyGetsANewSessionWhenLoadedAgain) {
  Create();
  Load();
  ostrel->RemoveSessionAt(0);
  Load();
  EXPECT_EQ(ostrel->GetSessionCount(), 3);
  EXPECT_EQ(log.progress, 2 * kFiles);
}

TEST_F(FilmControl, NoFilesAndOutOfRangeRatiosAndLayoutsAreRefused) {
  Create();
  EXPECT_FALSE(ostrel->LoadFiles(nullptr));
  EXPECT_FALSE(ostrel->SetHeaderRatio(0));
  EXPECT_FALSE(ostrel->SetHeaderRatio(1));
  EXPECT_FALSE(ostrel->ExportFilms(nullptr, true, nullptr));
  EXPECT_FALSE(ostrel->SetDefaultImageLayout(0, 4));
}

TEST_F(FilmControl, TheDefaultImageLayoutIsKept) {
  Create();
  ASSERT_TRUE(ostrel->SetDefaultImageLayout(3, 5));
  int rows = 0, cols = 0;
  ostrel->GetDefaultImageLayout(&rows, &cols);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 5);
}

// Removing a session before the current one keeps that one current; removing the current one
// selects the one that followed it.
TEST_F(FilmControl, RemovingAnEarlierSessionKeepsTheCurrentAndRemovingTheCurrentSelectsTheNext) {
  Create();
  Load();
  ISOFilmSession* second = ostrel->GetSession(1);
  ISOFilmSession* third = ostrel->GetSession(2);
  ASSERT_TRUE(ostrel->SelectSessionAt(1));
  ostrel->RemoveSessionAt(0);
  EXPECT_EQ(ostrel->GetCurrentSession(), second);
  ostrel->RemoveCurrentSession();
  EXPECT_EQ(ostrel->GetSessionCount(), 1);
  EXPECT_EQ(ostrel->GetCurrentSession(), third);
  EXPECT_EQ(log.removed, 2);
}

TEST_F(FilmControl, ClosingTheTabDuringAnExportIsSafe) {
  Create();
  Load();
  ostrel->SetImageLayout(1, 1, true);
  SODcmFile file;
  std::atomic<bool> done{false}, ok{false};
  std::thread worker([&] {
    ok = ostrel->ExportFilms(&file, true, nullptr);
    done = true;
  });
  // Once the snapshot is taken the session goes, as when its tab is closed.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return log.exporting.load(); }, orvanta::test::kPatienceMs));
  ostrel->RemoveCurrentSession();
  // Generous: sanitizer builds render far slower.
  EXPECT_TRUE(SOWin::PumpUntil([&] { return done.load(); }, 180000));
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(log.exported, 2);
}

namespace {

// The table slot of a virtual operation, as the Itanium ABI encodes a pointer to it.
template <typename Member>
std::ptrdiff_t SlotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2];
  std::memcpy(words, &member, sizeof words);
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace

// Hosts built against the control's interface call it by slot: its operations keep their order,
// and one added later comes after all of them.
TEST(FilmControlInterface, TheOperationsKeepTheirSlotsAndLaterOnesFollow) {
  const std::vector<std::ptrdiff_t> places{
      SlotOf(&ISOOstrel::Create),
      SlotOf(&ISOOstrel::Move),
      SlotOf(&ISOOstrel::LoadDir),
      SlotOf(&ISOOstrel::LoadFiles),
      SlotOf(&ISOOstrel::StopLoading),
      SlotOf(&ISOOstrel::GetSessionCount),
      SlotOf(&ISOOstrel::GetSession),
      SlotOf(&ISOOstrel::GetCurrentSession),
      SlotOf(&ISOOstrel::SelectSessionByStudyUID),
      SlotOf(&ISOOstrel::SelectSession),
      SlotOf(&ISOOstrel::SelectSessionAt),
      SlotOf(&ISOOstrel::FindSessionByStudyUID),
      SlotOf(&ISOOstrel::GetSessionIndex),
      SlotOf(&ISOOstrel::RemoveSessionAt),
      SlotOf(&ISOOstrel::RemoveCurrentSession),
      SlotOf(&ISOOstrel::RemoveSession),
      SlotOf(&ISOOstrel::SetDefaultImageLayout),
      SlotOf(&ISOOstrel::GetDefaultImageLayout),
      SlotOf(&ISOOstrel::SetImageLayout),
      SlotOf(&ISOOstrel::SetCurrentFilmOrientation),
      SlotOf(&ISOOstrel::SetOrientation),
      SlotOf(&ISOOstrel::DeleteFilm),
      SlotOf(&ISOOstrel::DeleteImage),
      SlotOf(&ISOOstrel::RecoverFilm),
      SlotOf(&ISOOstrel::SetMouseTool),
      SlotOf(&ISOOstrel::GetMouseTool),
      SlotOf(&ISOOstrel::ClearGraphics),
      SlotOf(&ISOOstrel::SetHeaderVisible),
      SlotOf(&ISOOstrel::IsHeaderVisible),
      SlotOf(&ISOOstrel::SetHeaderRatio),
      SlotOf(&ISOOstrel::SetFilmLayout),
      SlotOf(&ISOOstrel::SetBackgroundColor),
      SlotOf(&ISOOstrel::ExportFilms),
      SlotOf(&ISOOstrel::RegisterCallback),
      SlotOf(&ISOOstrel::UnRegisterCallback),
  };
  for (size_t i = 1; i < places.size(); ++i)
    EXPECT_EQ(places[i], places[0] + std::ptrdiff_t(i)) << "operation " << i + 1;
  EXPECT_EQ(SlotOf(&ISOOstrel::CancelExport), places.back() + 1);
}
