/*
 * Runs Sync over and over on the calling thread: once at the start, then when gathered changes
 * have settled, or a retry or rescan comes due. Each turn of the loop sleeps until the nearest
 * deadline, folds what the wait returned into one pending cycle, then asks whether a cycle is due.
 * The pending cycle, the retry time and the time points they are measured against belong to that
 * thread; a cancel from elsewhere just wakes the wait.
 */
#include "kbsync/watch.h"

#include "base/allocator.h"
#include "kbsync/change_watch.h"
#include "kbsync/walk_dir.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kbsync {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A sleep of the machine, or the wall clock set, moves the wall clock
// against the awake clock; a few seconds of drift are the clock being
// corrected, not a sleep.
constexpr auto kClockJump = std::chrono::seconds(5);

// Only the change of this difference between two ticks matters, not its size: after ten minutes
// asleep it has grown by ten minutes.
std::chrono::nanoseconds wallMinusAwake() {
  return std::chrono::system_clock::now().time_since_epoch() - AwakeTime();
}

class watchLoop {
 public:
  watchLoop(const base::Context& ctx, const Client& client, Ledger& ledger, const EmitFunc& emit,
            const Options& options, const WatchOptions& w, ChangeWatch& changes)
      : ctx_(ctx),
        client_(client),
        ledger_(ledger),
        emit_(emit),
        options_(options),
        w_(w),
        changes_(changes) {}

  base::Status run() {
    auto first = cycle({.Reason = CycleReason::Start});
    if (!first && !first.error().Is(base::Code::NotFound)) return first;
    // The stored offset starts at zero, so without this baseline the first tick would take the
    // whole difference for a jump.
    clock_offset_ = wallMinusAwake();
    last_tick_ = Clock::now();
    while (!ctx_.Done()) {
      const auto now = Clock::now();
      // Rounded up: with 0.4 ms left, rounding down would wait 0 ms and spin until the deadline.
      auto got = changes_.Wait(std::chrono::ceil<milliseconds>(nextWake(now) - now));
      if (!got) return base::Fail(std::move(got.error()));
      if (ctx_.Done()) break;
      note(*got);
      if (auto due = dueCycle(Clock::now())) {
        auto ran = cycle(*due);
        if (ctx_.Done()) return ran;
      }
    }
    return {};
  }

 private:
  // The earliest deadline, but not before `now`, so an overdue one gives a zero wait. With Settle
  // 2 s and MaxDelay 60 s, a first change at 0 s and the latest at 59 s give 60 s, not 61 s.
  Clock::time_point nextWake(Clock::time_point now) const {
    Clock::time_point at = last_tick_ + w_.Tick;
    if (w_.Rescan.count() > 0) at = std::min(at, last_cycle_ + w_.Rescan);
    if (pending_) at = std::min({at, last_change_ + w_.Settle, first_change_ + w_.MaxDelay});
    if (retry_at_) at = std::min(at, *retry_at_);
    return std::max(at, now);
  }

  // Merges a request into the pending cycle. `first_change_` stays put while `last_change_` moves,
  // so each request restarts the settle time but not the maximum delay. Three paths followed by an
  // overflow give one Overflow cycle with Changes 3.
  void want(CycleReason reason, int changes, Clock::time_point now) {
    if (!pending_) {
      pending_ = Cycle{.Reason = reason};
      first_change_ = now;
    } else if (reason != CycleReason::Changes) {
      pending_->Reason = reason;  // the broader reason names the cycle
    }
    pending_->Changes += changes;
    last_change_ = now;
  }

  void note(const Changes& got) {
    const auto now = Clock::now();
    for (const auto& w : got.warnings) {
      Event e;
      e.Kind = EventKind::Warning;
      e.Name = w;
      emit_(e);
    }
    if (!got.paths.empty()) want(CycleReason::Changes, static_cast<int>(got.paths.size()), now);
    if (got.rescan) want(CycleReason::Overflow, 0, now);
    if (got.roots_changed) want(CycleReason::RootBack, 0, now);
    if (now - last_tick_ >= w_.Tick) {
      last_tick_ = now;
      const auto offset = wallMinusAwake();
      if (std::chrono::abs(offset - clock_offset_) > kClockJump) want(CycleReason::Resume, 0, now);
      // Stored at each tick, so slow drift never adds up: one second per tick stays below the
      // limit.
      clock_offset_ = offset;
      if (changes_.RetryMissingRoots()) want(CycleReason::RootBack, 0, now);
    }
  }

  // Pending changes go first; the cycle they start also clears a waiting retry, so the two do not
  // run back to back.
  std::optional<Cycle> dueCycle(Clock::time_point now) {
    if (pending_ && (now - last_change_ >= w_.Settle || now - first_change_ >= w_.MaxDelay)) {
      Cycle c = *pending_;
      pending_.reset();
      return c;
    }
    if (retry_at_ && now >= *retry_at_) return Cycle{.Reason = CycleReason::Retry};
    if (w_.Rescan.count() > 0 && now - last_cycle_ >= w_.Rescan) return Cycle{.Reason = CycleReason::Hourly};
    return std::nullopt;
  }

  base::Status cycle(const Cycle& c) {
    if (w_.Starting) w_.Starting(c);
    auto [report, status] = Sync(ctx_, client_, ledger_, emit_, options_);
    // Taken after the sync, so Rescan and RetryAfter count from the end of a cycle, however long
    // it ran.
    last_cycle_ = Clock::now();
    // Finding nothing is a state of the folders, not a failure to retry;
    // a change brings the next cycle.
    const bool failed = !status && !status.error().Is(base::Code::NotFound);
    retry_at_.reset();
    if (failed && !ctx_.Done()) retry_at_ = last_cycle_ + w_.RetryAfter;
    if (w_.Ended) w_.Ended(c, report, status);
    // What the run's buffers held would otherwise stay with the process
    // for the hours it waits.
    base::ReturnFreedMemory();
    return status;
  }

  const base::Context& ctx_;
  const Client& client_;
  Ledger& ledger_;
  const EmitFunc& emit_;
  const Options& options_;
  const WatchOptions& w_;
  ChangeWatch& changes_;

  // The two change times mean something only while `pending_` is set.
  std::optional<Cycle> pending_;
  Clock::time_point first_change_{}, last_change_{};
  Clock::time_point last_cycle_ = Clock::now();
  Clock::time_point last_tick_ = Clock::now();
  std::optional<Clock::time_point> retry_at_;
  std::chrono::nanoseconds clock_offset_{};
};

}  // namespace

base::Status Watch(const base::Context& ctx, const Client& client, Ledger& ledger, const EmitFunc& emit,
                   const Options& options, const WatchOptions& watch) {
  std::vector<std::string> roots;
  for (const auto& r : options.Roots) {
    auto abs = absolutePath(r);
    if (!abs) return base::Fail(std::move(abs.error()));
    roots.push_back(std::move(*abs));
  }
  // Set up before the first sync, so that what changes while it runs is
  // seen afterwards.
  auto changes = ChangeWatch::Open(roots, options.Hidden);
  if (!changes) return base::Fail(std::move(changes.error()));
  // Without this, a cancel would go unnoticed until the next deadline. The callback holds a bare
  // pointer into `changes`, so `wake` is declared after it and destroyed first.
  auto wake = ctx.OnCancel([w = changes->get()] { w->Wake(); });
  if (watch.Watching) watch.Watching((*changes)->Folders());
  watchLoop loop(ctx, client, ledger, emit, options, watch, **changes);
  return loop.run();
}

}  // namespace kbsync
