// Storage commitment from a requester on loopback into the receiving service and a real store:
// the answer names why each instance failed, and a request being looked up holds up no other
// association's objects.

#include "ArchiveConfig.h"
#include "DicomFixtures.h"
#include "PeerProcess.h"
#include "SOCommitSCU.h"
#include "SOSCPManager.h"
#include "TestStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kMR = "1.2.840.10008.5.1.4.1.1.4";

// Sits in front of the store; while held, each commitment request waits in it, as one for
// instances the store must look long for does.
struct Gate : ISCPManagerCallback {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;  // guarded by mutex
  int waiting = 0;    // guarded by mutex
  // Counts requests inside the gate and wakes any thread watching `waiting`; while `held` is true
  // the request stays parked here, and once released it returns false so the next listener, the
  // store, gives the answer.
  bool OnCommitRequested(const std::vector<SODcmReferencedSOP>&, SODcmCommitResult&) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
    --waiting;
    return false;  // the store behind answers
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex);
    held = hold;
    changed.notify_all();
  }
};

struct Receiver {
  fs::path dir = orvanta::test::MakeTempDir("commit-answer");
  TestStore holder{dir / "store"};
  ArchiveConfig config{(dir / "archive.xml").string()};
  SOSCPManager manager{config};
  Gate gate;
  SOReceiveToStore sink{holder.store};
  int port = orvanta::test::FreeLoopbackPort();
  Receiver() {
    // The called AE title set here is the one `Store` and `Commit` address.
    EXPECT_TRUE(config.SetSCP(port, "Storage"));
    // The gate is added before the store's listener, so each commitment request reaches it first.
    manager.AddListener(&gate);
    manager.AddListener(&sink);
    manager.Start();
    EXPECT_TRUE(manager.IsRunning());
  }
  ~Receiver() {
    // Releases any parked request before stopping, so `Stop` is not left waiting on a held lookup.
    gate.Hold(false);
    manager.Stop();
  }
  // Stores files with storescu; its exit status.
  int Store(const std::vector<fs::path>& files, const char* log) {
    std::vector<std::string> argv{"storescu", "-aet",      "MODALITY",          "-aec",
                                  "Storage",  "127.0.0.1", std::to_string(port)};
    for (const fs::path& file : files) argv.push_back(file.string());
    peer::PeerProcess storescu(argv, dir / log);
    // A nonzero status fails the test and prints the peer's log.
    const int status = storescu.WaitExit(120s);
    EXPECT_EQ(status, 0) << storescu.Log();
    return status;
  }
  bool Commit(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) {
    SOCommitSCU commit;
    return commit.Init("127.0.0.1", port, "Storage", "MODALITY", "") &&
           commit.RequestCommit(nullptr, refs, result, nullptr, true, 60);
  }
};

// Rows and columns of 16 keep each written slice small.
orvanta::fixtures::WrittenSeries Series(const fs::path& dir, const std::string& patient, int slices) {
  orvanta::fixtures::CtSeriesOptions options;
  options.slices = slices;
  options.rows = options.columns = 16;
  options.patientId = patient;
  return orvanta::fixtures::WriteCtSeries(dir, options);
}

}  // namespace

TEST(CommitAnswerPeer, EachFailedInstanceSaysWhyOnTheWire) {
  Receiver receiver;
  const auto series = Series(receiver.dir / "src", "P1", 2);
  ASSERT_EQ(receiver.Store(series.files, "storescu.log"), 0);
  SODcmCommitResult result;
  // The second instance is asked for under a class it was not stored as, and the third UID was
  // never stored.
  ASSERT_TRUE(receiver.Commit(
      {{kCT, series.sopUids[0]}, {kMR, series.sopUids[1]}, {kCT, "1.2.826.0.1.3680043.2.1125.77.999"}},
      result));
  ASSERT_EQ(result.success.size(), 1u);
  EXPECT_EQ(result.success[0].sopInstanceUID, series.sopUids[0]);
  ASSERT_EQ(result.failed.size(), 2u);
  for (const SODcmReferencedSOP& failed : result.failed)
    EXPECT_EQ(failed.failureReason, failed.sopInstanceUID == series.sopUids[1] ? 0x0119 : 0x0112)
        << failed.sopInstanceUID;
}

TEST(CommitAnswerPeer, ObjectsOfOtherAssociationsAreStoredWhileRequestsAreLookedUp) {
  Receiver receiver;
  const auto series = Series(receiver.dir / "src", "P2", 5);
  // Holding first makes the commitment request park in the gate instead of being answered at once.
  receiver.gate.Hold(true);
  // Runs on its own thread because `Commit` blocks until the gate is released.
  std::future<bool> answered = std::async(std::launch::async, [&] {
    SODcmCommitResult result;
    return receiver.Commit({{kCT, series.sopUids[0]}}, result);
  });
  {
    std::unique_lock<std::mutex> lock(receiver.gate.mutex);
    // Waits until the request is actually parked, so the store below certainly overlaps a held
    // lookup; otherwise it could finish before the request arrived and prove nothing.
    receiver.gate.changed.wait(lock, [&] { return receiver.gate.waiting == 1; });
  }
  // This must finish while the gate still holds the other association's request.
  EXPECT_EQ(receiver.Store(series.files, "storescu.log"), 0) << "stores waited for a commitment lookup";
  receiver.gate.Hold(false);
  // Once released, the parked request is answered by the store.
  EXPECT_TRUE(answered.get());
}
