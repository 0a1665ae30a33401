/*
 * Tests the structured-report type end to end: creating a report from a fixture CT slice, filling,
 * completing and verifying it, saving and reloading it, rendering its text and pages, and copying
 * it. Each test writes its inputs into a fresh temporary directory through the fixture writers.
 * Results are checked through the typed getters and through raw dataset tags. Saved files also go
 * through dciodvfy, and the first test runs dsrdump too; a dciodvfy report that contains the word
 * "Error" fails the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "DicomFixtures.h"
#include "SODcmSR.h"
#include "SODcmUtil.h"
#include "SOUtil.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using orvanta::test::MakeTempDir;

namespace {

// Runs the command through the shell with stderr merged into stdout and returns all it printed. If
// popen fails the pointer is null, the loop never runs and the result is empty; otherwise pclose
// runs when the unique_ptr goes out of scope.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  char buf[512];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
  return out;
}

// Calls a const getter through a member pointer and ignores its bool result. The string is preset
// to "<absent>", so a getter that leaves it untouched can be told apart from one that writes an
// empty string.
std::wstring Get(const SODcmSR& sr, bool (SODcmSR::*getter)(std::wstring&) const) {
  std::wstring value = L"<absent>";
  (sr.*getter)(value);
  return value;
}

}  // namespace

TEST(DicomSr, ReportMadeForAnImageSavesReloadsAndValidates) {
  auto dir = MakeTempDir("sr");
  fx::CtSeriesOptions options;
  options.slices = 1;
  options.patientName = "M\xFCller^J\xF6rg";  // Latin-1, as the CT declares
  auto series = fx::WriteCtSeries(dir, options);

  SODcmSR sr;
  // The report is derived from the first slice. The checks below expect a new document that is
  // neither completed nor verified, has no finding, carries the CT's study UID and the modality
  // "SR", and has a series UID of its own.
  ASSERT_TRUE(SODcmUtil::CreateSR(sr, series.files[0].c_str()));
  EXPECT_FALSE(sr.IsCompleted());
  EXPECT_FALSE(sr.IsVerified());
  EXPECT_EQ(Get(sr, &SODcmSR::GetFinding), L"<absent>");
  std::string study, modality, sop, series2;
  ASSERT_TRUE(sr.GetDataset()->GetString(0x0020000D, study));
  EXPECT_EQ(study, series.studyUid);
  ASSERT_TRUE(sr.GetDataset()->GetString(0x00080060, modality));
  EXPECT_EQ(modality, "SR");
  ASSERT_TRUE(sr.GetDataset()->GetString(0x0020000E, series2));
  EXPECT_NE(series2, series.seriesUid);

  ASSERT_TRUE(sr.SetFinding(L"肝内见低密度灶，大小约 2 cm。"));
  ASSERT_TRUE(sr.SetConclusion(L"Hepatic lesion; follow-up advised."));
  ASSERT_TRUE(sr.SetAuthorObserverName(L"Zhang^San"));
  ASSERT_TRUE(sr.SetAcquisitionModality(L"CT"));
  ASSERT_TRUE(sr.SetVerifyingObserverName(L"Li^Si"));
  ASSERT_TRUE(sr.SetVerifyingOrganization(L"Test Hospital"));
  // An earlier verification's time (a revised report's) is not this verification's.
  ASSERT_TRUE(sr.SetVerificationDateTime(L"20240316101500"));
  ASSERT_TRUE(sr.CompleteDocument());
  // before and after bracket the call as fixed-width digit strings, so plain string comparison
  // orders them. The check passes only if VerifyDocument stamps the current time over the value
  // set above.
  const std::string before = SODcmUtil::GetCurrentDcmDate() + SODcmUtil::GetCurrentDcmTime();
  ASSERT_TRUE(sr.VerifyDocument());
  const std::string after = SODcmUtil::GetCurrentDcmDate() + SODcmUtil::GetCurrentDcmTime();
  const std::string verifiedAt = SOUtil::W2UTF8Str(Get(sr, &SODcmSR::GetVerificationDateTime).c_str());
  EXPECT_TRUE(verifiedAt >= before && verifiedAt <= after) << before << " " << verifiedAt << " " << after;
  fs::path path = dir / "report.dcm";
  ASSERT_TRUE(sr.SaveFile(path.c_str(), false));

  SODcmSR back;
  ASSERT_TRUE(back.LoadFile(path.c_str(), true));
  EXPECT_TRUE(back.IsCompleted());
  EXPECT_TRUE(back.IsVerified());
  EXPECT_EQ(Get(back, &SODcmSR::GetFinding), L"肝内见低密度灶，大小约 2 cm。");
  EXPECT_EQ(Get(back, &SODcmSR::GetConclusion), L"Hepatic lesion; follow-up advised.");
  EXPECT_EQ(Get(back, &SODcmSR::GetAuthorObserverName), L"Zhang^San");
  EXPECT_EQ(Get(back, &SODcmSR::GetAcquisitionModality), L"CT");
  EXPECT_EQ(Get(back, &SODcmSR::GetVerifyingObserverName), L"Li^Si");
  EXPECT_EQ(Get(back, &SODcmSR::GetVerifyingOrganization), L"Test Hospital");
  // Reading it back from the file gives the same stamp, so the saved value is the verification
  // time, not the earlier one.
  EXPECT_EQ(SOUtil::W2UTF8Str(Get(back, &SODcmSR::GetVerificationDateTime).c_str()), verifiedAt);
  std::wstring plain;
  ASSERT_TRUE(back.GetDataset()->GetString(0x0040A030, plain));  // where the report templates read it
  EXPECT_EQ(SOUtil::W2UTF8Str(plain.c_str()), verifiedAt);
  std::wstring name;
  ASSERT_TRUE(back.GetDataset()->GetString(0x00100010, name));
  EXPECT_EQ(name, L"Müller^Jörg");  // the patient's name survived the move to UTF-8

  std::string text;
  // The rendered text puts each section under a heading line such as "Finding:".
  ASSERT_TRUE(SODcmUtil::GetSRContentUTF8(back.GetDataset(), text));
  EXPECT_NE(text.find("Finding:\n肝内见低密度灶"), std::string::npos) << text;
  EXPECT_NE(text.find("Conclusion:\nHepatic lesion"), std::string::npos) << text;

  // command -v exits with zero only when the tool is found, so a machine without it skips the
  // check instead of failing.
  if (std::system("command -v dsrdump > /dev/null") == 0) {
    EXPECT_EQ(std::system(("dsrdump '" + path.string() + "' > /dev/null 2>&1").c_str()), 0);
  }
  if (std::system("command -v dciodvfy > /dev/null") == 0) {
    // Only the word Error fails the check; warnings in the report are accepted.
    std::string report = Output("dciodvfy '" + path.string() + "'");
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  }
}

// What a document holds and what it writes: a verifier named before the document is verified
// (an editor's prefill) and emptied fields stay in the document, but no file carries them.
TEST(DicomSr, AFileNamesItsVerifierOnlyOnceVerifiedAndHoldsNoEmptyItem) {
  auto dir = MakeTempDir("srwrite");
  fx::CtSeriesOptions options;
  options.slices = 1;
  auto series = fx::WriteCtSeries(dir, options);
  SODcmSR sr;
  ASSERT_TRUE(SODcmUtil::CreateSR(sr, series.files[0].c_str()));
  ASSERT_TRUE(sr.SetFinding(L"Finding 所见"));
  ASSERT_TRUE(sr.SetConclusion(L"Conclusion"));
  ASSERT_TRUE(sr.SetAcquisitionModality(L"CT"));
  ASSERT_TRUE(sr.SetAuthorObserverName(L"Zhang^San"));
  ASSERT_TRUE(sr.SetVerifyingObserverName(L"Li^Si"));
  ASSERT_TRUE(sr.SetVerifyingOrganization(L"Test Hospital"));
  ASSERT_TRUE(sr.SetVerificationDateTime(L"20240316101500"));
  const fs::path path = dir / "report.dcm";
  SODcmSR back;
  // Saves sr's current state, validates that file and reloads it into the shared back object, so
  // the checks after each call see exactly what was written.
  auto writeAndReadBack = [&](const char* road) {
    EXPECT_TRUE(sr.SaveFile(path.c_str(), false)) << road;
    std::string report = Output("dciodvfy '" + path.string() + "'");
    EXPECT_EQ(report.find("Error"), std::string::npos) << road << "\n" << report;
    EXPECT_TRUE(back.LoadFile(path.c_str(), true)) << road;
  };
  // Roads run in order on the same sr, so fields emptied by one road stay empty for the later
  // ones. By the verified road all four content values are empty.
  const struct {
    const char* road;
    std::vector<bool (SODcmSR::*)(const wchar_t*)> emptied;
    bool verify;
  } roads[] = {
      {"draft with a prefilled verifier", {}, false},
      {"emptied conclusion and author", {&SODcmSR::SetConclusion, &SODcmSR::SetAuthorObserverName}, false},
      {"every content item emptied", {&SODcmSR::SetFinding, &SODcmSR::SetAcquisitionModality}, false},
      {"verified", {}, true}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    for (auto set : road.emptied) {
      // An empty string is how a caller clears a field; the setter still reports success.
      ASSERT_TRUE((sr.*set)(L""));
    }
    if (road.verify) {
      ASSERT_TRUE(sr.VerifyDocument());
    }
    writeAndReadBack(road.road);
    // The document itself keeps what the editor shows.
    EXPECT_EQ(Get(sr, &SODcmSR::GetVerifyingObserverName), L"Li^Si");
    EXPECT_EQ(back.IsVerified(), road.verify);
    // Both tags are expected in the file only after VerifyDocument, even though the verifier's
    // name, organisation and time were set from the start.
    EXPECT_EQ(back.GetDataset()->TagExists(0x0040A073), road.verify);
    EXPECT_EQ(back.GetDataset()->TagExists(0x0040A030), road.verify);
    EXPECT_EQ(Get(back, &SODcmSR::GetVerifyingObserverName), road.verify ? L"Li^Si" : L"<absent>");
    EXPECT_EQ(Get(back, &SODcmSR::GetVerifyingOrganization), road.verify ? L"Test Hospital" : L"<absent>");
  }
  // Emptied values read back as absent: the callers' empty text.
  for (auto get : {&SODcmSR::GetFinding, &SODcmSR::GetConclusion, &SODcmSR::GetAuthorObserverName,
                   &SODcmSR::GetAcquisitionModality}) {
    EXPECT_EQ(Get(back, get), L"<absent>");
  }
  EXPECT_FALSE(back.GetDataset()->TagExists(0x0040A730)) << "a root without children has no content sequence";
  EXPECT_EQ(Get(sr, &SODcmSR::GetFinding), L"") << "the document itself reads the emptied text";
  // A value typed again comes back.
  ASSERT_TRUE(sr.SetConclusion(L"Again"));
  writeAndReadBack("typed again");
  EXPECT_EQ(Get(back, &SODcmSR::GetConclusion), L"Again");
}

// Loads the fixture report and copies it. The copy has no file path and does not follow later
// changes to the original's finding.
TEST(DicomSr, CopyAndTheFixtureReport) {
  auto dir = MakeTempDir("srcopy");
  SODcmSR sr;
  ASSERT_TRUE(sr.LoadFile(fx::WriteBasicTextSr(dir).c_str()));
  EXPECT_EQ(Get(sr, &SODcmSR::GetFinding), L"No acute findings.");
  SODcmSR copy;
  ASSERT_TRUE(copy.Copy(sr));
  EXPECT_STREQ(copy.GetFilePath(), "");
  ASSERT_TRUE(sr.SetFinding(L"changed"));
  EXPECT_EQ(Get(copy, &SODcmSR::GetFinding), L"No acute findings.");
  // CreateSR fails for a file that does not exist.
  EXPECT_FALSE(SODcmUtil::CreateSR(copy, (dir / "missing.dcm").c_str()));
  EXPECT_EQ(Get(copy, &SODcmSR::GetConclusion), L"Normal study.");  // a failed create leaves it alone
  std::string text;
  // A null dataset is refused.
  EXPECT_FALSE(SODcmUtil::GetSRContentUTF8(nullptr, text));
}

TEST(DicomSr, ReportPagesAreDrawnAsTheLayoutCutsThem) {
  orvanta::test::EnsureQtApp();
  auto dir = MakeTempDir("srpages");
  fx::SrOptions options;
  options.finding.clear();
  // 120 lines of text are enough to need at least three pages.
  for (int i = 0; i < 120; ++i) options.finding += "Line " + std::to_string(i) + " of a long finding.\n";
  SODcmSR sr;
  ASSERT_TRUE(sr.LoadFile(fx::WriteBasicTextSr(dir, options).c_str()));
  std::string text;
  ASSERT_TRUE(SODcmUtil::GetSRContentUTF8(sr.GetDataset(), text));
  // Splits the rendered text into wide-string pages; joined back together they must equal the text
  // exactly.
  auto pages = SODcmUtil::GetSRPages(text);
  ASSERT_GE(pages.size(), 3u);
  std::wstring joined;
  for (const auto& page : pages) joined += page;
  EXPECT_EQ(SOUtil::W2UTF8Str(joined.c_str()), text);  // nothing lost or repeated between pages
  for (size_t k = 0; k < pages.size(); ++k) {
    DcmImageInputData page;
    // Each page index renders to a 728 by 964 GRAY16 image read here as int16 values.
    ASSERT_TRUE(SODcmUtil::GetImagePixelDataOfSR(sr.GetDataset(), page, static_cast<int>(k))) << k;
    ASSERT_EQ(page.type, DCM_PIXEL_GRAY16);
    ASSERT_EQ(page.columns, 728);
    ASSERT_EQ(page.rows, 964);
    const auto* values = reinterpret_cast<const int16_t*>(page.data.data);
    int dark = 0;
    // Pixels below 128 count as dark, and more than 500 dark pixels show that text was drawn.
    for (int i = 0; i < 728 * 964; ++i) dark += values[i] < 128;
    EXPECT_GT(dark, 500) << "page " << k << " shows text";
    // Index 963 * 728 + 727 is the last pixel (row 963, column 727), expected to be 255.
    EXPECT_EQ(values[963 * 728 + 727], 255);
  }
  DcmImageInputData none;
  // A page index equal to the page count is out of range and fails.
  EXPECT_FALSE(SODcmUtil::GetImagePixelDataOfSR(sr.GetDataset(), none, static_cast<int>(pages.size())));
}
