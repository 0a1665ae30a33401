/*
 * Writes levelled lines to stderr. The threshold is read once from ORVANTA_LOG, defaulting to
 * warning when unset or unknown; each writer checks Enabled, then formats through WriteV into one
 * string and one fwrite. Print also copies its text to the log at debug level before printing it
 * to stdout.
 */
#include "SOLog.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace SOLog {

namespace {

// Indexed by Level, so the order must follow the enum's values from Error to Debug.
const char* const kNames[] = {"error", "warning", "info", "debug"};

#define SOLOG_FORWARD(level)   \
  if (!Enabled(level)) return; \
  va_list args;                \
  va_start(args, format);      \
  WriteV(level, format, args); \
  va_end(args)

}  // namespace

bool ParseLevel(const char* text, Level& level) {
  if (!text) return false;
  for (int i = 0; i <= int(Level::Debug); ++i) {
    if (strcasecmp(text, kNames[i]) == 0) {
      level = Level(i);
      return true;
    }
  }
  return false;
}

Level Threshold() {
  static const Level threshold = [] {
    Level level = Level::Warning;
    ParseLevel(std::getenv("ORVANTA_LOG"), level);
    return level;
  }();
  return threshold;
}

void WriteV(Level level, const char* format, va_list args) {
  if (!Enabled(level)) return;
  // One buffer and one write per entry, so lines of several threads never interleave.
  std::string line = std::string("Orvanta ") + kNames[int(level)] + ' ';
  const size_t head = line.size();
  va_list copy;
  va_copy(copy, args);
  // Sizing pass on a copy, as it consumes the list that the second pass needs.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    // One byte more for vsnprintf's terminating NUL, trimmed after.
    line.resize(head + size_t(n) + 1);
    std::vsnprintf(line.data() + head, size_t(n) + 1, format, args);
    line.resize(head + size_t(n));
  }
  // The prefix keeps line non-empty, so back() is valid.
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Write(Level level, const char* format, ...) {
  SOLOG_FORWARD(level);
}
void Error(const char* format, ...) {
  SOLOG_FORWARD(Level::Error);
}
void Warning(const char* format, ...) {
  SOLOG_FORWARD(Level::Warning);
}
void Info(const char* format, ...) {
  SOLOG_FORWARD(Level::Info);
}
void Debug(const char* format, ...) {
  SOLOG_FORWARD(Level::Debug);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (DebugEnabled()) {
    va_list copy;
    va_copy(copy, args);
    WriteV(Level::Debug, format, copy);
    va_end(copy);
  }
  std::vprintf(format, args);
  va_end(args);
}

}  // namespace SOLog
