// The data side of the 3D/MPR control: volumes from series, phase volumes, oblique planes from
// slab lines, slab lines from the host, colour presets.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "DicomFixtures.h"
#include "IImageData.h"
#include "ISODcmDataCenter.h"
#include "ISODcmObject.h"
#include "ISODcmStudy.h"
#include "ISOGraphic.h"
#include "SODcmFile.h"
#include "SOImageObject.h"
#include "TestSupport.h"
#include "VolumeTestUtil.h"
#include "VisualVolume.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

using volume_test::DataCenter;
using volume_test::SmallCt;

// The first series lends its frames: each slice is checked against the stored frame of the object
// at the same index. Dims come out as columns, rows and slice count, with one spacing per axis.
// Index 191 is 12 * 16 - 1, the last voxel of a slice, so the check reaches both ends of each
// slice.
TEST(VisualVolume, ASeriesLendsItsFramesAndAMultiFrameImageIsCopied) {
  DataCenter data;
  const auto written = fx::WriteCtSeries(orvanta::test::MakeTempDir("vv"), SmallCt(5));
  ISODcmSeries* series = data.Load(written.files[0].parent_path(), written.seriesUid);
  ASSERT_NE(series, nullptr);
  VisualVolume volume;
  ASSERT_TRUE(volume.Build(series)) << volume.GetError().message;
  const V3VolumeData& v = volume.GetVolume();
  EXPECT_EQ(v.dims[0], 12);
  EXPECT_EQ(v.dims[1], 16);
  EXPECT_EQ(v.dims[2], 5);
  EXPECT_FLOAT_EQ(v.spacing[0], 0.8f);
  EXPECT_FLOAT_EQ(v.spacing[1], 0.5f);
  EXPECT_FLOAT_EQ(v.spacing[2], 1.25f);
  EXPECT_FLOAT_EQ(v.origin[2], 100.0f);
  EXPECT_FLOAT_EQ(v.orientation[8], 1.0f);
  // Voxels are modality values: the fixture stores them with intercept -1024.
  for (int k = 0; k < 5; ++k) {
    // Slice k is compared with object k, so this part relies on the series listing its objects in
    // stack order; the shuffled series below drops that reliance.
    const short* stored = series->GetObjectAt(k)->GetImageData()->GetFramePixelData(0);
    for (int i : {0, 7, 100, 191}) EXPECT_EQ(v.slices[k][i], stored[i] - 1024) << "slice " << k;
  }
  // Instance numbers out of step with the positions: the slices still stack by position.
  fx::CtSeriesOptions shuffled = SmallCt(5);
  shuffled.shuffleInstanceNumbers = true;
  // Each slice gets one stored value, 1000 + 10 * slice, so its modality value is 10 * slice - 24
  // (slice 0 gives -24, slice 4 gives 16). The value on its own shows where a slice ended up.
  shuffled.storedValue = [](int slice, int, int) { return 1000 + 10 * slice; };
  const auto out = fx::WriteCtSeries(orvanta::test::MakeTempDir("vvs"), shuffled);
  // This guards the test itself: if the fixture happened to write instance numbers in order, the
  // check on stacking by position would prove nothing.
  ASSERT_NE(out.instanceNumbers, std::vector<int>({1, 2, 3, 4, 5}));
  DataCenter unordered;
  ISODcmSeries* mixed = unordered.Load(out.files[0].parent_path(), out.seriesUid);
  ASSERT_NE(mixed, nullptr);
  // The same VisualVolume is built again; the checks read only the new volume, so Build replaces
  // what the previous call produced.
  ASSERT_TRUE(volume.Build(mixed)) << volume.GetError().message;
  EXPECT_FLOAT_EQ(volume.GetVolume().spacing[2], 1.25f);
  EXPECT_FLOAT_EQ(volume.GetVolume().origin[2], 100.0f);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(volume.GetVolume().slices[k][0], 10 * k - 24) << "slice " << k;

  // An enhanced CT holds all six frames in one object, so dims[2] has to come from the frame count
  // rather than from the object count.
  fx::EnhancedCtOptions e;
  e.frames = 6;
  e.rows = 20;
  e.columns = 24;
  const fs::path file = fx::WriteEnhancedCt(orvanta::test::MakeTempDir("vv1"), e);
  DataCenter one;
  // A folder holding a single file gives one study with one series, so the first study and first
  // series are the multi-frame image.
  one.dc->LoadFolder(file.parent_path().c_str());
  ISODcmSeries* multi = one.dc->GetStudyAt(0)->GetSeriesAt(0);
  ASSERT_EQ(multi->GetObjectCount(), 1);
  ASSERT_TRUE(volume.Build(multi)) << volume.GetError().message;
  const V3VolumeData& m = volume.GetVolume();
  EXPECT_EQ(m.dims[0], 24);
  EXPECT_EQ(m.dims[1], 20);
  EXPECT_EQ(m.dims[2], 6);
  EXPECT_FLOAT_EQ(m.spacing[0], 0.7f);
  EXPECT_FLOAT_EQ(m.spacing[1], 0.6f);
  EXPECT_FLOAT_EQ(m.spacing[2], 2.0f);
  IImageData* frames = multi->GetObjectAt(0)->GetImageData();
  for (int f = 0; f < 6; ++f) {
    const short* expected = frames->GetFramePixelData(f);
    ASSERT_NE(expected, nullptr);
    // Index 479 is 24 * 20 - 1, the last voxel of a 24 by 20 frame.
    for (int i : {0, 13, 240, 479}) EXPECT_EQ(m.slices[f][i], expected[i] - 1024) << "frame " << f;
  }
}

// Each case yields a series that Build must refuse: a single frame, slices all at one position, or
// one image with a different row count.
TEST(VisualVolume, RefusesWhatTheEnginesCouldNotReadSafely) {
  struct Case {
    const char* name;
    int slices;
    double sliceSpacing;
    bool mixedSizes;
  } cases[] = {
      {"single image of one frame", 1, 1.25, false},
      {"zero slice spacing", 3, 0.0, false},
      {"rows differ between images", 3, 1.25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataCenter data;
    fx::CtSeriesOptions o = SmallCt(c.slices);
    o.sliceSpacing = c.sliceSpacing;
    // Each case gets a fresh series UID, so the refusal message can be matched against this series
    // alone.
    o.seriesUid = fx::NewUid();
    const fs::path folder = orvanta::test::MakeTempDir("vvbad");
    fx::WriteCtSeries(folder / "a", o);
    if (c.mixedSizes) {
      fx::CtSeriesOptions larger = o;
      larger.rows = 20;
      larger.slices = 1;
      larger.origin[2] = 90;  // sorts in the middle of the series
      // The larger image copies the series UID from o and takes the study UID of the series
      // already loaded, so it joins that same series rather than starting a new one.
      larger.studyUid = data.Load(folder / "a", o.seriesUid)->GetStudy()->GetStudyInstanceUID();
      fx::WriteCtSeries(folder / "b", larger);
    }
    ISODcmSeries* series = data.Load(folder, o.seriesUid);
    ASSERT_NE(series, nullptr);
    VisualVolume volume;
    // Stderr is captured around Build so the test can require exactly one warning line and nothing
    // else.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(volume.Build(series));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(volume.HasVolume());
    // One warning line, naming the series, says why.
    EXPECT_EQ(volume.GetError().code, "VolumeRefused");
    // The whole log must equal the prefix, the error message and a newline, so the logged text and
    // GetError() carry the same reason.
    EXPECT_EQ(log, "Orvanta warning " + volume.GetError().message + "\n");
    EXPECT_NE(log.find("no 3D/MPR volume of series " + o.seriesUid + ": "), std::string::npos) << log;
  }
  VisualVolume none;
  // A null series is refused too.
  EXPECT_FALSE(none.Build(nullptr));
}

TEST(VisualVolume, SlicesArePlacedWhereTheirPositionsSay) {
  // Slice k stores 1000 + 10 k (modality value 10 k - 24) and lies at origin + along[k] mm on the
  // stack; plane j of the volume is expected to hold the value given for it, kFill marking the
  // empty value of a gap (the series' lowest, -24).
  constexpr int kFill = -9999;
  // along holds each slice's offset in mm from origin z 100, even is the expected IsEvenlySpaced()
  // result, step is the expected z spacing, and planes lists the expected value of each output
  // plane.
  struct Case {
    const char* name;
    std::vector<double> along;
    bool even;
    float step;
    std::vector<int> planes;  // empty: refused
  } cases[] = {
      {"positions rounded to hundredths stay even", {0, 0.63, 1.25, 1.88, 2.5, 3.13}, true, 0.626f,
       {-24, -14, -4, 6, 16, 26}},
      {"a run of three missing slices is left empty", {0, 1, 2, 3, 7, 8, 9}, false, 1.0f,
       {-24, -14, -4, 6, kFill, kFill, kFill, 16, 26, 36}},
      {"one missing slice is interpolated", {0, 1, 2, 4, 5}, false, 1.0f, {-24, -14, -4, 1, 6, 16}},
      {"a slice off its step is interpolated in its place", {0, 1, 2.5, 3, 4}, false, 1.0f, {-24, -14, -7, 6, 16}},
      {"slices too far apart for one volume", {0, 1, 2, 60}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::CtSeriesOptions o = SmallCt(static_cast<int>(c.along.size()));
    o.storedValue = [](int slice, int, int) { return 1000 + 10 * slice; };
    const auto written = fx::WriteCtSeries(orvanta::test::MakeTempDir("vvgap"), o);
    // Each file's Image Position Patient (0020,0032) is rewritten, keeping x and y and setting z
    // to 100 plus the case offset, so only the stacking positions change.
    for (size_t k = 0; k < c.along.size(); ++k) {
      SODcmFile file;
      ASSERT_TRUE(file.LoadFile(written.files[k].c_str(), true));
      const std::string position = "-32\\-40\\" + std::to_string(100 + c.along[k]);
      ASSERT_TRUE(file.GetDataset()->SetString(0x00200032, position));
      ASSERT_TRUE(file.SaveFile(written.files[k].c_str()));
    }
    DataCenter data;
    ISODcmSeries* series = data.Load(written.files[0].parent_path(), written.seriesUid);
    ASSERT_NE(series, nullptr);
    VisualVolume volume;
    // In the refused case the checks stop once Build has failed with an error set.
    if (c.planes.empty()) {
      EXPECT_FALSE(volume.Build(series));
      EXPECT_TRUE(volume.GetError().Failed());
      continue;
    }
    // In the interpolated cases, positions 0, 1, 2, 4, 5 give plane 3 the mean of -4 and 6, which
    // is 1. With 0, 1, 2.5, 3, 4, plane 2 at 2 mm lies two thirds of the way from -14 to -4, about
    // -7.33, expected as -7; plane 3 then takes the slice at 3 mm as it is.
    ASSERT_TRUE(volume.Build(series)) << volume.GetError().message;
    EXPECT_EQ(volume.IsEvenlySpaced(), c.even);
    const V3VolumeData& v = volume.GetVolume();
    ASSERT_EQ(v.dims[2], static_cast<int>(c.planes.size()));
    EXPECT_NEAR(v.spacing[2], c.step, 1e-4);
    EXPECT_FLOAT_EQ(v.origin[2], 100.0f);
    EXPECT_FLOAT_EQ(v.orientation[8], 1.0f);
    // A kFill plane is expected to hold -24, the lowest value in the series; for example planes 4
    // to 6 of the three-slice gap.
    for (size_t j = 0; j < c.planes.size(); ++j)
      for (int i : {0, 95, 191}) EXPECT_EQ(v.slices[j][i], c.planes[j] == kFill ? -24 : c.planes[j]) << "plane " << j;
  }
}

// Three series share the study's size and a fourth is SmallCt(4, 20); BuildPhases is expected to
// return only the three that match the built volume.
TEST(VisualVolume, PhasesKeepOnlySeriesOfTheVolumesSize) {
  DataCenter data;
  const fs::path folder = orvanta::test::MakeTempDir("vvphases");
  fx::CtSeriesOptions o = SmallCt(4);
  o.studyUid = fx::NewUid();
  for (int phase = 0; phase < 3; ++phase) {
    o.seriesUid = fx::NewUid();
    fx::WriteCtSeries(folder / std::to_string(phase), o);
  }
  fx::CtSeriesOptions other = SmallCt(4, 20);
  other.studyUid = o.studyUid;
  fx::WriteCtSeries(folder / "other", other);
  data.dc->LoadFolder(folder.c_str());
  ISODcmStudy* study = data.dc->GetStudyAt(0);
  ASSERT_EQ(study->GetSeriesCount(), 4);
  VisualVolume volume;
  // The || short-circuits, so series 1 is built only when series 0 is refused.
  ASSERT_TRUE(volume.Build(study->GetSeriesAt(0)) || volume.Build(study->GetSeriesAt(1)));
  const std::vector<V3VolumeData> phases = volume.BuildPhases(study);
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_EQ(volume.GetPhaseCount(), 3);
  for (const V3VolumeData& p : phases) {
    EXPECT_EQ(p.dims[1], 16);
    // Every phase comes from the same fixture, so voxel 7 of slice 3 matches the built volume in
    // each one.
    EXPECT_EQ(p.slices[3][7], volume.GetVolume().slices[3][7]);  // same phantom, same values
  }
  // ReleasePhases brings the phase count back to zero.
  volume.ReleasePhases();
  EXPECT_EQ(volume.GetPhaseCount(), 0);
}

TEST(VisualVolume, SlabLinesBecomeSquarePlanesStepApart) {
  DataCenter data;
  const auto written = fx::WriteCtSeries(orvanta::test::MakeTempDir("vvslab"), SmallCt(3, 64, 64));
  ISODcmSeries* series = data.Load(written.files[0].parent_path(), written.seriesUid);
  ASSERT_NE(series, nullptr);
  SOImageObject image;
  image.SetDcmObject(series->GetObjectAt(1), 0);
  ISOGraphicMgr* graphics = image.GetGraphicMgr();
  // The checks below show the first argument becoming the slab thickness and the second the 5 mm
  // step between planes.
  graphics->SetDefaultSlicesParam(2.0, 5.0);
  // From row 10 to row 30 at 0.5 mm: 10 mm, so three lines 5 mm apart.
  ASSERT_NE(graphics->AddSlices(SOPointF{32, 10}, SOPointF{32, 30}), nullptr);
  float thickness = 0;
  // SlabPlanes reports the slab thickness through its out parameter and returns one plane per
  // line.
  const std::vector<V3SliceParam> planes = VisualVolume::SlabPlanes(&image, thickness);
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_FLOAT_EQ(thickness, 2.0f);
  const SOGraphicValues& s = graphics->GetGraphicAt(0)->GetData()->values;
  for (int j = 0; j < 3; ++j) {
    const V3SliceParam& p = planes[j];
    EXPECT_EQ(p.fieldOfView, s.fov);
    // Canonical directions: the line along +x, the image normal turned to point down (-z).
    EXPECT_NEAR(p.right[0], 1, 1e-9);
    EXPECT_NEAR(p.down[2], -1, 1e-9);
    for (int k = 0; k < 3; ++k) {
      // Each corner lies half a field of view back along right and along down from the slab
      // centre, then 5 mm times j along the step direction; for j = 0 it is the centre shifted by
      // -fov/2 on both in-plane axes.
      const double expected = s.slabCenter[k] - p.right[k] * (s.fov / 2) - p.down[k] * (s.fov / 2) +
                              s.stepDirection[k] * 5.0 * j;
      EXPECT_NEAR(p.corner[k], expected, 1e-9) << "plane " << j << " axis " << k;
    }
  }
  // Consecutive corners are exactly one step, 5 mm, apart.
  EXPECT_NEAR(std::hypot(planes[1].corner[0] - planes[0].corner[0], planes[1].corner[1] - planes[0].corner[1],
                         planes[1].corner[2] - planes[0].corner[2]),
              5.0, 1e-9);
  graphics->DeleteAllSlices();
  // Once the slab lines are deleted there are no planes, and the thickness falls back to 1.
  EXPECT_TRUE(VisualVolume::SlabPlanes(&image, thickness).empty());
  EXPECT_FLOAT_EQ(thickness, 1.0f);
}

TEST(VisualVolume, HostSlabLinesAndColourPresets) {
  DataCenter data;
  const auto written = fx::WriteCtSeries(orvanta::test::MakeTempDir("vvadd"), SmallCt(3, 60, 40));
  ISODcmSeries* series = data.Load(written.files[0].parent_path(), written.seriesUid);
  ASSERT_NE(series, nullptr);
  SOImageObject image;
  image.SetDcmObject(series->GetObjectAt(0), 0);
  // A count of zero or a null image both give -1; a valid request gives 0 and selects the first
  // new line.
  EXPECT_EQ(VisualVolume::AddSlices(&image, 0), -1);
  EXPECT_EQ(VisualVolume::AddSlices(nullptr, 2), -1);
  EXPECT_EQ(VisualVolume::AddSlices(&image, 2), 0);
  ISOGraphicMgr* graphics = image.GetGraphicMgr();
  ASSERT_EQ(graphics->GetCount(), 2);
  EXPECT_EQ(graphics->GetSelected(), graphics->GetGraphicAt(0));
  // Rows 60: the first line at row 10, the next (10 * 4 / 2) = 20 rows lower.
  EXPECT_FLOAT_EQ(graphics->GetGraphicAt(0)->GetPoints()->GetValue(0).y, 10);
  EXPECT_FLOAT_EQ(graphics->GetGraphicAt(1)->GetPoints()->GetValue(0).y, 30);
  EXPECT_FLOAT_EQ(graphics->GetGraphicAt(1)->GetPoints()->GetValue(0).x, 20);
  // An empty title list adds nothing and returns false. Three titles are appended after the two
  // lines already there, so the third, L3, is graphic 4.
  EXPECT_FALSE(VisualVolume::AddSlices(&image, std::vector<std::string>{}));
  ASSERT_TRUE(VisualVolume::AddSlices(&image, std::vector<std::string>{"L1", "L2", "L3"}));
  EXPECT_STREQ(graphics->GetGraphicAt(4)->GetTitle()->c_str(), "L3");

  V3Palette palette;
  // Preset 2 has three points and preset 3 has seven.
  ASSERT_TRUE(VisualVolume::ColorPreset(2, palette));
  ASSERT_EQ(palette.points.count, 3u);
  EXPECT_EQ(palette.points.data[2].value, -450);
  EXPECT_EQ(palette.points.data[2].color, 0x800080u);
  EXPECT_FLOAT_EQ(palette.diffuse, 0.816f);
  ASSERT_TRUE(VisualVolume::ColorPreset(3, palette));
  EXPECT_EQ(palette.points.count, 7u);
  // Preset 4 is refused and leaves the palette as preset 3 left it, still seven points.
  EXPECT_FALSE(VisualVolume::ColorPreset(4, palette));
  EXPECT_EQ(palette.points.count, 7u);
}

}  // namespace
