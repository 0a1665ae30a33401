// The 3D viewer window as users see it, for the shots tool.

#include <filesystem>

#include "CCaptureDlg.h"
#include "DicomFixtures.h"
#include "SOCorvideWnd.h"
#include "Shots.h"
#include "UITestDriver.h"
#include "ui/visual/SOVisualWindow.h"

using namespace DuiLib;
namespace fx = orvanta::fixtures;

// The window as the program shows it before a series is loaded, on the VR page.
ORVANTA_SHOT("3d/main") {
  auto* window = new SOCorvideWnd();
  HWND hwnd = window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
  window->ShowVRPage();
  UITest::ProcessEvents(100);
  return {hwnd, [window] { delete window; }};
}

// The MPR page's tools.
ORVANTA_SHOT("3d/main_mpr") {
  auto* window = new SOCorvideWnd();
  HWND hwnd = window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
  window->ShowMPRPage();
  UITest::ProcessEvents(100);
  return {hwnd, [window] { delete window; }};
}

// The VE page's tools.
ORVANTA_SHOT("3d/main_ve") {
  auto* window = new SOCorvideWnd();
  HWND hwnd = window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
  window->ShowVEPage();
  UITest::ProcessEvents(100);
  return {hwnd, [window] { delete window; }};
}

// A series with a run of missing slices, loaded: its volume shown, with the note that its slices
// are unevenly spaced.
ORVANTA_SHOT("3d/main_uneven") {
  fx::CtSeriesOptions options;
  options.slices = 48;
  options.rows = options.columns = 96;
  options.rowSpacing = options.columnSpacing = options.sliceSpacing = 1.0;
  const auto series = fx::WriteCtSeries(ctx.scratch / "gap", options);
  for (int k = 16; k < 32; ++k) std::filesystem::remove(series.files[k]);
  auto* window = new SOCorvideWnd();
  HWND hwnd = window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
  auto* ctrl = static_cast<SOVisualWindow*>(window->Control());
  const int builds = ctrl->GetVolumeBuilds();
  std::string folder = (ctx.scratch / "gap").string();
  window->OnCommand("LOADDIR", folder.data());
  SOWin::PumpUntil([&] { return ctrl->GetVolumeBuilds() > builds; }, 60000);
  SOWin::PumpUntil([&] { return !ctrl->IsRenderingInBackground(); }, 60000);
  UITest::ProcessEvents(200);
  return {hwnd, [window] { delete window; }};
}

namespace {

// A series in two parts, loaded into a window of that width: the second part of a smaller size or,
// with spacingless, both without pixel spacing. No volume, and the note saying why.
shots::Window RefusedSeries(const shots::Context& ctx, int width, bool spacingless) {
  fx::CtSeriesOptions options;
  options.slices = 8;
  options.rows = options.columns = 64;
  if (spacingless) options.rowSpacing = options.columnSpacing = 0;
  const auto first = fx::WriteCtSeries(ctx.scratch / "sizes" / "a", options);
  options.studyUid = first.studyUid;
  options.seriesUid = first.seriesUid;
  options.origin[2] += options.slices * options.sliceSpacing;
  if (!spacingless) options.rows = 32;
  fx::WriteCtSeries(ctx.scratch / "sizes" / "b", options);
  auto* window = new SOCorvideWnd();
  HWND hwnd = window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, width, 760);
  MoveWindow(hwnd, 0, 0, width, 760, TRUE);  // the skin's size applies as the window is made
  auto* ctrl = static_cast<SOVisualWindow*>(window->Control());
  const int builds = ctrl->GetVolumeBuilds();
  std::string folder = (ctx.scratch / "sizes").string();
  window->OnCommand("LOADDIR", folder.data());
  SOWin::PumpUntil([&] { return ctrl->GetVolumeBuilds() > builds; }, 60000);
  UITest::ProcessEvents(200);
  return {hwnd, [window] { delete window; }};
}

}  // namespace

ORVANTA_SHOT("3d/main_refused") {
  return RefusedSeries(ctx, 1200, false);
}

// On the narrowest page the program's frame gives a plug-in (its smallest width less the plug-in
// bar), the longest reason, whole.
ORVANTA_SHOT("3d/main_refused_narrow") {
  return RefusedSeries(ctx, 510, true);
}

// The capture dialog over a loaded CT series, with a file format chosen.
ORVANTA_SHOT("3d/capture_dlg") {
  fx::CtSeriesOptions options;
  options.slices = 24;
  options.rows = options.columns = 96;
  const auto series = fx::WriteCtSeries(ctx.scratch / "ct", options);
  auto* window = new SOCorvideWnd();
  window->Create(nullptr, L"SOCorvideWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
  auto* ctrl = static_cast<SOVisualWindow*>(window->Control());
  const int builds = ctrl->GetVolumeBuilds();
  std::string folder = (ctx.scratch / "ct").string();
  window->OnCommand("LOADDIR", folder.data());
  SOWin::PumpUntil([&] { return ctrl->GetVolumeBuilds() > builds; }, 60000);
  UITest::ProcessEvents(200);
  UITest::OnModal(L"CCaptureDlg", [&ctx](CWindowWnd* w) {
    auto& pm = *dynamic_cast<CCaptureDlg*>(w)->GetPaintManager();
    UITest::Click(pm, L"formatJpegOpt");
    UITest::SetText(pm, L"imagePathEdit", L"/home/user/图像");
    ctx.save(w->GetHWND());
    SendMessageW(w->GetHWND(), WM_CLOSE, 0, 0);
  });
  window->CaptureView(5);
  delete window;
  return {};
}
