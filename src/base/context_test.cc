#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace base
