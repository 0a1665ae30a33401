/*
 * Builds the wide-text columns of one study row from a PatientRecord, with icon markup in the
 * first two, plus helpers for the age text, the study's date and time, and keeping a selection
 * index within the row count.
 */
#include "StudyRows.h"

#include "SODcmConvert.h"
#include "SOUtil.h"
#include "StoreUtil.h"

#include <algorithm>

namespace {

std::wstring Wide(const std::string& text) { return SOUtil::UTF82WStr(text.c_str()); }

// States 1 to 4 each name an icon image; any other state gets none, which leaves column 0 empty.
const char* RemoteIcon(int state) {
  switch (state) {
    case 1: return "<i db\\image\\remote_uploading.png>";
    case 2: return "<i db\\image\\remote_waiting.png>";
    case 3: return "<i db\\image\\remote_completed.png>";
    case 4: return "<i db\\image\\remote_failed.png>";
    default: return nullptr;
  }
}

}  // namespace

std::string AgeText(const std::string& age) {
  const size_t digits = age.find_first_not_of("0123456789");
  // Text that starts with a non-digit, or is digits only, is returned unchanged.
  if (digits == 0 || digits == std::string::npos) return age;
  // Leading zeros are cut but the last digit is kept: "045Y" gives "45Y" and "000Y" gives "0Y".
  const size_t first = std::min(age.find_first_not_of('0'), digits - 1);
  return age.substr(first);
}

bool HasRemoteIcon(const PatientRecord& record) {
  return RemoteIcon(record.remoteState) != nullptr;
}

StudyRowTexts MakeStudyRow(const PatientRecord& record) {
  StudyRowTexts row;
  auto& c = row.columns;
  if (const char* icon = RemoteIcon(record.remoteState)) {
    c[0] = Wide(icon);
    row.hasRemoteIcon = true;
  }
  bool hasReport = std::any_of(record.series.begin(), record.series.end(),
                               [](const SeriesRecord& series) { return series.modality == "SR"; });
  // A study with any SR series gets the report icon, the printed one only when printState is 1.
  if (hasReport) {
    c[1] = Wide(record.printState == 1 ? "<i db\\image\\report_printed.png>" : "<i db\\image\\report_completed.png>");
    row.hasReportIcon = true;
  }
  c[2] = Wide(record.patientID);
  c[3] = Wide(record.patientName);
  c[4] = Wide(record.patientSex);
  c[5] = Wide(AgeText(record.patientAge));
  c[6] = Wide(StudyDateTimeText(record));
  c[7] = Wide(record.patientBirthDate);
  c[8] = Wide(record.studyID);
  std::string modalities, bodyParts, institutions;
  StoreUtil::GetModalityBodyPart(record, modalities, bodyParts);
  StoreUtil::GetInstitutionName(record, institutions);
  c[9] = Wide(modalities);
  c[10] = Wide(bodyParts);
  c[11] = Wide(institutions);
  c[12] = Wide(record.studyDescription);
  return row;
}

std::string StudyDateTimeText(const PatientRecord& record) {
  // The toolkit's text keeps the date alone when the time does not parse.
  SODcmTime time;
  // A time that does not parse gives an empty column rather than the date alone.
  if (!SODcmConvert::Convert(record.studyTime.c_str(), time)) return {};
  return SODcmConvert::DateTimeText(record.studyDate, record.studyTime, false);
}

int ClampSelection(int index, int rowCount) {
  // With no rows there is no selection (-1); otherwise, for example, index 7 of 5 rows gives 4 and
  // -3 gives 0.
  if (rowCount <= 0) return -1;
  return std::clamp(index, 0, rowCount - 1);
}
