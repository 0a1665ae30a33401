/*
 * Exercises the report control through IWendrel inside a host window. It covers opening reports
 * from files and documents, new reports made from an image or from another report, completing and
 * verifying, closing and activating pages, values, images, zoom, printing and template rendering.
 * The fixture creates the control with the default template, and a Listener turns each callback
 * into a line of text so tests can compare whole event sequences. TearDown releases the control.
 * Open builds a minimal SR document with a fresh instance UID and a given name, and Listener uses
 * that name to label pages in its events.
 */
#include "IWendrel.h"
#include "ReportTestUtil.h"
#include "SODcmSR.h"
#include "SOGdi.h"
#include "SOPrintWindow.h"
#include "SOTestPrinters.h"
#include "SOWinQt.h"
#include "TestSupport.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each callback becomes one text line; a value line carries the tag in decimal, so 0x07211001
// appears as its decimal number.
struct Listener : IWendrelCallback {
  void OnValueChanged(ISOReport*, DWORD tag, const wchar_t* text) override {
    events.push_back(L"value " + std::to_wstring(tag) + L" " + text);
  }
  void OnActiveReportChanged(ISOReport* r) override { events.push_back(L"active " + Name(r)); }
  void OnReportAdded(ISOReport* r) override { events.push_back(L"added " + Name(r)); }
  void OnReportClosed(ISOReport* r) override { events.push_back(L"closed " + Name(r)); }
  void OnReportCompleted(ISOReport* r) override { events.push_back(L"completed"); }
  void OnReportVerified(ISOReport* r) override { events.push_back(L"verified"); }
  void OnModifiedChanged(ISOReport* r) override { events.push_back(L"modified"); }
  void OnTemplateLoaded(ISOReport* r) override { events.push_back(L"template"); }
  // Pages are known by their patient's name.
  static std::wstring Name(ISOReport* r) {
    std::wstring name;
    r->GetValue(0x00100010, name);
    return name;
  }
  std::vector<std::wstring> events;
};

// Reads straight from the report's dataset, so it gives what is stored rather than what the page
// shows.
std::string Text(ISOReport* r, DWORD tag) {
  std::string value;
  r->GetSR()->GetDataset()->GetString(tag, value);
  return value;
}

class WendrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporttest::UseRuntimeSkins();
    host_ = std::make_unique<reporttest::HostWindow>();
    // Paired with ReleaseWendrel in TearDown.
    wendrel_ = CreateWendrel();
    ASSERT_NE(wendrel_->Create(*host_, 0, 0, 900, 700), nullptr);
    // Set before any report opens, so every page is built from the default template, which has two
    // image boxes.
    wendrel_->SetTemplatePath(reporttest::DefaultTemplate().c_str());
    wendrel_->RegisterCallback(&listener_);
    dir_ = orvanta::test::MakeTempDir("wendrel");
  }
  void TearDown() override { ReleaseWendrel(wendrel_); }

  // A report named `name`, made from a fresh page and opened as a document.
  ISOReport* Open(const wchar_t* name) {
    SODcmSR sr;
    // Checked on each Open: a null source yields no report.
    ISOReport* scratch = wendrel_->NewReportFromReport(nullptr);
    EXPECT_EQ(scratch, nullptr);
    // Modality SR is required; a document with lower-case sr is refused by OpenReport.
    sr.GetDataset()->SetString(0x00080060, "SR");
    sr.GetDataset()->SetString(0x00080018, "1.2.3." + std::to_string(++opened_));
    sr.GetDataset()->SetString(0x00100010, name);
    return wendrel_->OpenReport(&sr);
  }

  std::unique_ptr<reporttest::HostWindow> host_;
  IWendrel* wendrel_ = nullptr;
  Listener listener_;
  fs::path dir_;
  int opened_ = 0;
};

}  // namespace

TEST_F(WendrelTest, OpeningAReportTwiceGivesTheSamePageAndOnlySrIsTaken) {
  const fs::path sr = orvanta::test::PydicomFile("test-SR.dcm");
  if (sr.empty()) GTEST_SKIP() << "pydicom test files missing";
  // A report read from a file starts unmodified.
  ISOReport* first = wendrel_->OpenReportFile(sr.string().c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->IsModified());
  first->SetValue(0x07211001, L"unsaved change");
  // Opening the same file again returns the page already open and keeps its unsaved value.
  EXPECT_EQ(wendrel_->OpenReportFile(sr.string().c_str()), first);
  std::wstring finding;
  EXPECT_TRUE(first->GetValue(0x07211001, finding));
  EXPECT_EQ(finding, L"unsaved change");  // not reloaded
  EXPECT_EQ(wendrel_->GetReportCount(), 1);

  SODcmSR lower;
  lower.GetDataset()->SetString(0x00080060, "sr");
  lower.GetDataset()->SetString(0x00080018, "1.2.9");
  // Lower-case sr is refused in the same way as a null document or a missing file; none of them
  // adds a page.
  EXPECT_EQ(wendrel_->OpenReport(&lower), nullptr);
  EXPECT_EQ(wendrel_->OpenReport(nullptr), nullptr);
  EXPECT_EQ(wendrel_->OpenReportFile((dir_ / "missing.dcm").string().c_str()), nullptr);
  EXPECT_EQ(wendrel_->GetReportCount(), 1);

  // The page holds a copy: the caller's document may change.
  SODcmSR mine;
  mine.GetDataset()->SetString(0x00080060, "SR");
  mine.GetDataset()->SetString(0x00080018, "1.2.10");
  mine.GetDataset()->SetString(0x00100010, L"Before");
  // OpenReport takes a copy, so the later change to mine does not reach the page.
  ISOReport* copy = wendrel_->OpenReport(&mine);
  ASSERT_NE(copy, nullptr);
  mine.GetDataset()->SetString(0x00100010, L"After");
  EXPECT_EQ(Text(copy, 0x00100010), "Before");
}

TEST_F(WendrelTest, ANewReportFromAnImageCarriesItsPatientAndStudy) {
  const fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files missing";
  ISOReport* report = wendrel_->NewReportFromImage(ct.string().c_str());
  ASSERT_NE(report, nullptr);
  SODcmFile image;
  ASSERT_TRUE(image.LoadFile(ct.string().c_str()));
  // The study and patient attributes are compared with the image's own values.
  for (DWORD tag : {0x0020000Du, 0x00100010u, 0x00100020u, 0x00080020u}) {
    std::string expected;
    image.GetDataset()->GetString(tag, expected);
    EXPECT_EQ(Text(report, tag), expected) << std::hex << tag;
  }
  // Fixed values of every new report: UTF-8 character set, series 8001, instance 1, completion
  // PARTIAL and verification UNVERIFIED.
  EXPECT_EQ(Text(report, 0x00080005), "ISO_IR 192");
  EXPECT_EQ(Text(report, 0x00200011), "8001");
  EXPECT_EQ(Text(report, 0x00200013), "1");
  EXPECT_EQ(Text(report, 0x0040A491), "PARTIAL");
  EXPECT_EQ(Text(report, 0x0040A493), "UNVERIFIED");
  // A new report is unsaved, so it starts modified; it also becomes the active page.
  EXPECT_TRUE(report->IsModified());
  EXPECT_EQ(wendrel_->GetActiveReport(), report);

  // Two new pages never share UIDs.
  ISOReport* second = wendrel_->NewReportFromImage(ct.string().c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(Text(second, 0x00080018), Text(report, 0x00080018));
  EXPECT_NE(Text(second, 0x0020000E), Text(report, 0x0020000E));

  SODcmSR noStudy;
  noStudy.GetDataset()->SetString(0x00100010, "x");
  // A file holding only a name has no study to carry into a new report, so the call fails and the
  // count stays at the two earlier reports.
  ASSERT_TRUE(noStudy.SaveFile((dir_ / "nostudy.dcm").string().c_str(), false));
  EXPECT_EQ(wendrel_->NewReportFromImage((dir_ / "nostudy.dcm").string().c_str()), nullptr);
  EXPECT_EQ(wendrel_->GetReportCount(), 2);
}

TEST_F(WendrelTest, CompletedVerifiedAndSavedReportIsAValidSr) {
  const fs::path ct = orvanta::test::PydicomFile("CT_small.dcm");
  if (ct.empty()) GTEST_SKIP() << "pydicom test files missing";
  ISOReport* report = wendrel_->NewReportFromImage(ct.string().c_str());
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->SetValue(0x07211001, L"No acute abnormality. 未见急性异常。"));
  ASSERT_TRUE(report->SetValue(0x07211002, L"Normal study."));
  ASSERT_TRUE(report->SetValue(0x07211004, L"Wang^Wei"));
  ASSERT_TRUE(report->SetValue(0x0040A075, L"Li^Na"));
  ASSERT_TRUE(report->SetValue(0x0040A027, L"Radiology"));
  // Cleared so that only the completion and verification events are compared.
  listener_.events.clear();
  EXPECT_TRUE(report->Complete());
  EXPECT_TRUE(report->Verify());
  EXPECT_TRUE(report->Complete());  // done already: nothing more is told
  EXPECT_TRUE(report->Verify());
  EXPECT_EQ(listener_.events, (std::vector<std::wstring>{L"completed", L"verified"}));
  EXPECT_TRUE(report->IsCompleted());
  EXPECT_TRUE(report->IsVerified());

  const fs::path saved = dir_ / "report.dcm";
  ASSERT_TRUE(report->GetSR()->SaveFile(saved.string().c_str(), false));
  // The saved file is dumped as text, with values converted to UTF-8 by +U8, and searched for the
  // status values and the names.
  std::string dump = dir_ / "dump.txt";
  ASSERT_EQ(orvanta::test::RunCommand("dcmdump +U8 " + saved.string() + " > " + dump), 0);
  const std::string text = orvanta::test::FileBytes(dump);
  EXPECT_NE(text.find("COMPLETE"), std::string::npos);
  EXPECT_NE(text.find("VERIFIED"), std::string::npos);
  EXPECT_NE(text.find("Li^Na"), std::string::npos);
  EXPECT_NE(text.find("Wang^Wei"), std::string::npos);
  const std::string verify = dir_ / "dciodvfy.txt";
  // Only the verifier's text is checked, not its exit status; any line containing Error fails the
  // test.
  orvanta::test::RunCommand("dciodvfy " + saved.string() + " > " + verify + " 2>&1");
  const std::string findings = orvanta::test::FileBytes(verify);
  EXPECT_EQ(findings.find("Error"), std::string::npos) << findings;
}

TEST_F(WendrelTest, ACopyOfAVerifiedReportStartsAgain) {
  ISOReport* source = Open(L"Source");
  ASSERT_NE(source, nullptr);
  source->SetValue(0x07211001, L"Finding text");
  source->GetSR()->GetDataset()->SetString(0x00080023, "20200101");
  // Verify succeeds even though Complete was not called first.
  ASSERT_TRUE(source->Verify());
  // The copy starts over: it is not completed or verified, it is modified, and it has new instance
  // and series UIDs and series 8001. Other attributes such as 0008,0023, and the finding, are
  // kept.
  ISOReport* copy = wendrel_->NewReportFromReport(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->IsCompleted());
  EXPECT_FALSE(copy->IsVerified());
  EXPECT_TRUE(copy->IsModified());
  EXPECT_NE(Text(copy, 0x00080018), Text(source, 0x00080018));
  EXPECT_NE(Text(copy, 0x0020000E), Text(source, 0x0020000E));
  EXPECT_EQ(Text(copy, 0x00200011), "8001");
  EXPECT_EQ(Text(copy, 0x00080023), "20200101");
  std::wstring finding;
  EXPECT_TRUE(copy->GetValue(0x07211001, finding));
  EXPECT_EQ(finding, L"Finding text");
}

TEST_F(WendrelTest, ClosingTheActivePageActivatesItsNeighbour) {
  ISOReport* a = Open(L"A");
  ISOReport* b = Open(L"B");
  ISOReport* c = Open(L"C");
  ASSERT_TRUE(a && b && c);
  // The last page opened is the active one.
  EXPECT_EQ(wendrel_->GetActiveReport(), c);
  listener_.events.clear();
  // Closing index 2, the active C, activates its neighbour B; the events come as closed first,
  // then active.
  wendrel_->CloseReportAt(2);
  EXPECT_EQ(wendrel_->GetActiveReport(), b);
  EXPECT_EQ(listener_.events, (std::vector<std::wstring>{L"closed C", L"active B"}));
  wendrel_->ActivateReport(a);
  wendrel_->ActivateReport(a);  // active already: nothing told
  listener_.events.clear();
  wendrel_->CloseReport(b);  // not the active one
  EXPECT_EQ(wendrel_->GetActiveReport(), a);
  EXPECT_EQ(wendrel_->IndexOfReport(b), -1);
  // Index 5 is out of range and closes nothing. Closing index 0, the last page, leaves no active
  // page and sends no activation event.
  wendrel_->CloseReportAt(5);
  wendrel_->CloseReportAt(0);
  EXPECT_EQ(wendrel_->GetActiveReport(), nullptr);
  EXPECT_EQ(listener_.events, (std::vector<std::wstring>{L"closed B", L"closed A"}));
  // With no pages left, GetReport returns null.
  EXPECT_EQ(wendrel_->GetReport(0), nullptr);
}

TEST_F(WendrelTest, ValuesGoToTheDocumentAndThePage) {
  ISOReport* report = Open(L"Page");
  ASSERT_NE(report, nullptr);
  // Reset so that the modified event below comes from the write.
  report->SetModified(false);
  listener_.events.clear();
  // The control's SetValue goes to the active page; the listener hears the value first and then
  // the modified change.
  ASSERT_TRUE(wendrel_->SetValue(0x07211001, L"Finding"));
  std::wstring text;
  ASSERT_TRUE(wendrel_->GetValue(0x07211001, text));
  EXPECT_EQ(text, L"Finding");
  EXPECT_FALSE(report->GetSR()->GetDataset()->TagExists(0x07211001));  // through the SR's content
  EXPECT_EQ(listener_.events,
            (std::vector<std::wstring>{L"value " + std::to_wstring(0x07211001) + L" Finding", L"modified"}));
  // The same text again still counts as a change.
  report->SetModified(false);
  EXPECT_TRUE(report->SetValue(0x07211001, L"Finding"));
  EXPECT_TRUE(report->IsModified());
  // SetModified(false) on an unmodified report tells the listener nothing.
  report->SetModified(false);
  listener_.events.clear();
  report->SetModified(false);
  EXPECT_TRUE(listener_.events.empty());

  // A bad template changes nothing.
  const std::string bad = (dir_ / "bad.xml").string();
  std::ofstream(bad) << "not a layout";
  // A file that is not a layout fails, and so does a null path; the page keeps its template, still
  // with two image boxes.
  EXPECT_FALSE(report->LoadTemplate(bad.c_str()));
  EXPECT_FALSE(report->LoadTemplate(nullptr));
  EXPECT_EQ(report->GetImageBoxCount(), 2);
  // A template path that does not exist is refused, while the default template applies.
  EXPECT_FALSE(wendrel_->SetTemplatePath((dir_ / "none.xml").string().c_str()));
  EXPECT_TRUE(wendrel_->ApplyTemplate(reporttest::DefaultTemplate().c_str()));
}

TEST_F(WendrelTest, ImagesAreStoredAsJpegInTheirItem) {
  ISOReport* report = Open(L"Images");
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->GetImageBoxCount(), 2);
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(qRgb(200, 30, 30));
  HBITMAP bitmap = SOWin::BitmapFromImage(picture);
  // Only boxes 0 and 1 exist, so index 2 fails; a null bitmap fails as well.
  EXPECT_FALSE(report->SetImage(2, bitmap));
  EXPECT_FALSE(report->SetImage(0, nullptr));
  report->SetModified(false);
  // Setting box 1 marks the report modified and stores the image in item 1 of sequence 0008,1140;
  // item 0 exists too.
  ASSERT_TRUE(report->SetImage(1, bitmap));
  EXPECT_TRUE(report->IsModified());
  SODcmDataset item0, item1;
  ASSERT_TRUE(report->GetSR()->GetDataset()->GetSequenceItem(0x00081140, 0, item0));
  ASSERT_TRUE(report->GetSR()->GetDataset()->GetSequenceItem(0x00081140, 1, item1));
  const unsigned char* bytes = nullptr;
  unsigned long length = 0;
  ASSERT_TRUE(item1.GetUint8Array(0x00420011, bytes, length));
  ASSERT_GT(length, 2u);
  // FF D8 is the JPEG start-of-image marker, so the bitmap was stored encoded as JPEG.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  DeleteObject(bitmap);
}

TEST_F(WendrelTest, ZoomAndFit) {
  ISOReport* a = Open(L"A");
  ISOReport* b = Open(L"B");
  ASSERT_TRUE(a && b);
  // The values GetAutoFit returns: 1 fits the page into the window, 0 keeps the zoom.
  constexpr int kFitsThePage = 1, kKeepsItsZoom = 0;
  EXPECT_EQ(wendrel_->GetAutoFit(), kFitsThePage);
  const float fitted = wendrel_->GetZoom();
  EXPECT_GT(fitted, 0.3f);
  EXPECT_LT(fitted, 1.0f);  // a 1123 pixel page in a 700 pixel window
  // Setting a zoom turns the fit off.
  wendrel_->SetZoom(2.0f);
  EXPECT_FLOAT_EQ(wendrel_->GetZoom(), 2.0f);
  EXPECT_EQ(wendrel_->GetAutoFit(), kKeepsItsZoom);
  // Switches away to A and back to B.
  wendrel_->ActivateReport(a);
  wendrel_->ActivateReport(b);
  EXPECT_FLOAT_EQ(wendrel_->GetZoom(), fitted);  // the stored fit flag fits it again
}

TEST_F(WendrelTest, PrintingGivesOnePageAndRenderingFitsItsBounds) {
  // Fails while no report is open.
  EXPECT_FALSE(wendrel_->Print("Wendrel PDF"));  // no report open
  // A test printer that writes PDF files into dir_.
  SOWin::AddPdfPrinterForTest("Wendrel PDF", dir_.string());
  ISOReport* report = Open(L"Printed 打印");
  ASSERT_NE(report, nullptr);
  report->SetValue(0x07211001, L"Printed finding");
  EXPECT_FALSE(wendrel_->Print(nullptr));
  EXPECT_FALSE(wendrel_->Print("No such printer"));
  ASSERT_TRUE(wendrel_->Print("Wendrel PDF"));
  // The PDF lands under this fixed name in dir_; it must start with %PDF, and its page tree must
  // count one page.
  const std::string pdf = orvanta::test::FileBytes(dir_ / "SOPRINTNAME.pdf");
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf.find("/Count 1"), std::string::npos);

  // An 800 by 1200 page with a solid background, and a page with no height that cannot be
  // rendered.
  const std::string page = reporttest::WriteTemplate(
      dir_, "page.xml", R"(<VerticalLayout width="800" height="1200" bkcolor="#FF336699"/>)");
  const std::string flat = reporttest::WriteTemplate(dir_, "flat.xml", R"(<VerticalLayout width="800"/>)");
  struct Bounds {
    int maxWidth, maxHeight, width, height;
  };
  // Worked bounds: a width of 200 scales by 1/4 to 200 by 300. With 200 by 100 the height limits:
  // 1200 goes to 100, so the width is 800/12 = 66. A zero bound leaves the page at its own 800 by
  // 1200. Two large bounds enlarge it until the height reaches 8192, giving a width of
  // 800×8192/1200 = 5461.
  for (const Bounds& b : {Bounds{200, 10000, 200, 300}, Bounds{200, 100, 66, 100}, Bounds{0, 0, 800, 1200},
                          Bounds{100000, 0, 800, 1200}, Bounds{100000, 100000, 5461, 8192}}) {
    int width = 0, height = 0;
    HBITMAP bitmap = wendrel_->RenderTemplate(page.c_str(), &width, &height, b.maxWidth, b.maxHeight);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(width, b.width) << b.maxWidth << "x" << b.maxHeight;
    EXPECT_EQ(height, b.height) << b.maxWidth << "x" << b.maxHeight;
    // The centre pixel shows the page's background colour.
    EXPECT_EQ(SOWin::ImageOf(bitmap)->pixelColor(width / 2, height / 2).rgb(), qRgb(0x33, 0x66, 0x99));
    DeleteObject(bitmap);
  }
  int width = 0, height = 0;
  // A page without a height gives no bitmap, and neither does a null path.
  EXPECT_EQ(wendrel_->RenderTemplate(flat.c_str(), &width, &height, 0, 0), nullptr);
  EXPECT_EQ(wendrel_->RenderTemplate(nullptr, &width, &height, 0, 0), nullptr);
}

TEST_F(WendrelTest, APrintedPageFitsThePrintableAreaInBothDirections) {
  // A memory DC's printable area is the screen: make it wide and low, so only the height fits.
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // On a 2000 by 561 screen the 794 by 1123 page fits by height, 561/1123, about 0.5, so it prints
  // about 397 wide and 561 high.
  SOWin::SetScreenForTest(RECT{0, 0, 2000, 561}, RECT{0, 0, 2000, 561});
  // The first control takes all the free height, so the red 20 pixel control sits at the page's
  // foot, at about rows 551 to 561 once scaled.
  const std::string page = reporttest::WriteTemplate(
      dir_, "page.xml",
      R"(<VerticalLayout width="794" height="1123" bkcolor="#FF336699"><Control/><Control height="20" bkcolor="#FFFF0000"/></VerticalLayout>)");
  wendrel::SOPrintWindow printer;
  ASSERT_TRUE(printer.CreatePrintWindow());
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 1000, 700);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 1000, 700};
  // Painted white first, so pixels the page does not reach stay white.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SODcmSR sr;
  const bool printed = printer.PrintDocument(dc, &sr, page.c_str());
  // Restored before the asserts, because they return early on failure.
  SOWin::SetScreenForTest(screen, screen);
  ASSERT_TRUE(printed);
  EXPECT_EQ(GetPixel(dc, 100, 100), RGB(0x33, 0x66, 0x99));
  EXPECT_EQ(GetPixel(dc, 100, 555), RGB(0xFF, 0, 0));        // the page's foot is on the sheet
  EXPECT_EQ(GetPixel(dc, 100, 600), RGB(0xFF, 0xFF, 0xFF));  // and nothing lies below it
  EXPECT_EQ(GetPixel(dc, 420, 100), RGB(0xFF, 0xFF, 0xFF));  // 397 pixels wide: the width follows
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(WendrelTest, FixedLengthValuesAreWholeOnThePrintedPageOfEveryBuiltInTemplate) {
  // Printed on a screen-sized sheet the page keeps its own pixel size; the ink a value adds is
  // measured against the text's own width in the page's font.
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // A 794 by 1123 screen matches the bitmap, so each page prints at its own pixel size.
  SOWin::SetScreenForTest(RECT{0, 0, 794, 1123}, RECT{0, 0, 794, 1123});
  // The default template plus every file in report/Template beside the runtime skins.
  std::vector<std::string> templates{reporttest::DefaultTemplate()};
  for (const auto& entry :
       fs::directory_iterator(reporttest::RuntimeSkins().parent_path() / "report" / "Template"))
    templates.push_back(entry.path().string());
  // Used only to measure the shown text's width, at 14 pixels.
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(14);
  // stored is what SetValue writes; shown is its readable form on the page.
  struct Value {
    DWORD tag;
    const wchar_t* stored;
    const char* shown;
  };
  wendrel::SOPrintWindow printer;
  ASSERT_TRUE(printer.CreatePrintWindow());
  ISOReport* report = Open(L"Whole");
  ASSERT_NE(report, nullptr);
  // Prints the report onto a fresh white 794 by 1123 bitmap and returns a copy taken before the
  // bitmap is deleted.
  auto print = [&](const std::string& path) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 794, 1123);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 794, 1123};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_TRUE(printer.PrintDocument(dc, report->GetSR(), path.c_str()));
    SelectObject(dc, old);
    DeleteDC(dc);
    QImage image = SOWin::ImageOf(bitmap)->copy();
    DeleteObject(bitmap);
    return image;
  };
  for (const std::string& path : templates) {
    for (const Value& value : {Value{0x0040A030, L"20261231235858", "2026-12-31 23:58:58"},
                               Value{0x00080020, L"20261231", "2026-12-31"}}) {
      SCOPED_TRACE(testing::Message() << path << " " << value.shown);
      // Set to empty first, so the difference between the two prints is the ink this value adds.
      ASSERT_TRUE(report->SetValue(value.tag, L""));
      const QImage without = print(path);
      ASSERT_TRUE(report->SetValue(value.tag, value.stored));
      const QImage with = print(path);
      ASSERT_EQ(with.size(), without.size());
      // Tracks the leftmost and rightmost columns where the two prints differ; right stays -1 if
      // nothing changed.
      int left = with.width(), right = -1;
      for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
          if (with.pixel(x, y) != without.pixel(x, y)) left = std::min(left, x), right = std::max(right, x);
      ASSERT_GE(right, left) << "not printed";
      // The value's ink must be at least as wide as its text less one pixel, so a clipped date
      // fails.
      EXPECT_GE(right - left + 1,
                QFontMetrics(font).tightBoundingRect(QString::fromUtf8(value.shown)).width() - 1);
    }
  }
  SOWin::SetScreenForTest(screen, screen);
}

TEST_F(WendrelTest, TheVerificationTimeIsOneValueForThePageAndTheDocument) {
  ISOReport* report = Open(L"Verified");
  ASSERT_NE(report, nullptr);
  // GetValue returns the stored DICOM form, the same text the dataset holds, not the readable
  // form.
  ASSERT_TRUE(report->SetValue(0x0040A030, L"20240102120000"));
  std::wstring text;
  ASSERT_TRUE(report->GetValue(0x0040A030, text));
  EXPECT_EQ(text, L"20240102120000");
  EXPECT_EQ(Text(report, 0x0040A030), "20240102120000");  // where the page's controls read it
}
