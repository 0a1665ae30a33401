// The capture dialog: secondary captures in the local store and in folders, image files, the
// clipboard, and the checks before writing.

#include <QImage>
#include <map>

#include "CCaptureDlg.h"
#include "Gossamy.h"
#include "IKelvast.h"
#include "ISODcmObject.h"
#include "SODcmFile.h"
#include "SODcmTags.h"
#include "SOGdi.h"
#include "SOWinQt.h"
#include "SeriesRecord.h"
#include "TessalyTestUtil.h"

using namespace DuiLib;
using namespace tessalytest;
namespace fx = orvanta::fixtures;

namespace {

// The bitmap is 300×200, unlike the 16×16 source CT, so the tests can tell which image a capture
// was taken from.
constexpr int kWidth = 300;
constexpr int kHeight = 200;

// Pixel (x, y) of the test bitmap.
unsigned char Red(int x, int) {
  // Red is the column truncated to a byte, so x = 299 gives 299 − 256 = 43. Green is the row,
  // which stays below 200 and fits.
  return static_cast<unsigned char>(x);
}
unsigned char Green(int, int y) {
  return static_cast<unsigned char>(y);
}
// Blue is constant, so a swapped channel order shows up as a wrong value.
constexpr unsigned char kBlue = 77;

// A 32-bit DIB with negative height is stored top-down, so the first bytes are the top row. Each
// pixel is laid out blue, green, red, alpha, the order the loop writes.
HBITMAP TestBitmap() {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;  // top-down
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* p = static_cast<unsigned char*>(bits);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x, p += 4) {
      p[0] = kBlue;
      p[1] = Green(x, y);
      p[2] = Red(x, y);
      p[3] = 255;
    }
  return bitmap;
}

// Each test gets fresh temporary config and store folders, a one-slice 16×16 CT loaded into its
// own data centre as the capture source, and the test bitmap.
class Capture : public testing::Test {
 protected:
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    ::setenv("XDG_CONFIG_HOME", orvanta::test::MakeTempDir("config").c_str(), 1);
    Gossamy::ReleaseArchiveDB();
    Gossamy::SetStorePath(orvanta::test::MakeTempDir("store").c_str());
    CPaintManagerUI::SetResourcePath(
        SOWin::FromUtf8((orvanta::test::ProgramFolder() / "skin").string() + "/").c_str());
    fx::CtSeriesOptions options;
    options.slices = 1;
    options.rows = options.columns = 16;
    options.patientName = "Li^Si";
    ct = fx::WriteCtSeries(orvanta::test::MakeTempDir("ct"), options);
    center = CreateDcmDataCenter();
    SOArray<ISODcmObject*> objects;
    ASSERT_TRUE(center->LoadFile(ct.files[0].c_str(), objects));
    source = objects[0];
    bitmap = TestBitmap();
  }
  void TearDown() override {
    DeleteObject(bitmap);
    ReleaseDcmDataCenter(center);
    Gossamy::ReleaseArchiveDB();
  }

  // Runs the dialog; `answer` acts inside it. Whether it was still open after the answer.
  bool Run(const std::function<void(CPaintManagerUI&)>& answer, ISODcmObject* from) {
    bool open = false;
    // The hook is armed before the modal loop and runs inside it. It applies the answer, pumps
    // events so the confirm takes effect, records whether the window survived, and cancels a
    // survivor so that Run returns.
    UITest::OnModal(L"CCaptureDlg", [&](CWindowWnd* w) {
      auto* dialog = dynamic_cast<CCaptureDlg*>(w);
      answer(*dialog->GetPaintManager());
      SOWin::PumpEvents(10);
      open = IsWindow(w->GetHWND());
      if (open) dialog->Close(IDCANCEL);
    });
    // Report requests go to the recording host, whose commands the tests inspect afterwards.
    CCaptureDlg::Run(nullptr, bitmap, from, &host, L"2d/capture_dlg.xml");
    return open;
  }
  bool Run(const std::function<void(CPaintManagerUI&)>& answer) { return Run(answer, source); }

  // Picks a destination or format option, types the folder only when one is given (an empty string
  // leaves the edit as shown), then confirms.
  static std::function<void(CPaintManagerUI&)> Choose(const wchar_t* option, const std::string& folder = "") {
    return [option, folder](CPaintManagerUI& pm) {
      UITest::Click(pm, option);
      if (!folder.empty()) UITest::SetText(pm, L"imagePathEdit", SOWin::FromUtf8(folder).c_str());
      UITest::Click(pm, L"confirmBtn");
    };
  }

  fx::WrittenSeries ct;
  ISODcmDataCenter* center = nullptr;
  ISODcmObject* source = nullptr;
  HBITMAP bitmap = nullptr;
  RecordingHost host;
};

// An absent attribute gives an empty string, so a failed read shows up as a mismatched value in
// the expectation.
std::string Text(SODcmFile& file, unsigned long tag) {
  std::string value;
  file.GetDataset()->GetString(tag, value);
  return value;
}

}  // namespace

// Storing twice into the local database must yield two new series in the source's study, with one
// instance each, numbered 50001 and 50002.
TEST_F(Capture, StoredCapturesAreSecondaryCapturesOfTheStudyInFreeSeriesNumbers) {
  EXPECT_FALSE(Run(Choose(L"toLocalOpt")));
  EXPECT_FALSE(Run(Choose(L"toLocalOpt")));
  std::vector<SeriesRecord> series;
  ASSERT_TRUE(Gossamy::LocalDB()->GetAllSeriesRecords(series, true));
  std::vector<std::string> numbers, uids;
  for (const auto& s : series) {
    // The source CT is in the store too, so only the captures are checked.
    if (s.seriesUID == ct.seriesUid) continue;
    numbers.push_back(s.seriesNumber);
    uids.push_back(s.seriesUID);
    EXPECT_EQ(s.studyUID, ct.studyUid);
    ASSERT_EQ(s.instances.size(), 1u);
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(s.instances[0].storePath.c_str(), true));
    EXPECT_EQ(Text(file, dcmtag::SOPClassUID), "1.2.840.10008.5.1.4.1.1.7");
    // Rows and columns are the bitmap's 200 and 300, not the source's 16.
    EXPECT_EQ(Text(file, dcmtag::Rows), std::to_string(kHeight));
    EXPECT_EQ(Text(file, dcmtag::Columns), std::to_string(kWidth));
    EXPECT_EQ(Text(file, dcmtag::PatientName), "Li^Si");
    const unsigned char* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(file.GetDataset()->GetUint8Array(dcmtag::PixelData, pixels, count));
    // Three bytes per pixel with no row padding: 300 × 200 × 3 = 180000.
    ASSERT_EQ(count, static_cast<unsigned long>(kWidth * kHeight * 3));
    // Top row first, red, green, blue.
    for (auto [x, y] : {std::pair{0, 0}, {299, 0}, {0, 199}, {123, 45}}) {
      // The offset is (y × 300 + x) × 3. For (123, 45) that is 13623 × 3 = 40869, expecting red
      // 123, green 45 and blue 77.
      const unsigned char* p = pixels + (static_cast<size_t>(y) * kWidth + x) * 3;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{Red(x, y), Green(x, y), kBlue}))
          << x << "," << y;
    }
    // Valid for peers: the validator reports no error.
    const std::string out = orvanta::test::MakeTempDir("v").string() + "/dciodvfy.txt";
    // Runs the external DICOM validator with both output streams sent to one file; any "Error" in
    // that file fails the test.
    orvanta::test::RunCommand("dciodvfy '" + s.instances[0].storePath + "' > '" + out + "' 2>&1");
    const std::string report = orvanta::test::FileBytes(out);
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  }
  // Sorted so the check does not depend on the database's record order.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"50001", "50002"}));
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_NE(uids[0], uids[1]);
}

// Each format option writes exactly one file, with its extension, into an existing folder. A
// missing or empty folder, or a missing source, keeps the dialog open and writes nothing.
TEST_F(Capture, FilesAreWrittenUnderTheirNamesOnlyIntoAnExistingFolder) {
  const fs::path folder = orvanta::test::MakeTempDir("export");
  struct {
    const wchar_t* option;
    const char* extension;
    const char* format;  // Qt's reader name; null for DICOM
  } cases[] = {{L"formatPngOpt", ".png", "png"},
               {L"formatJpegOpt", ".jpg", "jpeg"},
               {L"formatBmpOpt", ".bmp", "bmp"},
               {L"formatDicomOpt", ".dcm", nullptr}};
  for (const auto& c : cases) {
    // The folder is emptied before each case, so its single entry is the file just written.
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_FALSE(Run(Choose(c.option, folder.string())));
    std::vector<fs::path> written{fs::directory_iterator(folder), fs::directory_iterator()};
    ASSERT_EQ(written.size(), 1u) << c.extension;
    EXPECT_EQ(written[0].extension(), c.extension);
    if (c.format) {
      // Qt is told the format by name, so the file must decode as that format and not merely carry
      // the suffix.
      QImage image(QString::fromStdString(written[0].string()), c.format);
      ASSERT_FALSE(image.isNull()) << c.extension;
      EXPECT_EQ(image.width(), kWidth);
      EXPECT_EQ(image.height(), kHeight);
    } else {
      SODcmFile file;
      ASSERT_TRUE(file.LoadFile(written[0].c_str()));
      // A DICOM file is named after its own SOP Instance UID.
      EXPECT_EQ(written[0].stem().string(), Text(file, dcmtag::SOPInstanceUID));
    }
  }

  // A missing or empty folder: the message, the dialog stays, nothing is written.
  std::vector<std::wstring> messages;
  // Arms a message box hook for the next Run. The hook records the box's text and confirms it,
  // after which the dialog is expected to stay open.
  auto answerBox = [&] {
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* w) {
      CPaintManagerUI& pm = *dynamic_cast<WindowImplBase*>(w)->GetPaintManager();
      messages.push_back(pm.FindControl(L"textText")->GetText().GetData());
      UITest::Click(pm, L"confirmBtn");
    });
  };
  answerBox();
  EXPECT_TRUE(Run(Choose(L"formatPngOpt", (folder / "missing").string())));
  answerBox();
  EXPECT_TRUE(Run(Choose(L"formatDicomOpt", "")));
  // Both rejections must show the same translated message.
  EXPECT_EQ(messages, (std::vector<std::wstring>(2, ui_gettext(L"文件保存目录不存在！"))));
  // Without a source there is no study to file a capture under: the dialog stays open.
  EXPECT_TRUE(Run(Choose(L"formatDicomOpt", folder.string()), nullptr));
  EXPECT_TRUE(Run(Choose(L"toLocalOpt"), nullptr));
  EXPECT_TRUE(Run(Choose(L"toReportOpt"), nullptr));
  // The report option without a source sent nothing to the host.
  EXPECT_TRUE(host.commands.empty());
  // Only the DICOM file from the last format case remains, because the rejected runs wrote
  // nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The path panel is enabled only while a file format is chosen. The clipboard and report
// destinations deliver without it.
TEST_F(Capture, ThePathPanelFollowsTheFormatsAndTheOtherDestinationsDeliver) {
  bool enabledAtFirst = true, enabledWithFormat = false, enabledAfter = true;
  EXPECT_TRUE(Run([&](CPaintManagerUI& pm) {
    CControlUI* panel = pm.FindControl(L"exportPathPanel");
    enabledAtFirst = panel->IsEnabled();
    UITest::Click(pm, L"formatBmpOpt");
    enabledWithFormat = panel->IsEnabled();
    UITest::Click(pm, L"toClipboardOpt");
    enabledAfter = panel->IsEnabled();
  }));
  EXPECT_FALSE(enabledAtFirst);
  EXPECT_TRUE(enabledWithFormat);
  EXPECT_FALSE(enabledAfter);

  // Nothing chosen: nothing happens.
  EXPECT_TRUE(Run([](CPaintManagerUI& pm) { UITest::Click(pm, L"confirmBtn"); }));

  // The clipboard must hold a bitmap with the full 300×200 size.
  EXPECT_FALSE(Run(Choose(L"toClipboardOpt")));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HBITMAP pasted = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  BITMAP bm{};
  // GetObjectW fills bm only for a valid bitmap, so with none bm stays zero and the size checks
  // fail as well.
  EXPECT_TRUE(pasted && GetObjectW(pasted, sizeof(bm), &bm));
  CloseClipboard();
  EXPECT_EQ(bm.bmWidth, kWidth);
  EXPECT_EQ(bm.bmHeight, kHeight);

  // The report destination sends exactly one command to the report plugin.
  EXPECT_FALSE(Run(Choose(L"toReportOpt")));
  ASSERT_EQ(host.commands.size(), 1u);
  EXPECT_EQ(host.commands[0].plugin, L"Sevrane");
  EXPECT_EQ(host.commands[0].command, "SR_PICTURE");
}

// The camera button of a window showing a CT with 2x2 images: the icon captures the active
// image, the menu's "Capture Series" the whole grid; each goes through the dialog into the
// local store as the next free series of the CT's study.
TEST_F(Viewer, TheCameraButtonCapturesIntoTheDialogAndTheStore) {
  // This test runs in the viewer fixture, not in Capture, so it sets up its own store.
  Gossamy::ReleaseArchiveDB();
  Gossamy::SetStorePath(orvanta::test::MakeTempDir("store").c_str());
  fx::CtSeriesOptions options;
  options.slices = 6;
  options.rows = options.columns = 64;
  const auto ct = fx::WriteCtSeries(orvanta::test::MakeTempDir("ct"), options);
  LoadDir(ct.files[0].parent_path());
  // Switches the window to a 2 × 2 layout, then pumps events so the four image windows exist
  // before their sizes are read.
  SendMessageW(window->GetHWND(), WM_SO_IMAGE_LAYOUT, 2, 2);
  SOWin::PumpEvents(20);
  ISOSeriesWnd* grid = Lumexa()->GetSeriesWnd(0);
  ASSERT_EQ(grid->GetImageWndCount(), 4);
  RECT gridRect{}, imageRect{};
  GetClientRect(grid->GetHWND(), &gridRect);
  GetClientRect(grid->GetImageWnd(0)->GetHWND(), &imageRect);
  InflateRect(&imageRect, -1, -1);  // an image is captured inside its one-pixel frame

  int dialogs = 0;
  // Each call arms one hook that stores locally and counts the dialog. dialogs == 2 therefore
  // shows that both camera paths reached the dialog.
  auto storeLocally = [&] {
    UITest::OnModal(L"CCaptureDlg", [&](CWindowWnd* w) {
      ++dialogs;
      CPaintManagerUI& pm = *dynamic_cast<CCaptureDlg*>(w)->GetPaintManager();
      UITest::Click(pm, L"toLocalOpt");
      UITest::Click(pm, L"confirmBtn");
      SOWin::PumpEvents(10);
      if (IsWindow(w->GetHWND())) dynamic_cast<CCaptureDlg*>(w)->Close(IDCANCEL);
    });
  };
  storeLocally();
  ClickAt(Centre(Rect(L"cameraIcon")));  // the icon: the active image
  storeLocally();
  EXPECT_EQ(ChooseFromMenu(L"cameraDownBtn", L"Capture Series"), 1);  // the series, all four images
  EXPECT_EQ(dialogs, 2);

  std::vector<SeriesRecord> series;
  ASSERT_TRUE(Gossamy::LocalDB()->GetAllSeriesRecords(series, true));
  std::map<std::string, const SeriesRecord*> captures;
  // Keyed by series number, so the single capture (50001, taken first) and the grid capture
  // (50002) are found whatever the database order.
  for (const auto& s : series)
    if (s.seriesUID != ct.seriesUid) captures[s.seriesNumber] = &s;
  ASSERT_EQ(captures.size(), 2u);
  // Where the phantom's white centre must show, in quarters of the capture's width and height.
  const std::vector<std::pair<int, int>> single{{2, 2}}, quadrants{{1, 1}, {3, 1}, {1, 3}, {3, 3}};
  // Expected sizes: the image's client rect minus its frame (width − 2 by height − 2), and the
  // whole grid's client rect.
  struct {
    const char* number;
    RECT size;
    const std::vector<std::pair<int, int>>& centres;
  } expected[] = {{"50001", imageRect, single}, {"50002", gridRect, quadrants}};
  for (const auto& e : expected) {
    ASSERT_TRUE(captures.count(e.number)) << e.number;
    const SeriesRecord& record = *captures[e.number];
    EXPECT_EQ(record.studyUID, ct.studyUid);
    ASSERT_EQ(record.instances.size(), 1u);
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(record.instances[0].storePath.c_str(), true));
    const int rows = std::stoi(Text(file, dcmtag::Rows));
    const int columns = std::stoi(Text(file, dcmtag::Columns));
    EXPECT_EQ(columns, e.size.right - e.size.left) << e.number;
    EXPECT_EQ(rows, e.size.bottom - e.size.top) << e.number;
    const unsigned char* pixels = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(file.GetDataset()->GetUint8Array(dcmtag::PixelData, pixels, length));
    // An odd pixel byte count is padded by one: a 63 × 63 capture has 11907 bytes and stores
    // 11908, and both halve, rounded up, to 5954.
    ASSERT_EQ((length + 1) / 2, (static_cast<unsigned long>(rows) * columns * 3 + 1) / 2);  // padded to even
    for (auto [qx, qy] : e.centres) {
      // Samples at row rows × qy / 4 and column columns × qx / 4; for quadrant (3, 1) of a 200 ×
      // 100 capture that is row 25, column 150. The first byte there, red, must be bright.
      const unsigned char* p = pixels + (static_cast<size_t>(rows * qy / 4) * columns + columns * qx / 4) * 3;
      EXPECT_GT(p[0], 200) << e.number << " at " << qx << "," << qy;
    }
  }
  Gossamy::ReleaseArchiveDB();
}
