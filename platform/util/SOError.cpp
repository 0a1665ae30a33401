/*
 * Records a failure and logs its text; a null code records none.
 */
#include "SOError.h"

#include <utility>

void SOError::Keep(SOLog::Level level, const char* newCode, std::string newMessage) {
  code = newCode ? newCode : "";
  message = std::move(newMessage);
  SOLog::Write(level, "%s", message.c_str());
}
