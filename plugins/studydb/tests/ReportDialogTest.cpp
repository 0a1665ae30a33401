// The report dialog's study line shows the date and time together or not at all, as the study
// list does.

#include "StudyDialogs.h"
#include "StudyRows.h"
#include "StudyWindowHarness.h"
#include "TestStore.h"

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace studytest;

TEST(ReportDialog, TheStudyDateTimeIsEmptyWhenEitherPartDoesNotRead) {
  UseProgramSkins();
  TestStore holder(orvanta::test::MakeTempDir("store"));
  RecordingHost host;
  struct Case {
    const char* date;
    const char* time;
    const wchar_t* shown;
  } cases[] = {
      {"20240305", "081502", L"2024/03/05 08:15"},
      {"20240305", "256102", L""},
      {"20240305", "", L""},
      {"2024-13-45", "081502", L""},
      {"", "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    PatientRecord record;
    record.id = "P1_1.2.3";
    record.studyDate = c.date;
    record.studyTime = c.time;
    tabrisk::CReportDialog dialog(record, holder.store, &host);
    ASSERT_NE(dialog.Create(nullptr, L"CReportDialog", 0x80C80000, 0, 0, 0, 0, 0), nullptr);
    CControlUI* label = dialog.GetPaintManager()->FindControl(L"studyDateTimeLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::wstring(label->GetText()), c.shown);
    // The study list's column 6 says the same.
    EXPECT_EQ(MakeStudyRow(record).columns[6], c.shown);
    DestroyWindow(dialog.GetHWND());
    SOWin::PumpEvents(5);
  }
}
