// The texts of a study row and the selection kept over a rebuild.

#include "SOUtil.h"
#include "StudyRows.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// The base study for these tests: one CT series, an age with a leading zero, and a date and time
// stored in the plain digit forms.
PatientRecord Record() {
  PatientRecord r;
  r.id = "P1_1.2.3";
  r.patientID = "P1";
  r.patientName = "张三^Zhang";
  r.patientSex = "M";
  r.patientAge = "045Y";
  r.studyDate = "20240305";
  r.studyTime = "081502";
  r.patientBirthDate = "19790101";
  r.studyID = "77";
  r.studyDescription = "CT Chest";
  SeriesRecord ct;
  ct.modality = "CT";
  ct.bodyPartExamined = "CHEST";
  ct.institutionName = "General";
  r.series.push_back(ct);
  return r;
}

}  // namespace

// The 13 columns are remote icon, report icon, ID, name, sex, age, date and time, birth date,
// study ID, modality, body part, institution and description. "045Y" becomes "45Y", and "20240305"
// with "081502" becomes "2024/03/05 08:15" with the seconds dropped.
TEST(StudyRows, ColumnsOfARecord) {
  StudyRowTexts row = MakeStudyRow(Record());
  EXPECT_FALSE(row.hasRemoteIcon);
  EXPECT_FALSE(row.hasReportIcon);
  std::array<std::wstring, 13> expected{
      L"",         L"",   L"P1", L"张三^Zhang", L"M",       L"45Y",     L"2024/03/05 08:15",
      L"19790101", L"77", L"CT", L"CHEST",      L"General", L"CT Chest"};
  EXPECT_EQ(row.columns, expected);
}

// An impossible date ("2024-13-45") or time ("256102") leaves the date cell empty, while dotted
// dates and colon times are accepted. Remote states 0 and 9 show no icon, and print state 1 shows
// the printed report icon.
TEST(StudyRows, AgeDateAndIconsTable) {
  struct Case {
    const char* age;
    const char* date;
    const char* time;
    int remoteState;
    int printState;
    bool withReport;
    std::wstring age5, date6, icon0, icon1;
  } cases[] = {
      {"000Y", "20240305", "081502", 0, 0, false, L"0Y", L"2024/03/05 08:15", L"", L""},
      {"045Y", "2024-13-45", "081502", 3, 0, true, L"45Y", L"", L"<i db\\image\\remote_completed.png>",
       L"<i db\\image\\report_completed.png>"},
      {"", "", "081502", 1, 1, true, L"", L"", L"<i db\\image\\remote_uploading.png>",
       L"<i db\\image\\report_printed.png>"},
      {"012M", "20240305", "081502", 9, 1, false, L"12M", L"2024/03/05 08:15", L"", L""},
      {"012M", "1997.04.24", "08:15:02", 0, 0, false, L"12M", L"1997/04/24 08:15", L"", L""},
      // The date without a time that reads: the cell stays empty.
      {"012M", "20240305", "", 0, 0, false, L"12M", L"", L"", L""},
      {"012M", "20240305", "256102", 0, 0, false, L"12M", L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    PatientRecord r = Record();
    r.patientAge = c.age;
    r.studyDate = c.date;
    r.studyTime = c.time;
    r.remoteState = c.remoteState;
    r.printState = c.printState;
    // An added SR series is what makes the report icon appear.
    if (c.withReport) {
      SeriesRecord sr;
      sr.modality = "SR";
      r.series.push_back(sr);
    }
    StudyRowTexts row = MakeStudyRow(r);
    EXPECT_EQ(row.columns[5], c.age5);
    EXPECT_EQ(row.columns[6], c.date6);
    EXPECT_EQ(row.columns[0], c.icon0);
    EXPECT_EQ(row.hasRemoteIcon, !c.icon0.empty());
    EXPECT_EQ(row.columns[1], c.icon1);
    EXPECT_EQ(row.hasReportIcon, c.withReport);
    EXPECT_EQ(row.columns[9], L"CT") << "SR is not a listed modality";
    // A report names no body part or institution of its own: it adds no empty entry.
    EXPECT_EQ(row.columns[10], L"CHEST");
    EXPECT_EQ(row.columns[11], L"General");
  }
}

// Leading zeros are stripped but a single zero is kept ("000Y" gives "0Y"). Names are shown as
// stored, empty components included.
TEST(StudyRows, AgesLoseTheirLeadingZerosAndOtherTextsShowAsStored) {
  const std::pair<const char*, const char*> ages[] = {
      {"054Y", "54Y"}, {"000Y", "0Y"}, {"100Y", "100Y"}, {"007M", "7M"}, {"Y", "Y"}, {"", ""},
  };
  for (const auto& [stored, shown] : ages) EXPECT_EQ(AgeText(stored), shown) << stored;
  PatientRecord r = Record();
  for (const char* name : {"^^^^", "Doe^John^^^", "张三^Zhang"}) {
    r.patientName = name;
    EXPECT_EQ(MakeStudyRow(r).columns[3], SOUtil::UTF82WStr(name)) << name;
  }
}

TEST(StudyRows, SelectionIsClampedIntoTheList) {
  // With an empty list any selection becomes -1; otherwise the index is clamped into 0 … count-1,
  // so -1 becomes 0 and 7 of 5 becomes 4.
  EXPECT_EQ(ClampSelection(-1, 0), -1);
  EXPECT_EQ(ClampSelection(3, 0), -1);
  EXPECT_EQ(ClampSelection(-1, 5), 0);
  EXPECT_EQ(ClampSelection(7, 5), 4);
  EXPECT_EQ(ClampSelection(2, 5), 2);
}
