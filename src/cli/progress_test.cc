/*
 * Checks the two halves of the status line apart: how ProgressTally turns events into counts, and
 * how progressLine words counts that are handed to it. Both tests are tables. The rows of the
 * first share one tally, so their order matters; those of the second stand alone. Times are passed
 * in as values, so nothing has to wait.
 */
#include "cli/progress.h"
#include "cli/show.h"

#include <gtest/gtest.h>

#include <thread>

namespace cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The last three members are placeholders: the tally reads only the kind, and the name serves the
// trace.
kbsync::Event event(kbsync::EventKind kind, std::string name) {
  return kbsync::Event{kind, std::move(name), "", 0, 0};
}

// The id is what the tally tells files apart by; the start time and program are left for the Line
// test to set.
base::Activity held(std::uint64_t id, std::string subject, std::int64_t bytes = 0) {
  base::Activity a;
  a.id = id;
  a.subject = std::move(subject);
  a.bytes = bytes;
  return a;
}

TEST(ProgressTest, CountsFilesNotDocuments) {
  // Two worker threads, told apart by id; the command's thread has none.
  std::thread::id none;
  std::thread::id w1 = std::this_thread::get_id();
  std::thread other([] {});
  // Read before join(), after which the thread object gives the default id, the same as `none`.
  std::thread::id w2 = other.get_id();
  other.join();

  struct Step {
    kbsync::Event e;
    std::optional<base::Activity> held;
    std::thread::id thread;
    // Running totals expected after the step, not what it adds: ids 1, 2 and 3 bring the bytes to
    // 100, 1100 and 1105, while a repeated id adds none.
    int files_done, sent;
    std::int64_t bytes_read;
  } steps[] = {
      {event(kbsync::EventKind::Sent, "a.txt"), held(1, "a.txt", 100), w1, 1, 1, 100},
      // A container's members come under one activity: one file.
      {event(kbsync::EventKind::Sent, "b.zip!/x.md"), held(2, "b.zip", 1000), w2, 2, 2, 1100},
      {event(kbsync::EventKind::Skipped, "b.zip!/y.png"), held(2, "b.zip", 1000), w2, 2, 2, 1100},
      // Interleaved with another thread's file, and a new file of the same thread.
      {event(kbsync::EventKind::Unchanged, "c.txt"), held(3, "c.txt", 5), w1, 3, 2, 1105},
      {event(kbsync::EventKind::Sent, "b.zip!/z.md"), held(2, "b.zip", 1000), w2, 3, 3, 1105},
      {event(kbsync::EventKind::Skipped, "d.txt"), held(4, "d.txt", 0), w2, 4, 3, 1105},
      // A second file of one name, failed on the command's thread.
      {event(kbsync::EventKind::Failed, "d.txt"), std::nullopt, none, 5, 3, 1105},
      // Deletions and warnings are no files of the run.
      {event(kbsync::EventKind::Warning, "/docs/locked"), std::nullopt, none, 5, 3, 1105},
      {event(kbsync::EventKind::Deleted, "gone.txt"), std::nullopt, none, 5, 3, 1105},
      {event(kbsync::EventKind::WouldDelete, "gone.txt"), std::nullopt, none, 5, 3, 1105},
      // A failed deletion comes after all files: never more done than found.
      {event(kbsync::EventKind::Failed, "gone.txt"), std::nullopt, none, 5, 3, 1105},
      {event(kbsync::EventKind::Failed, "gone2.txt"), std::nullopt, none, 5, 3, 1105},
  };
  ProgressTally tally;
  // Five candidates make the cap visible: each of the two failed deletions at the end would raise
  // 5 to 6, and is held at 5.
  tally.Walked(5);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + std::string(kindWord(s.e.Kind)) + " " + s.e.Name);
    tally.Count(s.e, s.held, s.thread);
    EXPECT_EQ(tally.counts().files_done, s.files_done);
    EXPECT_EQ(tally.counts().sent, s.sent);
    EXPECT_EQ(tally.counts().bytes_read, s.bytes_read);
  }
}

TEST(ProgressTest, Line) {
  // One instant for the whole table, so an age such as 14500ms is exact and is cut to 14 s.
  const Clock::time_point now = Clock::now();
  auto holding = [&](std::string subject, Clock::duration for_how_long, std::string program = "") {
    // The shared id does not matter here, since progressLine reads only the subject, program and
    // start time.
    base::Activity a = held(1, std::move(subject));
    a.since = now - for_how_long;
    a.program = std::move(program);
    return a;
  };
  ProgressCounts walking;
  // 3 MiB in 2 s give 1.5 MiB/s, and in 10 s 307 KiB/s. The time left is then 10 * (4210 - 120) /
  // 120, cut to 340 s, or 5m40s.
  ProgressCounts some{.total = 4210, .files_done = 120, .sent = 87, .bytes_read = 3 * 1048576};
  // 2048 bytes in 10 s are 204.8, cut to 204 B/s; with all files done there is no guess.
  ProgressCounts done{.total = 3, .files_done = 3, .sent = 3, .bytes_read = 2048};
  const struct Case {
    const char* what;
    ProgressCounts counts;
    bool dry_run;
    Clock::duration elapsed;
    std::vector<base::Activity> held;
    int columns;
    std::string want;
  } cases[] = {
      {"still walking", walking, false, 65s, {}, 80, "  looking for files, 1m5s"},
      {"too early for a rate or a guess", some, false, 900ms, {}, 80, "  120 of 4,210 files, 87 sent"},
      {"rate, no guess yet", some, false, 2s, {}, 80, "  120 of 4,210 files, 87 sent, 1.5 MiB/s"},
      {"rate and time left", some, false, 10s, {}, 200,
       "  120 of 4,210 files, 87 sent, 307 KiB/s, about 5m40s left"},
      {"dry run", some, true, 2s, {}, 80, "  120 of 4,210 files, 87 to send, 1.5 MiB/s"},
      {"nothing left to guess", done, false, 10s, {}, 80, "  3 of 3 files, 3 sent, 204 B/s"},
      {"held briefly: not named", some, false, 2s, {holding("quick.txt", 1900ms)}, 80,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/s"},
      {"held long, waiting for a helper", some, false, 2s, {holding("report.doc", 14500ms, "soffice")}, 80,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/s; soffice: report.doc 14 s"},
      {"held long by our own reader", some, false, 2s, {holding("big.pdf", 3s)}, 80,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/s; big.pdf 3 s"},
      {"the longest held first, the others counted", some, false, 2s,
       {holding("a.doc", 30s, "soffice"), holding("b.png", 5s, "tesseract"), holding("c.txt", 1s)}, 120,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/s; soffice: a.doc 30 s (+1 more)"},
      {"names escaped", some, false, 2s, {holding("evil\x1b[2J.doc", 3s)}, 80,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/s; evil\\x1b[2J.doc 3 s"},
      {"cut to the terminal, a column to spare", some, false, 2s, {holding("report.doc", 14s, "soffice")}, 40,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/"},
      {"width unknown: 80", some, false, 2s, {holding(std::string(100, 'x') + ".doc", 3s)}, 0,
       "  120 of 4,210 files, 87 sent, 1.5 MiB/s; " + std::string(79 - 42, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One column is kept free: 40 leave 39 characters, and 0 counts as 80 and leaves 79, of which
    // 42 come before the run of x.
    EXPECT_EQ(progressLine(c.counts, c.dry_run, c.elapsed, c.held, now, c.columns), c.want);
  }
}

}  // namespace
}  // namespace cli
