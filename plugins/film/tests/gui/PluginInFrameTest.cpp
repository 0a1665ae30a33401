// The film plug-in loaded by the program's frame from its library, driven through the host and
// its own window as a user would: two studies sent by broadcast, a printer added through the
// settings, and a print that reaches DCMTK's print server.

#include "CMainFrameWnd.h"
#include "DicomFixtures.h"
#include "FilmFile.h"
#include "FilmGuiSupport.h"
#include "FilmTestFiles.h"
#include "FrameTestSupport.h"
#include "Gossamy.h"
#include "PrintScp.h"
#include "SODcmFile.h"
#include "SOFilmSnapshot.h"
#include "SOPluginFilmWnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using namespace DuiLib;
using namespace filmgui;

namespace {

// A program folder with the build's film plug-in, skins and catalogs.
std::vector<fs::path> FilmFiles() {
  std::vector<fs::path> out;
  const fs::path folder = fs::path(Gossamy::GetConfigPath()) / "Films";
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

TEST(FilmPluginInFrame, TwoStudiesGiveTwoTabsAndAPrintReachesThePrinter) {
  UseProgramFolder("zh_CN");
  peer::PrintSCP scp;
  ASSERT_TRUE(scp.Ready()) << scp.process->Log();
  fs::remove(fs::path(Gossamy::GetConfigPath()) / "printer.xml");

  const fs::path dir = orvanta::test::ProgramWithPlugins({"libBrenvik.so"});
  auto frame = orvanta::test::StartFrame(dir, {"libBrenvik.so"}, 20);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->GetPlugins().size(), 1u);
  EXPECT_EQ(frame->GetPlugins()[0].name, L"Brenvik");
  HWND window = frame->GetPlugins()[0].window;
  auto* plugin = dynamic_cast<WindowImplBase*>(
      reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(window, GWLP_USERDATA)));
  ASSERT_NE(plugin, nullptr);
  CPaintManagerUI& pm = *plugin->GetPaintManager();
  auto* tabs = dynamic_cast<CContainerUI*>(pm.FindControl(L"filmTabHeadr"));
  ASSERT_NE(tabs, nullptr);

  // An empty list does nothing; two studies give two tabs, the second selected.
  std::vector<std::string> none;
  frame->Broadcast(SOMSG_FILM_FILES, &none, nullptr);
  std::vector<std::string> files;
  for (int s = 0; s < 2; ++s) {
    fx::CtSeriesOptions o;
    o.slices = 3;
    o.rows = o.columns = 64;
    o.patientName = s == 0 ? "First^Study" : "Second^Study";
    for (const fs::path& f : fx::WriteCtSeries(orvanta::test::MakeTempDir("study"), o).files)
      files.push_back(f.string());
  }
  frame->Broadcast(SOMSG_FILM_FILES, &files, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return tabs->GetCount() == 2; }));
  UITest::ProcessEvents(200);
  EXPECT_TRUE(tabs->IsVisible());
  auto tabSelected = [&](int i) {
    auto* option = dynamic_cast<COptionUI*>(dynamic_cast<CContainerUI*>(tabs->GetItemAt(i))->GetItemAt(0));
    return option && option->IsSelected();
  };
  EXPECT_TRUE(tabSelected(1));
  EXPECT_FALSE(tabSelected(0));

  // No printer yet: the message, and nothing generated.
  Boxes boxes;
  UITest::Click(pm, L"printAllBtn");
  EXPECT_EQ(boxes.Last(), L"请选择打印机！");
  UITest::ProcessEvents(100);
  EXPECT_TRUE(FilmFiles().empty());

  // A printer added through the settings shows in the printer combo at once.
  UITest::OnModal(L"SOSettingDlg", [&](CWindowWnd* settings) {
    UITest::OnModal(L"SOPrinterAddDlg", [&](CWindowWnd* add) {
      CPaintManagerUI& form = PM(add);
      UITest::SetText(form, L"printerNameEdit", L"胶片机");
      UITest::SetText(form, L"addrEdit", L"127.0.0.1");
      UITest::SetText(form, L"portEdit", std::to_wstring(scp.port).c_str());
      UITest::SetText(form, L"calledAEEdit", L"PRINTSCP");
      UITest::SetText(form, L"callingAEEdit", L"ORVANTA");
      UITest::SelectItem(form, L"filmSizeCombo", 7);  // 14INX17IN
      UITest::Click(form, L"confirmBtn");
    });
    UITest::Click(PM(settings), L"addPrinterBtn");
    const size_t before = boxes.texts.size();
    UITest::Click(PM(settings), L"connectTestBtn");
    EXPECT_TRUE(PumpUntil([&] { return boxes.texts.size() > before; }));
    EXPECT_EQ(boxes.Last(), L"连接成功！");
    settings->Close(IDOK);
  });
  UITest::Click(pm, L"settingBtn");
  EXPECT_EQ(Text(pm, L"printerCombo"), L"胶片机");

  // Print the current film: one film file, printed, marked DONE, and the printer has it.
  UITest::Click(pm, L"printCurrentBtn");
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::vector<fs::path> films = FilmFiles();
        if (films.size() != 1) return false;
        SODcmFile film;
        std::string status;
        return film.LoadFile(films[0].c_str()) &&
               film.GetDataset()->GetString(filmfile::kExecutionStatus, status) && status == "DONE";
      },
      120000))
      << scp.process->Log();
  EXPECT_EQ(scp.Stored("HG_").size(), 1u);
  SODcmFile film;
  ASSERT_TRUE(film.LoadFile(FilmFiles()[0].c_str()));
  std::string text;
  EXPECT_TRUE(film.GetDataset()->GetString(filmfile::kCalledAE, text) && text == "PRINTSCP");
  constexpr unsigned long kFilmSizeID = 0x20100050;
  EXPECT_TRUE(film.GetDataset()->GetString(kFilmSizeID, text) && text == "14INX17IN");

  // A film folder that cannot take the film (a file where the folder should be; the tests run
  // as a user whom permissions may not stop): the user is told, and nothing is queued.
  const fs::path folder = fs::path(Gossamy::GetConfigPath()) / "Films";
  const fs::path away = folder.string() + ".away";
  fs::rename(folder, away);
  std::ofstream(folder) << "not a folder";
  const size_t shown = boxes.texts.size();
  UITest::Click(pm, L"printCurrentBtn");
  EXPECT_TRUE(PumpUntil([&] { return boxes.texts.size() > shown; }, 60000));
  EXPECT_EQ(boxes.Last(), L"胶片保存失败，无法打印！\n胶片文件夹无法写入。");
  fs::remove(folder);
  fs::rename(away, folder);
  EXPECT_EQ(FilmFiles().size(), 1u);

  // Closing the other study's tab removes only that study.
  auto* secondClose = dynamic_cast<CContainerUI*>(tabs->GetItemAt(0))->GetItemAt(1);
  ASSERT_TRUE(UITest::Click(secondClose));
  UITest::ProcessEvents(50);
  EXPECT_EQ(tabs->GetCount(), 1);

  ::DestroyWindow(frame->GetHWND());
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  frame.reset();
}

// The program ends while "print all" generates three films, by each road: a generation still
// drawing is cancelled and leaves nothing; one the user was told is finished is in the print
// queue's folder whole. Either way no generation runs on once the end has returned.
enum class EndRoad { TrayExit, System, CloseBox };

struct EndCase {
  const char* name;
  EndRoad road;
  bool whileDrawing;  // the end comes while the second film is drawn, else once "finished" shows
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class FilmPluginAtTheEnd : public testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    oldTmp = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    SOFilmSnapshot::InjectRenderFault({});
    if (oldTmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
  }

  fs::path tmp = orvanta::test::MakeTempDir("tmpdir");
  std::string oldTmp;
};

// The second film is held until the UI thread next runs its events after this timer is set
// right before the end: that is inside the end's own wait, once it has asked for the cancel.
std::mutex g_drawLock;
std::condition_variable g_drawChanged;
bool g_drawing = false, g_released = false;
void Release(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  std::lock_guard<std::mutex> hold(g_drawLock);
  g_released = true;
  g_drawChanged.notify_all();
}

TEST_P(FilmPluginAtTheEnd, NoGenerationOutlivesTheEndAndAFinishedOneIsQueued) {
  const EndCase& c = GetParam();
  UseProgramFolder("zh_CN");
  const fs::path films = fs::path(Gossamy::GetConfigPath()) / "Films";
  // Whole film files: those of earlier tests stay, and their outcomes may still be written.
  auto wholeFilms = [&] {
    std::set<fs::path> whole;
    for (const fs::path& file : FilmFiles())
      if (file.filename().string().find(".part") == std::string::npos) whole.insert(file);
    return whole;
  };
  const std::set<fs::path> before = wholeFilms();
  fs::remove(fs::path(Gossamy::GetConfigPath()) / "printer.xml");
  {
    PrinterConfig printers((fs::path(Gossamy::GetConfigPath()) / "printer.xml").string());
    PrinterRecord unreachable = filmtest::Printer(orvanta::test::FreeLoopbackPort());
    unreachable.isDefault = true;
    ASSERT_TRUE(printers.Add(unreachable));
  }
  g_drawing = g_released = false;
  if (c.whileDrawing)
    SOFilmSnapshot::InjectRenderFault([](int film) {
      std::unique_lock<std::mutex> hold(g_drawLock);
      if (film == 1) {
        g_drawing = true;
        g_drawChanged.notify_all();
        g_drawChanged.wait(hold, [] { return g_released; });
      }
      return false;
    });

  const fs::path dir = orvanta::test::ProgramWithPlugins({"libBrenvik.so"});
  auto frame = orvanta::test::StartFrame(dir, {"libBrenvik.so"}, 20, c.road == EndRoad::TrayExit);
  ASSERT_NE(frame, nullptr);
  const HWND hwnd = frame->GetHWND();
  // The plug-in's own class, from its library.
  auto* plugin = static_cast<brenvik::SOPluginFilmWnd*>(frame->GetPlugins().at(0).plugin);
  CPaintManagerUI& pm = *plugin->GetPaintManager();
  std::vector<std::string> files;
  fx::CtSeriesOptions o;
  o.slices = 3;
  o.rows = o.columns = 64;
  for (const fs::path& f : fx::WriteCtSeries(orvanta::test::MakeTempDir("study"), o).files)
    files.push_back(f.string());
  frame->Broadcast(SOMSG_FILM_FILES, &files, nullptr);
  ISOOstrel* ostrel = plugin->GetOstrel();
  ASSERT_TRUE(PumpUntil([&] {
    ISOFilmSession* s = ostrel->GetCurrentSession();
    return s && s->GetImageBoxCount() > 0 && s->GetImageBox(2) && s->GetImageBox(2)->GetImageObject();
  }));
  UITest::Click(pm, L"allOpt");
  UITest::Click(pm, L"I1X1Btn");
  ASSERT_EQ(ostrel->GetCurrentSession()->GetFilmBoxCount(), 3);
  EXPECT_EQ(Text(pm, L"printerCombo"), L"胶片机");

  Boxes boxes;
  bool ended = false, finishedShown = false;
  int stillGenerating = -1;
  auto end = [&] {
    switch (c.road) {
      case EndRoad::TrayExit:
        frame->GetPaintManager()->SendNotify(frame->GetPaintManager()->FindControl(L"settingbtn"),
                                             L"menu_close");
        break;
      case EndRoad::System:
        ::SendMessageW(hwnd, WM_ENDSESSION, 1, 1);
        break;
      case EndRoad::CloseBox:
        EXPECT_TRUE(UITest::Click(*frame->GetPaintManager(), L"closebtn"));
        break;
    }
    stillGenerating = plugin->Generating();
    ended = !::IsWindow(hwnd);
  };
  UITest::OnModal(L"CProgressBoxUI", [&](CWindowWnd* box) {
    if (c.whileDrawing) {
      EXPECT_TRUE(PumpUntil(
          [&] {
            std::lock_guard<std::mutex> hold(g_drawLock);
            return g_drawing;
          },
          120000));
      ::SetTimer(nullptr, 0, 0, Release);
      end();
    } else {
      // The box closes by itself a moment after; the user's click follows at once.
      const std::wstring finished = ui_gettext(L"Generating films finished!");
      finishedShown = PumpUntil([&] { return Text(PM(box), L"textText") == finished; }, 120000);
    }
  });
  UITest::Click(pm, L"printAllBtn");
  if (!c.whileDrawing) {
    ASSERT_TRUE(
        PumpUntil([&] { return finishedShown && !::FindWindowW(L"CProgressBoxUI", nullptr); }, 120000));
    end();
  }
  ASSERT_TRUE(PumpUntil([&] { return ended; }, 120000));
  EXPECT_EQ(stillGenerating, 0);
  EXPECT_EQ(plugin->GetOstrel(), nullptr) << "the film control went with the window";
  EXPECT_TRUE(boxes.texts.empty());

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  std::vector<fs::path> saved;
  for (const fs::path& file : wholeFilms())
    if (!before.count(file)) saved.push_back(file);
  if (c.whileDrawing) {
    EXPECT_EQ(saved, std::vector<fs::path>{});
  } else {
    ASSERT_EQ(saved.size(), 1u);
    SODcmFile film;
    ASSERT_TRUE(film.LoadFile(saved[0].c_str()));
    std::string uid;
    EXPECT_TRUE(film.GetDataset()->GetString(0x00080018, uid));
    EXPECT_EQ(saved[0].filename().string(), uid);
    SOPrintQueue queue(films.string());
    queue.WaitIdle();
    std::vector<PrintJob> jobs = queue.Jobs();
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const PrintJob& j) { return j.uid == uid; });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->filmCount, 3);
  }

  MSG msg;
  while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  frame.reset();
}

INSTANTIATE_TEST_SUITE_P(Roads, FilmPluginAtTheEnd,
                         testing::Values(EndCase{"TrayExitWhileDrawing", EndRoad::TrayExit, true},
                                         EndCase{"SystemEndWhileDrawing", EndRoad::System, true},
                                         EndCase{"CloseBoxOnceFinished", EndRoad::CloseBox, false}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
