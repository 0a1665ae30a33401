/*
 * Tests the Engine3D facade on small fixture volumes. They cover initialisation that refuses bad
 * volumes and drops the previous one, the VR frame and its timing line on standard output,
 * refusals that leave buffers untouched, view-angle clamping, MIP and AIP slab depth, cut
 * operations on the mask, and attached phases. Each test builds its own TestVolume and engine.
 * Results are checked as pixel values, frame geometry, or Lit for any non-zero pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "Engine3D.h"
#include "EngineMPR.h"
#include "VolumeFixture.h"

using voxtest::MakePalette;
using voxtest::TestMask;
using voxtest::TestVolume;

namespace {

// True when any pixel is non-zero, so an all-zero buffer counts as nothing drawn.
bool Lit(const std::vector<uint32_t>& p) {
  return std::any_of(p.begin(), p.end(), [](uint32_t v) { return v != 0; });
}

TEST(Engine3D, InitDataRefusesAndForgetsTheOldVolume) {
  TestVolume v(8, 8, 8);
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  // A null slices pointer must fail and also drop the volume accepted earlier, so GetVolumeData
  // then fails.
  V3VolumeData bad = v.data;
  bad.slices = nullptr;
  EXPECT_FALSE(engine.InitData(bad));
  V3VolumeData got;
  EXPECT_FALSE(engine.GetVolumeData(got));
  // Zero size, NaN spacing and negative spacing are each refused, each on its own copy of a good
  // volume.
  for (auto change : {+[](V3VolumeData& d) { d.dims[1] = 0; }, +[](V3VolumeData& d) { d.spacing[0] = NAN; },
                      +[](V3VolumeData& d) { d.spacing[2] = -1.25f; }}) {
    V3VolumeData d = v.data;
    change(d);
    EXPECT_FALSE(engine.InitData(d));
  }
  // A valid volume is accepted again afterwards, and the engine keeps the caller's slice pointers.
  ASSERT_TRUE(engine.InitData(v.data));
  ASSERT_TRUE(engine.GetVolumeData(got));
  EXPECT_EQ(got.slices, v.data.slices);
}

TEST(Engine3D, VolumeRenderingFrame) {
  TestVolume v(2, 1, 1);  // bounds 1 x 0 x 0 mm: a 1 x 1 viewport
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  // Prefilled with a non-zero pattern. Since no pixel may stay lit, the render must overwrite the
  // whole buffer with zeros.
  std::vector<uint32_t> pixels(200 * 100, 0xDEADBEEF);
  V3ImageRGB frame{};
  // A rendering prints its time on standard output, one line.
  testing::internal::CaptureStdout();
  // The frame reports width 100 and height 200 for these arguments, with 0.01 mm spacing, right
  // along +x and down along -z.
  ASSERT_TRUE(engine.ImagingVR(200, 100, pixels.data(), false, &frame, 0));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(printed, std::regex("Render3D::VR take time [0-9]+\n"))) << printed;
  EXPECT_DOUBLE_EQ(frame.rowSpacing, 0.01);
  EXPECT_DOUBLE_EQ(frame.columnSpacing, 0.01);
  EXPECT_DOUBLE_EQ(frame.right[0], 1);
  EXPECT_DOUBLE_EQ(frame.down[2], -1);
  EXPECT_EQ(frame.width, 100);
  EXPECT_EQ(frame.height, 200);
  EXPECT_FALSE(Lit(pixels));
  // Bad sizes or buffers write nothing.
  std::vector<uint32_t> guard(4, 7);
  // Zero or negative sizes and a null buffer each return false before anything is written.
  EXPECT_FALSE(engine.ImagingVR(0, 2, guard.data(), false, nullptr, 0));
  EXPECT_FALSE(engine.ImagingVR(2, -2, guard.data(), false, nullptr, 0));
  EXPECT_FALSE(engine.ImagingVE(2, 2, nullptr, 45, false, nullptr));
  std::vector<int16_t> values(4, 7);
  EXPECT_FALSE(engine.ImagingMIP(-1, 2, values.data(), false, nullptr));
  EXPECT_TRUE(std::all_of(guard.begin(), guard.end(), [](uint32_t p) { return p == 7; }));
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](int16_t p) { return p == 7; }));
}

TEST(Engine3D, EmptyEngineAnswersFalse) {
  Engine3D engine;
  std::vector<uint32_t> pixels(16);
  EXPECT_FALSE(engine.ImagingVE(4, 4, pixels.data(), 45, false, nullptr));
  EXPECT_FALSE(engine.ImagingVR(4, 4, pixels.data(), false, nullptr, 0));
  // With no volume, GPU support reads false and enabling it is refused, while disabling succeeds.
  EXPECT_FALSE(engine.SupportGPU());
  EXPECT_FALSE(engine.SetGPUEnabled(true));
  EXPECT_FALSE(engine.IsGPUEnabled());
  EXPECT_TRUE(engine.SetGPUEnabled(false));
}

TEST(Engine3D, ViewAngleIsClamped) {
  TestVolume v(24, 24, 24);
  // A hollow sphere: voxels more than 8 from the centre are 600 and the rest are 0, so the VE
  // render has lit pixels.
  v.Fill([](int x, int y, int z) { return int16_t(std::hypot(x - 11.5, y - 11.5, z - 11.5) > 8 ? 600 : 0); });
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  engine.SetRenderType(V3RENDER_VE);
  std::vector<uint32_t> a(32 * 32), b(32 * 32), c(32 * 32);
  // Angle 2 renders like an explicit 5 and 179 like 175, so the view angle is held within 5 to
  // 175.
  engine.SetViewAngle(2);
  ASSERT_TRUE(engine.Imaging(32, 32, a.data(), false, nullptr, 0));
  ASSERT_TRUE(engine.ImagingVE(32, 32, b.data(), 5, false, nullptr));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(Lit(a));
  engine.SetViewAngle(179);
  ASSERT_TRUE(engine.Imaging(32, 32, a.data(), false, nullptr, 0));
  ASSERT_TRUE(engine.ImagingVE(32, 32, c.data(), 175, false, nullptr));
  EXPECT_EQ(a, c);
}

TEST(Engine3D, SlabProjectionsOfAPlane) {
  // With spacing 0.7, 0.7 and 1.25, slice 40 lies at z = 50 mm, slice 36 at z = 45 and slice 28 at
  // z = 35.
  TestVolume v(150, 150, 90, 0.7f, 0.7f, 1.25f);
  v.Fill([](int, int, int) { return int16_t(0); });
  // Bright voxels 5 mm and 15 mm in front of the plane z = 50 mm (slice 40).
  v.at(50, 70, 36) = 2000;   // z = 45
  v.at(100, 70, 28) = 2000;  // z = 35
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  V3SliceParam plane{{0, 0, 50}, {1, 0, 0}, {0, 1, 0}, 100};
  V3ImageData image;
  ASSERT_TRUE(engine.ImagingMIP(plane, 20, &image));
  // A 100 mm field at 0.7 mm spacing: 100 / 0.7 = 142.9 gives 143 pixels each way.
  EXPECT_EQ(image.rows, 143);
  EXPECT_EQ(image.columns, 143);
  // The frame is the one the rays used: fov / n.
  EXPECT_DOUBLE_EQ(image.spacing[0], 100.0 / 143);
  // Maps a world x and y on the plane to the nearest pixel through the corner and spacing.
  auto at = [&](double x, double y) {
    const int col = int(std::lround((x - image.corner[0]) / image.spacing[1]));
    const int row = int(std::lround((y - image.corner[1]) / image.spacing[0]));
    return image.data.data[col + row * image.columns];
  };
  // A 20 mm slab must show the voxel 5 mm away but not the one 15 mm away, and a 40 mm slab shows
  // both.
  EXPECT_GT(at(50 * 0.7, 70 * 0.7), 500);
  EXPECT_LT(at(100 * 0.7, 70 * 0.7), 100);
  ASSERT_TRUE(engine.ImagingMIP(plane, 40, &image));
  EXPECT_GT(at(100 * 0.7, 70 * 0.7), 500);
  // Zero, NaN and huge fields of view are all refused.
  for (double fov : {0.0, double(NAN), 1e9}) {
    plane.fieldOfView = fov;
    EXPECT_FALSE(engine.ImagingAIP(plane, 20, &image)) << fov;
  }
}

TEST(Engine3D, CutsMarkTheMask) {
  TestVolume v(16, 12, 10);
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  TestMask mark(v.data);
  // Two marked voxels with different labels both become 0x40 in the engine's mask after CutAppend.
  mark.at(3, 4, 5) = 1;
  mark.at(15, 11, 9) = 9;
  ASSERT_TRUE(engine.CutAppend(mark.data));
  V3VolumeMark* mask = engine.GetMarkData();
  int marked = 0;
  for (int z = 0; z < 10; ++z)
    for (int i = 0; i < 16 * 12; ++i) marked += mask->slices[z][i] == 0x40;
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(mask->slices[5][3 + 4 * 16], 0x40);
  // A mask of another depth is refused, and CutSubtract of the appended mark is also expected to
  // fail.
  TestVolume other(16, 12, 9);
  TestMask wrong(other.data);
  EXPECT_FALSE(engine.CutAppend(wrong.data));
  EXPECT_FALSE(engine.CutSubtract(mark.data));
}

TEST(Engine3D, CutFillMarksVisibleUncutVoxelsUnderTheContour) {
  TestVolume v(8, 8, 4);
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  engine.GetMarkData()->slices[1][2 + 2 * 8] = 0x40;  // cut
  engine.GetMarkData()->slices[1][3 + 2 * 8] = 7;     // a label without a table
  // A screen mask looking down z: pixel (row i, column j) at world (j - 1, i - 1).
  std::vector<uint8_t> screen(6 * 6, 1);
  V3ImageMark image{};
  image.pixels = screen.data();
  image.width = image.height = 6;
  image.rowSpacing = image.columnSpacing = 1;
  image.right[0] = 1, image.down[1] = 1;
  image.corner[0] = image.corner[1] = -0.9;
  TestMask out(v.data);
  // Prefilled with 99, so each expected 0 proves the fill wrote that voxel.
  std::fill(out.bytes.begin(), out.bytes.end(), 99);
  ASSERT_TRUE(engine.CutFill(image, out.data, 5));
  // Voxel x = 0 is at column -0.9 + ... = 0.9 -> 0; x = 5 at 5.9 -> 5; x = 6 at 6.9 -> outside.
  EXPECT_EQ(out.at(0, 0, 0), 5);
  EXPECT_EQ(out.at(5, 5, 3), 5);
  EXPECT_EQ(out.at(6, 0, 0), 0);
  // The cut voxel and the label without a table stay 0, while their uncut neighbour at x = 4 gets
  // label 5.
  EXPECT_EQ(out.at(2, 2, 1), 0);
  EXPECT_EQ(out.at(3, 2, 1), 0);
  EXPECT_EQ(out.at(4, 2, 1), 5);
  // A voxel 0.5 pixel left of the image is outside (floor, not truncation toward zero).
  image.corner[0] = 0.5;
  ASSERT_TRUE(engine.CutFill(image, out.data, 5));
  EXPECT_EQ(out.at(0, 3, 0), 0);
  EXPECT_EQ(out.at(1, 3, 0), 5);
  TestVolume other(8, 8, 3);
  TestMask wrong(other.data);
  EXPECT_FALSE(engine.CutFill(image, wrong.data, 5));
}

TEST(Engine3D, AttachedPhasesAndProjectionsThroughTheFacade) {
  TestVolume v(32, 32, 32), phase(32, 32, 32);
  // Two spheres of radius 6, at x = 12 in the main volume and x = 20 in the phase, so their
  // renders must differ.
  v.Fill([](int x, int y, int z) { return int16_t(std::hypot(x - 12, y - 16, z - 16) < 6 ? 900 : -1000); });
  phase.Fill(
      [](int x, int y, int z) { return int16_t(std::hypot(x - 20, y - 16, z - 16) < 6 ? 900 : -1000); });
  Engine3D engine;
  ASSERT_TRUE(engine.InitData(v.data));
  EXPECT_EQ(engine.AttachVolumeData(phase.data), 1);
  std::vector<uint32_t> main(64 * 64), attached(64 * 64);
  ASSERT_TRUE(engine.ImagingVR(64, 64, main.data(), false, nullptr, 0));
  ASSERT_TRUE(engine.ImagingVR(64, 64, attached.data(), false, nullptr, 1));
  EXPECT_TRUE(Lit(main));
  EXPECT_NE(main, attached);
  std::vector<int16_t> mip(64 * 64);
  V3ImageVAL frame{};
  ASSERT_TRUE(engine.ImagingMIP(64, 64, mip.data(), false, &frame));
  EXPECT_EQ(*std::max_element(mip.begin(), mip.end()), 900);
  // The MIP's lowest value is -1024, below every voxel's -1000, and its highest is the sphere's
  // 900.
  EXPECT_EQ(*std::min_element(mip.begin(), mip.end()), -1024);
  engine.ClearAttachVolume();
  // Once detached, index 1 falls back to the main volume and must match its render.
  ASSERT_TRUE(engine.ImagingVR(64, 64, attached.data(), false, nullptr, 1));
  EXPECT_EQ(main, attached);
}

}  // namespace
