// The film plug-in's window and dialogs as users see them, for the shots tool.

#include "BlockLayout.h"
#include "DicomFixtures.h"
#include "FilmTestFiles.h"
#include "FilmWindows.h"
#include "ISOPlugin.h"
#include "SOFilmSettingDlg.h"
#include "SOPluginFilmWnd.h"
#include "SOPrintQueueDlg.h"
#include "SOPrinterAddDlg.h"
#include "Shots.h"
#include "UITestDriver.h"

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace fx = orvanta::fixtures;
using namespace DuiLib;

namespace {

// Two printers in a configuration of the shot's own.
std::unique_ptr<PrinterConfig> Printers(const shots::Context& ctx) {
  // The configuration lives in the shot's scratch folder, so the saves made by Add never touch the
  // process's own printer.xml.
  auto config = std::make_unique<PrinterConfig>((ctx.scratch / "printer.xml").string());
  PrinterRecord dry = filmtest::Printer(10400, "Imager A");
  // Seeing isDefault, Add makes this record the only default.
  dry.isDefault = true;
  config->Add(dry);
  // Only the AE titles must be ASCII; the name just has to be non-empty, so the dialogs get to
  // show Chinese text.
  PrinterRecord laser = filmtest::Printer(104, "激光相机 2");
  laser.ip = "192.168.10.31";
  laser.calledAE = "LASER2";
  laser.filmSize = 11;
  laser.medium = 1;
  config->Add(laser);
  return config;
}

// Registers a handler for the next modal window of windowClass and runs the dialog. The handler
// lets prepare adjust the window, pumps events so it paints, saves it and closes it with IDOK,
// which ends RunModal. The shot is saved inside the handler, so nothing is returned to keep open.
template <class Dialog>
shots::Window SaveModal(const shots::Context& ctx, Dialog& dialog, const wchar_t* windowClass,
                        std::function<void(CWindowWnd*)> prepare = nullptr) {
  UITest::OnModal(windowClass, [&ctx, prepare](CWindowWnd* w) {
    if (prepare) prepare(w);
    UITest::ProcessEvents(30);
    ctx.save(w->GetHWND());
    w->Close(IDOK);
  });
  brenvik::RunModal(dialog, nullptr, windowClass);
  return {};
}

// The film window over studies of six CT slices each, loaded; queue null: the process's.
std::shared_ptr<brenvik::SOPluginFilmWnd> OpenFilmWindow(const shots::Context& ctx, PrinterConfig* config,
                                                         int studies, SOPrintQueue* queue = nullptr) {
  std::vector<std::string> files;
  for (int s = 0; s < studies; ++s) {
    fx::CtSeriesOptions options;
    options.slices = 6;
    options.rows = options.columns = 128;
    options.patientName = s == 0 ? "Wang^Fang" : "Li^Ming";
    options.patientId = "F00" + std::to_string(s);
    for (const auto& file : fx::WriteCtSeries(ctx.scratch / ("study" + std::to_string(s)), options).files)
      files.push_back(file.string());
  }
  auto window = std::make_shared<brenvik::SOPluginFilmWnd>(config, queue);
  window->Create(nullptr, L"SOPluginFilmWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
  window->OnMessage(SOMSG_FILM_FILES, &files, nullptr);
  // Waits at most 300 rounds for one session per study, then pumps a while longer so the window
  // has painted.
  for (int i = 0; i < 300 && window->GetOstrel()->GetSessionCount() < studies; ++i) UITest::ProcessEvents(20);
  UITest::ProcessEvents(300);
  return window;
}

// The message of a print of all films that fails through fault, saved from the real window.
shots::Window FailedGeneration(const shots::Context& ctx, const std::function<void(ISOFilmSession*)>& fault,
                               const std::function<void(ISOFilmSession*)>& mend,
                               SOPrintQueue* queue = nullptr) {
  auto config = Printers(ctx);
  auto window = OpenFilmWindow(ctx, config.get(), 1, queue);
  ISOFilmSession* session = window->GetOstrel()->GetCurrentSession();
  if (!session) return {};
  // One image per film, so the six slices become six films, which the too_many_films shot counts
  // on.
  window->GetOstrel()->SetImageLayout(1, 1, true);
  fault(session);
  // told turns true once the message box has been saved. The loop below waits for that and for
  // generation to end, for at most 3000 rounds.
  bool told = false;
  UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* box) {
    UITest::ProcessEvents(30);
    ctx.save(box->GetHWND());
    box->Close(IDOK);
    told = true;
  });
  window->Print(true);
  for (int i = 0; i < 3000 && (!told || window->Generating() > 0); ++i) UITest::ProcessEvents(20);
  // mend undoes the fault before the window goes, so later shots in the same process run without
  // it.
  mend(session);
  ::DestroyWindow(window->GetHWND());
  return {};
}

}  // namespace

ORVANTA_SHOT("film/main") {
  // Static, so the configuration outlives the window; the window is only destroyed by the cleanup
  // returned below, after this body has ended.
  static std::unique_ptr<PrinterConfig> config;
  config = Printers(ctx);
  auto window = OpenFilmWindow(ctx, config.get(), 2);
  window->GetOstrel()->SetImageLayout(2, 2, true);
  UITest::ProcessEvents(100);
  HWND hwnd = window->GetHWND();
  // The cleanup holds the shared_ptr, so the window lives until the shots tool calls it.
  return {hwnd, [hwnd, window]() mutable {
            ::DestroyWindow(hwnd);
            window.reset();
          }};
}

// Six films of 42000 x 51000 pixels are more than one object holds.
ORVANTA_SHOT("film/generation_too_many_films") {
  return FailedGeneration(
      ctx, [](ISOFilmSession* session) { session->SetDPI(3000); },
      [](ISOFilmSession* session) { session->SetDPI(300); });
}

// A file size limit below one film stands for a full temporary folder.
ORVANTA_SHOT("film/generation_no_space") {
  return FailedGeneration(
      ctx,
      [](ISOFilmSession*) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process. AddJob counts EFBIG as kPrintJobNoSpace.
        std::signal(SIGXFSZ, SIG_IGN);
        // The soft limit is 1 << 20 = 1048576 bytes. The hard limit stays unlimited so that mend
        // can raise the soft limit again.
        rlimit small{1 << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &small);
      },
      [](ISOFilmSession*) {
        rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
      });
}

// Films generated that the film folder does not take (a file stands where it should be).
ORVANTA_SHOT("film/save_unwritable") {
  // A plain file where the folder should be makes create_directories fail in AddJob. Its error is
  // none of ENOSPC, EDQUOT or EFBIG, so the message given is kPrintJobUnwritable.
  std::ofstream(ctx.scratch / "not-a-folder") << "x";
  // This queue outlives the window, which FailedGeneration destroys before returning.
  SOPrintQueue queue((ctx.scratch / "not-a-folder" / "Films").string());
  auto nothing = [](ISOFilmSession*) {};
  return FailedGeneration(ctx, nothing, nothing, &queue);
}

ORVANTA_SHOT("film/settings") {
  auto config = Printers(ctx);
  brenvik::SOSettingDlg dialog(config.get());
  return SaveModal(ctx, dialog, L"SOSettingDlg");
}

ORVANTA_SHOT("film/add_printer") {
  auto config = Printers(ctx);
  brenvik::SOPrinterAddDlg dialog(config.get());
  if (!dialog.Create(nullptr, L"SOPrinterAddDlg", 0xCF0000, 0, 0, 0, 0, 0)) return {};
  dialog.CenterWindow();
  dialog.LoadPrinter(1);
  // The handler must be registered before ShowModal, which blocks until the window closes.
  UITest::OnModal(L"SOPrinterAddDlg", [&ctx](CWindowWnd* w) {
    UITest::ProcessEvents(30);
    ctx.save(w->GetHWND());
    w->Close(IDOK);
  });
  dialog.ShowModal();
  return {};
}

ORVANTA_SHOT("film/print_queue") {
  const std::filesystem::path folder = ctx.scratch / "Films";
  std::filesystem::create_directories(folder);
  // The first film has no stored execution status, so the folder scan lists it as paused; the
  // other three carry a stored outcome.
  const char* states[] = {nullptr, "DONE", "FAILURE", "DONE"};
  for (int i = 0; i < 4; ++i) {
    auto film = filmtest::MakeFilm(filmtest::Printer(10400, "Imager A"), {.frames = 1 + i % 2});
    const std::string uid = SOUtil::GenerateUID();
    film->GetDataset()->SetString(0x00080018, uid);
    film->GetDataset()->SetString(0x00080023, "20250301");
    // The times come out as 103000, 113000, 123000 and 133000. Scan orders newest first, so the
    // film made with i = 3 heads the list.
    film->GetDataset()->SetString(0x00080033, ("1" + std::to_string(i) + "3000").c_str());
    if (states[i]) film->GetDataset()->SetString(filmfile::kExecutionStatus, states[i]);
    film->SaveFile((folder / uid).c_str(), false);
  }
  SOPrintQueue queue(folder.string());
  // The constructor queues the folder scan, and WaitIdle returns only after it has listed the four
  // files.
  queue.WaitIdle();
  brenvik::SOPrintQueueDlg dialog(&queue);
  return SaveModal(ctx, dialog, L"SOPrintQueueDlg");
}

ORVANTA_SHOT("film/layout_picker") {
  brenvik::BlockLayout* picker = brenvik::BlockLayout::Open(nullptr, POINT{0, 0}, nullptr);
  if (!picker) return {};
  UITest::ProcessEvents(30);
  auto* tiles = dynamic_cast<CTileLayoutUI*>(picker->GetPaintManager()->FindControl(L"tileLayout"));
  if (tiles && tiles->GetCount() > 15) {
    // Item 6 * 2 + 3 = 15 needs at least 16 items, hence the count test. The mouse move lands just
    // inside that item's top-left corner before the shot.
    const RECT pos = tiles->GetItemAt(6 * 2 + 3)->GetPos();
    ::SendMessageW(picker->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(pos.left + 2, pos.top + 2));
  }
  HWND hwnd = picker->GetHWND();
  // The picker stays open for the shot; the cleanup destroys it afterwards.
  return {hwnd, [hwnd] { ::DestroyWindow(hwnd); }};
}
