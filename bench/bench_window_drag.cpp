// Re-windowing and redrawing one frame, as a window/level drag does, against DCMTK's own
// windowing (DicomImage::setWindow + getOutputData(8)) of the same frame drawn by QPainter into
// a view of the same size, in the same run.
// The frame fills a view of its own size; a last run draws the 2048² frame into a 1536² view,
// where the painter scales it. Ours and the peer alternate (A B, B A ...) after a warm-up of each;
// medians, the ratio's range and the load are printed.
// Usage: bench_window_drag [changes=200]

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "RenderSurface.h"
#include "SODcmObject.h"
#include "SOImageObject.h"
#include "TestSupport.h"

namespace fx = orvanta::fixtures;

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  orvanta::test::EnsureQtApp();
  const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
  struct Run {
    int size, view;
    const char* goal;
  };
  for (const Run& run : {Run{512, 512, "< 1 ms"}, Run{2048, 2048, "< 10 ms"}, Run{2048, 1536, "none"}}) {
    const int size = run.size;
    fx::CtSeriesOptions options;
    options.slices = 1;
    options.rows = options.columns = size;
    const auto file = fx::WriteCtSeries(orvanta::test::MakeTempDir("frame"), options).files[0];

    SODcmObject object;
    object.ParseDcmFile(file.c_str(), true);
    SOImageObject image;
    image.SetDcmObject(&object, 0);
    image.ResetTransfer();
    RenderSurface surface(run.view, run.view);
    image.DrawImage(surface.dc(), surface.rect(), false);
    DicomImage reference(file.c_str());
    QImage canvas(run.view, run.view, QImage::Format_RGB32);
    int change = 0;
    // Figures: milliseconds per change; both sides walk the same window values.
    const bench::Comparison c = bench::Compare(
        5,
        [&] {
          int i = change;
          return 1e3 * bench::Seconds([&] {
                   for (int k = 0; k < changes; ++k, ++i) {
                     image.SetWW(40 + i % 200, 400 + i % 200, false);
                     image.DrawImage(surface.dc(), surface.rect(), false);
                   }
                 }) /
                 changes;
        },
        [&] {
          int i = change;
          change += changes;
          return 1e3 * bench::Seconds([&] {
                   for (int k = 0; k < changes; ++k, ++i) {
                     reference.setWindow(40 + i % 200, 400 + i % 200);
                     const QImage grey(static_cast<const uchar*>(reference.getOutputData(8)), size, size,
                                       size, QImage::Format_Grayscale8);
                     QPainter painter(&canvas);
                     painter.drawImage(QRect(0, 0, run.view, run.view), grey);
                   }
                 }) /
                 changes;
        });
    const std::string what = std::to_string(size) + "x" + std::to_string(size) + " in a " +
                             std::to_string(run.view) + " view, goal " + run.goal;
    bench::PrintComparison(what.c_str(), "ms", c);
  }
  std::printf(
      "ours: window + draw into the view; peer: DCMTK setWindow + getOutputData(8), drawn into a view of "
      "the same size by QPainter (its default hints)\n");
  orvanta::test::ShutdownScratch();
  return 0;
}
