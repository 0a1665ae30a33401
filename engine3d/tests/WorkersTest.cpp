#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Workers.h"

namespace {

// Calls that follow each other at once (helpers still waking for the last one), and calls from
// several threads at a time (the pool serves one, the others start threads of their own):
// every item is done exactly once, and before its call returns.
TEST(RunWorkers, EveryItemOnceBeforeTheCallReturns) {
  auto calls = [](int rounds, int seed) {
    int wrong = 0;
    for (int r = 0; r < rounds; ++r) {
      const int count = 1 + (r * 37 + seed) % 700;
      std::vector<std::atomic<int>> done(count);
      RunWorkers(
          count,
          [&](int begin, int end) {
            for (int i = begin; i < end; ++i) done[i].fetch_add(1);
          },
          1 + r % 16, 1 + r % 9);
      for (const std::atomic<int>& d : done) wrong += d.load() != 1;
    }
    return wrong;
  };
  EXPECT_EQ(calls(300, 0), 0);
  std::vector<int> wrong(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { wrong[t] = calls(100, t); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
