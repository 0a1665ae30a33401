/*
 * Tests the viewer's measuring and annotation tools against synthetic CT slices. Each test writes
 * a series to a fresh temporary directory, may rewrite some attributes, and loads the files
 * through a data centre the test owns. It then either shows one slice in an SOImageWindow inside a
 * Frame or calls a plug-in helper directly, and checks the values, texts or captured pixels that
 * come out. ToolTest::Open writes, rewrites, loads and attaches in that order, and At maps image
 * points to window points so simulated mouse input lands on known pixels. Tests that reuse one
 * window across cases detach each case's image with a null image before that image goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "DicomFixtures.h"
#include "ISOGraphic.h"
#include "ISOOverlayMgr.h"
#include "SODcmFile.h"
#include "SOGraphic.h"
#include "SOImageObject.h"
#include "SOImageWindow.h"
#include "SOOverInfoConfig.h"
#include "SOPluginBasic.h"
#include "SOPluginInfo.h"
#include "SOPluginOrient.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "ViewerUiTestUtil.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using viewer_ui_test::Rgb;
using viewer_ui_test::Snap;

namespace {

// Rewrites string attributes of each file in place.
void Rewrite(const std::vector<fs::path>& files, const std::vector<std::pair<unsigned long, std::string>>& values) {
  // Each file is loaded, every tag is set to its string, and the file is saved back. An empty
  // value list still loads and saves every file. A failed load or save fails the test, but it
  // returns only from this helper, not from the caller.
  for (const auto& file : files) {
    SODcmFile dcm;
    ASSERT_TRUE(dcm.LoadFile(file.c_str(), true));
    for (const auto& [tag, value] : values) dcm.GetDataset()->SetString(tag, value);
    ASSERT_TRUE(dcm.SaveFile(file.c_str()));
  }
}

// One image of a CT series in a 200 x 150 window.
class ToolTest : public testing::Test {
 protected:
  // The options come by value, so forcing one slice leaves the caller's copy alone. Edits are
  // written to disk before Load, so the loaded objects already carry them. The image is attached
  // last, after the window exists.
  void Open(fx::CtSeriesOptions options = {}, std::vector<std::pair<unsigned long, std::string>> edits = {}) {
    options.slices = 1;
    const auto written = fx::WriteCtSeries(orvanta::test::MakeTempDir(), options);
    Rewrite(written.files, edits);
    series.Load(written.files);
    image.SetDcmObject(series.objects[0], 0);
    window.Create(frame.GetWindow(), 0, 0, 200, 150);
    window.MoveWindow(0, 0, 200, 150);
    window.SetImageObject(&image, 0);
  }
  // The window point showing an image point.
  POINT At(double ix, double iy) {
    // out starts at zero, so if the mapping fails and leaves it unwritten, the failure is flagged
    // and the window origin is returned.
    const double in[2] = {ix, iy};
    double out[2] = {0, 0};
    EXPECT_TRUE(window.ImageToWindowCoords(in, out));
    // Coordinates are rounded, not truncated. For example, an image point whose window x comes out
    // at 52.6 is sent as 53.
    return POINT{static_cast<LONG>(std::lround(out[0])), static_cast<LONG>(std::lround(out[1]))};
  }

  // Declaration order matters because members are destroyed in reverse. The window goes first,
  // then the image it points to, then the series whose objects the image uses, and last the frame
  // that parents the window.
  viewer_ui_test::Frame frame{400, 300};
  viewer_ui_test::LoadedSeries series;
  SOImageObject image;
  SOImageWindow window;
};

}  // namespace

TEST_F(ToolTest, WindowDragStepAndSlope) {
  struct Case {
    double width;
    double slope;
    int dx;
    double expected;
  };
  // The cases expect one width unit per pixel for a 400 window (400 + 10 = 410), five per pixel
  // for a 4000 window (4000 + 50 = 4050), and two per pixel at slope 2 (400 + 20 = 420).
  const Case cases[] = {{400, 1, 10, 410}, {4000, 1, 10, 4050}, {400, 2, 10, 420}};
  for (const Case& c : cases) {
    fx::CtSeriesOptions options;
    options.slope = c.slope;
    SOImageObject shown;
    viewer_ui_test::LoadedSeries one;
    options.slices = 1;
    one.Load(fx::WriteCtSeries(orvanta::test::MakeTempDir(), options).files);
    shown.SetDcmObject(one.objects[0], 0);
    // Only the first case creates the window; later cases reuse it.
    if (!window.GetWindow()) {
      window.Create(frame.GetWindow(), 0, 0, 200, 150);
      window.MoveWindow(0, 0, 200, 150);
    }
    window.SetImageObject(&shown, 0);
    // The first argument is the level and the second the width, as the corner-text test's "WL: 40
    // WW: 400" shows.
    shown.WW(40, c.width);
    window.SetMouseMode2D(SOMouseModeWW);
    ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), POINT{50, 50}, POINT{50 + c.dx, 50}));
    EXPECT_DOUBLE_EQ(shown.GetImagePresentationState().windowWidth, c.expected) << c.width << " " << c.slope;
    // The window outlives each case's image, so it is detached before shown is destroyed at the
    // end of the iteration.
    window.SetImageObject(nullptr, 0);
  }
}

// In both passing cases the result times the second argument is 3000: 20 × 150 and 25 × 120. A
// zero in either input makes Scale fail.
TEST(Ruler, ScaleFitsTenOrFiveCentimetres) {
  double p = 0;
  int ticks = 0;
  ASSERT_TRUE(SOPluginRuler::Scale(300, 150, p, ticks));
  EXPECT_DOUBLE_EQ(p, 20);
  EXPECT_EQ(ticks, 10);
  ASSERT_TRUE(SOPluginRuler::Scale(300, 120, p, ticks));
  EXPECT_DOUBLE_EQ(p, 25);
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(SOPluginRuler::Scale(300, 0, p, ticks));
  EXPECT_FALSE(SOPluginRuler::Scale(0, 100, p, ticks));
}

// iop holds the row direction followed by the column direction. view is the display transform. The
// expected letters show that a mirrored x swaps R for L and that a quarter turn moves the column
// axis's letter to the left side. In oblique cases the larger component's letter comes first (0.8,
// 0.6 gives "RA"; 0.6, 0.8 gives "AR"), and a 0.1 component beside 0.995 is left out.
TEST(Orient, LabelsFollowDirectionAndView) {
  struct Case {
    double iop[6];
    SOMatrix2R2C view;
    const char* left;
    const char* bottom;
  };
  // A default-constructed matrix serves as the identity; flipX changes only m00 from it.
  SOMatrix2R2C identity;
  SOMatrix2R2C flipX;
  flipX.m00 = -1;
  SOMatrix2R2C turned;  // a quarter turn
  turned.m00 = 0, turned.m01 = 1, turned.m10 = -1, turned.m11 = 0;
  const Case cases[] = {
      {{1, 0, 0, 0, 1, 0}, identity, "R", "P"},
      {{1, 0, 0, 0, 1, 0}, flipX, "L", "P"},
      {{1, 0, 0, 0, 1, 0}, turned, "P", "L"},
      {{1, 0, 0, 0, 0, -1}, identity, "R", "F"},
      {{0.8, 0.6, 0, 0, 0, -1}, identity, "RA", "F"},
      {{0.6, 0.8, 0, 0, 0, -1}, identity, "AR", "F"},
      {{0.995, 0.1, 0, 0, 0, -1}, identity, "R", "F"},
  };
  for (const Case& c : cases) {
    std::string left, bottom;
    SOPluginOrient::Labels(c.iop, c.view, left, bottom);
    EXPECT_EQ(left, c.left) << c.iop[0] << "," << c.iop[1];
    EXPECT_EQ(bottom, c.bottom) << c.iop[0] << "," << c.iop[1];
  }
}

TEST_F(ToolTest, ValueReadsTheStoredPixelInsideTheImageOnly) {
  Open();
  const int rows = 128, columns = 128;
  // ValueText takes x (column) then y (row), while CtStoredValue takes slice, row, column. So the
  // point x 70, y 60 reads row 60, column 70.
  EXPECT_EQ(SOPluginValue::ValueText(&image, 70, 60),
            L"Value: " + std::to_wstring(fx::CtStoredValue(0, 60, 70, rows, columns)));
  EXPECT_EQ(SOPluginValue::ValueText(&image, -1, 5), L"");
  // Bounds are exclusive: x equal to columns, or y equal to rows, already counts as outside and
  // gives an empty string.
  EXPECT_EQ(SOPluginValue::ValueText(&image, columns, 5), L"");
  EXPECT_EQ(SOPluginValue::ValueText(&image, 5, rows), L"");
}

TEST_F(ToolTest, OverlayCoversTheImageAndNeverWrapsRows) {
  fx::CtSeriesOptions square;
  // Equal spacing keeps the 128-pixel image square on screen, which the pixel positions below rely
  // on.
  square.rowSpacing = square.columnSpacing = 0.5;
  Open(square);
  image.WW(1024, 1);  // image pixels black or white; the overlay is pure red
  const int n = 128;
  SOOverlay* whole = image.GetOverlayMgr()->AddOverlay();
  // The overlay origin is one-based, so row 1 and column 1 place the plane exactly over the
  // image's top-left pixel. The plane holds one byte per pixel, all set to 1.
  whole->rows = n, whole->columns = n, whole->originRow = 1, whole->originColumn = 1;
  whole->color = 0xFFFF0000;
  whole->plane.Resize(n * n);
  std::memset(whole->plane.data, 1, n * n);
  window.UpdateWindow();
  QImage shot = Snap(window.GetWindow());
  // The 128-pixel image fits 148 x 148 in the middle of the 198 x 148 inner rectangle.
  EXPECT_EQ(Rgb(shot, 100, 75), 0xFF0000u);
  // Inside the one-pixel border the image starts at 1 + (198 − 148) / 2 = 26 and ends before 174.
  // So x 27 and 172 fall on it, and x 22 and 178 fall beside it.
  EXPECT_EQ(Rgb(shot, 27, 3), 0xFF0000u);
  EXPECT_EQ(Rgb(shot, 172, 146), 0xFF0000u);
  EXPECT_NE(Rgb(shot, 22, 75), 0xFF0000u);
  EXPECT_NE(Rgb(shot, 178, 75), 0xFF0000u);

  // A plane hanging past the right edge: its outside bits are dropped, not moved a row down.
  image.GetOverlayMgr()->ClearAll();
  SOOverlay* edge = image.GetOverlayMgr()->AddOverlay();
  // With a one-based origin of n − 9 = 119, columns 119 to 128 fall on the image and the other ten
  // lie past its right edge. The rows run from 60 to 69.
  edge->rows = 10, edge->columns = 20, edge->originRow = 60, edge->originColumn = n - 9;
  edge->color = 0xFFFF0000;
  // 10 rows × 20 columns = 200 entries.
  edge->plane.Resize(200);
  std::memset(edge->plane.data, 1, 200);
  window.UpdateWindow();
  shot = Snap(window.GetWindow());
  const double inLeft[2] = {2.5, 62.5};
  double at[2];
  ASSERT_TRUE(window.ImageToWindowCoords(inLeft, at));
  // If the outside bits wrapped onto the next row, they would land near column 2 of these rows;
  // image point 2.5, 62.5 checks that they do not.
  EXPECT_NE(Rgb(shot, static_cast<int>(at[0]), static_cast<int>(at[1])), 0xFF0000u);
  const double inRight[2] = {n - 2.5, 62.5};
  ASSERT_TRUE(window.ImageToWindowCoords(inRight, at));
  // Image point 125.5 is one-based column 126, inside 119 to 128, so it must be red.
  EXPECT_EQ(Rgb(shot, static_cast<int>(at[0]), static_cast<int>(at[1])), 0xFF0000u);
}

// The reference is an axial slice at z = 100; each target is a slice through the same height,
// tilted about the x axis by `degrees` from axial. A line is drawn only across planes of the same
// study and frame of reference more than 75 degrees apart, and it is the longer of the reference's
// two mid-lines as the target sees them: across its whole width.
TEST(LocationLine, DrawnOnlyAcrossNearlyPerpendicularPlanesOfOneStudyAndFrame) {
  // This test has no Frame, so it starts the Qt application itself.
  orvanta::test::EnsureQtApp();
  const fs::path dir = orvanta::test::MakeTempDir();
  fx::CtSeriesOptions axial;
  axial.slices = 1;
  axial.studyUid = "1.2.3.4";
  const auto reference = fx::WriteCtSeries(dir / "ref", axial);
  // The tag is the frame-of-reference attribute, so every matching target below uses the same
  // value as the reference.
  Rewrite(reference.files, {{0x00200052, "1.2.3.99"}});
  struct Case {
    double degrees;
    const char* study;
    const char* frame;
    bool drawn;
  } cases[] = {
      {90, "1.2.3.4", "1.2.3.99", true},  {76, "1.2.3.4", "1.2.3.99", true},  {74, "1.2.3.4", "1.2.3.99", false},
      {0, "1.2.3.4", "1.2.3.99", false},  {90, "1.2.3.5", "1.2.3.99", false}, {90, "1.2.3.4", "1.2.3.98", false},
  };
  SOPluginLoc loc;
  // With nothing set, passing null returns false.
  EXPECT_FALSE(loc.SetLocationLine(nullptr));
  viewer_ui_test::LoadedSeries loaded;
  loaded.Load(reference.files);
  SOImageObject shown;
  shown.SetDcmObject(loaded.objects[0], 0);
  ASSERT_TRUE(loc.SetLocationLine(&shown));
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + " " + c.study + " " + c.frame);
    fx::CtSeriesOptions o = axial;
    o.studyUid = c.study;
    const double t = c.degrees * M_PI / 180;
    // The row direction stays (1, 0, 0) and the column direction is tilted about x. At 0 degrees
    // it is (0, 1, 0), parallel to the reference; at 90 degrees it is (0, 0, −1).
    const double iop[6] = {1, 0, 0, 0, std::cos(t), -std::sin(t)};
    std::copy(iop, iop + 6, o.orientation);
    // Each target is written to its own numbered subdirectory, so earlier targets' files are left
    // in place.
    const auto target = fx::WriteCtSeries(dir / std::to_string(k++), o);
    Rewrite(target.files, {{0x00200052, c.frame}});
    // Load appends, so back() is the newest target. objects[0] stays the reference, and objects[1]
    // is the first case: 90 degrees, same study and frame.
    loaded.Load(target.files);
    SOImageObject image;
    image.SetDcmObject(loaded.objects.back(), 0);
    // The points start at −1 so that a result left unwritten cannot pass the checks below.
    SOPointF from{-1, -1}, to{-1, -1};
    ASSERT_EQ(loc.LineOn(&image, from, to), c.drawn);
    if (!c.drawn) continue;
    // A line across the whole width runs from the first pixel centre to the last, a span of
    // columns − 1, and is horizontal.
    EXPECT_NEAR(std::fabs(to.x - from.x), o.columns - 1, 1e-3);
    EXPECT_NEAR(from.y, to.y, 1e-3);
  }
  EXPECT_FALSE(loc.SetLocationLine(nullptr));
  SOImageObject perpendicular;
  // This target would get a line when a reference is set, so the false below shows that passing
  // null cleared the reference.
  perpendicular.SetDcmObject(loaded.objects[1], 0);
  SOPointF from, to;
  EXPECT_FALSE(loc.LineOn(&perpendicular, from, to));
}

TEST_F(ToolTest, CornerTextsFromTheBuiltInConfiguration) {
  // Patient name, birth date and the tag shown as "120KV" are rewritten. The missing configuration
  // file makes the shared configuration fall back to its built-in items before formatting.
  Open({}, {{0x00100010, "DOE^JOHN"}, {0x00100030, "19800131"}, {0x00180060, "120"}});
  SOOverInfoConfig::Instance().Load("/nonexistent/overinfo.xml");
  // With the last argument true, identifying texts come out as asterisks. The image number shows
  // the third argument plus one: 4 gives "Im: 5" and 0 gives "Im: 1".
  EXPECT_EQ(SOPluginInfo::FormatCornerText(0, &image, 4, true), L"***\n\r***\n\r*** *\n\rIm: 5\n\rSe: 3");
  // The name's "^" separator shows as a space, and the birth date is shown with slashes.
  EXPECT_EQ(SOPluginInfo::FormatCornerText(0, &image, 0, false), L"DOE JOHN\n\rCT0001\n\r1980/01/31 O\n\rIm: 1\n\rSe: 3");
  image.WW(40, 400);
  EXPECT_EQ(SOPluginInfo::FormatCornerText(1, &image, 0, false), L"WL: 40 WW: 400");
  image.WW(0.5, 400);
  // At level 0.5 the "WL:" part is left out, while the width part keeps its leading space.
  EXPECT_EQ(SOPluginInfo::FormatCornerText(1, &image, 0, false), L" WW: 400");
  EXPECT_EQ(SOPluginInfo::FormatCornerText(3, &image, 0, false), L"120KV");
}

TEST_F(ToolTest, CornerConfigurationVariants) {
  Open();
  // The configuration is one instance for the whole process, so what Parse leaves here carries
  // into later tests. Tests that need the built-in items call Load first.
  SOOverInfoConfig& config = SOOverInfoConfig::Instance();
  // The root and item element names are not checked; only the corner element names matter. Items
  // under an unknown corner are dropped, a tag without "0x" is still read as hex, and an item
  // without a tag gets tag 0.
  ASSERT_TRUE(config.Parse(R"(<Anything>
      <LeftTop><Whatever tag="00100020" prefix="ID " newline="true"/><Item prefix="x"/></LeftTop>
      <Unknown><Item tag="0x00100010"/></Unknown>
    </Anything>)"));
  EXPECT_EQ(config.Items(0).size(), 2u);
  EXPECT_EQ(config.Items(0)[1].tag, 0u);
  EXPECT_TRUE(config.Items(1).empty());
  EXPECT_TRUE(config.Items(2).empty());
  // The tag-less item with prefix "x" adds nothing to the text.
  EXPECT_EQ(SOPluginInfo::FormatCornerText(0, &image, 0, false), L"ID CT0001");
  EXPECT_FALSE(config.Parse("<broken"));
  EXPECT_FALSE(config.Load("/nonexistent/overinfo.xml"));
  // After the failed parse and the failed load, corner 0 holds six items, not the two parsed
  // above.
  EXPECT_EQ(config.Items(0).size(), 6u);
}

TEST(CornerText, LinesTooLongForTheirShareKeepTheirStart) {
  // One unit per character: what fits is plain to read.
  auto measure = [](const std::wstring& text) { return static_cast<float>(text.size()); };
  struct Case {
    std::wstring text;
    float width;
    std::wstring shown;
  } cases[] = {
      {L"short\n\rfits", 6, L"short\n\rfits"},
      {L"Manufacturer name here\n\rCT", 8, L"Manufac\u2026\n\rCT"},
      {L"abc\n\rdefgh", 4, L"abc\n\rde\u2026"},
      // Not even one character and the ellipsis: the line is left out, its place kept.
      {L"abcdef\n\rxy", 1, L"\n"},
      {L"abcdef\n\rxy", 2, L"a\u2026\n"},
  };
  // Lines are separated by "\n\r", and the measure makes each width a number of characters.
  for (const Case& c : cases)
    EXPECT_EQ(SOPluginInfo::ElideLines(c.text, c.width, measure), c.shown) << c.width;
}

TEST_F(ToolTest, PointerLineClearsWhenThePointerLeaves) {
  fx::CtSeriesOptions square;
  square.rowSpacing = square.columnSpacing = 0.5;
  Open(square);
  // The OVERINFO plug-in is looked up by name; the cast fails to null if another type is
  // registered under that name.
  auto* info = dynamic_cast<SOPluginInfo*>(window.GetPluginMgr().GetPlugin("OVERINFO"));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(DuiLib::UITest::MoveWindowPointer(window.GetWindow(), At(70.5, 60.5)));
  // rfind from position 0 returning 0 is a prefix check; the value after "Val: " is not compared.
  // A pixel centre, 70.5 and 60.5, reads as X 70, Y 60.
  EXPECT_EQ(info->GetPointerText().rfind(L"X: 70 Y: 60 Val: ", 0), 0u);
  SendMessageW(window.GetWindow(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(info->GetPointerText(), L"");
  // Window x 2 lies left of the image, which starts at x 26, so no text is produced.
  ASSERT_TRUE(DuiLib::UITest::MoveWindowPointer(window.GetWindow(), POINT{2, 75}));  // beside the image
  EXPECT_EQ(info->GetPointerText(), L"");
}

TEST_F(ToolTest, LengthDragMeasuresInMillimetres) {
  fx::CtSeriesOptions options;
  options.rowSpacing = 0.5;
  options.columnSpacing = 0.8;
  // Unequal spacing makes a horizontal length depend on the column spacing: 100 columns × 0.8 = 80
  // mm. The tolerance of 0.8 is one column's width.
  Open(options);
  window.SetMouseMode2D(SOMouseModeLength);
  ISOGraphicMgr* graphics = image.GetGraphicMgr();
  // A click without a drag adds nothing.
  ASSERT_TRUE(DuiLib::UITest::ClickWindow(window.GetWindow(), At(20, 30)));
  EXPECT_EQ(graphics->GetCount(), 0);

  ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), At(10, 30), At(110, 30)));
  ASSERT_EQ(graphics->GetCount(), 1);
  ISOGraphic* length = graphics->GetGraphicAt(0);
  EXPECT_TRUE(length->CheckType("LENGTH"));
  EXPECT_EQ(graphics->GetSelected(), length);
  EXPECT_NEAR(length->GetValues()->length, 80, 0.8);

  // Pressing on the graphic drags it instead of drawing another.
  // (Its label keeps inside the window, over the line's right part.)
  ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), At(30, 30), At(30, 50)));
  EXPECT_EQ(graphics->GetCount(), 1);
  // The drag starts on the line at image row 30 and moves it 20 rows, so its first point ends near
  // row 50.
  EXPECT_NEAR((*length->GetPoints())[0].y, 50, 1.0);
}

// The angle at point 1 between the arms to points 0 and 2, from the patient coordinates that the
// file's geometry gives the image points.
double PatientAngle(const fx::CtSeriesOptions& o, const SOArray<SOPointF>& points) {
  // An image point maps to origin + x × column spacing × row direction + y × row spacing × column
  // direction. The row direction is the first three orientation values.
  auto patient = [&](const SOPointF& p) {
    std::array<double, 3> at{};
    for (int k = 0; k < 3; ++k)
      at[k] =
          o.origin[k] + p.x * o.columnSpacing * o.orientation[k] + p.y * o.rowSpacing * o.orientation[3 + k];
    return at;
  };
  const auto a = patient(points[0]), v = patient(points[1]), b = patient(points[2]);
  double dot = 0, la = 0, lb = 0;
  for (int k = 0; k < 3; ++k) {
    dot += (a[k] - v[k]) * (b[k] - v[k]);
    la += (a[k] - v[k]) * (a[k] - v[k]);
    lb += (b[k] - v[k]) * (b[k] - v[k]);
  }
  // The arms' normalised dot product gives the angle through acos, converted to degrees.
  return std::acos(dot / std::sqrt(la * lb)) * 180 / M_PI;
}

TEST_F(ToolTest, AngleDrawnWithTheMouseIsTheAngleInThePatient) {
  // With unequal spacings the same image points give different patient angles, so only an angle
  // measured in patient space matches in every case.
  const std::pair<double, double> spacings[] = {{0.5, 0.5}, {1.0, 0.5}, {0.5, 1.0}};  // rows, columns
  const SOPointF end0{30, 60}, vertex{60, 80}, end2{90, 30};
  // The window is created once, before the loop; At maps through whichever image is attached at
  // the time.
  window.Create(frame.GetWindow(), 0, 0, 200, 150);
  window.MoveWindow(0, 0, 200, 150);
  for (const auto& [rowSpacing, columnSpacing] : spacings) {
    SCOPED_TRACE(std::to_string(rowSpacing) + " \\ " + std::to_string(columnSpacing));
    fx::CtSeriesOptions options;
    options.slices = 1;
    options.rowSpacing = rowSpacing;
    options.columnSpacing = columnSpacing;
    viewer_ui_test::LoadedSeries one;
    one.Load(fx::WriteCtSeries(orvanta::test::MakeTempDir(), options).files);
    SOImageObject shown;
    shown.SetDcmObject(one.objects[0], 0);
    window.SetImageObject(&shown, 0);
    window.SetMouseMode2D(SOMouseModeAngle);
    // The first arm drawn to the vertex, then a click where the second arm ends.
    ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), At(end0.x, end0.y), At(vertex.x, vertex.y)));
    ASSERT_TRUE(DuiLib::UITest::ClickWindow(window.GetWindow(), At(end2.x, end2.y)));
    ISOGraphicMgr* graphics = shown.GetGraphicMgr();
    ASSERT_EQ(graphics->GetCount(), 1);
    ISOGraphic* angle = graphics->GetGraphicAt(0);
    const SOArray<SOPointF>& drawn = *angle->GetPoints();
    ASSERT_EQ(drawn.GetLength(), 3);
    const SOPointF intended[] = {end0, vertex, end2};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(drawn[i].x, intended[i].x, 1.5) << i;
      EXPECT_NEAR(drawn[i].y, intended[i].y, 1.5) << i;
    }
    // The expected angle is computed from the stored points, not the intended ones, so rounding
    // the input to whole window pixels does not count against the tool.
    EXPECT_NEAR(angle->GetValues()->angle, PatientAngle(options, drawn), 0.01);
    window.SetImageObject(nullptr, 0);
  }
}

TEST_F(ToolTest, AngleTakesThreePoints) {
  fx::CtSeriesOptions options;
  options.rowSpacing = options.columnSpacing = 0.5;
  Open(options);
  window.SetMouseMode2D(SOMouseModeAngle);
  ISOGraphicMgr* graphics = image.GetGraphicMgr();
  // The first arm drawn, the vertex at 60,80; then a click where the second arm ends.
  ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), At(20, 80), At(60, 80)));
  // After the first arm alone no graphic exists yet; the angle is added only on the third point.
  EXPECT_EQ(graphics->GetCount(), 0);
  ASSERT_TRUE(DuiLib::UITest::ClickWindow(window.GetWindow(), At(60, 40)));
  ASSERT_EQ(graphics->GetCount(), 1);
  // One arm is horizontal and the other vertical on square pixels, so the angle is 90 degrees.
  EXPECT_NEAR(graphics->GetGraphicAt(0)->GetValues()->angle, 90, 1.5);
}

TEST_F(ToolTest, MeasurementLabelsStayInsideASmallTile) {
  struct Case {
    const char* what;
    SOMouseMode2D mode;
    std::vector<SOPointF> points;  // a drag from the first to the second, then a click at any third
  };
  const Case cases[] = {
      {"length to the right edge", SOMouseModeLength, {{60, 40}, {126, 40}}},
      {"length along the bottom", SOMouseModeLength, {{60, 126}, {126, 126}}},
      {"angle at the left edge", SOMouseModeAngle, {{60, 60}, {3, 64}, {60, 100}}},
  };
  // The tile is smaller than the 200 × 150 window used elsewhere, so labels next to the image's
  // edges risk leaving it.
  const int width = 120, height = 90;
  window.Create(frame.GetWindow(), 0, 0, width, height);
  window.MoveWindow(0, 0, width, height);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::CtSeriesOptions options;
    options.slices = 1;
    options.rowSpacing = options.columnSpacing = 0.5;
    viewer_ui_test::LoadedSeries one;
    one.Load(fx::WriteCtSeries(orvanta::test::MakeTempDir(), options).files);
    SOImageObject shown;
    shown.SetDcmObject(one.objects[0], 0);
    window.SetImageObject(&shown, 0);
    window.SetMouseMode2D(c.mode);
    ASSERT_TRUE(DuiLib::UITest::DragWindow(window.GetWindow(), At(c.points[0].x, c.points[0].y),
                                           At(c.points[1].x, c.points[1].y)));
    if (c.points.size() > 2) {
      ASSERT_TRUE(DuiLib::UITest::ClickWindow(window.GetWindow(), At(c.points[2].x, c.points[2].y)));
    }
    ASSERT_EQ(shown.GetGraphicMgr()->GetCount(), 1);
    auto* graphic = dynamic_cast<SOGraphic*>(shown.GetGraphicMgr()->GetGraphicAt(0));
    ASSERT_NE(graphic, nullptr);
    ASSERT_FALSE(graphic->GetLabel().empty());
    const QImage picture = Snap(window.GetWindow());
    const SORectI& label = graphic->GetLabelRect();
    EXPECT_GT(label.width, 20);
    EXPECT_GE(label.x, 0);
    EXPECT_GE(label.y, 0);
    EXPECT_LE(label.x + label.width, width);
    EXPECT_LE(label.y + label.height, height);
    // The label's green text is drawn where the label is.
    int text = 0;
    // The loops are clamped to the picture, so a label partly outside the window still counts only
    // visible pixels.
    for (int y = std::max(0, label.y); y < std::min(height, label.y + label.height); ++y)
      for (int x = std::max(0, label.x); x < std::min(width, label.x + label.width); ++x)
        text += qGreen(picture.pixel(x, y)) > 200 && qRed(picture.pixel(x, y)) < 80;
    EXPECT_GT(text, 20);
    window.SetImageObject(nullptr, 0);
  }
}

TEST_F(ToolTest, OrientationLettersReadOnWhiteAndOnBlackImages) {
  struct Case {
    const char* what;
    int stored;
  };
  // With level 0 and width 100 set below, the cases give an image shown white and one shown black.
  const Case cases[] = {{"white", 4000}, {"black", 0}};
  window.Create(frame.GetWindow(), 0, 0, 400, 300);
  window.MoveWindow(0, 0, 400, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::CtSeriesOptions options;
    options.slices = 1;
    options.rowSpacing = options.columnSpacing = 0.5;
    options.storedValue = [&](int, int, int) { return c.stored; };
    viewer_ui_test::LoadedSeries one;
    one.Load(fx::WriteCtSeries(orvanta::test::MakeTempDir(), options).files);
    SOImageObject shown;
    shown.SetDcmObject(one.objects[0], 0);
    window.SetImageObject(&shown, 0);
    shown.WW(0, 100);
    const QImage picture = Snap(window.GetWindow());
    // Around the bottom letter: its yellow, and a dark edge that sets it off from the image.
    int yellow = 0, dark = 0;
    // The window fills the 400 × 300 frame, so this 30 × 30 box is centred on the bottom edge's
    // middle, x 200, where the bottom letter sits.
    for (int y = 270; y < 300; ++y)
      for (int x = 185; x < 215; ++x) {
        const QRgb p = picture.pixel(x, y);
        // Yellow here means strong red and green with blue at least 50 below red; dark means a
        // channel sum under 150.
        yellow += qRed(p) > 200 && qGreen(p) > 180 && qBlue(p) < qRed(p) - 50;
        dark += qRed(p) + qGreen(p) + qBlue(p) < 150;
      }
    EXPECT_GT(yellow, 10);
    EXPECT_GT(dark, 10);
    window.SetImageObject(nullptr, 0);
  }
}
