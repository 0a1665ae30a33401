/*
 * Logs a store error text as an error line; a null text logs empty.
 */
#include "Guarded.h"

#include "SOLog.h"

void LogStoreError(const char* text) { SOLog::Error("Kelvast: %s", text ? text : ""); }
