#pragma once

// A bounded queue between the feeding thread and the workers: a sender
// waits only while `capacity` items already wait, so at most that many
// items wait beyond those in work. A worker that is free takes the next
// item without waking the feeder, and the feeder, once held back, is woken
// only when half the room is free again: handing over a small file costs
// about one wake-up, not a rendezvous of two threads. Safe for any number
// of senders and receivers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace kbsync {

template <class T>
class Handoff {
 public:
  explicit Handoff(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Queues `item`, waiting while the queue is full; false, with the item
  // not queued, when the context was cancelled or passed its deadline
  // first, or the queue is closed.
  bool Send(const base::Context& ctx, T item) {
    // Subscribed before the lock is taken and released after it is dropped:
    // the callback takes the lock itself.
    auto wake = ctx.OnCancel([this] {
      std::scoped_lock l(mu_);
      senders_.notify_all();
    });
    std::unique_lock lock(mu_);
    auto ready = [&] { return items_.size() < capacity_ || closed_ || ctx.Done(); };
    if (!ready()) {
      ++senders_waiting_;
      // A passing deadline notifies nobody, so the wait watches the clock.
      if (auto deadline = ctx.Deadline()) {
        senders_.wait_until(lock, *deadline, ready);
      } else {
        senders_.wait(lock, ready);
      }
      --senders_waiting_;
    }
    if (closed_ || ctx.Done()) return false;
    items_.push_back(std::move(item));
    if (receivers_waiting_ > 0) {
      lock.unlock();
      receivers_.notify_one();
    }
    return true;
  }

  // Waits for an item; nothing once the queue is closed and empty.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    if (items_.empty() && !closed_) {
      ++receivers_waiting_;
      receivers_.wait(lock, [&] { return !items_.empty() || closed_; });
      --receivers_waiting_;
    }
    if (items_.empty()) return std::nullopt;
    std::optional<T> item = std::move(items_.front());
    items_.pop_front();
    const bool wake_sender = senders_waiting_ > 0 && items_.size() <= capacity_ / 2;
    lock.unlock();
    if (wake_sender) senders_.notify_all();
    return item;
  }

  // Ends the queue: senders fail from now on, and receivers take what is
  // left, then nothing.
  void Close() {
    std::scoped_lock lock(mu_);
    closed_ = true;
    receivers_.notify_all();
    senders_.notify_all();
  }

 private:
  // Two conditions, so that queuing one item wakes one receiver, not every
  // idle worker.
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable senders_;
  std::condition_variable receivers_;
  std::deque<T> items_;
  int senders_waiting_ = 0;
  int receivers_waiting_ = 0;
  bool closed_ = false;
};

}  // namespace kbsync
