#pragma once

// Keeps a collection up to date while the machine runs: a full sync of the
// roots, then another whenever something under them changed and has been
// still for a while, every hour, and whenever notifications may have been
// lost. Each cycle is one Sync, and so one run in the ledger: the ledger
// makes the files that did not change cheap, and one path through the code
// keeps the names, the deletion rules and their guards those of `sync`.

#include "base/context.h"
#include "base/error.h"
#include "kbsync/sync.h"

#include <chrono>
#include <functional>

namespace kbsync {

// Why a cycle runs.
enum class CycleReason : std::uint8_t {
  Start,     // the first, full sync
  Changes,   // files changed and have been still for the settle time
  Hourly,    // the periodic rescan came due
  Overflow,  // the system dropped notifications
  Resume,    // the machine slept, or the wall clock jumped
  RootBack,  // a root went away, or one that was gone is back
  Retry,     // the previous cycle ended with an error
};

struct Cycle {
  CycleReason Reason = CycleReason::Start;
  int Changes = 0;  // notifications gathered for it
};

struct WatchOptions {
  // How long nothing may change before the changes are synced: a file being
  // copied is read once, complete.
  std::chrono::milliseconds Settle = std::chrono::seconds(2);
  // A cycle runs at the latest this long after the first change that it
  // waits for, so that a file written without pause (a log) does not hold
  // back the others; the sync reads such a file as it is then.
  std::chrono::milliseconds MaxDelay = std::chrono::seconds(60);
  // A full reconciliation this often, whatever was reported; 0 never.
  std::chrono::milliseconds Rescan = std::chrono::hours(1);
  // How often the watch wakes while idle to look for a sleep of the
  // machine and for roots that came back.
  std::chrono::milliseconds Tick = std::chrono::seconds(10);
  // A cycle that ended with an error is tried again after this long.
  std::chrono::milliseconds RetryAfter = std::chrono::seconds(30);

  // Called once the notifications are set up, with the folders watched.
  std::function<void(int folders)> Watching;
  // Called before and after each cycle, on the calling thread.
  std::function<void(const Cycle&)> Starting;
  std::function<void(const Cycle&, const Report&, const base::Status&)> Ended;
};

// Watches `options.Roots` until `ctx` is cancelled. An error of the first
// cycle ends the watch, as it ends a sync, except finding no files (the
// folders may fill later); a later cycle's error is passed to `Ended`, and
// the cycle is tried again. Returns the context's error when it was
// cancelled during a cycle (that run is closed, as a sync's is), success
// when cancelled while waiting, and an error when the notifications cannot
// be set up or read.
base::Status Watch(const base::Context& ctx, const Client& client, Ledger& ledger, const EmitFunc& emit,
                   const Options& options, const WatchOptions& watch);

}  // namespace kbsync
