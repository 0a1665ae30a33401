#pragma once
// The last failure of an object whose calls fail often (network calls, the store, the web
// client, plug-in loading, printing): a code a caller may test and a readable text saying what
// failed and why, for the log and for the window that tells the user. Calls keep answering
// false or null; this says why. An empty code: the last call did not fail.

#include <string>

#include "OrvantaUtilExport.h"
#include "SOLog.h"

struct ORVANTAUTIL_EXPORT SOError {
  std::string code;
  std::string message;

  bool Failed() const { return !code.empty(); }
  void Clear() {
    code.clear();
    message.clear();
  }
  // Keeps code and message and writes message to the log at level: the one log line of the
  // failure.
  void Keep(SOLog::Level level, const char* code, std::string message);
};
