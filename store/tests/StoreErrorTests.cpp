// Why bringing a file in failed: the store keeps the failure's code and a text naming the file
// or the step and the system's reason, and writes it to the log once.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "Kelvast.h"
#include "StoreIO.h"
#include "StoreTestUtil.h"
#include "TestSupport.h"

using namespace storetest;

namespace {

// Clears injected I/O faults at the end of each loop pass, so a fault armed for one case cannot
// reach the next.
struct FaultsCleared {
  ~FaultsCleared() { storeio::ClearFaults(); }
};

TEST(KelvastErrors, AFailedImportNamesTheFileOrStepAndTheSystemsReasonOnce) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::function<bool(Kelvast&)> import;
    const char* code;
    std::vector<std::string> says;
  };
  // MakeFile's default dataset has the SOP Instance UID 1.2.3.4.5, which the disk-full case
  // expects to see in its message.
  auto queue = [](Kelvast& store) { return store.QueueFile(MakeFile(Dataset{}).get()); };
  auto queueAndCommit = [](Kelvast& store) {
    return store.QueueFile(MakeFile(Dataset{}).get()) && store.CommitQueue();
  };
  const std::string instance = "1.2.3.4.5";
  // Each fault case sets one errno on one kind of operation, and the strerror text of that errno
  // must appear in the stored message.
  const Case cases[] = {
      {"disk full under the journal",
       [] { storeio::Fail(storeio::Op::kWrite, 1, ENOSPC, true); },
       queue,
       Kelvast::kStoreIO,
       {"the queue's journal did not take ", instance, std::strerror(ENOSPC)}},
      {"journal not opened",
       [] { storeio::Fail(storeio::Op::kOpen, 1, EMFILE, true); },
       queue,
       Kelvast::kStoreIO,
       {"the queue's journal did not take ", std::strerror(EMFILE)}},
      {"flush fails at the commit",
       [] { storeio::Fail(storeio::Op::kSync, 1, EIO, true); },
       queueAndCommit,
       Kelvast::kStoreIO,
       {"the flush of the saved files before their rows failed", std::strerror(EIO)}},
      {"no SOP Instance UID",
       [] {},
       [](Kelvast& store) {
         Dataset d;
         // With the UID emptied nothing can name the store file, so the error is kStoreUnfit
         // instead of an I/O failure.
         d.sopUID.clear();
         return store.QueueFile(MakeFile(d).get());
       },
       Kelvast::kStoreUnfit,
       {"a file without UIDs that can name store files"}},
      {"not a DICOM file",
       [] {},
       [](Kelvast& store) {
         const auto file = orvanta::test::MakeTempDir("notdicom") / "notes.txt";
         std::ofstream(file) << "not DICOM\n";
         return store.QueueFilePath(file.c_str());
       },
       Kelvast::kStoreUnfit,
       {"notes.txt is no DICOM file the store can list"}},
  };
  for (const Case& c : cases) {
    FaultsCleared cleared;
    Kelvast store((orvanta::test::MakeTempDir("store-errors") / "LOCAL").string());
    c.arm();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.import(store)) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    // Cleared right after the import, so the checks that follow run without the fault.
    storeio::ClearFaults();
    const SOError error = store.GetError();
    EXPECT_EQ(error.code, c.code) << c.name << ": " << error.message;
    for (const std::string& part : c.says)
      EXPECT_NE(error.message.find(part), std::string::npos) << c.name << ": " << error.message;
    // Unfit files are logged as warnings and I/O failures as errors, each as one exact line.
    const char* level = error.code == Kelvast::kStoreUnfit ? "warning" : "error";
    const std::string line = std::string("Orvanta ") + level + " " + error.message + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << log;
    // The first and last positions of the message are equal only if it was logged once.
    EXPECT_EQ(log.find(error.message), log.rfind(error.message)) << c.name << ": " << log;
  }
}

}  // namespace
