// Windows and messages: creation and destruction order, cross-thread sends, queues, timers,
// modal loops and the input routing the viewer relies on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "SOGdi.h"
#include "SOWin32.h"
#include "SOWinQt.h"
#include "WinTestUtil.h"

using namespace wintest;

namespace {

// Each test starts with an empty recorder and no handler. Every window made through Top is
// destroyed after the test, unless the test already destroyed it.
class Messaging : public ::testing::Test {
 protected:
  // The recorder may still hold a previous test's handler, whose lambda captured that test's
  // locals by reference. Clearing it first keeps such a handler from running against dead
  // captures.
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    Rec().Clear();
    Rec().handler = nullptr;
  }
  // The handler is dropped before any window is destroyed, because destruction sends WM_DESTROY
  // and WM_NCDESTROY, which would otherwise reach a lambda whose captures went out of scope with
  // the test body.
  void TearDown() override {
    Rec().handler = nullptr;
    // A test may have destroyed its own windows already. IsWindow skips those, since DestroyWindow
    // on a dead handle only answers false.
    for (HWND h : made)
      if (IsWindow(h)) DestroyWindow(h);
    SOWin::PumpEvents(0);
  }
  // A hidden 200 x 150 window, popup by default, optionally owned. It is recorded in `made` so
  // TearDown cleans it up.
  HWND Top(DWORD style = WS_POPUP, HWND owner = nullptr) {
    HWND h = MakeTop(200, 150, style, owner);
    made.push_back(h);
    return h;
  }
  std::vector<HWND> made;
};

// The last CreateWindowExW argument must reach WM_NCCREATE as lpCreateParams, and creation must
// send WM_NCCREATE, WM_CREATE and WM_SIZE in that order.
TEST_F(Messaging, CreationSendsNcCreateCreateThenSizeWithCreateParams) {
  int marker = 0;
  void* seenParam = nullptr;
  // Answering false lets the default processing go on, so creation succeeds. The lambda only peeks
  // at the CREATESTRUCTW.
  Rec().handler = [&](HWND, UINT msg, WPARAM, LPARAM lp, LRESULT&) {
    if (msg == WM_NCCREATE) seenParam = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
    return false;
  };
  HWND h = CreateWindowExW(0, RecClass(), L"t", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr, nullptr, &marker);
  made.push_back(h);
  ASSERT_TRUE(IsWindow(h));
  EXPECT_EQ(seenParam, &marker);
  // Messages keeps only the listed ids, in the order they were recorded for this window.
  EXPECT_EQ(Rec().Messages(h, {WM_NCCREATE, WM_CREATE, WM_SIZE}),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE}));
  // `seen` is read under the recorder's own mutex, the same lock the other tests take before
  // walking it.
  std::lock_guard lock(Rec().m);
  for (auto& s : Rec().seen) {
    if (s.hwnd == h && s.msg == WM_SIZE) {
      // The client size is packed with the width in the low word and the height in the high word:
      // MAKELPARAM(120, 80) for this 120 x 80 window.
      EXPECT_EQ(s.lp, MAKELPARAM(120, 80));
    }
  }
}

// Answering -1 to WM_CREATE makes CreateWindowExW return null. The handle the handler saw is then
// dead, and it still got exactly one WM_NCDESTROY.
TEST_F(Messaging, CreateFailingInWmCreateGivesNullAndDeadHandle) {
  HWND seen = nullptr;
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg != WM_CREATE) return false;
    seen = h;
    r = -1;
    return true;
  };
  EXPECT_EQ(CreateWindowExW(0, RecClass(), L"t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(IsWindow(seen));
  EXPECT_EQ(Rec().Count(seen, WM_NCDESTROY), 1);
}

// WM_DESTROY goes parent first, down the tree, and WM_NCDESTROY goes children first, back up.
// After that, calls on the dead handles fail quietly and a new window gets a handle none of them
// had.
TEST_F(Messaging, DestroyOrderParentFirstThenChildrenFirstAndHandlesNeverReused) {
  HWND top = Top();
  HWND child = MakeChild(top, 0, 0, 50, 50);
  HWND grandchild = MakeChild(child, 0, 0, 10, 10);
  Rec().Clear();
  ASSERT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> order;
  {
    std::lock_guard lock(Rec().m);
    for (auto& s : Rec().seen)
      if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) order.push_back({s.hwnd, s.msg});
  }
  // For top > child > grandchild, this expects three WM_DESTROY from top downwards, then three
  // WM_NCDESTROY from grandchild upwards.
  const std::vector<std::pair<HWND, UINT>> expected = {{top, WM_DESTROY},        {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},    {top, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND h : {top, child, grandchild}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(DestroyWindow(top));
  // A send to a dead window yields 0 and a post yields false; neither reaches any handler.
  EXPECT_EQ(SendMessageW(child, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(top, WM_USER, 0, 0));
  HWND again = Top();
  EXPECT_NE(again, top);
  EXPECT_NE(again, child);
  EXPECT_NE(again, grandchild);
}

// Owned windows are destroyed before their owner. The first message recorded after Clear therefore
// belongs to the owned window.
TEST_F(Messaging, DestroyingAnOwnerDestroysOwnedWindowsFirst) {
  HWND owner = Top();
  HWND owned = Top(WS_POPUP, owner);
  EXPECT_EQ(GetParent(owned), owner);
  Rec().Clear();
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owned));
  std::lock_guard lock(Rec().m);
  ASSERT_FALSE(Rec().seen.empty());
  EXPECT_EQ(Rec().seen.front().hwnd, owned);
}

// Disabling an owner must not disable the owned dialog, which must also map to a Qt dialog whose
// transient parent is the owner's Qt window.
TEST_F(Messaging, DisablingAnOwnerLeavesItsOwnedWindowsUsable) {
  HWND owner = Top();
  HWND dialog = Top(WS_POPUP, owner);
  // EnableWindow answers whether the window was disabled before. The owner was enabled, so FALSE.
  EXPECT_FALSE(EnableWindow(owner, FALSE));
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_FALSE(SOWin::WidgetOf(owner)->isEnabled());
  EXPECT_TRUE(IsWindowEnabled(dialog));
  EXPECT_TRUE(SOWin::WidgetOf(dialog)->isEnabled())
      << "a modal dialog over a disabled owner still takes input";
  EXPECT_EQ(SOWin::WidgetOf(dialog)->windowHandle()->transientParent(),
            SOWin::WidgetOf(owner)->windowHandle())
      << "and stays above it";
  EXPECT_EQ(SOWin::WidgetOf(dialog)->windowHandle()->type(), Qt::Dialog)
      << "as a type whose transient parent the window manager is told";
  EXPECT_EQ(SOWin::WidgetOf(owner)->windowHandle()->type(), Qt::Window);
  // The owner is enabled again so the test leaves no disabled window behind.
  EnableWindow(owner, TRUE);
}

// `big` needs more than 32 bits, so any narrowing on the way through the window data or a result
// would change it. The test expects even the non-Ptr getter to return it whole.
TEST_F(Messaging, UserDataAndResultsArePointerSized) {
  HWND h = Top();
  const LONG_PTR big = static_cast<LONG_PTR>(0x7FFF123456789ABCLL);
  SetWindowLongPtrW(h, GWLP_USERDATA, big);
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), big);
  EXPECT_EQ(GetWindowLongW(h, GWL_USERDATA), big);
  Rec().handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT& r) {
    if (msg != WM_USER + 45) return false;
    r = static_cast<LRESULT>(wp);
    return true;
  };
  EXPECT_EQ(SendMessageW(h, WM_USER + 45, static_cast<WPARAM>(big), 0), big);
  // The unpacking macros must sign-extend: -120 in the high word comes back as -120, not 65416,
  // and the same goes for a negative x or y.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(MAKEWPARAM(0, -120)), -120);
  EXPECT_EQ(GET_X_LPARAM(MAKELPARAM(-5, 7)), -5);
  EXPECT_EQ(GET_Y_LPARAM(MAKELPARAM(-5, -7)), -7);
}

// A send from a worker blocks until the UI thread handles it. Here the UI thread sleeps without
// pumping, so the handler can only run inside PumpUntil. The sender gets 21 * 2 = 42.
TEST_F(Messaging, WorkerSendBlocksUntilTheUiThreadHandledIt) {
  HWND h = Top();
  std::atomic<bool> handled{false};
  Rec().handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT& r) {
    if (msg != WM_USER + 1) return false;
    handled = true;
    r = static_cast<LRESULT>(wp * 2);
    return true;
  };
  std::atomic<bool> returned{false};
  LRESULT result = 0;
  bool handledBeforeReturn = false;
  std::thread worker([&] {
    result = SendMessageW(h, WM_USER + 1, 21, 0);
    handledBeforeReturn = handled.load();
    returned = true;
  });
  // The 50 ms gives the worker time to enter SendMessageW. Since nothing is pumped meanwhile,
  // `returned` must still be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "the sender must wait while the UI thread is busy";
  EXPECT_TRUE(SOWin::PumpUntil([&] { return returned.load(); }, orvanta::test::kPatienceMs));
  worker.join();
  EXPECT_TRUE(handledBeforeReturn);
  EXPECT_EQ(result, 42);
}

// A send that is still queued when its window dies ends with 0, without the handler ever seeing
// it.
TEST_F(Messaging, WorkerSendToAWindowDestroyedMeanwhileReturnsZero) {
  HWND h = Top();
  std::atomic<bool> returned{false};
  LRESULT result = -1;
  Rec().handler = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg != WM_USER + 2) return false;
    r = 99;
    return true;
  };
  std::thread worker([&] {
    result = SendMessageW(h, WM_USER + 2, 0, 0);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The send waits in the UI queue; the window dies before the queue is pumped, and the
  // sender goes free without any further pumping.
  DestroyWindow(h);
  EXPECT_TRUE(orvanta::test::WaitUntil([&] { return returned.load(); }));
  worker.join();
  // Pumping after the join shows that the queued send is not delivered late either.
  SOWin::PumpEvents(5);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Rec().Count(h, WM_USER + 2), 0);
}

// 4 threads post 250 messages each, 1000 in all. wp carries the thread's index into `got` and lp
// its sequence number. Order is checked within each thread only; how the threads interleave is
// free.
TEST_F(Messaging, PostsFromFourThreadsArriveInOrderPerThread) {
  HWND h = Top();
  std::vector<LPARAM> got[4];
  Rec().handler = [&](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT&) {
    if (msg == WM_USER + 3) got[wp].push_back(lp);
    return msg == WM_USER + 3;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([h, t] {
      for (int i = 0; i < 250; ++i) EXPECT_TRUE(PostMessageW(h, WM_USER + 3, static_cast<WPARAM>(t), i));
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(
      SOWin::PumpUntil([&] { return got[0].size() + got[1].size() + got[2].size() + got[3].size() == 1000; },
                       orvanta::test::kPatienceMs));
  for (auto& g : got) {
    ASSERT_EQ(g.size(), 250u);
    for (int i = 0; i < 250; ++i) EXPECT_EQ(g[i], i);
  }
}

// The worker's thread queue is exercised through PeekMessageW and GetMessageW. tid is published
// only after the first peek, so no post can happen before that peek, which must see an empty
// queue.
TEST_F(Messaging, WorkerThreadQueueDeliversInOrderAndEndsOnQuit) {
  std::atomic<DWORD> tid{0};
  std::vector<UINT> got;
  std::atomic<bool> peeked{false};
  std::thread worker([&] {
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "nothing queued yet";
    tid = GetCurrentThreadId();
    while (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) std::this_thread::yield();
    peeked = msg.message == 8123;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      EXPECT_EQ(msg.hwnd, nullptr);
      got.push_back(msg.message);
      // The quit after the third message makes GetMessageW answer false, which ends the loop and
      // the thread.
      if (msg.message == 8123 + 2) PostQuitMessage(0);
    }
  });
  while (!tid) std::this_thread::yield();
  // The main thread posts only once tid is known, so the thread id is never 0 here.
  for (UINT m : {8123u, 8124u, 8125u}) EXPECT_TRUE(PostThreadMessageW(tid, m, 0, 0));
  worker.join();
  EXPECT_TRUE(peeked.load());
  EXPECT_EQ(got, (std::vector<UINT>{8123, 8124, 8125})) << "a peek without PM_REMOVE leaves the message";
  // Once the thread has ended, posting to its id fails, as does posting to an id that was never a
  // thread.
  EXPECT_FALSE(PostThreadMessageW(tid, 8123, 0, 0)) << "the queue goes with its thread";
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, 8123, 0, 0));
}

// SetTimer on a window answers the id it was given. Reusing the id replaces the timer's interval
// instead of adding a second timer.
TEST_F(Messaging, TimerFiresAtItsIntervalAndSameIdReplaces) {
  HWND h = Top();
  ASSERT_EQ(SetTimer(h, 34, 100, nullptr), 34u);
  // Five ticks come, and no sooner than their intervals allow; a loaded machine may only make
  // them later.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SOWin::PumpUntil([&] { return Rec().Count(h, WM_TIMER) >= 5; }, orvanta::test::kPatienceMs));
  const auto took = std::chrono::steady_clock::now() - start;
  // Five ticks at 100 ms cannot all come before 500 ms. The check only demands 450 ms, and a slow
  // machine can only make `took` larger.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  // Replacing with a long interval: no more ticks within 300 ms.
  SetTimer(h, 34, 5000, nullptr);
  Rec().Clear();
  SOWin::PumpEvents(300);
  EXPECT_EQ(Rec().Count(h, WM_TIMER), 0);
  EXPECT_TRUE(KillTimer(h, 34));
  // A second KillTimer for the same id fails: the first one removed it.
  EXPECT_FALSE(KillTimer(h, 34));
}

// The 10 ms timer is already due when the three posts are queued, yet all three posts are
// delivered before the WM_TIMER. A timer tick yields to posted messages.
TEST_F(Messaging, TimerWaitsForPostedMessages) {
  HWND h = Top();
  SetTimer(h, 7, 10, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < 3; ++i) PostMessageW(h, WM_USER + 30, 0, 0);
  EXPECT_TRUE(SOWin::PumpUntil(
      [&] {
        return Rec().Messages(h, {WM_TIMER, WM_USER + 30}).size() >= 4;
      },
      orvanta::test::kPatienceMs));
  KillTimer(h, 7);
  const std::vector<UINT> seen = Rec().Messages(h, {WM_TIMER, WM_USER + 30});
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<UINT>(seen.begin(), seen.begin() + 4),
            (std::vector<UINT>{WM_USER + 30, WM_USER + 30, WM_USER + 30, WM_TIMER}));
}

// Destroying the window ends its timer; 120 ms of pumping, six intervals' worth, brings no
// WM_TIMER.
TEST_F(Messaging, TimerStopsWithItsWindow) {
  HWND h = Top();
  SetTimer(h, 1, 20, nullptr);
  DestroyWindow(h);
  Rec().Clear();
  SOWin::PumpEvents(120);
  EXPECT_EQ(Rec().Count(h, WM_TIMER), 0);
}

// The outer loop dispatches the post that opens the inner loop. The inner loop ends with 11 on its
// third tick, then posts WM_USER + 6 to the outer window, whose loop ends with 22. `results` fills
// inner first.
TEST_F(Messaging, ModalLoopKeepsDispatchingAndNestedLoopsReturnInOrder) {
  HWND outer = Top();
  HWND inner = Top(WS_POPUP, outer);
  std::vector<UINT> results;
  int ticks = 0;
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT&) {
    // The timer is killed before the loop is ended, so ticks stays at exactly 3.
    if (msg == WM_TIMER && h == inner && ++ticks == 3) {
      KillTimer(inner, 1);
      SOWin::EndModalLoop(inner, 11);
    }
    if (msg == WM_USER + 5 && h == outer) {
      // Opened from inside the outer loop by a posted message.
      SetTimer(inner, 1, 10, nullptr);
      results.push_back(SOWin::RunModalLoop(inner));
      PostMessageW(outer, WM_USER + 6, 0, 0);
    }
    if (msg == WM_USER + 6 && h == outer) SOWin::EndModalLoop(outer, 22);
    return false;
  };
  PostMessageW(outer, WM_USER + 5, 0, 0);
  results.push_back(SOWin::RunModalLoop(outer));
  EXPECT_EQ(results, (std::vector<UINT>{11, 22}));
  EXPECT_EQ(ticks, 3);
  // Both loops have returned, so the modal depth is back to zero.
  EXPECT_EQ(SOWin::ModalDepth(), 0);
}

// A quit posted inside the inner loop ends both loops, each with 0. Then a third loop runs until
// it is ended, so the quit was used up rather than left queued.
TEST_F(Messaging, QuitWithTwoLoopsOpenUnwindsBoth) {
  HWND outer = Top();
  HWND inner = Top(WS_POPUP, outer);
  std::vector<UINT> results;
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER + 7 && h == outer) {
      PostMessageW(inner, WM_USER + 8, 0, 0);
      results.push_back(SOWin::RunModalLoop(inner));
    }
    if (msg == WM_USER + 8 && h == inner) PostQuitMessage(3);
    return false;
  };
  PostMessageW(outer, WM_USER + 7, 0, 0);
  results.push_back(SOWin::RunModalLoop(outer));
  EXPECT_EQ(results, (std::vector<UINT>{0, 0}));
  // The quit is used up: a new loop runs until it is ended.
  HWND third = Top();
  PostMessageW(third, WM_USER + 9, 0, 0);
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER + 9) SOWin::EndModalLoop(h, 5);
    return false;
  };
  EXPECT_EQ(SOWin::RunModalLoop(third), 5u);
}

// Destroying the owner from inside the dialog's loop destroys the dialog as well, since owned
// windows go before their owner. Its loop then ends with IDCANCEL.
TEST_F(Messaging, ModalLoopEndsWithCancelWhenItsOwnerIsDestroyed) {
  HWND owner = Top();
  HWND dialog = Top(WS_POPUP, owner);
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER + 10 && h == dialog) DestroyWindow(owner);
    return false;
  };
  PostMessageW(dialog, WM_USER + 10, 0, 0);
  EXPECT_EQ(SOWin::RunModalLoop(dialog), static_cast<UINT>(IDCANCEL));
  EXPECT_FALSE(IsWindow(dialog));
}

// The modal loop must serve a send from a worker. The handler both ends the loop with 1 and
// answers the sender with 7.
TEST_F(Messaging, ModalLoopServesCrossThreadSends) {
  HWND dialog = Top();
  std::atomic<LRESULT> got{0};
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg != WM_USER + 11) return false;
    SOWin::EndModalLoop(h, 1);
    r = 7;
    return true;
  };
  std::thread worker([&] { got = SendMessageW(dialog, WM_USER + 11, 0, 0); });
  EXPECT_EQ(SOWin::RunModalLoop(dialog), 1u);
  worker.join();
  EXPECT_EQ(got.load(), 7);
}

// With the wait flag set, the worker returns from InvokeOnUiThread only after the function ran, so
// its own check already sees `ran`. `where` proves it ran on the main thread.
TEST_F(Messaging, InvokeRunsOnTheUiThreadAndCanWait) {
  std::atomic<bool> ran{false};
  std::thread::id where;
  std::thread worker([&] {
    SOWin::InvokeOnUiThread(
        [&] {
          where = std::this_thread::get_id();
          ran = true;
        },
        true);
    EXPECT_TRUE(ran.load());
  });
  EXPECT_TRUE(SOWin::PumpUntil([&] { return ran.load(); }, orvanta::test::kPatienceMs));
  worker.join();
  EXPECT_EQ(where, std::this_thread::get_id());
}

// Top never shows h, so the whole tree is hidden. A move still sends WM_SIZE at once, and `found`
// keeps the verdict on the last WM_SIZE the child got.
TEST_F(Messaging, MoveWindowSendsSizeAtOnceEvenWhenHidden) {
  HWND h = Top();
  HWND child = MakeChild(h, 0, 0, 10, 10);
  ShowWindow(child, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(h));
  Rec().Clear();
  MoveWindow(child, 5, 6, 70, 40, TRUE);
  {
    std::lock_guard lock(Rec().m);
    bool found = false;
    for (auto& s : Rec().seen)
      if (s.hwnd == child && s.msg == WM_SIZE) found = s.lp == MAKELPARAM(70, 40);
    EXPECT_TRUE(found);
  }
  RECT rc;
  GetClientRect(child, &rc);
  EXPECT_EQ(rc.right, 70);
  EXPECT_EQ(rc.bottom, 40);
  // The same size again is no news.
  Rec().Clear();
  // A new position with an unchanged 70 x 40 size sends no WM_SIZE.
  MoveWindow(child, 1, 1, 70, 40, TRUE);
  EXPECT_EQ(Rec().Count(child, WM_SIZE), 0);
}

// With no handler, the child's default processing passes the wheel message on to its parent, which
// records exactly one.
TEST_F(Messaging, WheelAndSetCursorBubbleToTheParent) {
  HWND top = Top();
  HWND child = MakeChild(top, 0, 0, 50, 50);
  Rec().Clear();
  SendMessageW(child, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), MAKELPARAM(5, 5));
  EXPECT_EQ(Rec().Count(top, WM_MOUSEWHEEL), 1);
  // The parent that handles WM_SETCURSOR stops the child's default cursor.
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (h != top || msg != WM_SETCURSOR) return false;
    r = TRUE;
    return true;
  };
  HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_HAND));
  EXPECT_EQ(SendMessageW(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child),
                         MAKELPARAM(int(HTCLIENT), int(WM_MOUSEMOVE))),
            TRUE);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  Rec().handler = nullptr;
  // Without a handler the default processing sets the arrow.
  SendMessageW(child, WM_SETCURSOR, reinterpret_cast<WPARAM>(child),
               MAKELPARAM(int(HTCLIENT), int(WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  SetCursor(before);
}

// The hover time is 1500 ms. 16 moves, each followed by 200 ms of pumping, span about 3.2 s.
// `longest` holds the longest pause between moves; zero hovers is demanded only if no pause
// reached the hover time.
TEST_F(Messaging, HoverArrivesOnceAfterRestAndLeaveCanBeRequested) {
  HWND h = Top();
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_HOVER | TME_LEAVE;
  tme.hwndTrack = h;
  tme.dwHoverTime = 1500;
  ASSERT_TRUE(TrackMouseEvent(&tme));
  // Moves keep restarting the wait: over twice the hover time, no hover while no pause between
  // moves was as long as the hover time (a loaded machine may leave such a pause now and then).
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  for (int i = 0; i < 16; ++i) {
    SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(i, i));
    longest = std::max(longest, Clock::now() - last);
    last = Clock::now();
    SOWin::PumpEvents(200);
  }
  const int hovers = Rec().Count(h, WM_MOUSEHOVER);
  // The pause after the last move counts as well, since a hover could fall there too.
  if (std::max(longest, Clock::now() - last) < std::chrono::milliseconds(tme.dwHoverTime)) {
    EXPECT_EQ(hovers, 0);
  }
  EXPECT_TRUE(
      SOWin::PumpUntil([&] { return Rec().Count(h, WM_MOUSEHOVER) > 0; }, orvanta::test::kPatienceMs));
  // Once the mouse rests, exactly one WM_MOUSEHOVER arrives, and a further 200 ms brings no second
  // one.
  EXPECT_EQ(Rec().Count(h, WM_MOUSEHOVER), 1);
  SOWin::PumpEvents(200);
  EXPECT_EQ(Rec().Count(h, WM_MOUSEHOVER), 1) << "one hover per request";
}

// GetWindowTextW answers the character count: "Orvanta main" is 7 + 1 + 4 = 12. SetFocus answers
// the window that had the focus. Destroying the focused window leaves no focus at all.
TEST_F(Messaging, FindWindowByClassAndTitleAndFocusMessages) {
  HWND a = Top();
  SetWindowTextW(a, L"Orvanta main");
  wchar_t buf[32];
  EXPECT_EQ(GetWindowTextW(a, buf, 32), 12);
  EXPECT_STREQ(buf, L"Orvanta main");
  EXPECT_EQ(FindWindowW(RecClass(), L"Orvanta main"), a);
  EXPECT_EQ(FindWindowW(nullptr, L"nobody"), nullptr);
  HWND b = MakeChild(a, 0, 0, 5, 5);
  SetFocus(a);
  Rec().Clear();
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(Rec().Messages(a, {WM_KILLFOCUS}).size(), 1u);
  EXPECT_EQ(Rec().Messages(b, {WM_SETFOCUS}).size(), 1u);
  DestroyWindow(b);
  EXPECT_EQ(GetFocus(), nullptr);
}

// ShowWindow answers whether the window was visible before: false on the first show, true on the
// hide. A child counts as visible only while its parent is.
TEST_F(Messaging, ShowWindowAndVisibility) {
  HWND h = Top();
  HWND child = MakeChild(h, 0, 0, 5, 5);
  EXPECT_FALSE(IsWindowVisible(child)) << "a child of a hidden window is not visible";
  EXPECT_FALSE(ShowWindow(h, SW_SHOWNOACTIVATE));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(h));
  RECT work{0, 0, 1280, 984}, screen{0, 0, 1280, 1024};
  // The test screen is 1280 x 1024 with a 1280 x 984 work area, and the monitor info reports the
  // work area's bottom as 984.
  SOWin::SetScreenForTest(screen, work);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  MONITORINFO mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi));
  EXPECT_EQ(mi.rcWork.bottom, 984);
}

// Qt events sent to a window's widget must come out as Win32 messages to the right window, with
// coordinates and modifier flags packed the Win32 way.
TEST_F(Messaging, QtInputArrivesAsWin32Messages) {
  HWND top = Top();
  HWND plain = MakeChild(top, 0, 0, 50, 50);
  HWND dbl = MakeChild(top, 60, 0, 50, 50, CS_DBLCLKS);
  ShowWindow(top, SW_SHOW);
  // For a release no button is held any longer, so its buttons are NoButton. Every other type
  // holds the left button.
  auto mouse = [](HWND h, QEvent::Type type, QPoint pos, Qt::KeyboardModifiers mods) {
    QWidget* w = SOWin::WidgetOf(h);
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
  };
  Rec().Clear();
  mouse(plain, QEvent::MouseButtonPress, QPoint(7, 9), Qt::ControlModifier);
  {
    std::lock_guard lock(Rec().m);
    std::vector<UINT> order;
    for (auto& s : Rec().seen)
      if (s.hwnd == plain) order.push_back(s.msg);
    ASSERT_GE(order.size(), 2u);
    // The cursor is asked for before the press is delivered, so a handler of WM_SETCURSOR sees it
    // first.
    EXPECT_EQ(order[0], WM_SETCURSOR) << "the cursor is asked for before the press";
    EXPECT_EQ(order[1], WM_LBUTTONDOWN);
    for (auto& s : Rec().seen)
      if (s.hwnd == plain && s.msg == WM_LBUTTONDOWN) {
        EXPECT_EQ(GET_X_LPARAM(s.lp), 7);
        EXPECT_EQ(GET_Y_LPARAM(s.lp), 9);
        // Ctrl held with the left button gives MK_LBUTTON | MK_CONTROL in wp.
        EXPECT_EQ(s.wp, MK_LBUTTON | MK_CONTROL);
      }
  }
  // Double clicks only for classes that ask for them.
  mouse(plain, QEvent::MouseButtonDblClick, QPoint(1, 1), Qt::NoModifier);
  mouse(dbl, QEvent::MouseButtonDblClick, QPoint(1, 1), Qt::NoModifier);
  EXPECT_EQ(Rec().Count(plain, WM_LBUTTONDBLCLK), 0);
  // The plain class has no CS_DBLCLKS, so its double click becomes a second WM_LBUTTONDOWN: 2
  // counting the earlier press.
  EXPECT_EQ(Rec().Count(plain, WM_LBUTTONDOWN), 2);
  EXPECT_EQ(Rec().Count(dbl, WM_LBUTTONDBLCLK), 1);

  // Leaving the window reports WM_MOUSELEAVE once per TME_LEAVE request.
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = plain;
  TrackMouseEvent(&tme);
  // Two leaves, but one TME_LEAVE request, so only one WM_MOUSELEAVE.
  for (int i = 0; i < 2; ++i) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(SOWin::WidgetOf(plain), &leave);
  }
  EXPECT_EQ(Rec().Count(plain, WM_MOUSELEAVE), 1);

  SetFocus(dbl);
  // Keys are sent to plain's widget, but with the focus on dbl they arrive there. 'a' gives
  // WM_KEYDOWN and WM_CHAR, while F10 and Alt+X each give WM_SYSKEYDOWN. A WM_SYSCHAR would not
  // show, since it is not in the filter.
  auto key = [&](int k, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(SOWin::WidgetOf(plain), &e);
  };
  key(Qt::Key_A, Qt::NoModifier, "a");
  key(Qt::Key_F10, Qt::NoModifier, QString());
  key(Qt::Key_X, Qt::AltModifier, "x");
  EXPECT_EQ(Rec().Messages(dbl, {WM_KEYDOWN, WM_CHAR, WM_SYSKEYDOWN}),
            (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYDOWN}))
      << "keys go to the focus window; F10 and Alt combinations are system keys";

  // A focus left in another top-level window (hidden since, as a notification is once clicked)
  // takes none of the keys typed into this one.
  HWND other = Top();
  ShowWindow(other, SW_SHOW);
  SetFocus(other);
  ShowWindow(other, SW_HIDE);
  Rec().Clear();
  // The focus sits in the hidden other window, but the Escape still lands on plain, the window
  // whose widget received it.
  key(Qt::Key_Escape, Qt::NoModifier, QString());
  EXPECT_EQ(Rec().Count(other, WM_KEYDOWN), 0);
  EXPECT_EQ(Rec().Count(plain, WM_KEYDOWN), 1);
}

// Activating a's widget must send one WM_NCACTIVATE and a WM_ACTIVATE, make a the foreground
// window, and move the focus to it. The child of b then gets WM_KILLFOCUS.
TEST_F(Messaging, ActivationIsReportedAndGivesTheWindowTheKeyboard) {
  HWND a = Top();
  HWND b = Top();
  HWND child = MakeChild(b, 0, 0, 10, 10);
  ShowWindow(b, SW_SHOW);
  SOWin::PumpEvents(30);
  SetFocus(child);
  Rec().Clear();
  ShowWindow(a, SW_SHOW);
  SOWin::WidgetOf(a)->activateWindow();
  ASSERT_TRUE(SOWin::PumpUntil([&] { return Rec().Count(a, WM_ACTIVATE) > 0; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(Rec().Count(a, WM_NCACTIVATE), 1);
  EXPECT_EQ(GetFocus(), a) << "the focus left the other window's child";
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_EQ(Rec().Count(child, WM_KILLFOCUS), 1);
}

// NCHITTEST gets screen coordinates, so the handler subtracts the window's top. wr is read once,
// so the window must not move during the test. A press at y = 5 becomes WM_NCLBUTTONDOWN with
// HTCAPTION, and one at y = 50 an ordinary WM_LBUTTONDOWN.
TEST_F(Messaging, CaptionHitsBecomeNonClientMessages) {
  HWND top = Top();
  ShowWindow(top, SW_SHOW);
  RECT wr;
  GetWindowRect(top, &wr);
  // A frameless skin: the top 20 pixels are the caption.
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT& r) {
    if (h != top || msg != WM_NCHITTEST) return false;
    r = GET_Y_LPARAM(lp) - wr.top < 20 ? HTCAPTION : HTCLIENT;
    return true;
  };
  QWidget* w = SOWin::WidgetOf(top);
  auto press = [&](int y) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, y), QPointF(w->mapToGlobal(QPoint(5, y))),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  Rec().Clear();
  press(5);
  EXPECT_EQ(Rec().Count(top, WM_LBUTTONDOWN), 0);
  ASSERT_EQ(Rec().Count(top, WM_NCLBUTTONDOWN), 1);
  {
    std::lock_guard lock(Rec().m);
    for (auto& s : Rec().seen) {
      if (s.msg == WM_NCLBUTTONDOWN) {
        EXPECT_EQ(s.wp, static_cast<WPARAM>(HTCAPTION));
      }
      if (s.msg == WM_SETCURSOR) {
        // The hit-test result also reaches WM_SETCURSOR, in the low word of its lp.
        EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(s.lp)), HTCAPTION);
      }
    }
  }
  press(50);
  EXPECT_EQ(Rec().Count(top, WM_LBUTTONDOWN), 1);
  // The caption press is not counted again; the client press adds only a WM_LBUTTONDOWN.
  EXPECT_EQ(Rec().Count(top, WM_NCLBUTTONDOWN), 1);
}

// The child's WM_LBUTTONDOWN handler destroys the whole tree while its own Qt event is still being
// delivered. Both handles are dead at once, and after pumping no widget maps to the child any
// more.
TEST_F(Messaging, WindowsMayDestroyTheirTreeFromInsideAnInputHandler) {
  HWND top = Top();
  HWND child = MakeChild(top, 0, 0, 50, 50);
  ShowWindow(top, SW_SHOW);
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (h == child && msg == WM_LBUTTONDOWN) DestroyWindow(top);
    return false;
  };
  QWidget* w = SOWin::WidgetOf(child);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  SOWin::PumpEvents(10);
  EXPECT_EQ(SOWin::WidgetOf(child), nullptr);
}

// InvalidateRect only marks the area; UpdateWindow sends the WM_PAINT at once, and it does so only
// while something is left invalid.
TEST_F(Messaging, UpdateWindowPaintsAtOnce) {
  HWND h = Top();
  ShowWindow(h, SW_SHOW);
  SOWin::PumpEvents(20);
  Rec().Clear();
  InvalidateRect(h, nullptr, TRUE);
  EXPECT_EQ(Rec().Count(h, WM_PAINT), 0);
  UpdateWindow(h);
  EXPECT_EQ(Rec().Count(h, WM_PAINT), 1);
  UpdateWindow(h);
  EXPECT_EQ(Rec().Count(h, WM_PAINT), 1) << "nothing left to paint";
}

// A parent that lays out its children while it paints (as skinned windows do) moves a child whose
// size handler calls UpdateWindow: Qt refuses a nested repaint, so the child paints in the next pass.
TEST_F(Messaging, UpdateWindowInsideAnotherPaintDefersAndNeverNests) {
  HWND top = Top();
  HWND child = MakeChild(top, 0, 0, 50, 50);
  ShowWindow(top, SW_SHOW);
  SOWin::PumpEvents(20);
  // Static, because a QtMessageHandler is a plain function pointer, and a lambda that captured
  // `warnings` could not convert to it.
  static std::vector<std::string> warnings;
  warnings.clear();
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
    warnings.push_back(text.toStdString());
  });
  int width = 50;
  Rec().handler = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT&) {
    // Each paint of top widens the child by one pixel (51 on the first). A changed size is needed
    // for WM_SIZE to be sent at all.
    if (h == top && msg == WM_PAINT) MoveWindow(child, 0, 0, ++width, 50, TRUE);
    if (h == child && msg == WM_SIZE) {
      InvalidateRect(child, nullptr, FALSE);
      UpdateWindow(child);
    }
    return false;
  };
  Rec().Clear();
  InvalidateRect(top, nullptr, FALSE);
  UpdateWindow(top);
  // The handler is dropped before pumping, so the deferred child paint cannot start another round
  // of moves.
  Rec().handler = nullptr;
  SOWin::PumpEvents(50);
  qInstallMessageHandler(previous);
  EXPECT_EQ(Rec().Count(top, WM_PAINT), 1);
  EXPECT_GE(Rec().Count(child, WM_PAINT), 1) << "the child still paints";
  for (const std::string& warning : warnings) EXPECT_EQ(warning.find("Recursive repaint"), std::string::npos) << warning;
}

namespace {
// A pixel of the window as a capture of it shows it.
COLORREF CapturedPixel(HWND hwnd, int x, int y) {
  // The capture is read through a memory DC. The old object is selected back before the bitmap and
  // the DC are deleted, so the bitmap is not deleted while it is still selected.
  HBITMAP shot = SOWin::CaptureWindow(hwnd);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, shot);
  const COLORREF pixel = GetPixel(mem, x, y);
  SelectObject(mem, old);
  DeleteObject(shot);
  DeleteDC(mem);
  return pixel;
}
}  // namespace

// A hidden window resized keeps no picture of its old size: shown, it paints all of its new area.
TEST_F(Messaging, WindowResizedWhileHiddenPaintsItsWholeAreaWhenShown) {
  // The child is made 40 x 30 and grows to 120 x 90 while hidden. Its first paint must cover the
  // new size, so the bottom-right pixel (119, 89) is the red it filled.
  HWND h = Top();
  HWND child = MakeChild(h, 0, 0, 40, 30);
  MoveWindow(child, 0, 0, 120, 90, TRUE);
  std::vector<RECT> painted;
  Rec().handler = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (hwnd != child || msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    painted.push_back(ps.rcPaint);
    // As a COLORREF, 0x0000FF is pure red.
    HBRUSH red = CreateSolidBrush(0x0000FF);
    FillRect(ps.hdc, &ps.rcPaint, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    r = 0;
    return true;
  };
  ShowWindow(h, SW_SHOW);
  SOWin::PumpEvents(20);
  Rec().handler = nullptr;
  ASSERT_FALSE(painted.empty());
  EXPECT_EQ(painted[0].right, 120);
  EXPECT_EQ(painted[0].bottom, 90);
  EXPECT_EQ(CapturedPixel(child, 119, 89), 0x0000FFu);
}

// Drawing through GetDC outside a paint is kept in the window's picture. Neither showing it nor
// capturing it asks for a WM_PAINT; only invalidating the area does.
TEST_F(Messaging, DrawingOutsidePaintStaysUntilInvalidated) {
  HWND h = Top();
  ShowWindow(h, SW_SHOW);
  SOWin::PumpEvents(20);
  Rec().Clear();
  HDC dc = GetDC(h);
  RECT r{0, 0, 30, 30};
  HBRUSH red = CreateSolidBrush(0x0000FF);
  FillRect(dc, &r, red);
  ReleaseDC(h, dc);
  DeleteObject(red);
  SOWin::PumpEvents(20);
  EXPECT_EQ(Rec().Count(h, WM_PAINT), 0) << "showing the drawing asks for no repaint";
  EXPECT_EQ(CapturedPixel(h, 10, 10), 0x0000FFu);
  EXPECT_EQ(Rec().Count(h, WM_PAINT), 0);
  InvalidateRect(h, &r, FALSE);
  UpdateWindow(h);
  EXPECT_EQ(Rec().Count(h, WM_PAINT), 1);
}

// A shown top window's child at (20, 10), 60 x 40, painting straight into Qt's picture: each of its
// paints fills what it is asked for with `colour`. `screen` is the top window's picture.
struct StraightChild {
  // The handler reads `colour` through a reference to this struct, so the struct must outlive the
  // handler. Each test drops the handler before returning.
  HWND top = nullptr, child = nullptr;
  COLORREF colour = 0;
  const QImage* screen = nullptr;
};

// This can fail an ASSERT inside a void function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop there.
void ShowStraightChild(HWND top, StraightChild& s) {
  s.top = top;
  s.child = MakeChild(top, 20, 10, 60, 40);
  SOWin::PaintStraight(s.child);
  Rec().handler = [&s](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (hwnd != s.child || msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    HBRUSH brush = CreateSolidBrush(s.colour);
    FillRect(ps.hdc, &ps.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    r = 0;
    return true;
  };
  ShowWindow(top, SW_SHOW);
  SOWin::PumpEvents(20);
  QBackingStore* store = SOWin::WidgetOf(top)->backingStore();
  // Pixels are read from the backing store's image, so the test needs that image to be the paint
  // device.
  ASSERT_TRUE(store && store->paintDevice()->devType() == QInternal::Image);
  s.screen = static_cast<QImage*>(store->paintDevice());
}

// A window that paints straight into Qt's picture keeps no picture of its own meanwhile: a capture
// or drawing outside a paint has it painted again first, and what that drew stays.
TEST_F(Messaging, WindowPaintingStraightIsPaintedAgainBeforeItsPictureIsRead) {
  StraightChild s;
  s.colour = 0x0000FF;
  ASSERT_NO_FATAL_FAILURE(ShowStraightChild(Top(), s));
  HWND child = s.child;
  COLORREF& colour = s.colour;
  const QImage& screen = *s.screen;
  // The child sits at (20, 10) in the top window's picture. The mask drops the alpha byte of the
  // QRgb.
  auto onScreen = [&](int x, int y) { return screen.pixel(20 + x, 10 + y) & 0xFFFFFFu; };

  colour = 0x00FF00;
  Rec().Clear();
  InvalidateRect(child, nullptr, FALSE);
  UpdateWindow(child);
  EXPECT_EQ(Rec().Count(child, WM_PAINT), 1);
  // Green reads 0x00FF00 in both colour orders. The paint went straight to the screen picture, so
  // it shows there right after UpdateWindow.
  EXPECT_EQ(onScreen(59, 39), 0x00FF00u);
  EXPECT_EQ(CapturedPixel(child, 59, 39), 0x00FF00u);
  // Painting straight left the child's own picture stale, so the capture has it painted a second
  // time. The second capture finds it current.
  EXPECT_EQ(Rec().Count(child, WM_PAINT), 2) << "painted again for the capture";
  EXPECT_EQ(CapturedPixel(child, 0, 0), 0x00FF00u);
  EXPECT_EQ(Rec().Count(child, WM_PAINT), 2) << "and only once";

  InvalidateRect(child, nullptr, FALSE);
  UpdateWindow(child);
  EXPECT_EQ(Rec().Count(child, WM_PAINT), 3);
  HDC dc = GetDC(child);
  RECT corner{0, 0, 10, 10};
  HBRUSH blue = CreateSolidBrush(0xFF0000);
  FillRect(dc, &corner, blue);
  DeleteObject(blue);
  ReleaseDC(child, dc);
  // The drawing outside a paint forces a fourth paint before it lands, so it is drawn over current
  // content.
  EXPECT_EQ(Rec().Count(child, WM_PAINT), 4) << "painted again before the drawing";
  // The same blue reads 0x0000FF as a QRgb (0xRRGGBB) and 0xFF0000 as a COLORREF (0xBBGGRR). The
  // screen shows it only after Qt paints, hence the wait.
  EXPECT_TRUE(SOWin::PumpUntil([&] { return onScreen(5, 5) == 0x0000FFu; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(onScreen(30, 30), 0x00FF00u);
  EXPECT_EQ(CapturedPixel(child, 5, 5), 0xFF0000u);
  EXPECT_EQ(CapturedPixel(child, 30, 30), 0x00FF00u);
  EXPECT_EQ(Rec().Count(child, WM_PAINT), 4);
  Rec().handler = nullptr;
}

// A window painting straight paints where it is now after a move or a resize, not where it was.
TEST_F(Messaging, WindowPaintingStraightFollowsItsMovesAndSizes) {
  // The child is moved, resized in place, then moved back to overlap its first place. Each time,
  // its first and last pixel must show up at the new place in the top window's picture.
  StraightChild s;
  s.colour = 0x404040;
  ASSERT_NO_FATAL_FAILURE(ShowStraightChild(Top(), s));
  HWND child = s.child;
  COLORREF& colour = s.colour;
  const QImage& screen = *s.screen;

  struct Place {
    int x, y, w, h;
    COLORREF colour;
  };
  // Consecutive places use different colours, so a pixel left over from the previous paint cannot
  // pass the check.
  const Place places[] = {{20, 10, 60, 40, 0x00FF00},
                          {110, 80, 60, 40, 0xFF00FF},
                          {110, 80, 85, 65, 0x00FF00},
                          {5, 5, 60, 40, 0xFF00FF}};
  for (const Place& at : places) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y << " " << at.w << "x" << at.h);
    MoveWindow(child, at.x, at.y, at.w, at.h, TRUE);
    SOWin::PumpEvents(20);
    colour = at.colour;
    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(child);
    EXPECT_EQ(screen.pixel(at.x, at.y) & 0xFFFFFFu, at.colour);
    EXPECT_EQ(screen.pixel(at.x + at.w - 1, at.y + at.h - 1) & 0xFFFFFFu, at.colour);
  }
  Rec().handler = nullptr;
}

// GetMessageW on the UI thread answers the thread message and delivers the window message to its
// window rather than returning it. The quit makes it answer FALSE, with WM_QUIT and the exit code
// in wParam.
TEST_F(Messaging, UiThreadGetMessageDispatchesWindowsAndReturnsThreadMessages) {
  HWND h = Top();
  const DWORD ui = GetCurrentThreadId();
  std::thread worker([&] {
    PostMessageW(h, WM_USER + 20, 0, 0);
    PostThreadMessageW(ui, WM_USER + 21, 5, 0);
  });
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  worker.join();
  EXPECT_EQ(msg.message, WM_USER + 21);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_TRUE(SOWin::PumpUntil([&] { return Rec().Count(h, WM_USER + 20) > 0; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(Rec().Count(h, WM_USER + 20), 1);
  PostQuitMessage(4);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
}

// WrapWidget gives an existing QWidget a handle, the same one each time. Child windows made on it
// become child widgets of the host. Deleting the host kills both handles, and the child still gets
// its WM_NCDESTROY.
TEST_F(Messaging, WrappedQtWidgetHostsChildWindows) {
  auto* host = new QWidget;
  host->resize(100, 80);
  HWND wrapped = SOWin::WrapWidget(host);
  ASSERT_TRUE(IsWindow(wrapped));
  EXPECT_EQ(SOWin::WrapWidget(host), wrapped);
  HWND child = MakeChild(wrapped, 10, 10, 30, 30);
  ASSERT_TRUE(IsWindow(child));
  EXPECT_EQ(SOWin::WidgetOf(child)->parentWidget(), host);
  EXPECT_EQ(SOWin::HwndOf(host), wrapped);
  EXPECT_EQ(GetParent(child), wrapped);
  // The host is not in `made`, so deleting it here is its only cleanup.
  delete host;
  EXPECT_FALSE(IsWindow(wrapped));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(Rec().Count(child, WM_NCDESTROY), 1);
}

}  // namespace
