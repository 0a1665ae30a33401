/*
 * Checks SOLog's level parsing and its default output. ParseLevel accepts the four level names in
 * any letter case and refuses every other text, null included. By default, Error and Warning each
 * write one line to stderr, prefixed "Orvanta error" or "Orvanta warning", and Info and Debug
 * write nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "SOLog.h"

namespace {

TEST(SOLog, ReadsEveryLevelNameInAnyCaseAndRefusesOthers) {
  struct Case {
    const char* text;
    bool known;
    SOLog::Level level;
  } cases[] = {{"error", true, SOLog::Level::Error},   {"WARNING", true, SOLog::Level::Warning},
               {"Info", true, SOLog::Level::Info},     {"debug", true, SOLog::Level::Debug},
               {"verbose", false, SOLog::Level::Info}, {"", false, SOLog::Level::Info},
               {nullptr, false, SOLog::Level::Info}};
  for (const Case& c : cases) {
    // Starts at Info, which is the expected level for each refused case, so those cases also show
    // that a refused text leaves the out value unchanged.
    SOLog::Level level = SOLog::Level::Info;
    EXPECT_EQ(SOLog::ParseLevel(c.text, level), c.known) << (c.text ? c.text : "(null)");
    EXPECT_EQ(level, c.level) << (c.text ? c.text : "(null)");
  }
}

TEST(SOLog, WritesErrorsAndWarningsByDefaultAsOneLineEachAndNothingMoreDetailed) {
  if (std::getenv("ORVANTA_LOG")) GTEST_SKIP() << "ORVANTA_LOG chooses another level";
  testing::internal::CaptureStderr();
  SOLog::Error("plug-in %s skipped: %s", "libX.so", "no such file");
  // This format ends in its own newline and the error's does not, yet the expected output has
  // exactly one per message: a trailing newline is never doubled.
  SOLog::Warning("%d worker(s) still running\n", 2);
  SOLog::Info("not shown");
  SOLog::Debug("not shown either\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Orvanta error plug-in libX.so skipped: no such file\nOrvanta warning 2 worker(s) still running\n");
}

}  // namespace
