#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "DicomFixtures.h"
#include "ISOGraphic.h"
#include "ISOOverlayMgr.h"
#include "Lumexa.h"
#include "SODcmObject.h"
#include "SOGdiPlus.h"
#include "SOImageObject.h"
#include "SOImageWindow.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "ViewerUiTestUtil.h"

namespace fx = orvanta::fixtures;
using viewer_ui_test::Rgb;
using viewer_ui_test::Snap;

namespace {

class Events : public ISOImageWindowCallback {
 public:
  void OnImageWindowMessageEvent(SOImageWindow*, UINT msg, WPARAM, LPARAM) override { messages.push_back(msg); }
  void OnImageObjectChangedEvent(SOImageWindow*, ISOImageObject* image) override {
    changes.push_back(image);
  }
  std::vector<UINT> messages;
  std::vector<ISOImageObject*> changes;
};

using viewer_ui_test::PaintCounter;

// The run of pixels that pass `in` through (x, y): along its row (left, right) and its column
// (top, bottom).
template <class In>
QRect RunThrough(const QImage& shot, int x, int y, In in) {
  int left = x, right = x, top = y, bottom = y;
  while (left > 0 && in(shot.pixel(left - 1, y))) --left;
  while (right + 1 < shot.width() && in(shot.pixel(right + 1, y))) ++right;
  while (top > 0 && in(shot.pixel(x, top - 1))) --top;
  while (bottom + 1 < shot.height() && in(shot.pixel(x, bottom + 1))) ++bottom;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A 2-slice CT series in a window of its own.
class ImageWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    fx::CtSeriesOptions options;
    options.slices = 2;
    options.rows = options.columns = 64;
    series.Load(fx::WriteCtSeries(orvanta::test::MakeTempDir(), options).files);
    for (int i = 0; i < 2; ++i) images[i].SetDcmObject(series.objects[i], 0);
    window.Create(frame.GetWindow(), 0, 0, 200, 150);
    window.MoveWindow(0, 0, 200, 150);
  }

  viewer_ui_test::Frame frame{400, 300};
  viewer_ui_test::LoadedSeries series;
  SOImageObject images[2];
  SOImageWindow window;
};

}  // namespace

TEST_F(ImageWindowTest, SameImageWithAnotherIndexOnlyChangesTheIndex) {
  Events events;
  int paints = 0;
  window.RegisterCallback(&events);
  window.GetPluginMgr().AddPlugin(new PaintCounter(&paints));
  window.SetImageObject(&images[0], 0);
  ASSERT_EQ(events.changes.size(), 1u);
  const int paintsAfterFirst = paints;
  EXPECT_GT(paintsAfterFirst, 0);
  window.SetImageObject(&images[0], 7);
  EXPECT_EQ(window.GetImageObjectIndex(), 7);
  EXPECT_EQ(events.changes.size(), 1u);
  EXPECT_EQ(paints, paintsAfterFirst);
  // The image's own changes repaint.
  images[0].WW(100, 500);
  EXPECT_GT(paints, paintsAfterFirst);
}

TEST_F(ImageWindowTest, NewImageDataPaintsTheWindowOnceWithItsGraphics) {
  window.SetImageObject(&images[0], 0);
  ASSERT_NE(window.GetPluginMgr().GetPlugin("GRAPHICS"), nullptr);
  images[0].GetGraphicMgr()->AddRectangle({10, 10}, 20, 20);
  int paints = 0;
  window.GetPluginMgr().AddPlugin(new PaintCounter(&paints));
  // A builder writing each new frame into the image: the graphics follow it in the same paint.
  images[0].UpdateImage();
  EXPECT_EQ(paints, 1);
}

TEST_F(ImageWindowTest, NullImagePaintsBlackInsideTheGreyRing) {
  Events events;
  window.RegisterCallback(&events);
  window.SetImageObject(&images[0], 0);
  window.SetImageObject(nullptr, 0);
  ASSERT_EQ(events.changes.size(), 2u);
  EXPECT_EQ(events.changes[1], nullptr);
  const QImage shot = Snap(window.GetWindow());
  EXPECT_EQ(Rgb(shot, 0, 0), 0x505050u);
  EXPECT_EQ(Rgb(shot, 199, 149), 0x505050u);
  EXPECT_EQ(Rgb(shot, 100, 75), 0u);
  // Messages still reach the owner's callbacks without an image.
  SendMessageW(window.GetWindow(), WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
  SendMessageW(window.GetWindow(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(events.messages, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(ImageWindowTest, SelectedBorderOnlyWhenSelectedAndShown) {
  window.SetImageObject(&images[0], 0);
  EXPECT_EQ(Rgb(Snap(window.GetWindow()), 0, 0), 0x505050u);
  images[0].SetSelected(true);
  window.UpdateWindow();
  EXPECT_EQ(Rgb(Snap(window.GetWindow()), 0, 0), 0x02B076u);
  window.ShowSelectedBorder(false);
  EXPECT_EQ(Rgb(Snap(window.GetWindow()), 0, 0), 0x505050u);
}

TEST_F(ImageWindowTest, MouseModesReadBackOnlyForDragTools) {
  const std::pair<int, SOMouseMode2D> cases[] = {
      {1, SOMouseModeWW}, {2, SOMouseModeZoom}, {3, SOMouseModePan}, {4, SOMouseModeNone},
      {5, SOMouseModeNone}, {7, SOMouseModeNone}, {8, SOMouseModeNone}, {0, SOMouseModeNone},
      {99, SOMouseModeNone},
  };
  for (auto [mode, expected] : cases) {
    window.SetMouseMode2D(static_cast<SOMouseMode2D>(mode));
    EXPECT_EQ(window.GetMouseMode2D(), expected) << mode;
  }
}

TEST_F(ImageWindowTest, RightDragWindowsAndMiddleDragZoomsWhateverTheLeftTool) {
  window.SetImageObject(&images[0], 0);
  window.SetMouseMode2D(SOMouseModePan);
  images[0].WW(40, 400);
  const HWND h = window.GetWindow();
  int paints = 0;
  window.GetPluginMgr().AddPlugin(new PaintCounter(&paints));
  SendMessageW(h, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(50, 50));
  SendMessageW(h, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(51, 51));  // inside the dead zone
  EXPECT_DOUBLE_EQ(images[0].GetImagePresentationState().windowWidth, 400);
  paints = 0;
  SendMessageW(h, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(61, 51));
  // The pointer text and the new window show in one paint, made once the move is handled.
  EXPECT_EQ(paints, 1);
  SendMessageW(h, WM_RBUTTONUP, 0, MAKELPARAM(61, 51));
  EXPECT_DOUBLE_EQ(images[0].GetImagePresentationState().windowWidth, 410);
  EXPECT_FLOAT_EQ(images[0].GetImagePresentationState().panX, 0);

  // Each pixel down adds 1/height to the zoom, from the zoom the drag starts at.
  for (const double expected : {(30.0 + 150) / 150, (30.0 + 180) / 150}) {
    ASSERT_TRUE(DuiLib::UITest::DragWindow(h, POINT{50, 50}, POINT{50, 80}, DuiLib::UITest::Button::Middle));
    EXPECT_NEAR(images[0].GetImagePresentationState().zoom, expected, 1e-5);
  }
}

TEST_F(ImageWindowTest, PanFollowsThePointerInAnyCell) {
  // A cell away from the parent's top left moves the image as far as the pointer.
  window.MoveWindow(200, 150, 200, 150);
  window.SetImageObject(&images[0], 0);
  window.SetMouseMode2D(SOMouseModePan);
  const HWND h = window.GetWindow();
  ASSERT_TRUE(DuiLib::UITest::DragWindow(h, POINT{10, 10}, POINT{30, 40}));
  EXPECT_FLOAT_EQ(images[0].GetImagePresentationState().panX, 20.0f / 200);
  EXPECT_FLOAT_EQ(images[0].GetImagePresentationState().panY, 30.0f / 150);
}

TEST_F(ImageWindowTest, FontSizeFollowsTheWindowHeight) {
  SOWin::SetScreenForTest(RECT{0, 0, 1600, 1000}, RECT{0, 0, 1600, 1000});
  struct Case {
    int height;
    double points;
  };
  // d = H / (S * 0.618) * 34 within 16..34; points = H / d / 96 * 72.
  const Case cases[] = {{100, 100.0 / 16 * 0.75}, {300, 300 / (300 / 618.0 * 34) * 0.75}, {1000, 1000.0 / 34 * 0.75}};
  for (const Case& c : cases) {
    window.MoveWindow(0, 0, 200, c.height);
    float size = -1;
    ASSERT_TRUE(window.GetFontSize(size));
    EXPECT_NEAR(size, c.points, 1e-3) << c.height;
  }
  window.MoveWindow(0, 0, 200, 0);
  float size = -1;
  EXPECT_FALSE(window.GetFontSize(size));
  EXPECT_EQ(size, -1);
}

TEST_F(ImageWindowTest, ForegroundTextOnlyOnWindowsShowingAnImage) {
  SOImageWindow empty;
  empty.Create(frame.GetWindow(), 200, 0, 200, 150);
  empty.MoveWindow(200, 0, 200, 150);
  window.SetImageObject(&images[0], 0);
  // The image is grey; the box and its text are red.
  auto boxPixels = [](const QImage& shot) {
    int count = 0;
    for (int x = 0; x < shot.width(); ++x) {
      for (int y = 0; y < shot.height(); ++y) {
        const QRgb c = shot.pixel(x, y);
        count += qRed(c) > qGreen(c) + 8 ? 1 : 0;
      }
    }
    return count;
  };
  const int plain = boxPixels(Snap(window.GetWindow()));
  SetForegroundText("TEST");
  window.UpdateWindow();
  empty.UpdateWindow();
  EXPECT_GT(boxPixels(Snap(window.GetWindow())), plain + 200);
  EXPECT_EQ(boxPixels(Snap(empty.GetWindow())), 0);
  SetForegroundText("");
  window.UpdateWindow();
  EXPECT_EQ(boxPixels(Snap(window.GetWindow())), plain);
}

// Paints the cell blue before the image, as the 3D window's box and planes paint behind its
// rendering.
class Underlay : public ISOCtrlPlugin {
 public:
  const char* GetName() override { return "UNDERLAY"; }
  void SetHost(IPluginHost*) override {}
  void DrawBefore(HDC hdc, RECT r) override {
    Gdiplus::Graphics g(hdc);
    Gdiplus::SolidBrush blue(Gdiplus::Color(0xFF2040C0));
    g.FillRectangle(&blue, static_cast<INT>(r.left), static_cast<INT>(r.top),
                    static_cast<INT>(r.right - r.left), static_cast<INT>(r.bottom - r.top));
  }
};

// A half transparent colour rendering shows over the black behind the image, or over what the
// tools painted there first, however the window painted the one before.
TEST(ImageWindowColour, TranslucentRenderingShowsWhatLiesBehindIt) {
  viewer_ui_test::Frame frame{200, 150};
  SODcmObject object;
  object.SetRows(8);
  object.SetColumns(8);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  DcmImageInputData* record = image.GetOriginalImagePixelData();
  record->type = DCM_PIXEL_ARGB32;
  record->rows = record->columns = 8;
  record->data.Resize(8 * 8 * 4);
  for (int i = 0; i < 8 * 8; ++i)
    std::memcpy(record->data.data + i * 4, "\x80\xFF\x40\x10", 4);  // A, R, G, B
  SOImageWindow window;
  window.Create(frame.GetWindow(), 0, 0, 100, 100);
  window.MoveWindow(0, 0, 100, 100);
  window.SetImageObject(&image, 0);
  // 0xFF4010 at alpha 0x80 over black, then over 0x2040C0, each channel rounded.
  EXPECT_EQ(Rgb(Snap(window.GetWindow()), 50, 50), 0x802008u);
  window.GetPluginMgr().AddPlugin(new Underlay);
  window.UpdateWindow();
  EXPECT_EQ(Rgb(Snap(window.GetWindow()), 50, 50), 0x904068u);
  window.GetPluginMgr().RemovePlugin("UNDERLAY");
  window.UpdateWindow();
  EXPECT_EQ(Rgb(Snap(window.GetWindow()), 50, 50), 0x802008u);
}

// Images with square and non-square pixels in wide and tall cells: the picture is the phantom's
// physical shape fitted inside the cell, an overlay over every pixel covers it, and a length drawn
// across it with the mouse is the distance the picture shows.
TEST(ImageWindowFit, PictureKeepsPhysicalProportionsInsideTheCell) {
  const int columns = 160, rows = 96;
  struct Spacing {
    double row, column;
  };
  const Spacing spacings[] = {{0.5, 0.5}, {1.0, 0.5}, {0.5, 1.0}, {0.3, 0.9}};
  struct Cell {
    const char* shape;
    int width, height;
  };
  const Cell cells[] = {{"wide", 320, 160}, {"tall", 160, 320}};
  viewer_ui_test::Frame frame{400, 340};
  for (const Spacing& spacing : spacings) {
    fx::CtSeriesOptions options;
    options.slices = 1;
    options.rows = rows;
    options.columns = columns;
    options.rowSpacing = spacing.row;
    options.columnSpacing = spacing.column;
    options.storedValue = [](int, int, int) { return 2024; };  // 1000 HU everywhere
    viewer_ui_test::LoadedSeries series;
    series.Load(fx::WriteCtSeries(orvanta::test::MakeTempDir(), options).files);
    const double widthMm = columns * spacing.column, heightMm = rows * spacing.row;
    const double aspect = widthMm / heightMm;
    for (const Cell& cell : cells) {
      SCOPED_TRACE(std::to_string(spacing.row) + " \\ " + std::to_string(spacing.column) + " in a " +
                   cell.shape + " cell");
      SOImageObject image;
      image.SetDcmObject(series.objects[0], 0);
      image.WW(0, 10);  // the whole image white on the cell's black
      SOImageWindow window;
      window.Create(frame.GetWindow(), 0, 0, cell.width, cell.height);
      window.MoveWindow(0, 0, cell.width, cell.height);
      window.SetImageObject(&image, 0);

      // The cell is the window inside its one-pixel ring.
      const int cellW = cell.width - 2, cellH = cell.height - 2;
      // The lit run through the picture's middle, a little off the centre lines, where the
      // orientation letters sit; the ruler drawn over the picture's right edge is lit too.
      const QImage shot = Snap(window.GetWindow());
      auto lit = [](QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}) > 127; };
      const int midX = cell.width / 2 + 12, midY = cell.height / 2 + 12;
      ASSERT_TRUE(lit(shot.pixel(midX, midY)));
      const QRect picture = RunThrough(shot, midX, midY, lit);
      const int left = picture.left(), right = picture.right(), top = picture.top(),
                bottom = picture.bottom();
      EXPECT_GE(left, 1);
      EXPECT_GE(top, 1);
      EXPECT_LE(right, cellW);
      EXPECT_LE(bottom, cellH);
      // Fitted: one side spans the cell, the other follows the physical proportions.
      const double expectedW = aspect >= static_cast<double>(cellW) / cellH ? cellW : cellH * aspect;
      const double expectedH = expectedW / aspect;
      const int drawnW = right - left + 1, drawnH = bottom - top + 1;
      EXPECT_NEAR(drawnW, expectedW, 1.0);
      EXPECT_NEAR(drawnH, expectedH, 1.0);
      EXPECT_NEAR(drawnW, drawnH * aspect, 1.0 + aspect);

      // An overlay over every pixel covers the picture exactly.
      SOOverlay* whole = image.GetOverlayMgr()->AddOverlay();
      whole->rows = rows, whole->columns = columns, whole->originRow = 1, whole->originColumn = 1;
      whole->color = 0xFFFF0000;
      whole->plane.Resize(rows * columns);
      std::memset(whole->plane.data, 1, rows * columns);
      window.UpdateWindow();
      const QImage covered = Snap(window.GetWindow());
      // Red at least half over the picture's white or the cell's black (its edges are smoothed).
      auto red = [](QRgb c) { return qRed(c) > 127 && qGreen(c) < 128 && qBlue(c) < 128; };
      ASSERT_TRUE(red(covered.pixel(midX, midY)));
      const QRect overlay = RunThrough(covered, midX, midY, red);
      EXPECT_NEAR(overlay.left(), left, 1);
      EXPECT_NEAR(overlay.right(), right, 1);
      EXPECT_NEAR(overlay.top(), top, 1);
      EXPECT_NEAR(overlay.bottom(), bottom, 1);
      image.GetOverlayMgr()->ClearAll();

      // A length across the picture, from corner to corner a little inside it.
      window.SetMouseMode2D(SOMouseModeLength);
      const POINT from{left + 3, top + 3}, to{right - 3, bottom - 3};
      ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), from, to));
      ASSERT_EQ(image.GetGraphicMgr()->GetCount(), 1);
      const double mmPerX = widthMm / drawnW, mmPerY = heightMm / drawnH;
      const double expectedMm = std::hypot((to.x - from.x) * mmPerX, (to.y - from.y) * mmPerY);
      EXPECT_NEAR(image.GetGraphicMgr()->GetGraphicAt(0)->GetValues()->length, expectedMm,
                  1.5 * std::max(mmPerX, mmPerY));
      window.SetImageObject(nullptr, 0);
    }
  }
}
