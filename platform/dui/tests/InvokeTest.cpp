#include "DuiTestUtil.h"
#include "TestSupport.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

using namespace DuiLib;

namespace {

class PlainWnd : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"DuiInvokeTestWnd"; }
};

// Counts records alive, to see that every record is freed exactly once.
std::atomic<int> g_records{0};
struct Record {
  int value;
  explicit Record(int v) : value(v) { ++g_records; }
  ~Record() { --g_records; }
};

// Every promise of the invoker holds at either pace.
class DuiInvokePaced : public ::testing::TestWithParam<CInvoke::Pace> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paces, DuiInvokePaced,
                         ::testing::Values(CInvoke::Pace::kWhole, CInvoke::Pace::kSteps));

TEST_P(DuiInvokePaced, BeginInvokeFromManyThreadsRunsOnTheUiThread) {
  orvanta::test::EnsureQtApp();
  PlainWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"invoke", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  CInvoke invoke(GetParam());
  invoke.Create(wnd);
  std::atomic<int> ran{0}, offThread{0};
  QThread* ui = QCoreApplication::instance()->thread();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        invoke.BeginInvoke(std::function<void(Record*)>([&](Record* r) {
                             if (QThread::currentThread() != ui) ++offThread;
                             ran += r->value;
                           }),
                           new Record(1));
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(SOWin::PumpUntil([&] { return ran == 800; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(g_records, 0);
}

TEST_P(DuiInvokePaced, WorkForADestroyedWindowIsDroppedAndFreed) {
  orvanta::test::EnsureQtApp();
  auto* wnd = new PlainWnd;
  ASSERT_NE(wnd->Create(nullptr, L"invoke", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  CInvoke invoke(GetParam());
  invoke.Create(*wnd);
  int ran = 0;
  struct Target {
    int* ran;
    void Run(Record*) { ++*ran; }
  } target{&ran};
  // Queued while the window lives, run after it is gone.
  ASSERT_TRUE(invoke.BeginInvoke(&target, &Target::Run, new Record(1)));
  delete wnd;
  UITest::ProcessEvents(20);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(g_records, 0);
  // Queued after it is gone: refused at once, record freed.
  EXPECT_FALSE(invoke.BeginInvoke(std::function<void(Record*)>([&](Record*) { ++ran; }), new Record(2)) &&
               (UITest::ProcessEvents(20), ran != 0));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(g_records, 0);
  // An unbound invoker refuses too.
  CInvoke unbound;
  EXPECT_FALSE(unbound.BeginInvoke([&] { ++ran; }));
}

TEST_P(DuiInvokePaced, InvokeWaitsForTheUiThreadAndRunsInlineThere) {
  orvanta::test::EnsureQtApp();
  PlainWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"invoke", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  CInvoke invoke(GetParam());
  invoke.Create(wnd);
  int inlineRuns = 0;
  EXPECT_TRUE(invoke.Invoke([&] { ++inlineRuns; }));
  EXPECT_EQ(inlineRuns, 1);

  std::atomic<bool> done{false}, result{false};
  bool onUi = false;
  QThread* ui = QCoreApplication::instance()->thread();
  std::thread worker([&] {
    result = invoke.Invoke([&] { onUi = QThread::currentThread() == ui; });
    done = true;
  });
  ASSERT_TRUE(SOWin::PumpUntil([&] { return done.load(); }, orvanta::test::kPatienceMs));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(onUi);

  // A waiting caller is released (false) when the window is gone before its turn.
  done = false;
  std::thread late([&] {
    result = invoke.Invoke([] {});
    done = true;
  });
  // Give the worker time to queue, then destroy the window before pumping.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DestroyWindow(wnd);
  ASSERT_TRUE(SOWin::PumpUntil([&] { return done.load(); }, orvanta::test::kPatienceMs));
  late.join();
  EXPECT_FALSE(result);
}

TEST_P(DuiInvokePaced, WorkQueuedBeforeARebindIsDropped) {
  orvanta::test::EnsureQtApp();
  PlainWnd first, second;
  ASSERT_NE(first.Create(nullptr, L"invoke", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  ASSERT_NE(second.Create(nullptr, L"invoke", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  CInvoke invoke(GetParam());
  invoke.Create(first);
  std::vector<int> ran;
  ASSERT_TRUE(
      invoke.BeginInvoke(std::function<void(Record*)>([&](Record*) { ran.push_back(1); }), new Record(1)));
  invoke.Create(second);
  ASSERT_TRUE(invoke.BeginInvoke([&] { ran.push_back(2); }));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return !ran.empty(); }, orvanta::test::kPatienceMs));
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_EQ(g_records, 0);
}

// A burst of calls, each longer than a step's share of a frame, queued at once; then one call
// of another invoker. Whole, the burst runs in one pass before it; in steps, the loop reaches it
// while the burst runs, and the burst keeps its order.
TEST(DuiInvoke, ABurstRunsInOnePassWholeAndInOrderedStepsOtherwise) {
  orvanta::test::EnsureQtApp();
  PlainWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"invoke", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
  constexpr int kBurst = 20;
  const struct {
    CInvoke::Pace pace;
    bool otherRunsInside;
  } cases[] = {{CInvoke::Pace::kWhole, false}, {CInvoke::Pace::kSteps, true}};
  for (const auto& c : cases) {
    CInvoke burst(c.pace), other;
    burst.Create(wnd);
    other.Create(wnd);
    std::vector<int> order;
    int otherAt = -1;
    for (int i = 0; i < kBurst; ++i)
      ASSERT_TRUE(burst.BeginInvoke([&order, i] {
        // Busy for a few milliseconds of the clock, however slow the machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (std::chrono::steady_clock::now() < until) {
        }
        order.push_back(i);
      }));
    ASSERT_TRUE(other.BeginInvoke([&] { otherAt = int(order.size()); }));
    ASSERT_TRUE(SOWin::PumpUntil([&] { return order.size() == kBurst && otherAt >= 0; }, 20000));
    std::vector<int> expected(kBurst);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    if (c.otherRunsInside) {
      EXPECT_GT(otherAt, 0);
      EXPECT_LT(otherAt, kBurst);
    } else {
      EXPECT_EQ(otherAt, kBurst);
    }
  }
}
