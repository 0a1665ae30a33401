#include "CommitReportQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A node that takes answers only when the test lets it: records each association's batch and
// how many senders were at the node at once.
struct HeldNode {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  int mostInside = 0;
  std::vector<std::vector<std::string>> batches;

  size_t Take(const std::vector<SODcmCommitResult>& results) {
    std::unique_lock<std::mutex> hold(mutex);
    mostInside = std::max(mostInside, ++inside);
    std::vector<std::string> batch;
    for (const SODcmCommitResult& result : results) batch.push_back(result.transactionUID);
    batches.push_back(std::move(batch));
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
    --inside;
    return results.size();
  }
  bool WaitForBatches(size_t n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return batches.size() >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    changed.notify_all();
  }
};

SODcmCommitResult Answer(int n) {
  SODcmCommitResult result;
  result.transactionUID = "1.2." + std::to_string(n);
  return result;
}

}  // namespace

// While a node takes its answers slowly, at most kMaxWaiting more wait for it and the rest are
// refused a place; once it takes them, every queued answer goes, those that waited together on
// one association, never two senders at the node at once. Another node is not held up.
TEST(CommitReportQueue, HoldsANodeToItsPlacesAndDeliversEveryQueuedAnswer) {
  HeldNode slow, other;
  const RemoteNode a{"A", "NODEA", "127.0.0.1", 104};
  const RemoteNode b{"B", "NODEB", "127.0.0.1", 105};
  CommitReportQueue queue([&](const RemoteNode& node, const std::vector<SODcmCommitResult>& results) {
    return (node.aeTitle == "NODEA" ? slow : other).Take(results);
  });
  ASSERT_TRUE(queue.Reserve(a));
  queue.Queue(a, Answer(0));
  ASSERT_TRUE(slow.WaitForBatches(1));  // the sender holds the first answer at the node

  int placed = 0;
  while (queue.Reserve(a)) ++placed;
  EXPECT_EQ(placed, int(CommitReportQueue::kMaxWaiting));
  queue.Release(a);  // a request refused by the store after all gives its place back
  EXPECT_TRUE(queue.Reserve(a));
  EXPECT_FALSE(queue.Reserve(a));
  for (int i = 1; i <= placed; ++i) queue.Queue(a, Answer(i));

  ASSERT_TRUE(queue.Reserve(b));
  queue.Queue(b, Answer(100));
  ASSERT_TRUE(other.WaitForBatches(1));
  other.Open();

  slow.Open();
  ASSERT_TRUE(slow.WaitForBatches(2));
  queue.Stop();
  ASSERT_EQ(slow.batches.size(), 2u);
  EXPECT_EQ(slow.batches[0], std::vector<std::string>{"1.2.0"});
  ASSERT_EQ(slow.batches[1].size(), size_t(placed));
  EXPECT_EQ(slow.batches[1].front(), "1.2.1");
  EXPECT_EQ(slow.batches[1].back(), "1.2." + std::to_string(placed));
  EXPECT_EQ(slow.mostInside, 1);
  EXPECT_EQ(other.batches, std::vector<std::vector<std::string>>{{"1.2.100"}});
  // Stopped and started again: the node has every place back.
  EXPECT_TRUE(queue.Reserve(a));
}
