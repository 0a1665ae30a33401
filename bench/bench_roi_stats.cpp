// One drag step of a large region of interest (measure + label), against a plain two-pass
// mean and standard deviation over the same pixels in the same run, alternating (A B, B A ...) after
// a warm-up of each; medians, the ratio's range and the load are printed.
// Usage: bench_roi_stats [steps=20]

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "SODcmObject.h"
#include "SOGraphicMgr.h"
#include "SOImageObject.h"
#include "TestSupport.h"

namespace fx = orvanta::fixtures;

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  const int steps = argc > 1 ? std::atoi(argv[1]) : 20;
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.rows = options.columns = 2048;
  const auto file = fx::WriteCtSeries(orvanta::test::MakeTempDir("roi"), options).files[0];
  SODcmObject object;
  object.ParseDcmFile(file.c_str(), true);
  SOImageObject image;
  image.SetDcmObject(&object, 0);
  SOArray<SOPointF> points;
  points.Add(SOPointF{10, 10});
  points.Add(SOPointF{2010, 2010});
  ISOGraphic* roi = image.GetGraphicMgr()->AddGraphic("RECTANGLE", points, true);

  // Figures: milliseconds per drag step.
  int step = 0;
  const short* pixels = image.GetPixelData();
  volatile double sink = 0;
  const bench::Comparison c = bench::Compare(
      5,
      [&] {
        return 1e3 * bench::Seconds([&] {
                 for (int i = 0; i < steps; ++i) {
                   points[1].x = 2010.0f - (step++ % 2);
                   roi->SetPoints(points);
                 }
               }) /
               steps;
      },
      [&] {
        return 1e3 * bench::Seconds([&] {
                 for (int i = 0; i < steps; ++i) {
                   double sum = 0, squares = 0;
                   for (int y = 10; y < 2010; ++y)
                     for (int x = 10; x < 2010; ++x) sum += pixels[y * 2048 + x];
                   const double mean = sum / (2000.0 * 2000.0);
                   for (int y = 10; y < 2010; ++y)
                     for (int x = 10; x < 2010; ++x)
                       squares += (pixels[y * 2048 + x] - mean) * (pixels[y * 2048 + x] - mean);
                   sink = sink + std::sqrt(squares);
                 }
               }) /
               steps;
      });
  std::printf(
      "2000x2000 rectangle, a drag step; ours: the region's measure and label; peer: a plain two-pass mean "
      "and standard deviation of the same pixels, no label (goal < 16 ms)\n");
  bench::PrintComparison("drag step", "ms", c);
  orvanta::test::ShutdownScratch();
  return 0;
}
