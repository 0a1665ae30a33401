// A window/level drag with the right button over a 2 x 2 page of a series of linked images in the
// real 2D view control, offscreen: ms per mouse move (the move changes one image, the link hands
// the change to every other image once, and the shown cells repaint synchronously), the image
// calls per move, and how many cells repainted. The peer is the least a viewer can do per move
// given the same deal as ours: DCMTK's DicomImage, the four shown frames read and parsed once
// before the clock, re-windows each to 8 bits, and a plain Qt widget of the same size draws them
// as 32-bit colour scaled nearest-pixel, as ours does while the pointer drags, with the same
// corner texts as ours over each cell (same strings, face, size and margins), each text block laid
// out again only when its text changes (Qt's QStaticText), as only the window's line does. Bursts of moves
// alternate between the sides (A B, B A ...), the peer going to the windows ours just went to; the
// ratio is of the bursts' medians, with every move's p50 and p95 against a 60 Hz frame. The peer draws
// the orientation letters ours shows, with the same dark edge (eight offset passes). At the
// release both sides repaint smoothly scaled, timed apart over 61 short drags. The machine's load is printed
// with the ratios. Usage: bench_viewer_wl_drag [files=1000] [size=512] [moves=100]

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "HostFrame.h"
#include "ISOLumexa.h"
#include "LoadWaiter.h"
#include "Lumexa.h"
#include "PlainCells.h"
#include "RenderSurface.h"
#include "SOImageObject.h"
#include "SOMainWindow.h"
#include "SOPluginInfo.h"
#include "SOPluginOrient.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using namespace bench;

namespace {

// Counts window events of the images and paints of the shown cells.
class Counter : public ISOImageObjectCallback, public ISOCtrlPlugin {
 public:
  void OnImageObjectUpdated(SOImageObject*, unsigned int event, long) override {
    events += event == SOImageWWUpdated;
  }
  const char* GetName() override { return "COUNTER"; }
  void SetHost(IPluginHost*) override {}
  void Draw(HDC, RECT) override { ++paints; }
  long events = 0;
  long paints = 0;
};

// The peer: the frames of one page, read once, re-windowed by DCMTK and drawn by a plain widget.
class PlainWindower : public PlainCells {
 public:
  PlainWindower(const std::vector<fs::path>& files, int rows, int cols) : PlainCells(rows, cols) {
    for (size_t i = 0; i < files.size() && images_.size() < static_cast<size_t>(rows * cols); ++i)
      images_.push_back(std::make_unique<DicomImage>(files[i].c_str()));
  }
  // The corner texts of the cells' images, as ours shows them; the peer writes the window's line.
  void SetTexts(std::vector<std::array<QString, 4>> texts) { texts_ = std::move(texts); }
  // `pointer` is the line over the window's in the cell under the pointer (the first).
  void SetWindow(double center, double width, const QString& pointer) {
    size_t shown = 0;
    const int c = static_cast<int>(center), w = static_cast<int>(width);
    const QString line = (c ? QStringLiteral("WL: ") + QString::number(c) : QString()) +
                         (w ? QStringLiteral(" WW: ") + QString::number(w) : QString());
    for (size_t k = 0; k < texts_.size(); ++k) {
      texts_[k][1] = k == 0 && !pointer.isEmpty() ? pointer + QLatin1Char('\n') + line : line;
      SetCornerTexts(k, texts_[k]);
    }
    for (auto& image : images_) {
      image->setWindow(center, width);
      const int w = static_cast<int>(image->getWidth()), h = static_cast<int>(image->getHeight());
      grey_.resize(static_cast<size_t>(w) * h);
      // Into a buffer kept from frame to frame, as ours windows into its kept bitmap.
      if (!image->getOutputData(grey_.data(), grey_.size(), 8)) continue;
      SetFrame(shown++, grey_.data(), w, h);
    }
    KeepFrames(shown);
    repaint();
  }

 private:
  std::vector<std::unique_ptr<DicomImage>> images_;
  std::vector<uchar> grey_;  // the windowed frame, before it goes to its cell
  std::vector<std::array<QString, 4>> texts_;
};

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  RemoveWhenDone(orvanta::test::ScratchRoot().string());
  orvanta::test::EnsureQtApp();
  HostFrame frame(1024, 1024);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int size = argc > 2 ? std::atoi(argv[2]) : 512;
  const int moves = argc > 3 ? std::atoi(argv[3]) : 100;
  fx::CtSeriesOptions options;
  options.slices = count;
  options.rows = options.columns = size;
  const fx::WrittenSeries series = fx::WriteCtSeries(orvanta::test::MakeTempDir("wl"), options);
  SOArray<SOString> paths;
  for (const auto& f : series.files) paths.Add(SOString(f.string()));

  auto* control = static_cast<SOMainWindow*>(CreateLumexa());
  control->Create(frame.GetWindow(), 0, 0, 1024, 1024, true);
  SOWin::PumpEvents(20);
  LoadWaiter waiter;
  control->RegisterCallback(&waiter);
  control->LoadFiles(&paths);
  SOWin::PumpUntil([&] { return waiter.finished > 0; }, 600000);
  SOSeriesWindow* s = control->GetSeriesWindow(0);
  s->SetImageLayout(2, 2);
  Counter* counter = new Counter;  // the first cell's manager owns it
  counter->SetHost(nullptr);
  s->GetImageWindow(0)->GetPluginMgr().AddPlugin(counter);
  for (int i = 0; i < s->GetImageObjectCount(); ++i) s->GetImageObject(i)->RegisterCallback(counter);
  HWND cell = s->GetImageWnd(0)->GetHWND();
  auto plainTop = std::make_unique<QWidget>();  // gone before the control and the application
  plainTop->setGeometry(0, 0, 1024, 1024);
  auto* plain = new PlainWindower(series.files, 2, 2);
  plain->setParent(plainTop.get());
  const RECT area = s->GetImageWindow(0)->GetWindowRect();  // the peer's cells as large as ours
  plain->setGeometry(0, 0, (area.right - area.left) * 2, (area.bottom - area.top) * 2);
  // The peer's texts: the same strings, face, size, colour and margin as the corner-text tool's.
  std::vector<std::array<QString, 4>> texts(4);
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 4; ++c)
      texts[k][c] = QString::fromStdWString(SOPluginInfo::FormatCornerText(c, s->GetImageObject(k), k, false))
                        .replace(QLatin1String("\n\r"), QLatin1String("\n"));
  plain->SetTexts(texts);
  plain->SetTextsLikeTheViewer(area.bottom - area.top);
  // And the orientation letters ours shows, with their dark edge.
  double orientation[6];
  if (s->GetImageObject(0)->GetDcmObject()->GetImageOrientationPatient(orientation, 0)) {
    std::string left, bottom;
    SOPluginOrient::Labels(orientation, s->GetImageObject(0)->GetImagePresentationState().matrix, left,
                           bottom);
    plain->SetLetters(QString::fromStdString(left), QString::fromStdString(bottom));
  }
  plainTop->show();
  plain->SetQuick(true);
  SOWin::PumpEvents(20);
  SendMessageW(cell, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
  counter->events = counter->paints = 0;
  constexpr int kBurst = 5;
  std::vector<double> ms, cpu, peerMs, peerCpu;
  struct Shown {
    double center, width;
    QString pointer;
  };
  std::vector<Shown> windows;  // after each move of the burst
  auto* info = dynamic_cast<SOPluginInfo*>(s->GetImageWindow(0)->GetPluginMgr().GetPlugin("OVERINFO"));
  long events = 0, paints = 0;
  int move = 0;
  auto timed = [](const std::function<void()>& body, std::vector<double>& wall,
                  std::vector<double>& processor) {
    wall.push_back(bench::WallAndCpuMs(body, processor));
    return wall.back();
  };
  const Comparison drag = Compare(
      std::max(1, moves / kBurst),
      [&] {
        windows.clear();
        std::vector<double> times;
        for (int k = 0; k < kBurst; ++k) {
          ++move;
          const int x = 100 + 4 + (move % 50), y = 100 + 4 + (move % 30);
          counter->events = counter->paints = 0;
          times.push_back(
              timed([&] { SendMessageW(cell, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(x, y)); }, ms, cpu));
          events += counter->events;
          paints += counter->paints;
          const SOImagePresentationState& state = s->GetImageObject(0)->GetImagePresentationState();
          windows.push_back(Shown{state.windowCenter, state.windowWidth,
                                  info ? QString::fromStdWString(info->GetPointerText()) : QString()});
        }
        return Median(times);
      },
      [&] {
        std::vector<double> times;
        for (const Shown& shown : windows)
          times.push_back(
              timed([&] { plain->SetWindow(shown.center, shown.width, shown.pointer); }, peerMs, peerCpu));
        return Median(times);
      });
  // The warm-up burst of each side is not counted.
  for (auto* v : {&ms, &cpu, &peerMs, &peerCpu})
    v->erase(v->begin(), v->begin() + std::min<size_t>(v->size(), kBurst));
  SendMessageW(cell, WM_RBUTTONUP, 0, MAKELPARAM(100, 100));
  // Enough releases for a steady median on a busy machine: each is a few ms a side.
  constexpr int kReleases = 61;
  // The release repaints the shown cells in full (the moves scale quickly): each sample a short
  // drag (two moves, not timed), then its release; the peer goes to the same two windows quickly,
  // then repaints smoothly.
  const Comparison release = Compare(
      kReleases,
      [&] {
        SendMessageW(cell, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
        windows.clear();
        for (int k = 0; k < 2; ++k) {
          ++move;
          SendMessageW(cell, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(100 + 4 + (move % 50), 100 + 4 + (move % 30)));
          const SOImagePresentationState& state = s->GetImageObject(0)->GetImagePresentationState();
          windows.push_back(Shown{state.windowCenter, state.windowWidth,
                                  info ? QString::fromStdWString(info->GetPointerText()) : QString()});
        }
        return 1000 * Seconds([&] { SendMessageW(cell, WM_RBUTTONUP, 0, MAKELPARAM(100, 100)); });
      },
      [&] {
        plain->SetQuick(true);
        for (const Shown& shown : windows) plain->SetWindow(shown.center, shown.width, shown.pointer);
        plain->SetQuick(false);
        return 1000 * Seconds([&] { plain->repaint(); });
      });
  std::printf("%d linked images of %dx%d, 2x2 cells, %d moves\n", count, size, size, move);
  PrintComparison("W/L move to painted", "ms", drag);
  std::printf(
      "  fair ratio (ours / peer: both parsed once, 32-bit frames scaled nearest-pixel, 16 corner blocks "
      "drawn, the "
      "changed ones laid out again): %.2f (rounds %.2f-%.2f), "
      "medians of %d-move bursts\n",
      drag.Ratio(), drag.RatioMin(), drag.RatioMax(), kBurst);
  PrintBudget("ours, every move:", ms);
  PrintBudget("peer (DCMTK + plain Qt widget):", peerMs);
  std::printf(
      "  processor time per move (Qt's painting threads included): ours p50 %.2f ms, peer p50 %.2f ms\n",
      Percentile(cpu, 0.5), Percentile(peerCpu, 0.5));
  PrintComparison("release, cells repainted smoothly", "ms", release);
  // The corner texts of one cell painted on their own, as a move repaints them: every block
  // drawn, the window's line of the move laid out again (alternating between two windows).
  if (info) {
    const RECT r = s->GetImageWindow(0)->GetWindowRect();
    RenderSurface surface(std::max<int>(1, r.right - r.left), std::max<int>(1, r.bottom - r.top));
    SOImageObject* image = s->GetImageObject(0);
    std::vector<double> textMs;
    for (int i = 0; i < 200; ++i) {
      const SOImagePresentationState& state = image->GetImagePresentationState();
      image->SetWW(state.windowCenter, state.windowWidth + (i % 2 ? 1 : -1), false);  // no one told
      textMs.push_back(1000 * Seconds([&] { info->Draw(surface.dc(), surface.rect()); }));
    }
    std::printf(
        "corner texts of one cell (4 blocks, the window's line new each paint): p50 %.3f ms, p95 %.3f ms\n",
        Percentile(textMs, 0.5), Percentile(textMs, 0.95));
  }
  std::printf("window events per move %.1f (N = %d; without the link guard about N^2 = %.0f)\n",
              static_cast<double>(events) / move, count, static_cast<double>(count) * count);
  std::printf("repaints of the first cell per move %.2f (only shown cells paint)\n",
              static_cast<double>(paints) / move);
  for (int i = 0; i < s->GetImageObjectCount(); ++i) s->GetImageObject(i)->UnRegisterCallback(counter);
  plainTop.reset();
  ReleaseLumexa(control);
  orvanta::test::ShutdownScratch();
  return 0;
}
