// Opening a CT folder in the 2D viewer plug-in's window (study/series list with thumbnails
// refilled every ten files) against the 2D view control alone, same files, same run: time to
// the first image painted and to the load's end. The first image counts as painted when the
// paint of the first image window that shows it ends: then it is on screen, whatever the event
// loop runs next in the same pass (the plug-in's list rows and thumbnails come then). Rounds
// alternate (A B, B A ...), medians. The generated files go when the process ends, however it
// ends.
// Usage: bench_viewer2d_open [files=1000] [size=512] [rounds=5]

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "HostFrame.h"
#include "ISOLumexa.h"
#include "LoadWaiter.h"
#include "Lumexa.h"
#include "SOTessalyWnd.h"
#include "SOUtil.h"
#include "SOWinQt.h"
#include "StudySeriesList.h"
#include "TestSupport.h"
#include "UIlib.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using namespace bench;

namespace {

struct Times {
  double firstImage = 0;
  double firstImageCpu = 0;  // the process's processor time until then
  double finished = 0;
};

// Notes when the first paint of the control's first image window with an image on it ends, and
// the process's processor time then: the filter lets the window paint inside it and stamps the
// moment it returns.
class FirstImagePaint : public QObject {
 public:
  explicit FirstImagePaint(ISOLumexa* control) : control_(control) { qApp->installEventFilter(this); }
  ~FirstImagePaint() override { qApp->removeEventFilter(this); }

  bool Painted() const { return painted_; }
  std::chrono::steady_clock::time_point at;
  double cpu = 0;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (painted_ || inside_ || event->type() != QEvent::Paint) return false;
    ISOSeriesWnd* s = control_->GetSeriesWnd(0);
    ISOImageWnd* w = s ? s->GetImageWnd(0) : nullptr;
    if (!w || !w->GetImageObject() || object != SOWin::WidgetOf(w->GetHWND())) return false;
    inside_ = true;
    object->event(event);
    inside_ = false;
    at = std::chrono::steady_clock::now();
    cpu = ProcessCpuSeconds();
    painted_ = true;
    return true;
  }

 private:
  ISOLumexa* control_;
  bool painted_ = false;
  bool inside_ = false;
};

// Loads the folder into the control and times the first painted image and the end: the
// control's load finished and `settled` true (the viewer's thumbnails all registered).
Times Open(ISOLumexa* control, const std::function<void()>& load, const std::function<bool()>& settled) {
  LoadWaiter waiter;
  control->RegisterCallback(&waiter);
  Times t;
  FirstImagePaint first(control);
  const auto begin = std::chrono::steady_clock::now();
  const double cpu0 = ProcessCpuSeconds();
  load();
  SOWin::PumpUntil([&] { return first.Painted(); }, 600000);
  t.firstImage = std::chrono::duration<double>(first.at - begin).count();
  t.firstImageCpu = first.cpu - cpu0;
  SOWin::PumpUntil([&] { return waiter.finished > 0 && settled(); }, 600000);
  t.finished = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  control->UnRegisterCallback(&waiter);
  return t;
}

// A side's teardown frees a thousand datasets, some hundred thousand small blocks, into the arena
// of its loader thread; the next loader thread, of either side, may be given that arena and then
// sorts them all in its first allocations, milliseconds before its first file. Which side gets
// it depended on the order threads ended in. Both sides start their rounds with the free blocks
// given back, outside the timing.
void SettleHeap() {
  malloc_trim(0);
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  RemoveWhenDone(orvanta::test::ScratchRoot().string());
  orvanta::test::EnsureQtApp();
  DuiLib::CPaintManagerUI::SetResourcePath(
      SOWin::FromUtf8((orvanta::test::ProgramFolder() / "skin").string() + "/").c_str());
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int size = argc > 2 ? std::atoi(argv[2]) : 512;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  fx::CtSeriesOptions options;
  options.slices = count;
  options.rows = options.columns = size;
  const fs::path folder = orvanta::test::MakeTempDir("open2d");
  fx::WriteCtSeries(folder, options);
  std::printf("%d files of %dx%d 16-bit\n", count, size, size);
  auto frame = std::make_unique<HostFrame>(1200, 800);

  std::vector<double> viewerFirst, controlFirst, viewerFirstCpu, controlFirstCpu;
  const Comparison finished = Compare(
      rounds,
      [&] {
        auto* window = new SOTessalyWnd;
        window->CreateWnd(frame->GetWindow(), 0, 0, 1200, 800);
        SOWin::PumpEvents(20);
        const Times t = Open(
            window->GetLumexa(), [&] { window->OnCommand("LOADDIR", const_cast<char*>(folder.c_str())); },
            [&] { return window->GetList()->PendingThumbnails() == 0; });
        DestroyWindow(window->GetHWND());
        delete window;
        SettleHeap();
        viewerFirst.push_back(t.firstImage);
        viewerFirstCpu.push_back(t.firstImageCpu);
        return t.finished;
      },
      [&] {
        ISOLumexa* control = CreateLumexa();
        control->Create(frame->GetWindow(), 236, 58, 964, 742, true);
        SOWin::PumpEvents(20);
        const Times t = Open(
            control,
            [&] {
              // The same work the plug-in's command does before the control takes over.
              SOArray<SOString> paths;
              SOUtil::FindFiles(folder.c_str(), paths, true);
              control->CloseAll();
              control->LoadFiles(&paths);
            },
            [] { return true; });
        ReleaseLumexa(control);
        SettleHeap();
        controlFirst.push_back(t.firstImage);
        controlFirstCpu.push_back(t.firstImageCpu);
        return t.finished;
      });
  // The warm-up round of each side is not counted.
  for (auto* v : {&viewerFirst, &controlFirst, &viewerFirstCpu, &controlFirstCpu}) v->erase(v->begin());
  PrintComparison("first image painted: viewer/control", "s",
                  SameRounds(finished, viewerFirst, controlFirst));
  // On a loaded machine the wall time also holds the waits of each thread hand-off for a core.
  std::printf(
      "  processor time until the first image (whole process, medians): ours %.1f ms, peer %.1f ms, "
      "ratio %.2f\n",
      1000 * Median(viewerFirstCpu), 1000 * Median(controlFirstCpu),
      Median(viewerFirstCpu) / Median(controlFirstCpu));
  PrintComparison("finished, thumbnails included", "s", finished);
  std::printf("  peer: the 2D view control alone on the same files; goal for both ratios <= 1.10\n");
  std::fflush(stdout);
  frame.reset();  // before the application goes
  // The application goes now, not among the process's statics: there it would delete the windows
  // still queued for deletion (the host frame's) after the offscreen platform plug-in's statics
  // are gone, and crash. The generated series goes with the scratch folder.
  orvanta::test::ShutdownScratch();
  return 0;
}
