#pragma once
// The program's one log. Every failure a maintainer may need to read goes through it, on
// standard error, one line each: "Orvanta <level> <text>". Errors and warnings are written by
// default; ORVANTA_LOG ("error", "warning", "info" or "debug") sets the most detailed level
// written. A call below the level costs one comparison.

#include <cstdarg>

#include "OrvantaUtilExport.h"

namespace SOLog {

enum class Level { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// The most detailed level written, read once from ORVANTA_LOG.
ORVANTAUTIL_EXPORT Level Threshold();
inline bool Enabled(Level level) { return level <= Threshold(); }
inline bool DebugEnabled() { return Enabled(Level::Debug); }

// Formats and writes one entry; a missing final newline is added.
ORVANTAUTIL_EXPORT void WriteV(Level level, const char* format, va_list args);
ORVANTAUTIL_EXPORT __attribute__((format(printf, 2, 3))) void Write(Level level, const char* format, ...);

ORVANTAUTIL_EXPORT __attribute__((format(printf, 1, 2))) void Error(const char* format, ...);
ORVANTAUTIL_EXPORT __attribute__((format(printf, 1, 2))) void Warning(const char* format, ...);
ORVANTAUTIL_EXPORT __attribute__((format(printf, 1, 2))) void Info(const char* format, ...);
ORVANTAUTIL_EXPORT __attribute__((format(printf, 1, 2))) void Debug(const char* format, ...);

// Prints a line on standard output (the volume engine's timing lines), with a copy among the
// debug entries.
ORVANTAUTIL_EXPORT __attribute__((format(printf, 1, 2))) void Print(const char* format, ...);

// Reads a level's name ("error", "warning", "info", "debug"); false when it names none.
ORVANTAUTIL_EXPORT bool ParseLevel(const char* text, Level& level);

}  // namespace SOLog
