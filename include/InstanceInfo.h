#pragma once

#include <string>
#include <vector>

#include "PatientRecord.h"
#include "StudyFields.h"

// The flat index record of one DICOM file on its way into a store. The four path fields are
// empty for files copied into the store (their rows then follow the store folder).
struct InstanceInfo : StudyFields {
  std::string sid;
  std::string seriesKey;
  std::string instanceKey;
  std::string sidSeriesKey;
  std::string archivePath;
  std::string studyPath;
  std::string seriesPath;
  std::string filePath;
  std::string seriesUID;
  std::string seriesNumber;
  std::string seriesDate;
  std::string modality;
  std::string seriesDescription;  // UTF-8
  std::string sliceThickness;
  std::string imageType;
  std::string bodyPartExamined;  // UTF-8
  std::string institutionName;   // UTF-8
  std::string sopClassUID;
  std::string sopInstanceUID;
  std::string instanceNumber;
};
