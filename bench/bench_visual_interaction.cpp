// The 3D/MPR control under interaction on a generated CT, through the real control offscreen,
// each figure beside the volume engine doing the same work alone in the same run (the peer), so
// the control's overhead is the ratio ours / engine:
//   (a) MPR cross drag, per move: 3 reslices, 3 repaints and the 3D plane overlay (scaled quickly
//       during the drag, as the cross tool's drag paints them), and the full repaint on release;
//   (b) VR rotation at a quarter of an 800 x 600 pane, per frame (a drag, scaled quickly), and
//       alone what each of the control's paints ends with: its window's kept picture put on screen;
//   (c) the full-size rendering on release, with its full repaint, each after a short drag;
//   (d) building the volume (data and octree) for a taller volume, and the longest time the UI
//       thread stays away from its events during a load and build, up to the windows' first
//       paints (the build thread also makes the result images and the first rendering; the UI
//       thread attaches them, then shows the windows in a later step);
//   (e) 4D: ms per 1024^2 phase rendering on the phase worker, against a fresh engine making the
//       same calls (rounds in turn, A B then B A, medians), and the memory the frames hold;
//   (f) a palette change: the time until its picture shows, beside the engine's SetPalette and
//       full-size rendering, and the longest UI stall meanwhile; the same stall when switching
//       to endoscopy (a palette, then the rendering mode).
// Beside the engine, a floor for (a) to (c): the engine's same work shown by a plain Qt widget
// (planes windowed to 32-bit grey and drawn into the panes of an 800 x 600 grid, the rendering
// turned into the colours shown and drawn into its pane), the least any display of it pays;
// ours / floor is printed after each line.
// Each side runs in turn (A B, B A ...) after one warm-up run each; medians, ratio ranges and load.
// Runs itself once per thread count (2 and 8 cores by default), each child pinned to that many.
//
// bench_visual_interaction [size 512] [slices 300] [build-slices 1000] [moves 40] [frames 20]

#include <QPaintEvent>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "Engine3D.h"
#include "EngineMPR.h"
#include "HostFrame.h"
#include "Lumexa.h"
#include "LumexaModule.h"
#include "PlainCells.h"
#include "SOImageObjectEx.h"
#include "SOImageWindow3D.h"
#include "SOImageWindowMPR.h"
#include "SOVisualWindow.h"
#include "TestSupport.h"
#include "VisualPhantom.h"
#include "VisualVolume.h"

namespace {

using bench::PeakRssMb;
using bench::Percentile;
using bench::RssMb;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A comparison with the engine, and with the floor when its samples are given: those are taken
// in the peer's calls, its warm-up call first, which does not count.
void Report(const char* what, const bench::Comparison& c, std::vector<double> floor = {}) {
  char label[96];
  std::snprintf(label, sizeof label, "  %s", what);
  bench::PrintComparison(label, "ms", c);
  std::printf("  %-34s p95: ours %.1f ms, engine %.1f ms\n", "", Percentile(c.ours, 0.95),
              Percentile(c.peer, 0.95));
  if (floor.size() < 2) return;
  floor.erase(floor.begin());
  bench::PrintComparison("    floor: engine + plain display", "ms", bench::SameRounds(c, c.ours, floor));
}

// An engine word (B << 24 | G << 16 | R << 8 | A) as the colour shown: each channel times alpha,
// rounded, over black. Without branches, so the compiler can do several pixels at a time.
uint32_t OverBlack(uint32_t w) {
  const uint32_t a = w & 0xFFu;
  uint32_t rb = ((w & 0xFF00u) << 8 | w >> 24) * a + 0x800080u;
  rb = (rb + (rb >> 8 & 0xFF00FFu)) >> 8 & 0xFF00FFu;
  uint32_t g = (w >> 16 & 0xFFu) * a + 0x80u;
  g = (g + (g >> 8)) & 0xFF00u;
  return 0xFF000000u | rb | g;
}

// The floor's display: engine planes windowed to 32-bit grey, renderings as they are, drawn by a
// plain widget into the cells of a grid.
class PlainPanes : public bench::PlainCells {
 public:
  PlainPanes(int rows, int cols) : PlainCells(rows, cols) {
    resize(800, 600);
    show();
    SOWin::PumpEvents(20);  // exposed, so that repaint() paints
  }
  void ShowPlanes(const std::vector<const V3ImageData*>& planes) {
    frames_.resize(planes.size());
    for (size_t k = 0; k < planes.size(); ++k) {
      const V3ImageData* plane = planes[k];
      // Windowed straight to 32-bit grey, as ours draws planes, into the pane's kept image as
      // ours windows into its kept bitmap.
      QImage& grey = frames_[k];
      if (grey.width() != plane->columns || grey.height() != plane->rows)
        grey = QImage(plane->columns, plane->rows, QImage::Format_RGB32);
      const int16_t* in = plane->data.data;
      for (int y = 0; y < plane->rows; ++y) {
        auto* out = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < plane->columns; ++x) {
          const int v = (in[size_t(y) * plane->columns + x] + 160) * 255 / 400;  // window 40 / 400
          out[x] = 0xff000000u | 0x010101u * static_cast<unsigned>(std::clamp(v, 0, 255));
        }
      }
    }
    repaint();
  }
  // A rendering is made at its pane's size (or a quarter of it while dragging), so it fills the
  // pane inside a one-pixel border, as the control draws it, not a square cell. The engine's
  // words lie in memory as A, R, G, B, which no Qt format reads: they are turned into the
  // colours the control shows, each times its alpha over black, written opaque into a kept
  // image, so that drawing it is a plain copy.
  void ShowRendering(const uint32_t* pixels, int columns, int rows) {
    frames_.resize(1);
    QImage& shown = frames_.front();
    if (shown.width() != columns || shown.height() != rows)
      shown = QImage(columns, rows, QImage::Format_RGB32);
    for (int y = 0; y < rows; ++y) {
      const uint32_t* in = pixels + size_t(y) * columns;
      auto* out = reinterpret_cast<QRgb*>(shown.scanLine(y));
      for (int x = 0; x < columns; ++x) out[x] = OverBlack(in[x]);
    }
    rendering_ = true;
    repaint();
    rendering_ = false;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!rendering_) return PlainCells::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !quick_);
    p.drawImage(rect().adjusted(1, 1, -1, -1), frames_.front());
  }

 private:
  bool rendering_ = false;
};

// A window's kept picture put on screen as it is, as each paint of the control's windows ends:
// the floor that keeping the picture adds to a frame, beside the engine and the plain display.
class KeptPicture : public QWidget {
 public:
  KeptPicture(int width, int height) : picture_(width, height, QImage::Format_RGB32) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    picture_.fill(Qt::black);
    resize(width, height);
    show();
    SOWin::PumpEvents(20);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
};

bool PinTo(int cores) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
    if (CPU_ISSET(c, &allowed)) CPU_SET(c, &pinned), ++taken;
  return taken == cores && sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

struct PhaseWait : IVRBuilderCallback {
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  void OnVolumeBuilt() override {}
  void OnVolumeCleared() override {}
  void OnImageUpdated(ISOImageObject*) override {}
  void OnOriginMoved() override {}
  void OnImagingTypeChanged(int) override {}
  void OnPhaseProgress(int, int) override {}
  void OnPhasesFinished() override {
    std::lock_guard lock(m);
    ++finished;
    cv.notify_all();
  }
};

int Child(const std::string& folder, int threads, int buildSlices, int size, int moves, int frames) {
  if (!PinTo(threads)) std::printf("(could not pin to %d cores; running on what is allowed)\n", threads);
  orvanta::test::EnsureQtApp();
  std::printf("== %d threads ==\n", threads);
  HostFrame frame(800, 600);
  auto* ctrl = static_cast<SOVisualWindow*>(CreateVisualCtrl());
  ctrl->Create(frame.GetWindow(), 0, 0, 800, 600);
  SOWin::PumpEvents(20);

  // Load and build: the longest time the UI thread did not come back to its event loop.
  const int builds = ctrl->GetVolumeBuilds();
  const auto loadStart = Clock::now();
  ctrl->LoadFolder(folder.c_str());
  double longestGap = 0;
  auto last = Clock::now();
  // Called each time the UI thread is back in its event loop.
  auto backInTheLoop = [&] {
    const auto now = Clock::now();
    longestGap = std::max(longestGap, Ms(last, now));
    last = now;
    return now;
  };
  SOWin::PumpUntil(
      [&] {
        backInTheLoop();
        return ctrl->GetVolumeBuilds() > builds;
      },
      1200000);
  const double loadMs = Ms(loadStart, Clock::now());
  // The windows' first paints may follow in later events: they count too.
  const auto shown = Clock::now();
  SOWin::PumpUntil([&] { return Ms(shown, backInTheLoop()) > 300; }, 10000);
  // Pumps until the rendering on the build thread shows, timing the loop's gaps.
  auto untilRendered = [&] {
    backInTheLoop();
    SOWin::PumpUntil(
        [&] {
          backInTheLoop();
          return !ctrl->IsRenderingInBackground();
        },
        120000);
  };
  std::printf("  load and build through the control: %.0f ms; longest UI stall %.0f ms\n", loadMs,
              longestGap);
  if (!ctrl->GetImageObject(0)) {
    std::printf("  the series made no volume\n");
    ReleaseVisualCtrl(ctrl);
    return 1;
  }
  const V3VolumeData volume = ctrl->GetMPRBuilder().GetVolume();

  // (a) cross drag; each side in turn, the engine going where ours last went.
  EngineMPR mpr;
  mpr.InitData(volume);
  double origin[3];
  ctrl->GetMPRBuilder().GetOrigin(origin);
  std::vector<double> floor;
  PlainPanes panes(2, 2);
  panes.SetQuick(true);
  int move = 0;
  float p[3] = {};
  const bench::Comparison drag = bench::Compare(
      moves,
      [&] {
        const int i = move++;
        p[0] = float(origin[0] + (i % 20) - 10), p[1] = float(origin[1] + (i % 14) - 7);
        p[2] = float(origin[2] + (i % 8) - 4);
        const auto t0 = Clock::now();
        // As the cross tool moves it: a view drag, whose paints scale quickly.
        LumexaBeginViewDrag();
        ctrl->OnCrossMoved(ctrl->GetAxialWindow(), p);
        return Ms(t0, Clock::now());
      },
      [&] {
        const auto t0 = Clock::now();
        const double d[3] = {p[0], p[1], p[2]};
        mpr.SetOrigin(d);
        V3ImageData a, s, c;
        mpr.Imaging(V3MPR_AXIAL, &a);
        mpr.Imaging(V3MPR_CORONAL, &c);
        mpr.Imaging(V3MPR_SAGITTAL, &s);
        const auto t1 = Clock::now();
        panes.ShowPlanes({&a, &c, &s});
        floor.push_back(Ms(t0, Clock::now()));
        return Ms(t0, t1);
      });
  Report("(a) MPR cross drag, per move", drag, floor);
  {
    // The release repaints the planes in full.
    const auto t0 = Clock::now();
    LumexaEndViewDrag();
    std::printf("  (a) release, full repaint of the planes: %.1f ms\n", Ms(t0, Clock::now()));
  }

  // (b) quarter-size rotation in an 800 x 600 pane, (c) the full size on release
  ctrl->SetLayout(2);
  Engine3D engine;
  engine.InitData(volume);
  VRBuilder& vr = ctrl->GetVRBuilder();
  DcmImageInputData* record = vr.GetResultImage()->GetOriginalImagePixelData();
  const int fullRows = record->rows, fullColumns = record->columns;
  vr.SetInteracting(true);
  std::vector<uint32_t> pixels(size_t(fullRows) * fullColumns);
  V3ImageRGB rgb{};
  PlainPanes pane(1, 1);
  pane.SetQuick(true);
  floor.clear();
  const bench::Comparison turn = bench::Compare(
      frames,
      [&] {
        const auto t0 = Clock::now();
        // As the rotate tool turns it: a view drag.
        LumexaBeginViewDrag();
        ctrl->RotateH(0.03f);
        return Ms(t0, Clock::now());
      },
      [&] {
        const auto t0 = Clock::now();
        engine.RotateH(0.03f);
        engine.Imaging(fullRows / 4, fullColumns / 4, pixels.data(), false, &rgb, 0);
        const auto t1 = Clock::now();
        pane.ShowRendering(pixels.data(), fullColumns / 4, fullRows / 4);
        floor.push_back(Ms(t0, Clock::now()));
        return Ms(t0, t1);
      });
  char what[80];
  std::snprintf(what, sizeof what, "(b) VR rotation %dx%d, per frame", record->columns, record->rows);
  Report(what, turn, floor);
  {
    KeptPicture kept(800, 600);
    std::vector<double> puts;
    for (int i = 0; i < frames; ++i) {
      const auto t0 = Clock::now();
      kept.repaint();
      puts.push_back(Ms(t0, Clock::now()));
    }
    std::printf("  (b) a kept 800x600 picture put on screen by a plain widget: p50 %.3f ms, p95 %.3f ms\n",
                Percentile(puts, 0.5), Percentile(puts, 0.95));
  }
  // (c) The release of a drag, what the user waits for after the quarter-size frames: each
  // sample is a short drag (three frames, not timed), then its end as the rotate tool ends it.
  floor.clear();
  const bench::Comparison release = bench::Compare(
      5,
      [&] {
        vr.SetInteracting(true);
        for (int k = 0; k < 3; ++k) {
          LumexaBeginViewDrag();
          ctrl->RotateH(0.03f);
        }
        const auto t0 = Clock::now();
        LumexaEndViewDrag(ctrl->Get3DWindow()->GetWindow());
        vr.SetInteracting(false);
        vr.Render();
        return Ms(t0, Clock::now());
      },
      [&] {
        pane.SetQuick(true);
        for (int k = 0; k < 3; ++k) {
          engine.RotateH(0.03f);
          engine.Imaging(fullRows / 4, fullColumns / 4, pixels.data(), false, &rgb, 0);
          pane.ShowRendering(pixels.data(), fullColumns / 4, fullRows / 4);
        }
        pane.SetQuick(false);
        const auto t0 = Clock::now();
        engine.Imaging(fullRows, fullColumns, pixels.data(), false, &rgb, 0);
        const auto t1 = Clock::now();
        pane.ShowRendering(pixels.data(), fullColumns, fullRows);
        floor.push_back(Ms(t0, Clock::now()));
        return Ms(t0, t1);
      });
  std::snprintf(what, sizeof what, "(c) full size %dx%d on release", fullColumns, fullRows);
  Report(what, release, floor);

  // (f) palette changes: the octree's preparation for the new palette and the first rendering
  // with it; ours is the time until the new picture shows, with the longest UI stall meanwhile.
  {
    std::vector<double> stalls;
    int change = 0;
    const bench::Comparison palettes = bench::Compare(
        4,
        [&] {
          const auto t0 = Clock::now();
          last = t0;
          longestGap = 0;
          ctrl->SetColorPreset(change % 2 ? 1 : 2);
          untilRendered();
          stalls.push_back(longestGap);
          return Ms(t0, Clock::now());
        },
        [&] {
          const auto t0 = Clock::now();
          V3Palette palette;
          VisualVolume::ColorPreset(change++ % 2 ? 1 : 2, palette);
          engine.SetPalette(palette);
          engine.Imaging(fullRows, fullColumns, pixels.data(), false, &rgb, 0);
          return Ms(t0, Clock::now());
        });
    Report("(f) palette change, new picture", palettes);
    std::printf("  (f) longest UI stall during a palette change: p50 %.1f max %.1f ms\n",
                Percentile(stalls, 0.5), *std::max_element(stalls.begin(), stalls.end()));
  }

  // (f) the switch to endoscopy and back as the 3D plug-in makes it: a palette given without a
  // rendering, then the rendering mode; the longest UI stall until the new picture shows.
  {
    std::vector<double> stalls;
    for (int i = 0; i < 4; ++i) {
      V3Palette palette;
      VisualVolume::ColorPreset(i % 2 ? 2 : 1, palette);
      last = Clock::now();
      longestGap = 0;
      ctrl->SetPalette(&palette, false);
      ctrl->SetRenderMode(i % 2 ? 0 : 1);
      untilRendered();
      stalls.push_back(longestGap);
    }
    std::printf("  (f) longest UI stall switching to endoscopy and back: p50 %.1f max %.1f ms\n",
                Percentile(stalls, 0.5), *std::max_element(stalls.begin(), stalls.end()));
  }

  // (e) 4D: three phases rendered on the phase worker, against a fresh engine given the same
  // volume and the same calls: the build's InitData and first rendering, then per phase the
  // worker's frame, ClearAttachVolume, AttachVolumeData and 1024^2 rendering. No rotation or
  // palette before either.
  {
    PhaseWait wait;
    VRBuilder phases;
    phases.RegisterCallback(&wait);
    phases.Build(volume, nullptr);
    const long before = RssMb();
    phases.Builder4D().SetPhases({volume, volume, volume});
    phases.Set4D(true);
    auto waitForPhases = [&] {
      std::unique_lock lock(wait.m);
      wait.cv.wait_for(lock, std::chrono::minutes(10), [&] { return wait.finished > 0; });
      wait.finished = 0;
    };
    phases.Render();  // a full-size colour rendering submits the phases
    waitForPhases();
    const long after = RssMb();
    Engine3D fresh;
    fresh.InitData(volume);
    {
      std::vector<uint32_t> first(size_t(VRBuilder::kDefaultSize) * VRBuilder::kDefaultSize, 0u);
      V3ImageRGB geometry{};
      fresh.Imaging(VRBuilder::kDefaultSize, VRBuilder::kDefaultSize, first.data(), false, &geometry, 0);
    }
    unsigned long id = 1000;
    const bench::Comparison c = bench::Compare(
        4,
        [&] {
          const auto t0 = Clock::now();
          phases.Builder4D().Submit(++id);
          waitForPhases();
          return Ms(t0, Clock::now()) / 3;
        },
        [&] {
          const auto t0 = Clock::now();
          for (int p = 0; p < 3; ++p) {
            std::vector<uint32_t> frame(size_t(VRBuilder4D::kFrameSize) * VRBuilder4D::kFrameSize, 0u);
            V3ImageRGB record{};
            fresh.ClearAttachVolume();
            fresh.AttachVolumeData(volume);
            fresh.Imaging(VRBuilder4D::kFrameSize, VRBuilder4D::kFrameSize, frame.data(), false, &record, 1);
          }
          return Ms(t0, Clock::now()) / 3;
        });
    bench::PrintComparison("  (e) 4D phase 1024^2, worker/fresh", "ms", c);
    std::printf("  (e)   frames held: %ld MiB more resident\n", after - before);
  }
  ReleaseVisualCtrl(ctrl);

  // (d) the build of a taller volume: the control's steps (both engines' data and octree, the
  // first rendering, the three first planes) against the engines doing the same steps alone.
  if (buildSlices > 0) {
    std::vector<int16_t> voxels(size_t(size) * size * buildSlices);
    std::vector<int16_t*> table(buildSlices);
    for (int z = 0; z < buildSlices; ++z) {
      table[z] = voxels.data() + size_t(size) * size * z;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const int dx = x - size / 2, dy = y - size / 2;
          table[z][x + y * size] =
              int16_t(dx * dx + dy * dy < size * size / 6 ? ((x ^ y ^ z) & 7) * 40 : -1000);
        }
    }
    V3VolumeData tall = volume;
    tall.slices = table.data();
    tall.dims[0] = tall.dims[1] = size;
    tall.dims[2] = buildSlices;
    // Each side builds in its own scope, so neither pays for memory the other still holds.
    auto oursBuild = [&] {
      const auto t0 = Clock::now();
      VRBuilder vrb;
      MPRBuilder mprb;
      vrb.Build(tall, nullptr);
      mprb.Build(tall, nullptr);
      return Ms(t0, Clock::now());
    };
    // The engines' same steps: both InitData, the first colour rendering at the builder's default
    // size (with the octree's preparation for the palette) and the three first planes.
    std::vector<double> peerInits;
    auto peerBuild = [&] {
      const auto t0 = Clock::now();
      Engine3D e;
      EngineMPR m;
      e.InitData(tall);
      m.InitData(tall);
      const auto t1 = Clock::now();
      std::vector<uint32_t> first(size_t(VRBuilder::kDefaultSize) * VRBuilder::kDefaultSize, 0u);
      V3ImageRGB geometry{};
      e.Imaging(VRBuilder::kDefaultSize, VRBuilder::kDefaultSize, first.data(), false, &geometry, 0);
      V3ImageData a, c, s;
      m.Imaging(V3MPR_AXIAL, &a);
      m.Imaging(V3MPR_CORONAL, &c);
      m.Imaging(V3MPR_SAGITTAL, &s);
      const auto t2 = Clock::now();
      peerInits.push_back(Ms(t0, t1));
      return Ms(t0, t2);
    };
    const bench::Comparison build = bench::Compare(3, oursBuild, peerBuild);
    char what[80];
    std::snprintf(what, sizeof what, "  (d) build %dx%dx%d", size, size, buildSlices);
    bench::PrintComparison(what, "ms", build);
    peerInits.erase(peerInits.begin());  // the warm-up build's
    std::printf(
        "  (d)   ours on the control's build thread; engine: InitData of both %.0f ms, then the first "
        "rendering %dx%d and three planes %.0f ms (medians)\n",
        bench::Median(peerInits), VRBuilder::kDefaultSize, VRBuilder::kDefaultSize,
        build.PeerMedian() - bench::Median(peerInits));
  }
  std::printf("  peak RSS %ld MiB\n", PeakRssMb());
  return 0;
}

// Runs this program again with its output shown; its exit status, or -1.
int RunChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  std::string folder;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else if (a == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else
      rest.push_back(a);
  }
  auto arg = [&](size_t i, int fallback) { return i < rest.size() ? std::atoi(rest[i].c_str()) : fallback; };
  const int size = arg(0, 512), slices = arg(1, 300), buildSlices = arg(2, 1000), moves = arg(3, 40),
            frames = arg(4, 20);
  if (threads > 0) {
    const int rc = Child(folder, threads, buildSlices, size, moves, frames);
    // Leave without the application's teardown at exit: only the figures matter here.
    std::fflush(stdout);
    std::_Exit(rc);
  }

  orvanta::test::InitScratch();
  bench::RemoveWhenDone(orvanta::test::ScratchRoot().string());
  const std::string dir = orvanta::test::MakeTempDir("visual_bench").string();
  std::printf(
      "CT %dx%dx%d (1 mm) through the 3D/MPR control; peer: the volume engine alone, same volume, same run\n",
      size, size, slices);
  visual_phantom::Write(dir, size, slices, 1.0);
  int status = 0;
  for (int t : {2, 8}) {
    std::vector<std::string> child = {argv[0], "--threads", std::to_string(t), "--folder", dir};
    for (const std::string& r : rest) child.push_back(r);
    std::fflush(stdout);
    status |= RunChild(child);
  }
  orvanta::test::ShutdownScratch();  // the written volume goes with the scratch folder
  return status;
}
