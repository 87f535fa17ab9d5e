#include "kbsync/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kbsync {
namespace {

using namespace std::chrono_literals;

// Long enough for a sender to reach its wait; a slow machine only makes the
// "still waiting" checks weaker, never wrong.
constexpr auto kSettle = 30ms;

TEST(HandoffTest, SendWaitsOnlyForRoom) {
  // The queue holds one item already: a second Send waits for room, and
  // ends when a receiver makes some or the wait is stopped.
  enum class Stop { None, CancelBefore, CloseBefore, CancelWhileWaiting, DeadlineWhileWaiting };
  struct Case {
    const char* what;
    Stop stop;
    bool want_sent;
  } cases[] = {
      {"a receiver makes room", Stop::None, true},
      {"context cancelled before", Stop::CancelBefore, false},
      {"queue closed before", Stop::CloseBefore, false},
      {"cancelled while no receiver comes", Stop::CancelWhileWaiting, false},
      {"deadline passes while no receiver comes", Stop::DeadlineWhileWaiting, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handoff<std::string> q(1);
    ASSERT_TRUE(q.Send(base::Context::Background(), "first"));
    auto [ctx, cancel] = c.stop == Stop::DeadlineWhileWaiting
                             ? base::WithTimeout(base::Context::Background(), 2 * kSettle)
                             : base::WithCancel(base::Context::Background());
    if (c.stop == Stop::CancelBefore) cancel();
    if (c.stop == Stop::CloseBefore) q.Close();

    std::atomic<bool> returned = false;
    bool sent = false;
    std::thread sender([&, ctx = ctx] {
      sent = q.Send(ctx, "second");
      returned = true;
    });
    std::this_thread::sleep_for(kSettle);
    if (c.stop == Stop::None) {
      EXPECT_FALSE(returned) << "Send returned while the queue was full";
      EXPECT_EQ(q.Receive(), "first");
    }
    if (c.stop == Stop::CancelWhileWaiting) cancel();
    sender.join();
    EXPECT_EQ(sent, c.want_sent);

    // What was queued is still taken after Close; an item that was refused
    // is not there.
    q.Close();
    std::vector<std::string> left;
    while (auto item = q.Receive()) left.push_back(*item);
    if (c.stop == Stop::None) {
      EXPECT_EQ(left, std::vector<std::string>{"second"});
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"first"});
    }
    cancel();
  }
}

TEST(HandoffTest, CloseEndsWaitingReceivers) {
  Handoff<int> q(2);
  std::vector<std::thread> receivers;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([&] {
      EXPECT_FALSE(q.Receive().has_value());
      ++ended;
    });
  }
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(ended, 0);
  q.Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(ended, 3);
}

TEST(HandoffTest, AtMostCapacityItemsWait) {
  // With its only receiver busy, the queue takes `capacity` items and then
  // holds the sender back: the feeder stays that far ahead and no further.
  constexpr int kCapacity = 3;
  Handoff<int> q(kCapacity);
  std::mutex gate;
  std::unique_lock closed_gate(gate);
  std::vector<int> got;
  std::atomic<bool> took_first = false;
  std::thread receiver([&] {
    got.push_back(*q.Receive());
    took_first = true;
    std::scoped_lock wait_for_gate(gate);
    while (auto item = q.Receive()) got.push_back(*item);
  });
  ASSERT_TRUE(q.Send(base::Context::Background(), 0));
  while (!took_first) std::this_thread::sleep_for(1ms);
  // The receiver holds item 0: three more fit.
  for (int i = 1; i <= kCapacity; ++i) ASSERT_TRUE(q.Send(base::Context::Background(), i));
  std::atomic<bool> last_sent = false;
  std::thread sender([&] { last_sent = q.Send(base::Context::Background(), kCapacity + 1); });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(last_sent);
  closed_gate.unlock();
  sender.join();
  EXPECT_TRUE(last_sent);
  q.Close();
  receiver.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(HandoffTest, ManySendersAndReceiversPassEveryItemOnce) {
  constexpr int kSenders = 3, kReceivers = 4, kEach = 500;
  Handoff<int> q(2);
  std::mutex mu;
  std::multiset<int> taken;
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&] {
      while (auto item = q.Receive()) {
        std::scoped_lock l(mu);
        taken.insert(*item);
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(q.Send(base::Context::Background(), s * kEach + i));
    });
  }
  for (auto& t : senders) t.join();
  q.Close();
  for (auto& t : receivers) t.join();
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kSenders * kEach));
  for (int item = 0; item < kSenders * kEach; ++item) EXPECT_EQ(taken.count(item), 1u) << item;
}

}  // namespace
}  // namespace kbsync
