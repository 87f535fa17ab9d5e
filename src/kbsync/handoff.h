#pragma once

// A queue without buffer: a sender waits until a receiver takes its item or
// its context ends, so at most as many items are in work as there are
// receivers. Safe for any number of senders and receivers.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace kbsync {

template <class T>
class Handoff {
 public:
  // Waits until a receiver has taken `item`; false when the context was
  // cancelled or passed its deadline first, or the queue is closed (the item
  // was then not taken).
  bool Send(const base::Context& ctx, T item) {
    // Subscribed before the lock is taken and released after it is dropped:
    // the callback takes the lock itself.
    auto wake = ctx.OnCancel([this] {
      std::scoped_lock l(mu_);
      senders_.notify_all();
    });
    std::unique_lock lock(mu_);
    // A passing deadline notifies nobody, so the waits watch the clock.
    auto wait = [&](auto ready) {
      if (auto deadline = ctx.Deadline()) {
        senders_.wait_until(lock, *deadline, ready);
      } else {
        senders_.wait(lock, ready);
      }
    };
    // Wait for a free slot, then for a receiver to take what is in it.
    wait([&] { return !slot_ || closed_ || ctx.Done(); });
    if (closed_ || ctx.Done()) return false;
    slot_ = std::move(item);
    std::uint64_t ticket = ++sent_;
    receivers_.notify_one();
    wait([&] { return taken_ >= ticket || ctx.Done(); });
    if (taken_ >= ticket) return true;
    slot_.reset();  // nobody took it before the context ended
    senders_.notify_all();
    return false;
  }

  // Waits for an item; nothing once the queue is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    receivers_.wait(lock, [&] { return slot_.has_value() || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    senders_.notify_all();
    return item;
  }

  void Close() {
    std::scoped_lock lock(mu_);
    closed_ = true;
    receivers_.notify_all();
    senders_.notify_all();
  }

 private:
  // Two conditions, so that handing over one item wakes one receiver, not
  // every idle worker.
  std::mutex mu_;
  std::condition_variable senders_;
  std::condition_variable receivers_;
  std::optional<T> slot_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace kbsync
