// The 2D viewer's windows as users see them, for the shots tool.

#include "CCaptureDlg.h"
#include "DicomFixtures.h"
#include "ISODcmObject.h"
#include "SODcmFile.h"
#include "SOGdi.h"
#include "SOTessalyWnd.h"
#include "StudySeriesList.h"
#include "Shots.h"
#include "UITestDriver.h"
#include "VelstromWnd.h"
#include "ViewerLayout.h"
#include "tools/HostFrame.h"
#include "tools/LoadWaiter.h"

using namespace DuiLib;
namespace fx = orvanta::fixtures;

namespace {

// A CT study of two series under a Chinese patient name, in the shot's scratch folder.
fx::WrittenSeries WriteStudy(const shots::Context& ctx) {
  // Writes a 12-slice series and a 3-slice series, then rewrites the tags of every file in both
  // folders so the list shows non-Latin patient and series text.
  fx::CtSeriesOptions options;
  options.slices = 12;
  options.patientName = "王^小明";
  const auto first = fx::WriteCtSeries(ctx.scratch / "1", options);
  options.slices = 3;
  // Reusing the first series' study UID puts both series under one study: one study row with two
  // series rows beneath it.
  options.studyUid = first.studyUid;
  fx::WriteCtSeries(ctx.scratch / "2", options);
  for (const auto& dir : {ctx.scratch / "1", ctx.scratch / "2"})
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SODcmFile dcm;
      // A file that fails to load is skipped and keeps the tags it was written with.
      if (!dcm.LoadFile(entry.path().c_str(), true)) continue;
      dcm.GetDataset()->SetString(0x00080005, "ISO_IR 192");
      dcm.GetDataset()->SetString(0x00100010, "王^小明");
      dcm.GetDataset()->SetString(0x00080020, "20240131");
      dcm.GetDataset()->SetString(0x00080030, "093015");
      // The folder name picks the text: folder "1" holds the 12-slice series, folder "2" the
      // 3-slice one.
      dcm.GetDataset()->SetString(0x0008103E, dir.filename() == "1" ? "胸部 平扫 Chest" : "Scout");
      dcm.SaveFile(entry.path().c_str());
    }
  // Only the first series' record is returned, and OpenViewer does not use it.
  return first;
}

struct Opened {
  HostFrame* frame;
  SOTessalyWnd* window;
};

// Opens a viewer of the given width (height fixed at 760) in a host frame and loads the scratch
// folder through the same LOADDIR command the host sends.
Opened OpenViewer(const shots::Context& ctx, int width = 1200) {
  WriteStudy(ctx);
  auto* frame = new HostFrame(width, 760);
  auto* window = new SOTessalyWnd;
  window->CreateWnd(frame->GetWindow(), 0, 0, width, 760);
  LoadWaiter waiter;
  window->GetLumexa()->RegisterCallback(&waiter);
  window->OnCommand("LOADDIR", const_cast<char*>(ctx.scratch.c_str()));
  // Waits up to 20000 ms until a load has finished and no thumbnail is still pending, since
  // thumbnails arrive after the rows.
  SOWin::PumpUntil([&] { return waiter.finished > 0 && window->GetList()->PendingThumbnails() == 0; }, 20000);
  // The waiter lives on this stack frame, so it must be unregistered before returning.
  window->GetLumexa()->UnRegisterCallback(&waiter);
  SOWin::PumpEvents(100);
  return {frame, window};
}

}  // namespace

ORVANTA_SHOT("2d/main") {
  Opened o = OpenViewer(ctx);
  // Cleanup destroys the viewer's window before deleting its object, and deletes the host frame
  // last.
  return {o.frame->GetWindow(), [o] {
            DestroyWindow(o.window->GetHWND());
            delete o.window;
            delete o.frame;
          }};
}

// As wide as the page is on a screen 1,024 pixels wide (less the plug-in bar and the border).
ORVANTA_SHOT("2d/main_1024") {
  // 934 pixels wide (1200 is the default).
  Opened o = OpenViewer(ctx, 934);
  return {o.frame->GetWindow(), [o] {
            DestroyWindow(o.window->GetHWND());
            delete o.window;
            delete o.frame;
          }};
}

ORVANTA_SHOT("2d/capture_dlg") {
  Opened o = OpenViewer(ctx);
  o.window->GetLumexa()->ActivateSeriesWnd(0);
  ISOImageObject* image = nullptr;
  // `image` can stay null, in which case the dialog gets no DICOM object.
  HBITMAP bitmap = o.window->GetLumexa()->Capture(0, &image);
  // The handler is set before Run because Run blocks while the dialog is modal; sending WM_CLOSE
  // after the shot is saved lets Run return.
  UITest::OnModal(L"CCaptureDlg", [&ctx](CWindowWnd* w) {
    auto& pm = *dynamic_cast<CCaptureDlg*>(w)->GetPaintManager();
    UITest::Click(pm, L"formatPngOpt");
    UITest::SetText(pm, L"imagePathEdit", L"/home/user/图像");
    ctx.save(w->GetHWND());
    SendMessageW(w->GetHWND(), WM_CLOSE, 0, 0);
  });
  CCaptureDlg::Run(o.window->GetHWND(), bitmap, image ? image->GetDcmObject() : nullptr, nullptr,
                   L"2d/capture_dlg.xml");
  DeleteObject(bitmap);
  DestroyWindow(o.window->GetHWND());
  delete o.window;
  delete o.frame;
  // The shot was already saved inside the modal handler, so nothing is returned to capture.
  return {};
}

ORVANTA_SHOT("2d/layout") {
  auto* picker = new ViewerLayout;
  HWND hwnd = picker->Create(nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 100, 100, 100, 120);
  // A mouse move at (53, 30) in client coordinates makes the picker show a hovered state in the
  // shot.
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(53, 30));
  return {hwnd, [hwnd] { DestroyWindow(hwnd); }};
}

ORVANTA_SHOT("velstrom/main") {
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.rows = options.columns = 64;
  const auto file = fx::WriteCtSeries(ctx.scratch, options).files[0];
  SODcmFile dcm;
  if (dcm.LoadFile(file.c_str(), true)) {
    dcm.GetDataset()->SetString(0x00080005, "ISO_IR 192");
    dcm.GetDataset()->SetString(0x00100010, "王^小明");
    dcm.GetDataset()->SetString(0x0008103E, "胸部 平扫");
    dcm.SaveFile(file.c_str());
  }
  auto* window = new VelstromWnd(file.string());
  window->Create(nullptr, L"Velstrom", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 0, 0);
  // Text typed into the search box, so the shot shows the window with a search entered.
  UITest::SetText(*window->GetPaintManager(), L"searchEdit", L"0010");
  const HWND hwnd = window->GetHWND();
  return {hwnd, [window, hwnd] {
            DestroyWindow(hwnd);
            delete window;
          }};
}
