#pragma once

#include <string>
#include <vector>

#include "SeriesRecord.h"
#include "StudyFields.h"

// One row of the patients database's study table, with its series.
struct StudyRecord : StudyFields {
  std::string id;
  std::string storePath;  // absolute folder of the study
  std::string createdTime;
  std::vector<SeriesRecord> series;
};
