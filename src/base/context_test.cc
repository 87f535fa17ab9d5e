#include "base/context.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenAndWakesSleepers) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithCancel(parent);
  std::atomic<bool> called{false};
  auto sub = child.OnCancel([&] { called = true; });
  std::thread t([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = Clock::now();
  auto st = child.Sleep(10s);
  t.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::Canceled);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(called);
  EXPECT_TRUE(parent.Done());
}

TEST(ContextTest, DeadlineEndsSleepAndIsInherited) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  auto [child, c2] = WithCancel(ctx);
  auto st = child.Sleep(10s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::Deadline);
  EXPECT_EQ(st.error().message, "context deadline exceeded");
}

TEST(ContextTest, WithoutCancelIgnoresParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto detached = WithoutCancel(parent);
  EXPECT_FALSE(detached.Done());
  EXPECT_TRUE(detached.Sleep(1ms));
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, c2] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  bool called = false;
  auto sub = child.OnCancel([&] { called = true; });
  EXPECT_TRUE(called);
}

TEST(ContextTest, RemovedCallbackIsNotCalled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool called = false;
  { auto sub = ctx.OnCancel([&] { called = true; }); }
  cancel();
  EXPECT_FALSE(called);
}

TEST(ContextTest, CallbackNeverRunsAfterItsSubscriptionIsDestroyed) {
  // Cancelling used to copy the callbacks under one lock and run the copy
  // under another, so a subscription destroyed in between had returned while
  // its callback was still due, and the callback then read freed memory.
  constexpr int kRounds = 2000;
  constexpr int kSubscriptions = 8;
  // One canceller thread for all rounds, one fresh context per round.
  std::atomic<int> go{-1}, cancelled{-1};
  CancelFunc pending;
  std::thread canceller([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (go.load() != round) std::this_thread::yield();
      pending();
      cancelled.store(round);
    }
  });
  int late_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::array<std::atomic<bool>, kSubscriptions> removed{};
    std::atomic<int> late{0};
    std::array<std::unique_ptr<int>, kSubscriptions> owned;
    std::array<std::optional<CancelSubscription>, kSubscriptions> subs;
    for (std::size_t k = 0; k < kSubscriptions; ++k) {
      owned[k] = std::make_unique<int>(static_cast<int>(k));
      subs[k] = ctx.OnCancel([&removed, &late, k, p = owned[k].get()] {
        if (removed[k]) ++late;
        if (*p != static_cast<int>(k)) ++late;  // memory its subscriber frees after removal
      });
    }
    pending = cancel;
    go.store(round);
    // Woken by the cancellation itself, the subscriber destroys its
    // subscriptions just as the canceller goes on from waking sleepers to
    // running callbacks, where the old code had its window. Every other
    // round it does not wait, and races the cancellation from its start.
    if (round % 2 == 0) (void)ctx.Sleep(10s);
    for (std::size_t k = kSubscriptions; k-- > 0;) {  // the last one runs last
      subs[k].reset();
      removed[k] = true;
      owned[k].reset();
    }
    while (cancelled.load() != round) std::this_thread::yield();
    if (late > 0) ++late_rounds;
  }
  canceller.join();
  EXPECT_EQ(late_rounds, 0) << "rounds in which a callback ran after its subscription was destroyed";
}

TEST(ContextTest, RemovalWaitsForACallbackRunningElsewhere) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started{false}, finished{false};
  std::optional<CancelSubscription> sub = ctx.OnCancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  while (!started) std::this_thread::yield();
  sub.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(ContextTest, CallbackMayRemoveItsOwnAndOtherSubscriptions) {
  // Removing a subscription from within its own callback used to deadlock.
  auto [ctx, cancel] = WithCancel(Context::Background());
  CancelSubscription self, other;
  int self_calls = 0;
  bool other_called = false;
  self = ctx.OnCancel([&] {
    ++self_calls;
    self = CancelSubscription();
    other = CancelSubscription();
  });
  other = ctx.OnCancel([&] { other_called = true; });
  std::thread canceller([c = cancel] { c(); });
  canceller.join();
  EXPECT_EQ(self_calls, 1);
  EXPECT_FALSE(other_called);
}

TEST(ContextTest, MoveAssignmentRemovesTheCallbackItReplaces) {
  struct Case {
    const char* name;
    bool target_live;  // the assigned-to subscription holds a callback
    bool source_live;  // the moved-from one does
  } cases[] = {
      {"live over live", true, true},
      {"empty over live", true, false},
      {"live over empty", false, true},
      {"empty over empty", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithCancel(Context::Background());
    int target_calls = 0, source_calls = 0;
    CancelSubscription target, source;
    if (c.target_live) target = ctx.OnCancel([&] { ++target_calls; });
    if (c.source_live) source = ctx.OnCancel([&] { ++source_calls; });
    target = std::move(source);
    { CancelSubscription drop = std::move(source); }  // the moved-from one holds nothing to remove
    cancel();
    EXPECT_EQ(target_calls, 0);
    EXPECT_EQ(source_calls, c.source_live ? 1 : 0);
  }
}

}  // namespace
}  // namespace base
