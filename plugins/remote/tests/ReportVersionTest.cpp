// Who a verified version of a consultation report names: each verification names the member who
// made it, also when another member verified the version before.

#include <iostream>

#include "ReportEditorFixture.h"
#include "WrittenReports.h"

using namespace DuiLib;

// B writes; C verifies; B revises with a change, then C revises without one. Each verified file
// (the team's store and the node) names the member who verified that version, every file passes
// dciodvfy, and the editor shows the verifier a new version starts with as soon as it starts.
TEST_F(ReportEditorTest, EachVerifiedVersionNamesWhoVerifiedIt) {
  received.keep = orvanta::test::MakeTempDir("node");
  StartNode();
  verifierSignedName = "Dr. C";
  std::shared_ptr<TeamOrder> order = TeamOrderOfB("1.2.826.0.1.3680043.2.1125.99.1");
  ASSERT_TRUE(order);
  orvanta::test::WrittenReports files({received.keep}, orvanta::test::MakeTempDir("dciodvfy"));

  CReportDlg* editor = nullptr;
  auto open = [&](int mode, const char* user) {
    editor = OpenEditorAs(mode, user, order);
    ASSERT_NE(editor, nullptr);
  };
  auto submit = [&](const wchar_t* button) {
    const HWND hwnd = editor->GetHWND();
    ASSERT_TRUE(UITest::Click(*editor->GetPaintManager(), button));
    ASSERT_TRUE(WaitClosed(hwnd));
  };
  // The verifier both files of the last version name, the store's and the node's.
  auto verifiedBy = [&](const std::wstring& expected) {
    std::string path;
    ASSERT_TRUE(order->GetReportPath(path));
    const std::filesystem::path sent =
        received.keep / ("received-" + std::to_string(received.stored.load()) + ".dcm");
    for (const std::filesystem::path& file : {std::filesystem::path(path), sent}) {
      SODcmSR sr;
      ASSERT_TRUE(sr.LoadFile(file.c_str(), true)) << file;
      std::wstring verifier;
      EXPECT_TRUE(sr.IsVerified()) << file;
      sr.GetVerifyingObserverName(verifier);
      EXPECT_EQ(verifier, expected) << file;
    }
  };

  const std::vector<orvanta::test::WrittenReports::Road> roads = {
      {"B writes, submits",
       [&] {
         open(CReportDlg::kWrite, "reporter");
         ASSERT_TRUE(UITest::SetText(*editor->GetPaintManager(), L"findingEdit", L"Nodule 结节."));
         submit(L"submitBtn");
         std::string path;
         ASSERT_TRUE(order->GetReportPath(path));
         files.Watch(std::filesystem::path(path).parent_path().parent_path());  // the study's folder
       },
       2, false, true},
      {"C verifies",
       [&] {
         open(CReportDlg::kVerify, "verifier");
         EXPECT_EQ(Text(*editor->GetPaintManager(), L"verifierEdit"), L"Dr. C");
         submit(L"verifyBtn");
         verifiedBy(L"Dr. C");
       },
       2, true, true},
      {"B revises with a change",
       [&] {
         open(CReportDlg::kRevise, "reporter");
         CPaintManagerUI& pm = *editor->GetPaintManager();
         ASSERT_TRUE(UITest::SetText(pm, L"findingEdit", L"Revised 修订."));
         EXPECT_EQ(Text(pm, L"verifierEdit"), L"Dr. B") << "the new version starts with its own verifier";
         submit(L"reviseBtn");
         verifiedBy(L"Dr. B");
       },
       2, true, true},
      {"C revises without a change",
       [&] {
         open(CReportDlg::kRevise, "verifier");
         submit(L"reviseBtn");
         verifiedBy(L"Dr. C");
       },
       2, true, true},
  };
  files.Walk(roads);
  std::cout << files.Table();
  EXPECT_EQ(order->Record().state, "REVISED");
}
