// The receiving service's commitment requests and the places that bound them: a node's request
// holds one of the node's places until its answer is queued, a request the store cannot answer
// gives its place back, a request under a node's AE title from another host is a stranger's,
// and looking a request up never holds up the objects other associations store.

#include "ArchiveConfig.h"
#include "SODcmFile.h"
#include "SOSCPManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>

using namespace std::chrono_literals;

namespace {

constexpr size_t kPlaces = CommitReportQueue::kMaxWaiting;

// The store behind the service: answers (every instance failed) or cannot.
struct Store : ISCPManagerCallback {
  std::atomic<bool> canAnswer{true};
  std::atomic<int> asked{0};
  bool OnCommitRequested(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) override {
    ++asked;
    if (!canAnswer) return false;
    result.failed = refs;
    return true;
  }
};

// A service with one remote node, PACS on loopback at a port where nothing listens: answers
// queued for it are never taken, so its places stay held.
struct Service {
  std::filesystem::path dir = orvanta::test::MakeTempDir("commit-places");
  ArchiveConfig config{(dir / "archive.xml").string()};
  Store store;
  std::deque<SODcmAssociationParams> associations;  // each request's own, outliving the manager
  SODcmCommitResult result;
  SOSCPManager manager{config};

  Service() {
    EXPECT_TRUE(
        config.AddRemote({"Archive", "PACS", "127.0.0.1", uint16_t(orvanta::test::FreeLoopbackPort())}));
    manager.AddListener(&store);
  }
  ~Service() { manager.Stop(); }
  // A request on an association of its own; true when accepted.
  bool Ask(const char* callingAE, const char* host) {
    SODcmAssociationParams& params = associations.emplace_back();
    params.callingAE = callingAE;
    params.peerHost = host;
    return manager.OnCommit(params, {{"1.2.840.10008.5.1.4.1.1.2", "1.2.3.4"}}, result);
  }
};

}  // namespace

TEST(CommitPlaces, ANodesRequestsHoldItsPlacesAndOnesTheStoreCannotAnswerGiveThemBack) {
  Service service;
  service.store.canAnswer = false;
  for (size_t i = 0; i < 2 * kPlaces; ++i) EXPECT_FALSE(service.Ask("PACS", "127.0.0.1")) << i;

  service.store.canAnswer = true;
  for (size_t i = 0; i < kPlaces; ++i) ASSERT_TRUE(service.Ask("PACS", "127.0.0.1")) << "places lost: " << i;
  const int asked = service.store.asked;
  EXPECT_FALSE(service.Ask("PACS", "127.0.0.1")) << "a node past its places was accepted";
  EXPECT_EQ(service.store.asked, asked) << "a request past the node's places was looked up";
}

TEST(CommitPlaces, ARequestUnderANodesTitleFromAnotherHostIsAStrangersAndHoldsItsHostsPlacesOnly) {
  Service service;
  testing::internal::CaptureStderr();
  for (size_t i = 0; i < kPlaces; ++i) ASSERT_TRUE(service.Ask("PACS", "192.0.2.9")) << i;
  EXPECT_FALSE(service.Ask("OTHER", "192.0.2.9")) << "a stranger's host past its places was accepted";
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("request under the AE title PACS of node Archive from 192.0.2.9, not the node's host "
                     "127.0.0.1: answered on its own association"),
            std::string::npos)
      << log;

  // The node's places are its own, and its answer goes to it.
  ASSERT_TRUE(service.Ask("PACS", "127.0.0.1"));
  EXPECT_TRUE(service.manager.OnCommitAnswer(service.associations.back(), service.result));
  // The stranger's goes back on its request's association, and gives its place back.
  EXPECT_FALSE(service.manager.OnCommitAnswer(service.associations.front(), service.result));
  EXPECT_TRUE(service.Ask("PACS", "192.0.2.9"));
}

TEST(CommitPlaces, ALookupUnderWayHoldsUpNoStore) {
  struct Slow : Store {
    std::promise<void> entered;
    std::promise<void> release;
    bool OnCommitRequested(const std::vector<SODcmReferencedSOP>& refs, SODcmCommitResult& result) override {
      entered.set_value();
      release.get_future().wait();
      return Store::OnCommitRequested(refs, result);
    }
  } slow;
  Service service;
  service.manager.RemoveListener(&service.store);
  service.manager.AddListener(&slow);
  std::future<bool> lookup =
      std::async(std::launch::async, [&] { return service.Ask("MODALITY", "192.0.2.9"); });
  slow.entered.get_future().wait();
  std::future<bool> stored = std::async(std::launch::async, [&] {
    SODcmAssociationParams params;
    SODcmFile file;
    return service.manager.OnStore(params, &file);
  });
  // Storing takes microseconds; the bound only keeps a store held behind the lookup from
  // hanging the test.
  const bool storedMeanwhile = stored.wait_for(60s) == std::future_status::ready;
  slow.release.set_value();
  EXPECT_TRUE(storedMeanwhile) << "a store waited for a commitment lookup";
  EXPECT_TRUE(stored.get());
  EXPECT_TRUE(lookup.get());
}
