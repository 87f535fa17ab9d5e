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

TEST(HandoffTest, SendEndsOnlyWhenTakenOrStopped) {
  enum class Stop { None, CancelBefore, CloseBefore, CancelWhileWaiting, DeadlineWhileWaiting };
  struct Case {
    const char* what;
    Stop stop;
    bool want_sent;
  } cases[] = {
      {"a receiver takes it", Stop::None, true},
      {"context cancelled before", Stop::CancelBefore, false},
      {"queue closed before", Stop::CloseBefore, false},
      {"cancelled while no receiver comes", Stop::CancelWhileWaiting, false},
      {"deadline passes while no receiver comes", Stop::DeadlineWhileWaiting, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handoff<std::string> q;
    auto [ctx, cancel] = c.stop == Stop::DeadlineWhileWaiting
                             ? base::WithTimeout(base::Context::Background(), 2 * kSettle)
                             : base::WithCancel(base::Context::Background());
    if (c.stop == Stop::CancelBefore) cancel();
    if (c.stop == Stop::CloseBefore) q.Close();

    std::atomic<bool> returned = false;
    bool sent = false;
    std::thread sender([&, ctx = ctx] {
      sent = q.Send(ctx, "item");
      returned = true;
    });
    std::this_thread::sleep_for(kSettle);
    std::optional<std::string> got;
    if (c.stop == Stop::None) {
      EXPECT_FALSE(returned) << "Send returned before anyone took the item";
      got = q.Receive();
    }
    if (c.stop == Stop::CancelWhileWaiting) cancel();
    sender.join();
    EXPECT_EQ(sent, c.want_sent);

    // An item that was not taken is withdrawn: nothing is left for a
    // receiver that comes later.
    q.Close();
    if (!got) got = q.Receive();
    EXPECT_EQ(got.has_value(), c.want_sent);
    if (got) {
      EXPECT_EQ(*got, "item");
    }
    cancel();
  }
}

TEST(HandoffTest, CloseEndsWaitingReceivers) {
  Handoff<int> q;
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

TEST(HandoffTest, NoItemWaitsInTheQueue) {
  // With its only receiver busy, a second item is not accepted: the feeder
  // stays one step ahead of the workers and no further.
  Handoff<int> q;
  std::mutex gate;
  std::unique_lock closed_gate(gate);
  std::thread receiver([&] {
    EXPECT_EQ(q.Receive(), 1);
    std::scoped_lock wait_for_gate(gate);
    EXPECT_EQ(q.Receive(), 2);
  });
  ASSERT_TRUE(q.Send(base::Context::Background(), 1));
  std::atomic<bool> second_sent = false;
  std::thread sender([&] { second_sent = q.Send(base::Context::Background(), 2); });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(second_sent);
  closed_gate.unlock();
  sender.join();
  receiver.join();
  EXPECT_TRUE(second_sent);
}

TEST(HandoffTest, ManySendersAndReceiversPassEveryItemOnce) {
  constexpr int kSenders = 3, kReceivers = 4, kEach = 500;
  Handoff<int> q;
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
