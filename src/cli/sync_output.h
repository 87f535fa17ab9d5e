#pragma once

// What a sync writes while it runs: the event and waiting lines and, on a
// terminal, the status line below them (progress.h), which a thread of its
// own redraws ten times a second so that its clock moves between events.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/activity.h"
#include "cli/progress.h"
#include "cli/status_line.h"
#include "kbsync/sync.h"

namespace cli {

// Whether `out` is standard output on a terminal that can take a status
// line: not one whose TERM is "dumb" (nor, outside Windows, unset), and on
// Windows a console that takes escape sequences (switched on here).
bool StatusLineWanted(const std::ostream& out);

class SyncOutput {
 public:
  // With `live`, draws the status line. `stop` is called, outside every
  // lock, when a write fails: nobody sees the run's progress any more.
  SyncOutput(std::ostream& out, bool live, bool dry_run, std::function<void()> stop);
  ~SyncOutput();
  SyncOutput(const SyncOutput&) = delete;
  SyncOutput& operator=(const SyncOutput&) = delete;

  // Writes whole lines, each call at once; any thread. Nothing after a
  // failed write.
  void Print(const std::string& text);
  // The status line's counts: the run's candidates, and each event with the
  // activity of the thread it arrived on (where it must be called).
  void Walked(int files);
  void Count(const kbsync::Event& e, const std::optional<base::Activity>& held);
  // Erases the status line for good; later lines are written plainly.
  void EndStatusLine();
  // Why a write failed; empty when none did.
  std::string Error();

 private:
  void tick();
  // Under mu_, after a write: false, with the reason kept, when it failed.
  bool written();

  std::ostream& out_;
  const bool dry_run_;
  const std::function<void()> stop_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex mu_;
  std::string error_;
  std::optional<StatusLine> status_;
  ProgressTally tally_;
  bool ending_ = false;
  std::condition_variable wake_;
  std::optional<std::thread> ticker_;
};

}  // namespace cli
