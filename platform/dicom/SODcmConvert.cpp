/*
 * Converts DICOM text values (ages, dates, times and the film-printing enumerations) to typed
 * values and back. Readers first pass the text through Trim, which drops leading spaces and
 * trailing spaces or NULs, then parse fixed-width digit runs with Digits. Writers check ranges
 * before formatting with snprintf. The enumeration pairs share FromText and ToText, which map a
 * value to its position in a name table, so each table's order must match its enum's declaration
 * order.
 */
#include "SODcmConvert.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Null text reads as empty, so every reader fails on it instead of dereferencing null.
std::string_view Trim(const char* text) {
  std::string_view s(text ? text : "");
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// Parses exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int& value) {
  // Any non-digit within the n positions fails, so a sign or an inner space is never accepted.
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

bool ValidDate(int y, int m, int d) {
  // February allows 29 here, and the leap rule below then rejects it in common years: 1900
  // (divisible by 100 but not 400) fails, while 2000 passes.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

template <typename Enum, size_t N>
bool FromText(const char* text, const char* const (&names)[N], Enum& value) {
  std::string_view s = Trim(text);
  for (size_t i = 0; i < N; ++i)
    if (s == names[i]) {
      // The match is exact and case-sensitive after trimming, and the table position becomes the
      // enum value.
      value = static_cast<Enum>(i);
      return true;
    }
  return false;
}

template <typename Enum, size_t N>
bool ToText(Enum value, const char* const (&names)[N], std::string& text) {
  int i = static_cast<int>(value);
  // Values outside the table, including negative ones, fail instead of indexing past it.
  if (i < 0 || static_cast<size_t>(i) >= N) return false;
  text = names[i];
  return true;
}

const char* const kFilmSizes[] = {"8INX10IN",  "14INX17IN", "8_5INX11IN", "10INX12IN", "10INX14IN", "11INX14IN",
                                  "11INX17IN", "14INX14IN", "24CMX24CM",  "24CMX30CM", "A4",        "A3"};
const char* const kOrientations[] = {"LANDSCAPE", "PORTRAIT"};
const char* const kFilmFormats[] = {"GRAYSCALE", "COLOR"};
const char* const kMediums[] = {"BLUE FILM", "CLEAR FILM", "MAMMO BLUE FILM", "MAMMO CLEAR FILM", "PAPER"};
const char* const kPriorities[] = {"HIGH", "LOW", "MED"};
const char* const kMagnifications[] = {"BILINEAR", "CUBIC", "NONE", "REPLICATE"};
const char* const kPrintStatus[] = {"PENDING", "QUEUED", "PRINTING", "DONE", "FAILURE"};

}  // namespace

bool SODcmConvert::Convert(const char* text, SODcmAge& age) {
  std::string_view s = Trim(text);
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
  // One to three leading digits are required, so "1000Y" and "Y" both fail.
  if (digits == 0 || digits > 3) return false;
  int number = 0;
  Digits(s, 0, digits, number);
  std::string_view rest = s.substr(digits);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // With no unit letter, the number counts as years. A lowercase letter is upper-cased, so "45 m"
  // reads as 45 months. Any text after the letter fails.
  std::string unit = "Y";
  if (!rest.empty()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(rest.front())));
    if (rest.size() != 1 || !std::strchr("YMWD", c)) return false;
    unit = std::string(1, c);
  }
  age.number = number;
  age.unit = unit;
  return true;
}

bool SODcmConvert::Convert(const SODcmAge& age, std::string& text) {
  if (age.number < 0 || age.number > 999 || age.unit.size() != 1 || !std::strchr("YMWD", age.unit[0])) return false;
  char buf[16];
  // Pads to three digits, so 45 years becomes "045Y".
  std::snprintf(buf, sizeof buf, "%03d%c", age.number, age.unit[0]);
  text = buf;
  return true;
}

bool SODcmConvert::Convert(const char* text, SODcmDate& date) {
  std::string_view s = Trim(text);
  int y, m, d;
  bool ok = false;
  if (s.size() == 8) {
    ok = Digits(s, 0, 4, y) && Digits(s, 4, 2, m) && Digits(s, 6, 2, d);
  } else if (s.size() == 10 && s[4] == s[7] && (s[4] == '.' || s[4] == '-' || s[4] == '/')) {
    ok = Digits(s, 0, 4, y) && Digits(s, 5, 2, m) && Digits(s, 8, 2, d);
  }
  // When parsing fails, ok short-circuits before ValidDate reads y, m and d, which are set only by
  // a successful parse.
  if (!ok || !ValidDate(y, m, d)) return false;
  date.year = y;
  date.month = m;
  date.day = d;
  return true;
}

bool SODcmConvert::Convert(const SODcmDate& date, std::string& text) {
  // Years above 9999 would print five digits and break the eight-character form.
  if (!ValidDate(date.year, date.month, date.day) || date.year > 9999) return false;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", date.year, date.month, date.day);
  text = buf;
  return true;
}

bool SODcmConvert::Convert(const char* text, SODcmTime& time) {
  std::string_view s = Trim(text);
  int h = 0, m = 0, sec = 0, ms = 0;
  size_t pos = 0;
  // Colons are assumed when the third character is ':' and the text has at least five characters;
  // every later part must then be preceded by one. "12:30" and "1230" both read as 12:30.
  bool colons = s.size() >= 5 && s[2] == ':';
  if (!Digits(s, 0, 2, h)) return false;
  pos = 2;
  auto part = [&](int& value) {
    if (colons) {
      if (pos >= s.size() || s[pos] != ':') return false;
      ++pos;
    }
    if (!Digits(s, pos, 2, value)) return false;
    pos += 2;
    return true;
  };
  // Minutes and seconds may only be left off at the end: "12" reads as 12:00:00. The seconds step
  // is skipped when a fraction follows the minutes directly.
  if (pos < s.size() && !part(m)) return false;
  if (pos < s.size() && s[pos] != '.' && !part(sec)) return false;
  if (pos < s.size()) {
    if (s[pos] != '.') return false;
    ++pos;
    // Fraction digits are scaled into milliseconds, and digits past the third add zero: ".5" gives
    // 500 and ".123456" gives 123. A seventh digit fails.
    int scale = 100;
    size_t digits = 0;
    for (; pos < s.size(); ++pos, ++digits) {
      if (!std::isdigit(static_cast<unsigned char>(s[pos])) || digits >= 6) return false;
      ms += (s[pos] - '0') * scale;
      scale /= 10;
    }
  }
  // Seconds up to 60 allow a leap second. Negative parts cannot occur because only digits were
  // read.
  if (h > 23 || m > 59 || sec > 60) return false;
  time.hour = h;
  time.minute = m;
  time.second = sec;
  time.millisecond = ms;
  return true;
}

bool SODcmConvert::Convert(const SODcmTime& time, std::string& text) {
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 60 || time.millisecond < 0 || time.millisecond > 999)
    return false;
  char buf[24];
  // Milliseconds are written only when nonzero: 09:05:07.040 becomes "090507.040", and 09:05:07
  // becomes "090507".
  if (time.millisecond)
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", time.hour, time.minute, time.second, time.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", time.hour, time.minute, time.second);
  text = buf;
  return true;
}

std::string SODcmConvert::DateTimeText(const std::string& date, const std::string& time, bool seconds) {
  SODcmDate d;
  if (!Convert(date.c_str(), d)) return {};
  std::string text = d.toString("%04d/%02d/%02d");
  SODcmTime t;
  // The output uses slashes whatever separator the input had. The time is appended only when it
  // reads.
  if (Convert(time.c_str(), t)) text += " " + t.toString(seconds ? "%02d:%02d:%02d" : "%02d:%02d");
  return text;
}

bool SODcmConvert::Convert(const char* text, SODcmFilmSizeID& value) { return FromText(text, kFilmSizes, value); }
bool SODcmConvert::Convert(SODcmFilmSizeID value, std::string& text) { return ToText(value, kFilmSizes, text); }
bool SODcmConvert::Convert(const char* text, SODcmFilmOrientation& value) { return FromText(text, kOrientations, value); }
bool SODcmConvert::Convert(SODcmFilmOrientation value, std::string& text) { return ToText(value, kOrientations, text); }
bool SODcmConvert::Convert(const char* text, SODcmFilmFormat& value) { return FromText(text, kFilmFormats, value); }
bool SODcmConvert::Convert(SODcmFilmFormat value, std::string& text) { return ToText(value, kFilmFormats, text); }
bool SODcmConvert::Convert(const char* text, SODcmMediumType& value) { return FromText(text, kMediums, value); }
bool SODcmConvert::Convert(SODcmMediumType value, std::string& text) { return ToText(value, kMediums, text); }
bool SODcmConvert::Convert(const char* text, SODcmPrintPriority& value) { return FromText(text, kPriorities, value); }
bool SODcmConvert::Convert(SODcmPrintPriority value, std::string& text) { return ToText(value, kPriorities, text); }
bool SODcmConvert::Convert(const char* text, SODcmMagnificationType& value) {
  return FromText(text, kMagnifications, value);
}
bool SODcmConvert::Convert(SODcmMagnificationType value, std::string& text) {
  return ToText(value, kMagnifications, text);
}
bool SODcmConvert::Convert(const char* text, SODcmPrintStatus& value) { return FromText(text, kPrintStatus, value); }
bool SODcmConvert::Convert(SODcmPrintStatus value, std::string& text) { return ToText(value, kPrintStatus, text); }
