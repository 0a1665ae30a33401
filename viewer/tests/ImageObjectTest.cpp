/*
 * Tests how the image object keeps its presentation state, maps image points to a render
 * rectangle, and paints grey and colour pixel data. Small helpers give a DICOM object a size and
 * spacing without a file, and write grey or A, R, G, B values into the image's own record. The
 * event log collects update notifications so each change can be checked against the exact events
 * it sends. Rendering tests compare painted pixels with the coordinate map, with alpha blended
 * over black, with dcm2pnm output and with the study list's thumbnail. Tests that change the
 * static over-black or quick-scaling settings set them back to false, so later tests start from
 * that setting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "DcmColors.h"
#include "DicomFixtures.h"
#include "ISOOverlayMgr.h"
#include "RenderSurface.h"
#include "SODcmObject.h"
#include "SODcmUtil.h"
#include "SOImageObject.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

// One callback notification; the defaulted equality lets whole vectors of them be compared in
// EXPECT_EQ.
struct Recorded {
  unsigned int event;
  long parameter;
  bool operator==(const Recorded&) const = default;
};

// The events as the image sends them.
constexpr Recorded kData{SOImageDataUpdated, 0}, kWindow{SOImageWWUpdated, 0}, kZoom{SOImageZoomUpdated, 0},
    kTurnedAnticlockwise{SOImageRotateUpdated, 1}, kFlippedX{SOImageFlipXUpdated, 0},
    kFlippedY{SOImageFlipYUpdated, 0};

// Keeps notifications in arrival order, so a test checks both which events a change sends and in
// what order.
class EventLog : public ISOImageObjectCallback {
 public:
  void OnImageObjectUpdated(SOImageObject*, unsigned int event, long parameter) override {
    events.push_back({event, parameter});
  }
  // Returns what was logged and leaves the log empty, so each step sees only the events it caused.
  std::vector<Recorded> Take() { return std::exchange(events, {}); }
  std::vector<Recorded> events;
};

// Exposes the record and bitmap choice for painting.
class ProbeImage : public SOImageObject {
 public:
  using SOImageObject::GetOptimizedPixelData;
  using SOImageObject::GetPrimaryBitmap2;
};

// A builder-style object: size and spacing without a file.
void Shape(SODcmObject& object, int rows, int columns, double rowSpacing = 0, double columnSpacing = 0) {
  // Pixel spacing defaults to zero on both axes; callers that test aspect or corners pass it
  // explicitly.
  object.SetRows(rows);
  object.SetColumns(columns);
  // Row spacing comes first, as in the DICOM pixel spacing pair.
  const double spacing[2] = {rowSpacing, columnSpacing};
  object.SetPixelSpacing(spacing);
}

// Writes grey values into the image object's own record, as the builders do.
void FillRecord(SOImageObject& image, int rows, int columns, const std::vector<short>& values) {
  // Writes straight into the record the image owns; memcpy copies the shorts in host byte order,
  // two bytes each.
  DcmImageInputData* record = image.GetOriginalImagePixelData();
  record->type = DCM_PIXEL_GRAY16;
  record->rows = rows;
  record->columns = columns;
  record->data.Resize(static_cast<uint32_t>(values.size() * 2));
  std::memcpy(record->data.data, values.data(), values.size() * 2);
  // Called only once the record's type, size and bytes are all set.
  image.UpdateImage();
}

// A colour rendering's record of the engine's words (A, R, G, B bytes).
void FillColourRecord(SOImageObject& image, int rows, int columns, const std::vector<uint32_t>& argb) {
  // Each word becomes four bytes in A, R, G, B order, so 0x80FF4010 is stored as 80, FF, 40, 10.
  DcmImageInputData* record = image.GetOriginalImagePixelData();
  record->type = DCM_PIXEL_ARGB32;
  record->rows = rows;
  record->columns = columns;
  record->data.Resize(static_cast<uint32_t>(argb.size() * 4));
  for (size_t i = 0; i < argb.size(); ++i)
    for (int b = 0; b < 4; ++b)
      record->data.data[i * 4 + b] = static_cast<unsigned char>(argb[i] >> (24 - 8 * b));
  image.UpdateImage();
}

// Reads a binary PGM with one byte per pixel; width and height are set even when the read fails,
// but an empty vector is returned unless the magic is P5 and every pixel byte arrived.
std::vector<unsigned char> ReadPgm(const fs::path& path, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  // Skips the single whitespace byte between the header and the raw pixels.
  in.get();
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
  in.read(reinterpret_cast<char*>(pixels.data()), pixels.size());
  return magic == "P5" && in ? pixels : std::vector<unsigned char>{};
}

}  // namespace

// Spacing of 1.0 between rows and 0.5 between columns shows up as 0.5 in the first matrix entry,
// the aspect correction.
TEST(ImageObject, PresentationStateEvents) {
  SODcmObject object;
  Shape(object, 64, 64, 1.0, 0.5);
  SOImageObject image;
  EventLog log;
  image.RegisterCallback(&log);
  // Registered twice, yet the first expectation holds just one data event: a duplicate
  // registration does not double notifications.
  image.RegisterCallback(&log);
  image.SetDcmObject(&object, 0);
  EXPECT_FLOAT_EQ(image.GetImagePresentationState().matrix.m00, 0.5f);
  EXPECT_EQ(log.Take(), std::vector<Recorded>{kData});

  // Each step is applied to the same image in turn, so a step's expected events depend on the
  // state the earlier steps left.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<Recorded> events;
  } steps[] = {
      {"zoom below range", [&] { image.Zoom(0.05f); }, {kData, kZoom}},
      {"zoom above range", [&] { image.Zoom(25); }, {kData, kZoom}},
      {"zoom unchanged", [&] { image.Zoom(20); }, {}},
      {"silent zoom", [&] { image.SetZoom(2, false); }, {kData}},
      {"narrow window", [&] { image.WW(40, 0.5); }, {kData, kWindow}},
      {"same window", [&] { image.SetWW(40, 1, true); }, {}},
      {"silent pan", [&] { image.SetPan(0.1f, 0, false); }, {kData}},
      {"same pan", [&] { image.Pan(0.1f, 0); }, {}},
      {"turn anticlockwise", [&] { image.Rotate(true); }, {kData, kTurnedAnticlockwise}},
      {"turn clockwise silently", [&] { image.SetRotate(false, false); }, {kData}},
      {"flip x", [&] { image.FlipX(); }, {kData, kFlippedX}},
      {"flip y", [&] { image.FlipY(); }, {kData, kFlippedY}},
      {"select", [&] { image.SetSelected(true); }, {kData}},
      {"select again", [&] { image.SetSelected(true); }, {}},
      {"palette", [&] { image.SetColorPalette(SOColorPaletteHotIron); }, {kData}},
      {"invert", [&] { image.Inverse(); }, {kData}},
      {"no file window: the automatic one", [&] { image.ResetWW(); }, {kData, kWindow}},
      {"automatic already", [&] { image.ResetWW(); }, {}},
      {"transfer", [&] { image.ResetTransfer(); }, {kData}},
  };
  // SCOPED_TRACE names the failing step; Take clears the log so events never carry over to the
  // next step.
  for (Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(log.Take(), step.events);
  }
  // Zoom 2 is the silent SetZoom's value; a window width of 0 is what the automatic window left
  // after the ResetWW steps.
  const SOImagePresentationState& s = image.GetImagePresentationState();
  EXPECT_FLOAT_EQ(s.zoom, 2);
  EXPECT_DOUBLE_EQ(s.windowWidth, 0);
  EXPECT_TRUE(s.invert);
  // ResetTransfer drops the aspect correction until the next reset.
  EXPECT_FLOAT_EQ(s.matrix.m00, 1);
  // s is a reference into the image, so the checks after Reset read the state Reset left.
  image.Reset();
  EXPECT_FLOAT_EQ(s.matrix.m00, 0.5f);
  EXPECT_FALSE(s.invert);
  EXPECT_EQ(s.palette, SOColorPaletteGray);
  EXPECT_EQ(image.GetOverlayMgr()->GetCount(), 0);
  // Clears what Reset sent before unregistering; the zoom afterwards must reach no callback.
  log.Take();
  image.UnRegisterCallback(&log);
  image.Zoom(3);
  EXPECT_TRUE(log.Take().empty());
}

// A 512 by 512 image in a 300 by 200 rectangle is limited by the height, so zoom 1 scales by
// 200/512.
TEST(ImageObject, RenderMapFitsParityAndInverts) {
  SODcmObject object;
  Shape(object, 512, 512);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  const SORectF rect{0, 0, 300, 200};
  SOPointF out;
  // Scale by zoom: the image centre stays on the rectangle's centre.
  struct Case {
    float zoom;
    float scale;
  } cases[] = {
      {1.0f, 200.0f / 512}, {1.5f, 1.5f * 200 / 512}, {1.503f, 1.503f * 200 / 512}, {1.507f, 302.0f / 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    image.SetZoom(c.zoom, false);
    // The image centre maps to the rectangle's centre (150, 100) at every zoom.
    image.ImageToRenderRectCoords(rect, SOPointF{256, 256}, out);
    EXPECT_NEAR(out.x, 150, 1e-3);
    EXPECT_NEAR(out.y, 100, 1e-3);
    image.ImageToRenderRectCoords(rect, SOPointF{0, 0}, out);
    EXPECT_NEAR(out.x, 150 - 256 * c.scale, 1e-3);
  }

  // image -> render -> image under every turn and mirror, with pan and an offset rectangle.
  const SORectF offset{17, 23, 320, 240};
  image.SetPan(0.1f, -0.05f, false);
  // Even turns rotate anticlockwise and odd ones clockwise; mirrors join from turn 4 (x) and turn
  // 6 (y), so the round trip is checked both with and without them.
  for (int turn = 0; turn < 8; ++turn) {
    if (turn == 4) image.FlipX();
    if (turn == 6) image.FlipY();
    image.Rotate(turn % 2 == 0);
    const double in[2] = {37.5, 401.25};
    double render[2], back[2];
    image.ImageToRenderRectCoords(offset, in, render);
    ASSERT_TRUE(image.RenderRectToImageCoords(offset, render, back));
    EXPECT_NEAR(back[0], in[0], 1e-2);
    EXPECT_NEAR(back[1], in[1], 1e-2);
  }
  // A zero-sized rectangle cannot be mapped back, and the call reports it by returning false.
  EXPECT_FALSE(image.RenderRectToImageCoords(SORectF{0, 0, 0, 0}, SOPointF{1, 1}, out));

  // An image with no object still returns true from the forward map and reports no pixel data.
  SOImageObject empty;
  EXPECT_TRUE(empty.ImageToRenderRectCoords(rect, SOPointF{1, 1}, out));
  EXPECT_EQ(empty.GetPixelData(), nullptr);
  EXPECT_FALSE(empty.HasPixelData());
}

// Rows step along the column direction (0, 0, -1) by 0.5 and columns along the row direction (0,
// 1, 0) by 2.0, from position (5, 6, 7).
TEST(ImageObject, CornersFollowOrientationAndSpacing) {
  SODcmObject object;
  Shape(object, 10, 20, 0.5, 2.0);
  const double orientation[6] = {0, 1, 0, 0, 0, -1};
  const double position[3] = {5, 6, 7};
  object.SetImageOrientationPatient(orientation);
  object.SetImagePositionPatient(position);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  double tl[3], tr[3], bl[3], br[3];
  ASSERT_TRUE(image.GetImageCornerPosition(tl, tr, bl, br));
  // Top right is 20 columns * 2.0 = 40 along y: (5, 46, 7); bottom left is 10 rows * 0.5 = 5 down
  // z: (5, 6, 2); the corners lie at the full extent, not the last pixel centre.
  EXPECT_EQ(std::vector<double>(tr, tr + 3), (std::vector<double>{5, 46, 7}));
  EXPECT_EQ(std::vector<double>(bl, bl + 3), (std::vector<double>{5, 6, 2}));
  EXPECT_EQ(std::vector<double>(br, br + 3), (std::vector<double>{5, 46, 2}));
  // Without a DICOM object there is no geometry, so the call returns false.
  SOImageObject unbound;
  EXPECT_FALSE(unbound.GetImageCornerPosition(tl, tr, bl, br));
}

// One pixel at (20, 9) holds 1000 on a zero background; a window of centre 500 and width 1000
// makes it the brightest pixel painted.
TEST(ImageRendering, MarkedPixelLandsWhereTheRenderMapSays) {
  orvanta::test::EnsureQtApp();
  const int rows = 64, columns = 128;
  SODcmObject object;
  Shape(object, rows, columns);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  std::vector<short> values(rows * columns, 0);
  const int mx = 20, my = 9;
  values[my * columns + mx] = 1000;
  FillRecord(image, rows, columns, values);
  image.SetWW(500, 1000, false);

  // An offset rectangle: turns must happen about its own centre.
  const RECT rect{10, 20, 210, 170};
  const SORectF frame{10, 20, 200, 150};
  // Changes accumulate: step 1 turns anticlockwise, step 2 turns back, step 3 turns clockwise,
  // then mirrors and a pan are added.
  for (int step = 0; step < 7; ++step) {
    SCOPED_TRACE(step);
    if (step == 1 || step == 2) image.Rotate(step == 1);
    if (step == 3) image.Rotate(false);
    if (step == 4) image.FlipX();
    if (step == 5) image.FlipY();
    if (step == 6) image.SetPan(0.1f, 0.05f, false);
    RenderSurface surface(240, 200);
    ASSERT_TRUE(image.DrawImage(surface.dc(), rect, false));
    // Finds the brightest painted pixel; its centre (+0.5) must be within 1.5 pixels of where the
    // map puts the marked pixel's centre.
    int bx = -1, by = -1, best = -1;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 240; ++x)
        if (surface.Gray(x, y) > best) best = surface.Gray(x, y), bx = x, by = y;
    SOPointF expected;
    image.ImageToRenderRectCoords(frame, SOPointF{mx + 0.5f, my + 0.5f}, expected);
    EXPECT_GT(best, 100);
    EXPECT_NEAR(bx + 0.5, expected.x, 1.5);
    EXPECT_NEAR(by + 0.5, expected.y, 1.5);
  }
}

// A 512 by 512 record of constant grey, drawn at several target sizes.
TEST(ImageRendering, RecordChoiceAndZoomCap) {
  SODcmObject object;
  Shape(object, 512, 512);
  ProbeImage image;
  image.SetDcmObject(&object, 0);
  FillRecord(image, 512, 512, std::vector<short>(512 * 512, 7));
  DcmImageInputData* original = image.GetOriginalImagePixelData();
  // A 300 by 300 target gets the original record, while 150 by 150 gets a separate resampled one
  // of exactly that size.
  EXPECT_EQ(image.GetOptimizedPixelData(300, 300), original);
  DcmImageInputData* half = image.GetOptimizedPixelData(150, 150);
  ASSERT_NE(half, nullptr);
  EXPECT_NE(half, original);
  EXPECT_EQ(half->columns, 150);
  EXPECT_EQ(half->rows, 150);
  // Zoom 20 in an 800-pixel window: the resampled record stops at twice the image.
  DcmImageInputData* big = image.GetOptimizedPixelData(16000, 16000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->columns, 1024);

  Gdiplus::Bitmap* bitmap = image.GetPrimaryBitmap2(300, 300);
  ASSERT_NE(bitmap, nullptr);
  // Growing the target from 300 to 360 returns the very same bitmap object.
  EXPECT_EQ(image.GetPrimaryBitmap2(360, 360), bitmap);  // zoom 1 -> 1.2 keeps it
  image.SetWW(0, 100, false);
  EXPECT_NE(image.GetOriginBitmapData(), nullptr);
}

// A colour rendering (A, R, G, B bytes) shows its colours weighted by alpha over the black
// behind it, a translucent pixel rounded to the nearest step, as the painter blends it; the
// same when its caller says that black lies behind it.
TEST(ImageRendering, ColourRenderingShowsAlphaOverBlack) {
  orvanta::test::EnsureQtApp();
  struct Case {
    uint32_t argb, shown;
  };
  const Case cases[] = {{0xFFFF4010, 0xFFFF4010}, {0x80FF4010, 0xFF802008}, {0x01FFFFFF, 0xFF010101},
                        {0x00FFFFFF, 0xFF000000}};
  for (const Case& c : cases) {
    for (const bool overBlack : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.argb << (overBlack ? " said over black" : ""));
      SODcmObject object;
      Shape(object, 8, 8);
      SOImageObject image;
      image.SetDcmObject(&object, 0);
      FillColourRecord(image, 8, 8, std::vector<uint32_t>(8 * 8, c.argb));
      RenderSurface surface(8, 8);
      // The static setting is turned on only around the draw and set back to false before
      // checking.
      SOImageObject::SetOverBlack(overBlack);
      ASSERT_TRUE(image.DrawImage(surface.dc(), surface.rect(), false));
      SOImageObject::SetOverBlack(false);
      EXPECT_EQ(surface.At(4, 4), c.shown);
    }
  }
}

// Kept as it shows over black, a rendering with every kind of alpha paints the very pixels of
// its blend over black, scaled smoothly or quickly, zoomed, turned and mirrored; a paint that
// is not over black again blends the same image.
TEST(ImageRendering, ColourRenderingKeptOverBlackPaintsAsItsBlend) {
  // The pattern covers alpha 0 (every fifth pixel), 255 (other multiples of seven) and scattered
  // values between, with colour channels varied per pixel.
  orvanta::test::EnsureQtApp();
  const int rows = 13, columns = 19;
  std::vector<uint32_t> argb(rows * columns);
  for (size_t i = 0; i < argb.size(); ++i) {
    const uint32_t alpha = i % 5 == 0 ? 0 : i % 7 == 0 ? 255 : (i * 37) % 256;
    argb[i] = alpha << 24 | ((i * 71) % 256) << 16 | ((i * 13) % 256) << 8 | (i * 151) % 256;
  }
  SODcmObject object;
  Shape(object, rows, columns);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  FillColourRecord(image, rows, columns, argb);
  // Paints into a fresh 83 by 61 surface with the over-black setting on only for this draw.
  auto paint = [&](bool overBlack) {
    auto surface = std::make_unique<RenderSurface>(83, 61);
    SOImageObject::SetOverBlack(overBlack);
    EXPECT_TRUE(image.DrawImage(surface->dc(), surface->rect(), false));
    SOImageObject::SetOverBlack(false);
    return surface;
  };
  auto differing = [](const RenderSurface& a, const RenderSurface& b) {
    int count = 0;
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 83; ++x) count += a.At(x, y) != b.At(x, y);
    return count;
  };
  // Views accumulate within a pass: zoom 1.7, then a turn, mirror off and a pan; ResetTransfer
  // runs before the next scaling mode is tried.
  for (const bool quick : {false, true}) {
    SOImageObject::SetQuickScaling(quick);
    for (int view = 0; view < 3; ++view) {
      SCOPED_TRACE(testing::Message() << (quick ? "quick" : "smooth") << " view " << view);
      if (view == 1) image.SetZoom(1.7f, false);
      if (view == 2) {
        image.SetRotate(true, false);
        image.SetFlipX(false);
        image.SetPan(0.13f, -0.07f, false);
      }
      const auto blended = paint(false);
      const auto opaque = paint(true);
      // The over-black paint must equal the blend pixel for pixel, and a later blended paint must
      // equal the first one.
      EXPECT_EQ(differing(*opaque, *blended), 0);
      EXPECT_EQ(differing(*paint(false), *blended), 0);
    }
    image.ResetTransfer();
    SOImageObject::SetQuickScaling(false);
  }
}

// A single 128 by 128 CT slice written as a fixture and parsed from disk.
TEST(ImageRendering, CtWindowAndPalettes) {
  orvanta::test::EnsureQtApp();
  fs::path dir = orvanta::test::MakeTempDir("render");
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.rows = options.columns = 128;
  fx::WrittenSeries series = fx::WriteCtSeries(dir, options);
  SODcmObject object;
  ASSERT_TRUE(object.ParseDcmFile(series.files[0].c_str(), false));
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  image.WW(40, 400);
  RenderSurface surface(128, 128);
  ASSERT_TRUE(image.DrawImage(surface.dc(), surface.rect(), false));
  // 102.4 x 64 mm drawn 128 x 80 pixels from y = 24: image row r is at y = 24 + 1.25 * 0.5 * r.
  EXPECT_EQ(surface.Gray(2, 28), 0);     // air
  EXPECT_EQ(surface.Gray(64, 64), 255);  // bone
  // Water (image row 20): HU 0 to 15 in a 40/400 window.
  EXPECT_NEAR(surface.Gray(64, 37), 255.0 * (0 + 7.5 - (40 - 200)) / 400, 6);
  surface.SavePng((dir / "ct.png").string());

  image.SetColorPalette(SOColorPaletteHotIron);
  RenderSurface hot(128, 128);
  ASSERT_TRUE(image.DrawImage(hot.dc(), hot.rect(), false));
  // The grey value of the first render is used as the palette index; the table holds three bytes
  // (red, green, blue) per index.
  const int index = surface.Gray(64, 37);
  const auto& table = DcmColors::HotIron;
  uint32_t expected =
      0xFF000000u | (table[3 * index] << 16) | (table[3 * index + 1] << 8) | table[3 * index + 2];
  EXPECT_EQ(hot.At(64, 37), expected);

  // Undecodable pixels: a record of type 0, nothing drawn.
  SODcmObject broken;
  // A file with truncated pixel data still reports pixel data, but its record has no type and
  // nothing is drawn.
  broken.ParseDcmFile(fx::WriteHostileFile(dir, fx::Hostile::TruncatedPixelData).c_str(), false);
  SOImageObject brokenImage;
  brokenImage.SetDcmObject(&broken, 0);
  EXPECT_TRUE(brokenImage.HasPixelData());
  EXPECT_EQ(brokenImage.GetOriginalImagePixelData()->type, DCM_PIXEL_NONE);
  EXPECT_FALSE(brokenImage.DrawImage(surface.dc(), surface.rect(), false));
}

// Compares a native-size paint with dcm2pnm's raw PGM under the same window, allowing at most one
// grey step per pixel.
TEST(ImageRendering, MatchesDcm2pnmAtNativeSize) {
  orvanta::test::EnsureQtApp();
  fs::path dir = orvanta::test::MakeTempDir("pnm");
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.rows = 96;
  options.columns = 80;
  fs::path fixture = fx::WriteCtSeries(dir, options).files[0];
  fs::path enhanced = fx::WriteEnhancedCt(dir);
  struct Case {
    fs::path file;
    int frame;
    double center, width;
  } cases[] = {{fixture, 0, 40, 400},
               {enhanced, 3, 40, 400},
               {orvanta::test::PydicomFile("CT_small.dcm"), 0, 100, 300}};
  for (const Case& c : cases) {
    // An empty path means that fixture file is not available, and the case is skipped.
    if (c.file.empty()) continue;
    SCOPED_TRACE(c.file.string());
    fs::path pgm = dir / "ref.pgm";
    // dcm2pnm counts frames from 1, hence frame + 1; the paths are quoted for the shell.
    std::string command = "dcm2pnm --quiet --write-raw-pnm --frame " + std::to_string(c.frame + 1) +
                          " --set-window " + std::to_string(c.center) + " " + std::to_string(c.width) + " '" +
                          c.file.string() + "' '" + pgm.string() + "'";
    ASSERT_EQ(orvanta::test::RunCommand(command), 0);
    int width = 0, height = 0;
    std::vector<unsigned char> reference = ReadPgm(pgm, width, height);
    ASSERT_FALSE(reference.empty());

    SODcmObject object;
    ASSERT_TRUE(object.ParseDcmFile(c.file.c_str(), false));
    SOImageObject image;
    image.SetDcmObject(&object, c.frame);
    // Without ResetTransfer the aspect correction could scale the image and break the
    // pixel-for-pixel comparison.
    image.ResetTransfer();  // no aspect correction: pixels 1:1
    image.WW(c.center, c.width);
    RenderSurface surface(width, height);
    ASSERT_TRUE(image.DrawImage(surface.dc(), surface.rect(), false));
    int worst = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        worst = std::max(worst, std::abs(surface.Gray(x, y) - reference[y * width + x]));
    EXPECT_LE(worst, 1);
  }
}

// The study list's thumbnail and the viewer open an enhanced image with the same window, also
// when the image keeps it in the shared functional groups.
TEST(ImageRendering, ThumbnailHasTheViewersGrey) {
  orvanta::test::EnsureQtApp();
  fs::path dir = orvanta::test::MakeTempDir("thumbgrey");
  fx::EnhancedCtOptions options;
  options.sharedWindow = true;
  fs::path file = fx::WriteEnhancedCt(dir, options);
  const int size = options.rows;  // square: the thumbnail is the frame at its own size

  SODcmObject object;
  ASSERT_TRUE(object.ParseDcmFile(file.c_str(), false));
  EXPECT_EQ(object.GetWindowCenter(), 40);
  EXPECT_EQ(object.GetWindowWidth(), 400);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  image.ResetTransfer();
  RenderSurface surface(size, size);
  ASSERT_TRUE(image.DrawImage(surface.dc(), surface.rect(), false));

  HBITMAP thumbnail = SODcmUtil::CreateBitmap(file.c_str(), size, size);
  ASSERT_NE(thumbnail, nullptr);
  RenderSurface thumb(size, size);
  // The thumbnail bitmap is copied onto a surface through a memory DC; the previous object is
  // selected back before the DC and bitmap are deleted.
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(source, thumbnail);
  BitBlt(thumb.dc(), 0, 0, size, size, source, 0, 0, SRCCOPY);
  SelectObject(source, previous);
  DeleteDC(source);
  DeleteObject(thumbnail);
  // The viewer's paint and the thumbnail may differ by at most one grey step at any pixel.
  int worst = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) worst = std::max(worst, std::abs(surface.Gray(x, y) - thumb.Gray(x, y)));
  EXPECT_LE(worst, 1);
}
