#pragma once
// Developer diagnostics. Debug lines are written to stderr only when the environment variable
// ORVANTA_LOG is "debug"; otherwise each call costs one cached test. Print lines (the volume
// engine's render timings) always go to standard output, with a copy among the debug lines.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace SOLog {

inline bool DebugEnabled() {
  static const bool enabled = [] {
    const char* level = std::getenv("ORVANTA_LOG");
    return level && std::strcmp(level, "debug") == 0;
  }();
  return enabled;
}

__attribute__((format(printf, 1, 2))) inline void Debug(const char* format, ...) {
  if (!DebugEnabled()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) inline void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (DebugEnabled()) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(stderr, format, copy);
    va_end(copy);
  }
  std::vprintf(format, args);
  va_end(args);
}

}  // namespace SOLog
