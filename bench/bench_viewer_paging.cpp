// Paging through a CT series in the real 2D view control, offscreen: each wheel step is sent to
// image window 0 and timed until the control's windows are painted again (the repaint is
// synchronous). The peer is the least a viewer can do per page given the same deal as ours: every
// file parsed by DCMTK once before the clock with its pixel data left in the file until first
// shown (as our data centre leaves it); a slice shown for the first time has its frame read and
// windowed by DCMTK's DicomImage into a 32-bit frame, and the decoded frame and the windowed one are
// kept for as many slices shown lately as ours keeps; a plain Qt widget of the same size draws the
// page scaled nearest-pixel, as ours does while the wheel turns, with each cell's corner texts
// (ours' strings, face, size and margins; a block laid out again only when its text changes). Bursts of steps
// alternate between the sides (A B, B A ...), the peer showing the pages ours just showed; the ratio is of the
// bursts' medians, with every step's p50 and p95 against a 60 Hz frame. Once the wheel rests both sides
// repaint smoothly scaled, timed apart. Both sides share the process's heap: memory one side frees is warm
// memory for the other. Also the load of the same files into the control to its finish event, against the
// data centre alone in the same run, and the parts of a paint measured apart: windowing and resampling of a
// frame drawn for the first time, corner texts and overlays. Usage: bench_viewer_paging [files=1000]
// [size=512] [steps=200]

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "HostFrame.h"
#include "ISODcmDataCenter.h"
#include "ISOLumexa.h"
#include "Lumexa.h"
#include "LumexaModule.h"
#include "PlainCells.h"
#include "RenderSurface.h"
#include "SOImageObject.h"
#include "SOMainWindow.h"
#include "SOPluginBasic.h"
#include "SOPluginInfo.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using namespace bench;

namespace {

// Pages the process touched for the first time (minor faults) so far.
long FreshPages() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

class Waiter : public ISOViewerCtrlCallback, public ISODcmDataCenterCallback {
 public:
  void OnFileLoaded(const SOViewerFileEvent*) override {}
  void OnLoadFinished(const SOViewerFinishEvent*) override { ++finished; }
  void OnCleared() override {}
  void OnSeriesActivated(ISOSeriesWnd*) override {}
  void OnFileLoadedEvent(const SODcmLoadEvent*) override {}
  void OnLoadFinishedEvent(const SODcmLoadEvent*) override {
    loaderDoneAt = std::chrono::steady_clock::now();
    ++finished;
  }
  void OnClearedEvent() override {}
  std::atomic<int> finished{0};
  std::chrono::steady_clock::time_point loaderDoneAt;  // read after finished
};

// The peer: every file parsed once, its pixel data left in the file. A slice shown for the first
// time gets DCMTK's DicomImage reading only its frame (its decoded pixels, as ours keeps them) and a
// 32-bit frame windowed from it; both are kept for the slices shown lately, as many as ours keeps
// (SOSeriesWindow keeps max(16, 4 x cells) images' pixels and bitmaps), and a slice shown again is
// drawn from its kept frame. A plain widget draws the page.
class PlainPager : public PlainCells {
 public:
  PlainPager(const std::vector<fs::path>& files, int rows, int cols) : PlainCells(rows, cols) {
    for (const fs::path& f : files) {
      auto file = std::make_unique<DcmFileFormat>();
      if (file->loadFile(f.c_str()).good()) files_.push_back(std::move(file));
    }
    slices_.resize(files_.size());
  }
  // Each slice's corner texts, as ours shows them.
  void SetTexts(std::vector<std::array<QString, 4>> texts) { texts_ = std::move(texts); }
  void ShowPage(int page) {
    size_t shown = 0;
    for (int k = 0; k < rows_ * cols_; ++k) {
      const size_t i = static_cast<size_t>(page) * rows_ * cols_ + k;
      if (i >= files_.size()) break;
      Slice& slice = slices_[i];
      if (!slice.frame.isNull())
        ++shownAgain;
      else if (!Window(i))
        continue;
      if (i < texts_.size()) SetCornerTexts(shown, texts_[i]);
      ShowFrame(shown++, slice.frame);
      Keep(i);
    }
    KeepFrames(shown);
    repaint();
  }
  // What the peer did, for the output.
  long firstShown = 0, shownAgain = 0, released = 0;

 private:
  struct Slice {
    std::unique_ptr<DicomImage> image;
    QImage frame;
  };
  bool Window(size_t i) {
    DcmDataset* data = files_[i]->getDataset();
    auto image =
        std::make_unique<DicomImage>(data, data->getOriginalXfer(), CIF_UsePartialAccessToPixelData, 0, 1);
    image->setWindow(40, 400);
    const int w = static_cast<int>(image->getWidth()), h = static_cast<int>(image->getHeight());
    grey_.resize(static_cast<size_t>(w) * h);
    if (!image->getOutputData(grey_.data(), grey_.size(), 8)) return false;
    QImage frame(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
      const uchar* in = grey_.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) out[x] = 0xff000000u | 0x010101u * in[x];
    }
    slices_[i] = Slice{std::move(image), std::move(frame)};
    ++firstShown;
    return true;
  }
  void Keep(size_t i) {
    auto at = std::find(lately_.begin(), lately_.end(), i);
    if (at != lately_.end()) lately_.erase(at);
    lately_.push_front(i);
    while (lately_.size() > std::max<size_t>(16, 4 * static_cast<size_t>(rows_) * cols_)) {
      slices_[lately_.back()] = Slice{};
      ++released;
      lately_.pop_back();
    }
  }
  std::vector<std::unique_ptr<DcmFileFormat>> files_;
  std::vector<Slice> slices_;
  std::deque<size_t> lately_;  // slices shown lately, the latest first
  std::vector<std::array<QString, 4>> texts_;
  std::vector<uchar> grey_;    // the windowed frame, before it becomes 32-bit
};

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  RemoveWhenDone(orvanta::test::ScratchRoot().string());
  orvanta::test::EnsureQtApp();
  HostFrame frame(1024, 1024);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int size = argc > 2 ? std::atoi(argv[2]) : 512;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 200;
  fx::CtSeriesOptions options;
  options.slices = count;
  options.rows = options.columns = size;
  const fs::path folder = orvanta::test::MakeTempDir("paging");
  const fx::WrittenSeries series = fx::WriteCtSeries(folder, options);
  SOArray<SOString> paths;
  for (const auto& f : series.files) paths.Add(SOString(f.string()));
  std::printf("%d files of %dx%d 16-bit, %d wheel steps\n", count, size, size, steps);

  // Loading: the control (loader thread, events queued for the UI thread and placed in batches,
  // ordered insert) against the data centre alone.
  std::vector<double> tailTimes;
  const Comparison load = Compare(
      15,
      [&] {
        ISOLumexa* control = CreateLumexa();
        control->Create(frame.GetWindow(), 0, 0, 800, 800, true);
        Waiter waiter, loader;
        control->RegisterCallback(&waiter);
        control->GetDataCenter()->RegisterCallback(&loader);
        SOWin::PumpEvents(0);
        // The UI thread waits in its event loop, as an application does; the data centre's
        // waiter below polls every 0.2 ms.
        const double seconds = Seconds([&] {
          control->LoadFiles(&paths);
          while (waiter.finished == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
        const auto reported = std::chrono::steady_clock::now();
        if (loader.finished > 0)
          tailTimes.push_back(std::chrono::duration<double>(reported - loader.loaderDoneAt).count());
        control->GetDataCenter()->UnRegisterCallback(&loader);
        ReleaseLumexa(control);
        return seconds;
      },
      [&] {
        ISODcmDataCenter* centre = CreateDcmDataCenter();
        Waiter waiter;
        centre->RegisterCallback(&waiter);
        const double seconds = Seconds([&] {
          centre->LoadFilesAsync(paths);
          while (waiter.finished == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        centre->UnRegisterCallback(&waiter);
        ReleaseDcmDataCenter(centre);
        return seconds;
      });
  PrintComparison("load: control / data centre alone", "s", load);
  std::printf("  %.0f files/s against %.0f; goal: ratio <= 1.11 (at least 0.90 of the data centre's rate)\n",
              count / load.OursMedian(), count / load.PeerMedian());
  std::printf("  the control's loader finished %.2f ms before the host heard of it (median)\n",
              1000 * Median(tailTimes));

  for (auto [rows, cols] : {std::pair{1, 1}, std::pair{2, 2}}) {
    auto* control = static_cast<SOMainWindow*>(CreateLumexa());
    control->Create(frame.GetWindow(), 0, 0, 1024, 1024, true);
    SOWin::PumpEvents(20);
    Waiter waiter;
    control->RegisterCallback(&waiter);
    control->SetSeriesLayout(1, 1);
    control->LoadFiles(&paths);
    SOWin::PumpUntil([&] { return waiter.finished > 0; }, 600000);
    control->GetSeriesWindow(0)->SetImageLayout(rows, cols);
    control->GetSeriesWindow(0)->ScrollToFirst();
    HWND cell = control->GetSeriesWnd(0)->GetImageWnd(0)->GetHWND();
    QWidget plainTop;
    plainTop.setGeometry(0, 0, 1024, 1024);
    PlainPager plain(series.files, rows, cols);
    plain.setParent(&plainTop);
    const RECT area =
        control->GetSeriesWindow(0)->GetImageWindow(0)->GetWindowRect();  // the peer's cells as large as ours
    plain.setGeometry(0, 0, (area.right - area.left) * cols, (area.bottom - area.top) * rows);
    // The same corner texts over each cell, formatted before the clock (ours formats a new
    // image's texts in about 0.015 ms, printed below).
    std::vector<std::array<QString, 4>> shownTexts(count);
    for (int i = 0; i < count && i < control->GetSeriesWindow(0)->GetImageObjectCount(); ++i)
      for (int c = 0; c < 4; ++c)
        shownTexts[i][c] =
            QString::fromStdWString(
                SOPluginInfo::FormatCornerText(c, control->GetSeriesWindow(0)->GetImageObject(i), i, false))
                .replace(QLatin1String("\n\r"), QLatin1String("\n"));
    plain.SetTexts(std::move(shownTexts));
    plain.SetTextsLikeTheViewer(area.bottom - area.top);
    plainTop.show();
    plain.SetQuick(true);
    SOWin::PumpEvents(20);
    const long rssLoaded = RssMb();
    // Forward through the series and back again at its end, in bursts of wheel steps; the peer
    // then shows the same pages in turn.
    constexpr int kBurst = 10;
    const int pages = (count + rows * cols - 1) / (rows * cols);
    int page = 0, direction = 1;
    std::vector<int> burst;
    std::vector<double> ms, cpu, peerMs, peerCpu, faults, peerFaults;
    auto step = [&](const std::function<void()>& show, std::vector<double>& wall,
                    std::vector<double>& processor, std::vector<double>& fresh) {
      const long f0 = FreshPages();
      wall.push_back(bench::WallAndCpuMs(show, processor));
      fresh.push_back(static_cast<double>(FreshPages() - f0));
      return wall.back();
    };
    const Comparison paging = Compare(
        std::max(1, steps / kBurst),
        [&] {
          burst.clear();
          std::vector<double> times;
          for (int k = 0; k < kBurst && pages > 1; ++k) {
            if (page + direction < 0 || page + direction >= pages) direction = -direction;
            page += direction;
            burst.push_back(page);
            const WPARAM wheel = MAKEWPARAM(0, direction > 0 ? -120 : 120);
            times.push_back(step([&] { SendMessageW(cell, WM_MOUSEWHEEL, wheel, 0); }, ms, cpu, faults));
          }
          return times.empty() ? 0 : Median(times);
        },
        [&] {
          std::vector<double> times;
          for (int shown : burst)
            times.push_back(step([&] { plain.ShowPage(shown); }, peerMs, peerCpu, peerFaults));
          return times.empty() ? 0 : Median(times);
        });
    // The warm-up burst of each side is not counted.
    for (auto* v : {&ms, &cpu, &peerMs, &peerCpu, &faults, &peerFaults})
      v->erase(v->begin(), v->begin() + std::min<size_t>(v->size(), kBurst));
    // The steps page with quick scaling; once the wheel rests the cells repaint in full (the
    // series window's timer does this; called here to time it).
    const double restMs = 1000 * Seconds([] { LumexaEndViewDrag(); });
    plain.SetQuick(false);
    const double peerRestMs = 1000 * Seconds([&] { plain.repaint(); });
    char what[64];
    std::snprintf(what, sizeof what, "%dx%d wheel step to painted", rows, cols);
    PrintComparison(what, "ms", paging);
    std::printf(
        "  fair ratio (ours / peer: both parsed once, pixel data read when first shown, 32-bit frames "
        "scaled nearest-pixel, the same corner texts): %.2f (rounds %.2f-%.2f), medians of %d-step bursts\n",
        paging.Ratio(), paging.RatioMin(), paging.RatioMax(), kBurst);
    PrintBudget("ours, every step:", ms);
    PrintBudget("peer (DCMTK + plain Qt widget):", peerMs);
    std::printf(
        "  processor time per step (Qt's painting threads included): ours p50 %.2f ms, peer p50 %.2f ms\n",
        Percentile(cpu, 0.5), Percentile(peerCpu, 0.5));
    std::printf("  fresh 4 KB pages touched per step: ours p50 %.0f / p95 %.0f, peer p50 %.0f / p95 %.0f\n",
                Percentile(faults, 0.5), Percentile(faults, 0.95), Percentile(peerFaults, 0.5),
                Percentile(peerFaults, 0.95));
    std::printf("  the smooth repaint once the wheel rests: ours %.2f ms, peer %.2f ms (once each)\n", restMs,
                peerRestMs);
    std::printf("  resident memory: %ld MB loaded, %ld MB after paging\n", rssLoaded, RssMb());
    std::printf(
        "  peer per slice: %ld windowed when first shown (DicomImage reading one frame), %ld drawn again "
        "from "
        "its kept frame, %ld released\n",
        plain.firstShown, plain.shownAgain, plain.released);

    // The parts of one cell's paint, measured on images not drawn before.
    SOSeriesWindow* s = control->GetSeriesWindow(0);
    const RECT cellRect = s->GetImageWindow(0)->GetWindowRect();
    const int w = cellRect.right - cellRect.left - 2, h = cellRect.bottom - cellRect.top - 2;
    RenderSurface surface(std::max(1, w), std::max(1, h));
    std::vector<double> draw, texts, overlay;
    SOPluginOverlay overlayTool;
    overlayTool.SetHost(s->GetImageWindow(0));
    for (int i = 0; i < std::min(count, 50); ++i) {
      SOImageObject fresh;
      fresh.SetDcmObject(s->GetImageObject((i * 37) % count)->GetDcmObject(), 0);
      draw.push_back(1000 * Seconds([&] { fresh.DrawImage(surface.dc(), surface.rect(), false); }));
      texts.push_back(1000 * Seconds([&] {
                        for (int corner = 0; corner < 4; ++corner)
                          SOPluginInfo::FormatCornerText(corner, &fresh, i, false);
                      }));
      overlay.push_back(1000 * Seconds([&] { overlayTool.Draw(surface.dc(), surface.rect()); }));
    }
    std::printf(
        "  per cell: windowing + resampling %.2f ms, corner texts from the dataset %.3f ms, overlays %.3f ms "
        "(medians)\n",
        Median(draw), Median(texts), Median(overlay));
    ReleaseLumexa(control);
  }
  orvanta::test::ShutdownScratch();
  return 0;
}
