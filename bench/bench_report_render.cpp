// Report rendering and printing: IWendrel::RenderTemplate of 20 templates (what the template
// settings page does on every reload) and one IWendrel::Print to PDF, against the skin engine
// painting the same control trees directly (build, lay out at the same zoom, paint onto the same
// kind of DC) in the same run. Each comparison alternates ours and the peer (A B, B A ...) after a
// warm-up of each (fonts, images and catalogs load on first use); medians, the ratio's range and
// the load are printed.
//   bench_report_render [--rounds N]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "IWendrel.h"
#include "SODcmSR.h"
#include "SOGdi.h"
#include "SOTestPrinters.h"
#include "TestSupport.h"
#include "UIlib.h"

namespace fs = std::filesystem;
using namespace DuiLib;

namespace {

constexpr int kTemplates = 20;
constexpr int kMaxWidth = 400, kMaxHeight = 600;

// The default template with a different title each, so no two files are the same.
std::vector<std::string> WriteTemplates(const fs::path& programDir, const fs::path& dir) {
  std::ifstream in(programDir / "skin" / "srctrl" / "default_template.xml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> paths;
  for (int i = 0; i < kTemplates; ++i) {
    std::string copy = text;
    const std::string title = "Imaging Diagnosis Report";
    copy.replace(copy.find(title), title.size(), "Report template " + std::to_string(i));
    paths.push_back((dir / ("template" + std::to_string(i) + ".xml")).string());
    std::ofstream(paths.back()) << copy;
  }
  return paths;
}

// The engine alone: the template's tree in a window-less manager that holds the report windows'
// fonts (made once, as the print window is). Answers the page's root, or null.
CControlUI* BuildDirect(const std::string& path) {
  static CPaintManagerUI* pm = [] {
    auto* manager = new CPaintManagerUI;
    CDialogBuilder fonts;
    manager->AttachDialog(fonts.Create(L"srctrl/sr_print_window.xml", (unsigned int)0, nullptr, manager));
    return manager;
  }();
  CDialogBuilder builder;
  CControlUI* root = builder.CreateFromAbsolutePath(fs::path(path).wstring().c_str());
  if (root) pm->AttachDialog(root);
  return root;
}

// Lays the root out at `zoom` and paints it straight onto `dc`, as the report control paints its
// page (no second layout check on the way). The paint rectangle is in page units: the engine
// zooms it with the controls.
void PaintDirect(CControlUI* root, HDC dc, double zoom) {
  const int width = root->GetFixedWidth(), height = root->GetFixedHeight();
  root->GetManager()->SetZoomRatio(zoom);
  root->GetManager()->UpdateLayout(SIZE{int(width * zoom + 0.5), int(height * zoom + 0.5)});
  root->DoPaint(dc, RECT{0, 0, width, height});
}

// The engine alone, as RenderTemplate's peer: the page fitted into the same bounds, a white DIB
// section of that size, the same paint.
HBITMAP RenderDirect(const std::string& path) {
  CControlUI* root = BuildDirect(path);
  if (!root) return nullptr;
  const double w = root->GetFixedWidth(), h = root->GetFixedHeight();
  const double zoom = std::min(kMaxWidth / w, kMaxHeight / h);
  const int width = int(w * zoom), height = int(h * zoom);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, width, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  PaintDirect(root, dc, zoom);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

bool PrintDirect(const std::string& path, const char* printer) {
  HDC dc = CreateDCA(nullptr, printer, nullptr, nullptr);
  DOCINFOW doc;
  doc.lpszDocName = L"DIRECT";
  bool ok = dc && StartDocW(dc, &doc) >= 1 && StartPage(dc) > 0;
  if (ok) {
    CControlUI* root = BuildDirect(path);
    if (root)
      PaintDirect(root, dc,
                  std::min(GetDeviceCaps(dc, HORZRES) / double(root->GetFixedWidth()),
                           GetDeviceCaps(dc, VERTRES) / double(root->GetFixedHeight())));
    ok = EndPage(dc) > 0 && EndDoc(dc) > 0 && root;
  }
  if (dc) DeleteDC(dc);
  return ok;
}

class Host : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"BenchReportHost"; }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  orvanta::test::InitScratch();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  orvanta::test::EnsureQtApp();
  const fs::path programDir = orvanta::test::ProgramFolder();
  CPaintManagerUI::SetResourcePath(((programDir / "skin").wstring() + L"/").c_str());
  const fs::path dir = orvanta::test::MakeTempDir("report_render");
  const std::vector<std::string> templates = WriteTemplates(programDir, dir);
  SOWin::AddPdfPrinterForTest("Bench PDF", dir.string());

  Host host;
  HWND hostWnd = host.Create(nullptr, L"bench", WS_POPUP, 0, 0, 900, 800);
  IWendrel* wendrel = CreateWendrel();
  wendrel->Create(hostWnd, 0, 0, 900, 800);
  wendrel->SetTemplatePath(templates[0].c_str());
  SODcmSR sr;
  sr.GetDataset()->SetString(0x00080060, "SR");
  sr.GetDataset()->SetString(0x00080018, "1.2.826.0.1.3680043.10.99");
  sr.GetDataset()->SetString(0x00100010, L"Zhang San 张三");
  sr.SetFinding(L"Both lungs are clear. 双肺清晰。");
  if (!wendrel->OpenReport(&sr)) {
    std::fprintf(stderr, "bench_report_render: no report page (skins under %s?)\n", programDir.c_str());
    return 1;
  }

  auto oursRender = [&] {
    for (const std::string& path : templates) {
      int width = 0, height = 0;
      DeleteObject(wendrel->RenderTemplate(path.c_str(), &width, &height, kMaxWidth, kMaxHeight));
    }
  };
  auto peerRender = [&] {
    for (const std::string& path : templates) DeleteObject(RenderDirect(path));
  };
  auto oursPrint = [&] { wendrel->Print("Bench PDF"); };
  auto peerPrint = [&] { PrintDirect(templates[0], "Bench PDF"); };

  // Both sides must paint the same page: the first template's pixels compared.
  {
    int width = 0, height = 0;
    HBITMAP mine = wendrel->RenderTemplate(templates[0].c_str(), &width, &height, kMaxWidth, kMaxHeight);
    HBITMAP theirs = RenderDirect(templates[0]);
    DIBSECTION a{}, b{};
    GetObjectW(mine, sizeof a, &a);
    GetObjectW(theirs, sizeof b, &b);
    long differing = -1, inked = 0;
    if (a.dsBm.bmBits && b.dsBm.bmBits && a.dsBm.bmWidth == b.dsBm.bmWidth &&
        a.dsBm.bmHeight == b.dsBm.bmHeight) {
      differing = 0;
      const auto* p = static_cast<const uint8_t*>(a.dsBm.bmBits);
      const auto* q = static_cast<const uint8_t*>(b.dsBm.bmBits);
      for (long i = 0; i < long(a.dsBm.bmWidth) * a.dsBm.bmHeight; ++i) {
        bool differs = false, ink = false;
        for (int c = 0; c < 3; ++c) {
          differs = differs || std::abs(int(p[4 * i + c]) - int(q[4 * i + c])) > 32;
          ink = ink || p[4 * i + c] < 200;
        }
        differing += differs;
        inked += ink;
      }
    }
    std::printf(
        "page %dx%d: %ld pixels with ink in ours, %ld differing from the peer's by more than 32 "
        "(-1: sizes differ)\n",
        width, height, inked, differing);
    DeleteObject(mine);
    DeleteObject(theirs);
  }

  const bench::Comparison render = bench::Compare(
      rounds, [&] { return 1e3 * bench::Seconds(oursRender); },
      [&] { return 1e3 * bench::Seconds(peerRender); });
  const bench::Comparison print = bench::Compare(
      rounds, [&] { return 1e3 * bench::Seconds(oursPrint); },
      [&] { return 1e3 * bench::Seconds(peerPrint); });
  std::printf(
      "peer: the skin engine directly, the same template trees built, laid out at the same zoom and painted "
      "onto the same kind of DC; in print ours also fills the page's fields from the report, the peer prints "
      "the template as it is\n");
  const std::string what = "RenderTemplate x" + std::to_string(kTemplates) + " at " +
                           std::to_string(kMaxWidth) + "x" + std::to_string(kMaxHeight);
  bench::PrintComparison(what.c_str(), "ms", render);
  bench::PrintComparison("Print to PDF, one page", "ms", print);
  ReleaseWendrel(wendrel);
  DestroyWindow(hostWnd);
  orvanta::test::ShutdownScratch();
  return 0;
}
