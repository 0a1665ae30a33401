#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

void FailOnUnansweredModal(const char* what) {
  ADD_FAILURE() << what;
}

// In a test program with windows: a message box the test did not expect fails the test at once,
// naming its text, where it would wait for a user for ever.
void WatchForUnexpectedBoxes() {
  using Watch = void (*)(const wchar_t* const*, void (*)(const char*));
  static const wchar_t* const kBoxes[] = {L"CMessageBoxUI", L"CSaveBoxUI", nullptr};
  if (auto watch = reinterpret_cast<Watch>(dlsym(RTLD_DEFAULT, "OrvantaReportUnansweredModals")))
    watch(kBoxes, FailOnUnansweredModal);
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::RunChildIfAsked(argc, argv);
  // Before anything reads the environment: no test may touch the user's own files.
  orvanta::test::InitScratch();
  testing::InitGoogleTest(&argc, argv);
  WatchForUnexpectedBoxes();
  int rc = RUN_ALL_TESTS();
  orvanta::test::ShutdownScratch();
  return rc;
}
