/*
 * Builds patient, series and instance records from a loaded DICOM file by filling an InstanceInfo
 * first and copying its fields. Also joins one field of every series in a study into a
 * comma-separated list of distinct values in first-seen order. The study key comes from
 * StoreLayout::StudyId, so these keys match the layout's.
 */
#include "StoreUtil.h"

#include <algorithm>
#include <functional>

#include "InstanceInfo.h"
#include "SODcmDataset.h"
#include "SODcmFile.h"
#include "StoreLayout.h"

namespace {

// Appends value unless seen; an empty first value leaves the text empty but counts as seen.
void JoinDistinct(std::vector<std::string>& seen, std::string& out, const std::string& value) {
  // A series without the value (a report without a body part) adds nothing, not an empty entry.
  if (value.empty() || std::find(seen.begin(), seen.end(), value) != seen.end()) return;
  // Values keep the order they were first seen, so CT, MR, CT gives "CT,MR".
  seen.push_back(value);
  if (!out.empty()) out += ",";
  out += value;
}

void JoinField(const PatientRecord& study, std::string& out, std::string SeriesRecord::*field) {
  // Cleared first, so calling twice with the same out does not add to the earlier text.
  out.clear();
  std::vector<std::string> seen;
  for (const SeriesRecord& series : study.series) JoinDistinct(seen, out, series.*field);
}

}  // namespace

std::string StoreUtil::GetPatientSID(const std::string& patientID, const std::string& studyUID) {
  return StoreLayout::StudyId(patientID, studyUID);
}

bool StoreUtil::GetPatientSID(SODcmFile* file, std::string& sid) {
  if (!file) return false;
  std::string studyUID, patientID;
  file->GetDataset()->GetString(0x0020000D, studyUID, 0);
  file->GetDataset()->GetString(0x00100020, patientID, 0);
  // Only the study UID is trimmed of DICOM padding; the patient ID goes in as read.
  sid = StoreLayout::StudyId(patientID, StoreLayout::TrimUID(studyUID));
  return true;
}

bool StoreUtil::GetPatientRecord(SODcmFile* file, PatientRecord& record) {
  InstanceInfo info;
  if (!GetInstanceInfo(file, info)) return false;
  record.id = info.sid;
  // This assignment copies only the StudyFields part of info into the record, so record.id set
  // just above is left as it is.
  static_cast<StudyFields&>(record) = info;
  return true;
}

bool StoreUtil::GetSeriesRecord(SODcmFile* file, SeriesRecord& record) {
  InstanceInfo info;
  if (!GetInstanceInfo(file, info)) return false;
  // The series key becomes the row id, and the field copies that follow are all at series level.
  record.id = info.seriesKey;
  record.patientID = info.patientID;
  record.studyUID = info.studyUID;
  record.seriesUID = info.seriesUID;
  record.seriesNumber = info.seriesNumber;
  record.seriesDate = info.seriesDate;
  record.modality = info.modality;
  record.imageType = info.imageType;
  record.sliceThickness = info.sliceThickness;
  record.seriesDescription = info.seriesDescription;
  record.bodyPartExamined = info.bodyPartExamined;
  record.institutionName = info.institutionName;
  return true;
}

bool StoreUtil::GetInstanceRecord(SODcmFile* file, InstanceRecord& record) {
  InstanceInfo info;
  if (!GetInstanceInfo(file, info)) return false;
  record.id = info.instanceKey;
  record.series_id = info.seriesKey;
  record.patientID = info.patientID;
  record.studyUID = info.studyUID;
  record.seriesUID = info.seriesUID;
  record.sopClassUID = info.sopClassUID;
  record.sopInstanceUID = info.sopInstanceUID;
  record.instanceNumber = info.instanceNumber;
  // The path the file was loaded from, not a path built from the store layout.
  record.storePath = file->GetFilePath();
  return true;
}

void StoreUtil::GetModality(const PatientRecord& study, std::string& out) {
  JoinField(study, out, &SeriesRecord::modality);
}

void StoreUtil::GetBodyPart(const PatientRecord& study, std::string& out) {
  JoinField(study, out, &SeriesRecord::bodyPartExamined);
}

void StoreUtil::GetInstitutionName(const PatientRecord& study, std::string& out) {
  JoinField(study, out, &SeriesRecord::institutionName);
}

void StoreUtil::GetModalityBodyPart(const PatientRecord& study, std::string& modalities,
                                    std::string& bodyParts) {
  // One pass fills both lists, each with its own seen list, so a value in one never stops it from
  // appearing in the other.
  modalities.clear();
  bodyParts.clear();
  std::vector<std::string> seenModalities, seenBodyParts;
  for (const SeriesRecord& series : study.series) {
    // SR series add nothing to the modalities but still add their body part; CT/CHEST and SR/HEAD
    // give "CT" and "CHEST,HEAD".
    if (series.modality != "SR") JoinDistinct(seenModalities, modalities, series.modality);
    JoinDistinct(seenBodyParts, bodyParts, series.bodyPartExamined);
  }
}
