#pragma once

#include <string>

// The patient and study values that every record of a study carries, read from its files.
struct StudyFields {
  std::string studyUID;
  std::string studyID;
  std::string accessionNumber;
  std::string studyDate;
  std::string studyTime;
  std::string studyDescription;  // UTF-8
  std::string patientName;       // UTF-8
  std::string patientID;
  std::string patientBirthDate;
  std::string patientSex;
  std::string patientAge;
};
