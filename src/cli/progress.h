#pragma once

// The status line of a sync on a terminal: the counts it shows, kept from
// the event stream, and the line drawn from them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/activity.h"
#include "kbsync/sync.h"

namespace cli {

struct ProgressCounts {
  int total = -1;  // candidate files; -1 while the walk is still looking
  int files_done = 0;
  int sent = 0;  // documents sent, or to be sent in a dry run
  std::int64_t bytes_read = 0;  // the sizes of the files read so far
};

// Counts files from events, which come in many per file for containers and
// without a file for deletions. Not safe for concurrent calls; events
// arrive one at a time.
class ProgressTally {
 public:
  void Walked(int files) { counts_.total = files; }
  // `held` is the activity of `thread`, the thread the event arrived on.
  void Count(const kbsync::Event& e, const std::optional<base::Activity>& held, std::thread::id thread);
  const ProgressCounts& counts() const { return counts_; }

 private:
  ProgressCounts counts_;
  // The activities of the files counted lately: a file's events all come
  // under one activity, on the thread that read it or, for the documents
  // it sends, on the send stage's.
  static constexpr std::size_t kRecentFiles = 1 << 16;
  std::unordered_set<std::uint64_t> counted_;
  std::deque<std::uint64_t> recent_;
};

// Files held at least this long are named on the line.
inline constexpr std::chrono::seconds kHeldLong{2};

// The status line, without line break, fitted into `columns` - 1 columns
// (the last column would make some terminals wrap; 80 when unknown): "  120 of 4,210 files,
// 87 sent, 3.2 MiB/s, about 2m10s left; soffice: report.doc 14 s", the
// rate of reading in the sizes of the other output. `held`
// are the activities held now, the longest held first; `elapsed` is the
// time since the run started. Names are made printable.
std::string progressLine(const ProgressCounts& c, bool dry_run, std::chrono::steady_clock::duration elapsed,
                         const std::vector<base::Activity>& held, std::chrono::steady_clock::time_point now,
                         int columns);

}  // namespace cli
