// A commitment request finds the store's instances by their UIDs through the store's instance
// index, whichever road they came in by, and says why each one it does not commit fails.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "InstanceIndex.h"
#include "SOCommitSCU.h"
#include "StoreTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace storetest;

constexpr const char* kCT = "1.2.840.10008.5.1.4.1.1.2";

struct Asked {
  const char* what;
  SODcmReferencedSOP sop;
  bool committed;
  uint16_t reason;  // when not committed
};

// Asks for every case in one request and checks each answer.
void ExpectAnswers(IKelvast& store, const std::vector<Asked>& cases) {
  std::vector<SODcmReferencedSOP> requested;
  for (const Asked& c : cases) requested.push_back(c.sop);
  SODcmCommitResult result;
  ASSERT_TRUE(store.CheckCommitment(requested, result));
  for (const Asked& c : cases) {
    SCOPED_TRACE(c.what);
    auto same = [&](const SODcmReferencedSOP& s) {
      return s.sopInstanceUID == c.sop.sopInstanceUID && s.sopClassUID == c.sop.sopClassUID;
    };
    const auto success = std::find_if(result.success.begin(), result.success.end(), same);
    const auto failed = std::find_if(result.failed.begin(), result.failed.end(), same);
    EXPECT_EQ(success != result.success.end(), c.committed);
    ASSERT_EQ(failed != result.failed.end(), !c.committed);
    if (!c.committed) EXPECT_EQ(failed->failureReason, c.reason);
  }
}

Dataset Instance(const std::string& study, const std::string& sop) {
  Dataset d;
  d.patientID = "P" + study;
  d.studyUID = study;
  d.seriesUID = study + ".1";
  d.sopUID = sop;
  return d;
}

// Whether the index file at path says it is whole (a later opening then trusts it).
bool MarkedWhole(const fs::path& path) {
  sqlite3* db = nullptr;
  bool whole = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* step = nullptr;
    whole = sqlite3_prepare_v2(db, "SELECT 1 FROM instance_index_whole", -1, &step, nullptr) == SQLITE_OK &&
            sqlite3_step(step) == SQLITE_ROW;
    sqlite3_finalize(step);
  }
  sqlite3_close(db);
  return whole;
}

// Holds an opening's fill of the instance index after each study it indexed, until released; lets
// every fill go when it ends, so that a failed assertion never leaves a store's close waiting.
class FillGate {
 public:
  FillGate() {
    InstanceIndex::SetFillStep([this] {
      std::unique_lock<std::mutex> hold(lock_);
      const int step = ++reached_;
      changed_.notify_all();
      changed_.wait(hold, [&] { return open_ || released_ >= step; });
    });
  }
  ~FillGate() { Open(); }
  // Whether the fill reached its step-th study (from 1) within a bound far past its work.
  bool Reach(int step) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return reached_ >= step; });
  }
  // The step reached last goes on.
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    ++released_;
    changed_.notify_all();
  }
  // Every step goes on, and later fills are not held.
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
      changed_.notify_all();
    }
    InstanceIndex::SetFillStep(nullptr);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int reached_ = 0, released_ = 0;
  bool open_ = false;
};

}  // namespace

TEST(CommitLookup, FindsInstancesOfEveryRoadAndNamesWhyOthersFail) {
  const fs::path folder = orvanta::test::MakeTempDir("commit-lookup") / "LOCAL";
  StorePtr store = OpenStore(folder);
  const Dataset stored = Instance("7.1", "7.1.1.1");
  const Dataset queued = Instance("7.2", "7.2.1.1");
  const Dataset deleted = Instance("7.3", "7.3.1.1");
  ASSERT_TRUE(store->StoreFile(MakeFile(stored).get(), nullptr));
  ASSERT_TRUE(store->QueueFile(MakeFile(queued).get()));
  ASSERT_TRUE(store->CommitQueue());
  ASSERT_TRUE(store->StoreFile(MakeFile(deleted).get(), nullptr));
  ASSERT_TRUE(store->DeleteStudy(store->GetPatientSID(deleted.patientID, deleted.studyUID).c_str()));

  ExpectAnswers(*store, {
                            {"stored", {stored.sopClass, stored.sopUID}, true, 0},
                            {"queued and committed", {queued.sopClass, queued.sopUID}, true, 0},
                            {"under another class", {kCT, stored.sopUID}, false, 0x0119},
                            {"never stored", {stored.sopClass, "7.9.9.9"}, false, 0x0112},
                            {"its study deleted", {deleted.sopClass, deleted.sopUID}, false, 0x0112},
                        });
}

// A store from before the index, or whose index was lost, fills it from its study databases when
// it opens: their instances are found even with the study list gone, which a look study by study
// (through the list) never finds. An index that cannot be read leaves lookups study by study.
TEST(CommitLookup, AStoreWithoutItsIndexFillsItAgainWhenItOpens) {
  const fs::path folder = orvanta::test::MakeTempDir("commit-refill") / "LOCAL";
  const Dataset first = Instance("8.1", "8.1.1.1");
  const Dataset second = Instance("8.2", "8.2.1.1");
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(first).get(), nullptr));
    ASSERT_TRUE(store->StoreFile(MakeFile(second).get(), nullptr));
  }
  auto removeDatabase = [&](const char* name) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(folder / "DB" / (std::string(name) + suffix));
  };
  removeDatabase("instances");
  removeDatabase("patients");
  {
    StorePtr store = OpenStore(folder);
    const std::vector<SODcmReferencedSOP> asked{{first.sopClass, first.sopUID},
                                                {second.sopClass, second.sopUID}};
    SODcmCommitResult result;
    EXPECT_TRUE(Eventually([&] {
      result = {};
      return store->CheckCommitment(asked, result) && result.success.size() == 2;
    })) << result.failed.size()
        << " not found";
  }

  // The list back, as a new store gives it, and an index that is no database.
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(first).get(), nullptr));
  }
  removeDatabase("instances");
  std::ofstream(folder / "DB" / "instances") << std::string(4096, 'z');
  StorePtr store = OpenStore(folder);
  ExpectAnswers(*store, {
                            {"listed, index unreadable", {first.sopClass, first.sopUID}, true, 0},
                            {"under another class, index unreadable", {kCT, first.sopUID}, false, 0x0119},
                        });
}

// An opening's fill of the index, held after each study it indexed. Until the fill ends the index
// is not asked: what it does not hold yet is found study by study. A file stored while the index
// cannot be written leaves it not whole after the fill, and the next opening does not trust it.
TEST(CommitLookup, AFillUnderWayIsNotAskedAndOneThatMissedAWriteLeavesTheIndexNotWhole) {
  const fs::path folder = orvanta::test::MakeTempDir("commit-fill") / "LOCAL";
  const Dataset first = Instance("9.1", "9.1.1.1");
  const Dataset second = Instance("9.2", "9.2.1.1");
  const Dataset late = Instance("9.3", "9.3.1.1");
  {
    StorePtr store = OpenStore(folder);
    ASSERT_TRUE(store->StoreFile(MakeFile(first).get(), nullptr));
    ASSERT_TRUE(store->StoreFile(MakeFile(second).get(), nullptr));
  }
  const fs::path index = folder / "DB" / "instances";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(index.string() + suffix);

  {
    StorePtr store;
    FillGate gate;  // let go before the store's close waits for its fill
    store = OpenStore(folder);
    ASSERT_TRUE(gate.Reach(1));
    ExpectAnswers(*store, {{"first, mid-fill", {first.sopClass, first.sopUID}, true, 0},
                           {"second, mid-fill", {second.sopClass, second.sopUID}, true, 0}});
    gate.Release();
    // Both studies indexed, the fill not ended: a file is stored while a folder stands where the
    // index's file was, so its row is never written.
    ASSERT_TRUE(gate.Reach(2));
    fs::rename(index, index.string() + ".held");
    fs::create_directory(index);
    const bool stored = store->StoreFile(MakeFile(late).get(), nullptr);
    fs::remove(index);
    fs::rename(index.string() + ".held", index);
    gate.Release();
    ASSERT_TRUE(stored);
  }  // the fill ends before the store closes
  EXPECT_FALSE(MarkedWhole(index)) << "a fill that missed a failed write marked the index whole";

  StorePtr store = OpenStore(folder);
  ExpectAnswers(*store,
                {{"stored while the index could not be written", {late.sopClass, late.sopUID}, true, 0},
                 {"first", {first.sopClass, first.sopUID}, true, 0}});
}
