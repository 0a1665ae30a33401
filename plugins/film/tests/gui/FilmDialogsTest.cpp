#include "BlockLayout.h"
#include "DicomFixtures.h"
#include "FilmGuiSupport.h"
#include "FilmTestFiles.h"
#include "FilmWindows.h"
#include "SOFilmBox.h"
#include "SOFilmSession.h"
#include "SOFilmSettingDlg.h"
#include "SOFilmSnapshot.h"
#include "SOPluginFilmWnd.h"
#include "SOPrintQueueDlg.h"
#include "SOPrinterAddDlg.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace fs = std::filesystem;
using namespace DuiLib;
using namespace filmgui;
using orvanta::test::MakeTempDir;

namespace {

PrinterRecord Named(const std::string& name, int port = 104) {
  PrinterRecord p = filmtest::Printer(port, name);
  return p;
}

class FilmDialogs : public testing::Test {
 protected:
  void SetUp() override { UseProgramFolder(); }
  fs::path configPath = MakeTempDir("printers") / "printer.xml";
  PrinterConfig config{configPath.string()};
};

TEST_F(FilmDialogs, TheAddDialogShowsTheFirstFaultAndWritesAGoodPrinterAsTheOnlyDefault) {
  ASSERT_TRUE(config.Add(Named("first")));
  Boxes boxes;
  bool saved = false;
  UITest::OnModal(L"SOPrinterAddDlg", [&](CWindowWnd* w) {
    CPaintManagerUI& pm = PM(w);
    EXPECT_EQ(Text(pm, L"headerRatioEdit"), L"1.30");
    UITest::Click(pm, L"confirmBtn");
    EXPECT_EQ(boxes.Last(), L"打印机名称不能为空！");
    UITest::SetText(pm, L"printerNameEdit", L"胶片机二");
    UITest::SetText(pm, L"addrEdit", L"127.0.0.1");
    UITest::SetText(pm, L"portEdit", L"abc");
    UITest::SetText(pm, L"calledAEEdit", L"PRINTSCP");
    UITest::SetText(pm, L"callingAEEdit", L"ORVANTA");
    UITest::Click(pm, L"confirmBtn");
    EXPECT_EQ(boxes.Last(), L"端口必须在1到65535之间！");
    UITest::SetText(pm, L"portEdit", L"10400");
    UITest::SetText(pm, L"headerRatioEdit", L"50");
    UITest::SelectItem(pm, L"mediumCombo", 2);
    UITest::Click(pm, L"defaultOption");
    UITest::Click(pm, L"confirmBtn");
    saved = static_cast<brenvik::SOPrinterAddDlg*>(w)->IsSaved();
  });
  brenvik::SOPrinterAddDlg dialog(&config);
  brenvik::RunModal(dialog, nullptr, L"SOPrinterAddDlg");
  EXPECT_TRUE(saved);
  EXPECT_EQ(boxes.texts.size(), 2u);
  std::vector<PrinterRecord> printers = PrinterConfig(configPath.string()).Printers();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_FALSE(printers[0].isDefault);
  EXPECT_TRUE(printers[1].isDefault);
  EXPECT_EQ(printers[1].name, "胶片机二");
  EXPECT_EQ(printers[1].port, 10400);
  EXPECT_DOUBLE_EQ(printers[1].headerSizeRatio, 0.3);
  EXPECT_EQ(printers[1].medium, 2);  // CLEAR FILM
}

TEST_F(FilmDialogs, TheSettingsDialogEditsInPlaceAndDeletesOnlyWhenConfirmed) {
  const int closed = orvanta::test::FreeLoopbackPort();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(config.Add(Named(name, closed)));
  Boxes boxes;
  UITest::OnModal(L"SOSettingDlg", [&](CWindowWnd* w) {
    CPaintManagerUI& pm = PM(w);
    ASSERT_TRUE(UITest::SelectItem(pm, L"filmPrinterList", 1));
    EXPECT_EQ(Text(pm, L"printerNameEdit"), L"b");
    UITest::Click(pm, L"connectTestBtn");
    EXPECT_TRUE(PumpUntil([&] { return !boxes.texts.empty(); }));
    EXPECT_EQ(boxes.Last(), L"连接失败！");
    // Edit the second printer: it stays second.
    UITest::OnModal(L"SOPrinterAddDlg", [](CWindowWnd* add) {
      CPaintManagerUI& form = PM(add);
      EXPECT_EQ(Text(form, L"printerNameEdit"), L"b");
      UITest::SetText(form, L"printerNameEdit", L"b2");
      UITest::Click(form, L"confirmBtn");
    });
    UITest::Click(pm, L"editPrinterBtn");
    EXPECT_EQ(Text(pm, L"printerNameEdit"), L"b2");

    auto* list = dynamic_cast<CListUI*>(pm.FindControl(L"filmPrinterList"));
    ASSERT_TRUE(UITest::SelectItem(pm, L"filmPrinterList", 2));
    auto deleteRow = [&](int row) {
      CControlUI* button =
          dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(list->GetItemAt(row))->GetItemAt(0))
              ->GetItemAt(3);
      ASSERT_TRUE(UITest::Click(button));
    };
    boxes.answer = IDCANCEL;
    deleteRow(2);
    EXPECT_EQ(boxes.Last(), L"确认删除打印机？");
    EXPECT_EQ(list->GetCount(), 3);
    boxes.answer = IDOK;
    deleteRow(2);
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetCurSel(), 1);  // the new last row
    EXPECT_EQ(Text(pm, L"printerNameEdit"), L"b2");
    w->Close(IDOK);
  });
  brenvik::SOSettingDlg dialog(&config);
  brenvik::RunModal(dialog, nullptr, L"SOSettingDlg");
  std::vector<PrinterRecord> printers = config.Printers();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[1].name, "b2");
}

TEST_F(FilmDialogs, TheQueueDialogFollowsTheJobsAndRemovesOnlyFinishedOnes) {
  fs::path folder = MakeTempDir("films");
  const int closed = orvanta::test::FreeLoopbackPort();
  auto leave = [&](const char* time, const char* status) {
    auto film = filmtest::MakeFilm(Named("p", closed));
    std::string uid = SOUtil::GenerateUID();
    film->GetDataset()->SetString(0x00080018, uid);
    film->GetDataset()->SetString(0x00080023, "20250301");
    film->GetDataset()->SetString(0x00080033, time);
    if (status) film->GetDataset()->SetString(filmfile::kExecutionStatus, status);
    EXPECT_TRUE(film->SaveFile((folder / uid).c_str(), false));
    return uid;
  };
  const std::string paused = leave("100000", nullptr);
  const std::string done = leave("110000", "DONE");
  const std::string failed = leave("120000", "FAILURE");
  SOPrintQueue queue(folder.string());
  queue.WaitIdle();

  UITest::OnModal(L"SOPrintQueueDlg", [&](CWindowWnd* w) {
    CPaintManagerUI& pm = PM(w);
    auto* pending = dynamic_cast<CListUI*>(pm.FindControl(L"filmTaskList"));
    auto* finished = dynamic_cast<CListUI*>(pm.FindControl(L"filmTaskListDone"));
    ASSERT_EQ(pending->GetCount(), 1);
    EXPECT_STREQ(dynamic_cast<CListTextElementUI*>(pending->GetItemAt(0))->GetText(1), L"暂停");
    EXPECT_EQ(Text(pm, L"filmTaskCountLabel"), L"1");
    EXPECT_EQ(Text(pm, L"filmTaskCountLabelDone"), L"2");
    EXPECT_STREQ(dynamic_cast<CListTextElementUI*>(finished->GetItemAt(0))->GetText(1),
                 L"失败");  // newest first

    UITest::Click(pm, L"removeAllBtnDone");
    EXPECT_EQ(finished->GetCount(), 0);
    EXPECT_EQ(Text(pm, L"filmTaskCountLabelDone"), L"0");
    EXPECT_FALSE(fs::exists(folder / done));
    EXPECT_FALSE(fs::exists(folder / failed));

    // Start the paused film: the printer does not answer, so it ends failed, in the other list.
    UITest::Click(pm, L"startBtn");
    EXPECT_TRUE(PumpUntil([&] { return finished->GetCount() == 1; }));
    EXPECT_EQ(pending->GetCount(), 0);
    EXPECT_STREQ(dynamic_cast<CListTextElementUI*>(finished->GetItemAt(0))->GetText(1), L"失败");
    EXPECT_TRUE(fs::exists(folder / paused));
    w->Close(IDOK);
  });
  brenvik::SOPrintQueueDlg dialog(&queue);
  brenvik::RunModal(dialog, nullptr, L"SOPrintQueueDlg");
}

TEST_F(FilmDialogs, TheLayoutPickerMarksABlockAndChoosesOrClosesWithoutAChoice) {
  int rows = 0, columns = 0, choices = 0;
  auto handler = [&](int r, int c) {
    rows = r, columns = c;
    ++choices;
  };
  brenvik::BlockLayout* picker = brenvik::BlockLayout::Open(nullptr, POINT{50, 50}, handler);
  ASSERT_NE(picker, nullptr);
  HWND window = picker->GetHWND();
  UITest::ProcessEvents(20);
  auto* tiles = dynamic_cast<CTileLayoutUI*>(picker->GetPaintManager()->FindControl(L"tileLayout"));
  ASSERT_EQ(tiles->GetColumns(), 6);
  const RECT fourthOfSecondRow = tiles->GetItemAt(6 + 3)->GetPos();
  ASSERT_TRUE(
      UITest::MoveWindowPointer(window, POINT{fourthOfSecondRow.left + 2, fourthOfSecondRow.top + 2}));
  EXPECT_EQ(Text(*picker->GetPaintManager(), L"tileLabel"), L"4x2");
  int marked = 0;
  for (int i = 0; i < tiles->GetCount(); ++i)
    marked += dynamic_cast<COptionUI*>(tiles->GetItemAt(i))->IsSelected();
  EXPECT_EQ(marked, 8);
  const RECT first = tiles->GetItemAt(0)->GetPos();
  ASSERT_TRUE(UITest::ClickAt(*picker->GetPaintManager(), POINT{first.left + 1, first.top + 1}));
  UITest::ProcessEvents(20);
  EXPECT_EQ(choices, 1);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(columns, 1);
  EXPECT_FALSE(::IsWindow(window));

  picker = brenvik::BlockLayout::Open(nullptr, POINT{50, 50}, handler);
  window = picker->GetHWND();
  ::SendMessageW(window, WM_KILLFOCUS, 0, 0);
  UITest::ProcessEvents(20);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(choices, 1);
}

}  // namespace

namespace {

// The film window over two printers: "plain", the default, and "headless", without a header.
class FilmWindowPrinters : public FilmDialogs {
 protected:
  void SetUp() override {
    FilmDialogs::SetUp();
    PrinterRecord plain = Named("plain");
    plain.isDefault = true;
    PrinterRecord headless = Named("headless");
    headless.headerVisible = false;
    headless.headerSizeRatio = 0.05;
    ASSERT_TRUE(config.Add(plain));
    ASSERT_TRUE(config.Add(headless));
    window = std::make_unique<brenvik::SOPluginFilmWnd>(&config, &queue);
    hwnd = window->Create(nullptr, L"SOPluginFilmWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
    ASSERT_NE(hwnd, nullptr);
    UITest::ProcessEvents(20);
  }
  void TearDown() override {
    if (hwnd) ::DestroyWindow(hwnd);
  }
  CPaintManagerUI& pm() { return *window->GetPaintManager(); }
  ISOOstrel* ostrel() { return window->GetOstrel(); }

  SOPrintQueue queue{MakeTempDir("films").string()};
  std::unique_ptr<brenvik::SOPluginFilmWnd> window;
  HWND hwnd = nullptr;
};

TEST_F(FilmWindowPrinters, TheWindowButtonTurnsTheWindowToolOnAndOff) {
  // Mouse tools by the numbers the film control's interface gives them.
  constexpr int kNoTool = 0, kWindowTool = 1;
  UITest::Click(pm(), L"wwBtn");
  EXPECT_EQ(ostrel()->GetMouseTool(), kWindowTool);
  UITest::Click(pm(), L"wwBtn");
  EXPECT_EQ(ostrel()->GetMouseTool(), kNoTool);
}

TEST_F(FilmWindowPrinters, TheDefaultPrinterIsChosenAndTheHeaderFollowsTheChosenPrinter) {
  EXPECT_EQ(Text(pm(), L"printerCombo"), L"plain");
  EXPECT_TRUE(ostrel()->IsHeaderVisible());
  ASSERT_TRUE(UITest::SelectItem(pm(), L"printerCombo", 1));
  EXPECT_FALSE(ostrel()->IsHeaderVisible());
}

TEST_F(FilmWindowPrinters, AConfigurationChangeKeepsTheChosenPrinterWhileItExists) {
  ASSERT_TRUE(UITest::SelectItem(pm(), L"printerCombo", 1));
  ASSERT_TRUE(config.Add(Named("third")));
  EXPECT_EQ(Text(pm(), L"printerCombo"), L"headless");
  ASSERT_TRUE(config.RemoveAt(1));
  EXPECT_EQ(Text(pm(), L"printerCombo"), L"plain");
}

// The film window over a printer nobody answers; OpenFiles chooses three files at once.
class FilmWindowButtons : public FilmDialogs {
 protected:
  void SetUp() override {
    FilmDialogs::SetUp();
    ASSERT_TRUE(config.Add(Named("unreachable", orvanta::test::FreeLoopbackPort())));
    window = std::make_unique<brenvik::SOPluginFilmWnd>(&config, &queue);
    hwnd = window->Create(nullptr, L"SOPluginFilmWnd", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 760);
    ASSERT_NE(hwnd, nullptr);
  }
  void TearDown() override {
    if (!hwnd) return;
    ::DestroyWindow(hwnd);
    EXPECT_TRUE(PumpUntil([&] { return window->Generating() == 0; }));
    queue.WaitIdle();
  }
  CPaintManagerUI& pm() { return *window->GetPaintManager(); }
  ISOOstrel* ostrel() { return window->GetOstrel(); }
  void OpenFiles() {
    orvanta::fixtures::CtSeriesOptions o;
    o.slices = 3;
    o.rows = o.columns = 32;
    std::string chosen;
    for (const fs::path& f : orvanta::fixtures::WriteCtSeries(MakeTempDir("open"), o).files)
      chosen += f.string() + "\n";
    SOWin::SetFileChooserHook(
        [&](const std::string& kind, const std::string&) { return kind == "open" ? chosen : ""; });
    UITest::Click(pm(), L"openFileBtn");
    SOWin::SetFileChooserHook({});
    ASSERT_TRUE(PumpUntil([&] {
      ISOFilmSession* s = ostrel()->GetCurrentSession();
      return s && s->GetImageBoxCount() > 0 && s->GetImageBox(2) && s->GetImageBox(2)->GetImageObject();
    })) << "every chosen file is loaded";
  }
  // One image a film, for all films.
  void OneImageAFilm() {
    UITest::Click(pm(), L"allOpt");
    UITest::Click(pm(), L"I1X1Btn");
  }

  SOPrintQueue queue{MakeTempDir("films").string()};
  std::unique_ptr<brenvik::SOPluginFilmWnd> window;
  HWND hwnd = nullptr;
};

TEST_F(FilmWindowButtons, OneImageAFilmForAllFilmsMakesAFilmOfEveryChosenFile) {
  OpenFiles();
  OneImageAFilm();
  ASSERT_EQ(ostrel()->GetCurrentSession()->GetFilmBoxCount(), 3);
}

// The host never deletes its plug-ins: the film control, and with it its data centre's loader
// thread, goes with the window, even in the middle of a load, and the plug-in then refuses files.
TEST_F(FilmWindowButtons, TheWindowsEndFreesTheFilmControlMidLoadAndLeavesThePlugInRefusingFiles) {
  orvanta::fixtures::CtSeriesOptions o;
  o.slices = 40;
  o.rows = o.columns = 64;
  std::vector<std::string> files;
  for (const fs::path& f : orvanta::fixtures::WriteCtSeries(MakeTempDir("loading"), o).files) files.push_back(f.string());
  window->OnMessage(SOMSG_FILM_FILES, &files, nullptr);
  ::DestroyWindow(std::exchange(hwnd, nullptr));
  EXPECT_EQ(ostrel(), nullptr);
  EXPECT_FALSE(window->OnMessage(SOMSG_FILM_FILES, &files, nullptr));
}

// Each print button gives its own film file, and a print that cannot reach its printer is left
// to the print queue dialog: no message box.
TEST_F(FilmWindowButtons, EachPrintButtonQueuesItsOwnFilmFileAndAnUnreachablePrinterIsNoMessage) {
  OpenFiles();
  OneImageAFilm();
  Boxes boxes;
  auto frames = [&](const char* button) {
    const size_t before = queue.Jobs().size();
    UITest::Click(pm(), SOWin::FromUtf8(button).c_str());
    EXPECT_TRUE(PumpUntil([&] { return queue.Jobs().size() == before + 1 && window->Generating() == 0; }));
    return queue.Jobs().empty() ? -1 : queue.Jobs().front().filmCount;
  };
  EXPECT_EQ(frames("printCurrentBtn"), 1);
  EXPECT_EQ(frames("printAllBtn"), 3);
  EXPECT_TRUE(PumpUntil([&] {
    const std::vector<PrintJob> jobs = queue.Jobs();
    return jobs.size() >= 2 && jobs[0].state == PRINTJOB_FAILED && jobs[1].state == PRINTJOB_FAILED;
  }));
  UITest::ProcessEvents(20);
  EXPECT_TRUE(boxes.texts.empty());
}

// "4x5" is four columns by five rows: the second cell starts a quarter across, the fifth row
// four fifths down.
TEST_F(FilmWindowButtons, FourByFiveForAllFilmsIsFourColumnsByFiveRows) {
  OpenFiles();
  OneImageAFilm();
  UITest::Click(pm(), L"I4X5Btn");
  ISOFilmSession* session = ostrel()->GetCurrentSession();
  ASSERT_EQ(session->GetFilmBoxCount(), 1);
  ISOFilmBox* film = session->GetFilmBox(0);
  ASSERT_EQ(film->GetImageBoxCount(), 20);
  auto* cells = dynamic_cast<SOFilmBox*>(film);
  ASSERT_NE(cells, nullptr);
  EXPECT_FLOAT_EQ(cells->GetCell(1)->GetX(), 0.25f);
  EXPECT_FLOAT_EQ(cells->GetCell(19)->GetY(), 0.8f);
}

}  // namespace

namespace {

// Generations of the three chosen files, one a film, at print size, through the print button and
// the progress box; frame files go to a temporary folder of the test's own.
class FilmGeneration : public FilmWindowButtons {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    oldTmp = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    FilmWindowButtons::SetUp();
    OpenFiles();
    OneImageAFilm();
  }
  void TearDown() override {
    FilmWindowButtons::TearDown();
    SOFilmSnapshot::InjectRenderFault({});
    if (oldTmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
  }
  static HWND ProgressBox() {
    HWND box = ::FindWindowW(L"CProgressBoxUI", nullptr);
    return box && ::IsWindowVisible(box) ? box : nullptr;
  }
  // Prints all films and waits until the generation has ended.
  void PrintAllToTheEnd() {
    UITest::Click(pm(), L"printAllBtn");
    EXPECT_TRUE(PumpUntil([&] { return window->Generating() == 0 && !ProgressBox(); }, 120000));
  }
  // Watches the next progress box from inside its loop: one still open once its generation has
  // ended is closed with Escape, as a user had to, and counted. The closing comes right behind
  // the generation's end; the limit only bounds a box that never closes.
  void WatchProgressBox() {
    UITest::OnModal(L"CProgressBoxUI", [this](CWindowWnd* box) {
      const HWND hwnd = box->GetHWND();
      PumpUntil([&] { return window->Generating() == 0 || !::IsWindow(hwnd); }, 120000);
      if (!PumpUntil([&] { return !::IsWindow(hwnd) || !::IsWindowVisible(hwnd); }, 20000)) {
        ++leftOpen;
        UITest::KeyWindow(hwnd, VK_ESCAPE);
      }
    });
  }
  // The files in the temporary folder (Qt may keep a folder of its own there).
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path tmp = MakeTempDir("tmpdir");
  std::string oldTmp;
  int leftOpen = 0;
};

// Each way a generation fails closes the progress box and says why in one message; nothing is
// queued and nothing is left in the temporary folder.
TEST_F(FilmGeneration, AFailedGenerationClosesTheBoxAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void()> fault, mend;
    std::wstring told;
    bool boxOpens = true;
  } cases[] = {
      {"a film that does not render",
       [] { SOFilmSnapshot::InjectRenderFault([](int film) { return film == 1; }); },
       [] { SOFilmSnapshot::InjectRenderFault({}); }, L"胶片生成失败！\n有胶片无法绘制。"},
      {"a temporary folder that is gone", [&] { fs::rename(tmp, tmp.string() + ".gone"); },
       [&] { fs::rename(tmp.string() + ".gone", tmp); }, L"胶片生成失败！\n临时文件夹无法写入。"},
      // A file size limit below one film: the folder takes no more, as a full one does.
      {"a temporary folder with no room",
       [] {
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit small{1 << 20, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       [] {
         rlimit none{RLIM_INFINITY, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &none);
       },
       L"胶片生成失败！\n临时文件夹空间不足，无法存放胶片。"},
      // Three films of 42000 x 51000 pixels are more than one object's pixel data can hold.
      {"too many films for one object",
       [&] { ostrel()->GetCurrentSession()->SetDPI(3000); },
       [&] { ostrel()->GetCurrentSession()->SetDPI(300); },
       L"胶片生成失败！\n一次打印的胶片过多，请分批打印。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boxes boxes;
    if (c.boxOpens) WatchProgressBox();
    leftOpen = 0;
    c.fault();
    PrintAllToTheEnd();
    // The message comes from the UI thread after the generation's thread has ended.
    EXPECT_TRUE(PumpUntil([&] { return !boxes.texts.empty(); }));
    c.mend();
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{c.told});
    EXPECT_EQ(leftOpen, 0) << "the progress box stayed after the generation had failed";
    EXPECT_TRUE(queue.Jobs().empty());
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// Cancel in the box stops the generation after the film it is drawing: the box closes, nothing is
// told or queued, and the frame file, which never had a name, is gone with it.
TEST_F(FilmGeneration, CancelStopsTheGenerationAndLeavesNothing) {
  // The second film waits until Cancel was clicked, so the click falls amid the generation.
  std::mutex lock;
  std::condition_variable changed;
  bool drawingSecond = false, clicked = false;
  SOFilmSnapshot::InjectRenderFault([&](int film) {
    std::unique_lock<std::mutex> hold(lock);
    if (film == 1) {
      drawingSecond = true;
      changed.notify_all();
      changed.wait(hold, [&] { return clicked; });
    }
    return false;
  });
  Boxes boxes;
  std::vector<std::string> named;
  UITest::OnModal(L"CProgressBoxUI", [&](CWindowWnd* box) {
    EXPECT_TRUE(PumpUntil([&] {
      std::lock_guard<std::mutex> hold(lock);
      return drawingSecond;
    }));
    named = TempFiles();
    UITest::Click(PM(box), L"cancelBtn");
    std::lock_guard<std::mutex> hold(lock);
    clicked = true;
    changed.notify_all();
  });
  PrintAllToTheEnd();
  EXPECT_TRUE(named.empty()) << "a frame file with a name: " << named.front();
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(queue.Jobs().empty());
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});

  // The next print is not stopped by the last one's Cancel.
  SOFilmSnapshot::InjectRenderFault({});
  UITest::Click(pm(), L"printCurrentBtn");
  EXPECT_TRUE(PumpUntil([&] { return queue.Jobs().size() == 1 && window->Generating() == 0; }, 120000));
}

}  // namespace
