#pragma once

#include "PatientRecord.h"

#include <array>
#include <string>
#include <vector>

// The texts of one study row. Columns 0 (remote state icon) and 1 (report icon) hold an icon
// only when their flag says so, and are empty otherwise.
struct StudyRowTexts {
  static constexpr int kColumns = 13;
  std::array<std::wstring, kColumns> columns;
  bool hasRemoteIcon = false;
  bool hasReportIcon = false;
};

StudyRowTexts MakeStudyRow(const PatientRecord& record);
// Whether the study's row shows a remote state icon (MakeStudyRow's hasRemoteIcon, without the
// texts).
bool HasRemoteIcon(const PatientRecord& record);

// The study's date and time as the list and the report dialog show them: both, or nothing
// when either does not parse.
std::string StudyDateTimeText(const PatientRecord& record);

// The study list's age: the stored age without its leading zeros, but keeping the last digit
// ("054Y" 54Y, "000Y" 0Y, not a bare unit). Other texts stay as they are.
std::string AgeText(const std::string& age);

// The list index to select after a rebuild: the remembered study's new row when it is still
// listed, else the old index clamped into the list; -1 for an empty list.
int ClampSelection(int index, int rowCount);
