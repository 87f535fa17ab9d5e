#pragma once

// What each thread is busy with, for a display on another thread: a worker
// notes the item it holds (a file) for as long as it holds it, and the
// process runner notes the program it waits for meanwhile. A display reads
// the board a few times a second; a worker that notes something takes only
// a lock of its own thread's, so the board costs the work next to nothing.
//
// All functions may be called from any number of threads at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct Activity {
  // Unique among the activities of the process, and rising on each thread.
  std::uint64_t id = 0;
  std::string subject;  // what is held ("report.doc")
  std::string detail;   // more about it (its path)
  std::int64_t bytes = 0;
  std::chrono::steady_clock::time_point since{};
  // The program running for it now; empty when none.
  std::string program;
  std::chrono::steady_clock::time_point program_since{};
  // Every program run for it so far, by name, each once, in the order first run.
  std::vector<std::string> programs;
};

// Marks the calling thread as holding `subject` until destroyed. One at a
// time per thread: a scope opened inside another replaces it, and the
// thread holds nothing once either ends.
class ActivityScope {
 public:
  ActivityScope(std::string_view subject, std::string_view detail, std::int64_t bytes);
  // Takes up on this thread an activity noted on another, as it stood: the
  // same id, start and programs (a document sent by another thread than
  // the one that read it).
  explicit ActivityScope(const Activity& resumed);
  ~ActivityScope();
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;
};

// Marks the activity of the calling thread as waiting for `program` until
// destroyed; the program's name without folder and extension is kept.
// Nothing when the thread holds no activity.
class ProgramScope {
 public:
  explicit ProgramScope(const std::filesystem::path& program);
  ~ProgramScope();
  ProgramScope(const ProgramScope&) = delete;
  ProgramScope& operator=(const ProgramScope&) = delete;
};

// The activity the calling thread holds, if any.
std::optional<Activity> CurrentActivity();

// The activities held now by all threads, the longest held first.
std::vector<Activity> Activities();

}  // namespace base
