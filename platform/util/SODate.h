#pragma once

#include <string>

#include "OrvantaUtilExport.h"

// A calendar date.
struct ORVANTAUTIL_EXPORT SODate {
  int year = 0;
  int month = 0;
  int day = 0;

  // Today in local time.
  static SODate Now();
  // printf-style with year, month and day as three int arguments.
  std::string toString(const char* format = "%04d-%02d-%02d") const;
  auto operator<=>(const SODate&) const = default;
};
