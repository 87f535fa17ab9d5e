#pragma once

// Cancellation contexts. A Context is a cheap, copyable handle on a node that
// may be cancelled (by its CancelFunc or its parent's), may carry a deadline,
// and may wake waiters. Every blocking wait in the program takes one: queue
// sends, retry sleeps, HTTP exchanges, child processes, database statements.
// All members are safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;

namespace internal {
struct ContextNode;
}

class Context;

// Runs a callback once when its context is cancelled. Once the subscription
// is destroyed or assigned over, its callback never starts; if it is running
// on another thread, removal waits for it to return. A callback may remove
// its own subscription (it then does not wait for itself).
class CancelSubscription {
 public:
  CancelSubscription() = default;
  CancelSubscription(std::shared_ptr<internal::ContextNode> node, std::uint64_t id)
      : node_(std::move(node)), id_(id) {}
  CancelSubscription(CancelSubscription&& o) noexcept;
  CancelSubscription& operator=(CancelSubscription&& o) noexcept;
  CancelSubscription(const CancelSubscription&) = delete;
  CancelSubscription& operator=(const CancelSubscription&) = delete;
  ~CancelSubscription();

 private:
  void reset();

  std::shared_ptr<internal::ContextNode> node_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // Ok while not Done; else an error with Code::Canceled ("context canceled")
  // or Code::Deadline ("context deadline exceeded").
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Waits for `d`, or less when the context ends first; then returns Err().
  Status Sleep(Clock::duration d) const;

  // Calls `fn` once, from the cancelling thread, when the context is
  // cancelled; at once if it already is. A passing deadline does not call it:
  // waiters compute the deadline themselves.
  [[nodiscard]] CancelSubscription OnCancel(std::function<void()> fn) const;

 private:
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<internal::ContextNode> n) : node_(std::move(n)) {}
  std::shared_ptr<internal::ContextNode> node_;
};

using CancelFunc = std::function<void()>;

// A child cancelled by its CancelFunc or with its parent.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at `deadline` (or its parent's earlier one).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d);
// A context that ignores its parent's cancellation and deadline, for work that
// must finish after an interrupt (closing the run record).
Context WithoutCancel(const Context& parent);

}  // namespace base
