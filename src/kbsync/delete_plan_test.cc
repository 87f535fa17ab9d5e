/*
 * Runs planDeletes over one fixed set of four gone documents, through a table of cases that vary
 * what the walk saw, the devices remembered from before, the unread paths and the limit. Each case
 * gives the walk the same three roots, then compares the names of the doomed rows and the
 * warnings, flattened to "name: detail", with the expected lists. Order counts in both lists, so
 * the table also pins that unread paths are reported before roots, and the limit last.
 */
#include "kbsync/delete_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kbsync {
namespace {

using ::testing::ElementsAreArray;

// `path` with the separators the walk gives on this system.
std::string native(std::string path) {
  // On Windows the separator is a wchar_t, so it is narrowed to a char; where it is '/' already,
  // the replacement changes nothing.
  std::replace(path.begin(), path.end(), '/', static_cast<char>(std::filesystem::path::preferred_separator));
  return path;
}

// Sets only what the test needs: planDeletes places a row by File, and the test tells rows apart
// by Name. File takes the same separators as the roots, or no row would be found under its root.
Entry goneRow(const std::string& name, const std::string& file) {
  Entry e;
  e.Name = name;
  e.File = native(file);
  return e;
}

TEST(DeletePlanTest, LeavesAloneWhatOnlyLooksGoneAndRefusesPassesOverTheLimit) {
  // Two folders and a single file given as PATHs; documents of all three
  // look gone.
  const std::vector<Entry> gone = {goneRow("r1/a.txt", "/r1/a.txt"), goneRow("r1/sub/b.txt", "/r1/sub/b.txt"),
                                   goneRow("r2/c.txt", "/r2/c.txt"), goneRow("one.txt", "/one.txt")};
  // guardOf asks only whether the count is zero, so 5 does for any folder with something to read.
  const rootSeen full{.device = 1, .folder = true, .files = 5};
  const rootSeen empty{.device = 1, .folder = true, .files = 0};
  // A file PATH that is no candidate now (excluded, say): its document goes
  // as the user asked, nothing mounted is missing.
  const rootSeen file{.device = 1, .folder = false, .files = 0};
  // Device 1 for each root, as in the three values above, so no root counts as moved. A case
  // changes one entry to move just that root: {2, 1, 1} moves /r1 alone.
  const std::vector<std::optional<std::uint64_t>> same = {1, 1, 1};
  const std::string kMoved = "lies on another file system than when it was last synced";

  // `seen` and `last` hold one entry per root, in the order /r1, /r2, /one.txt that the loop below
  // gives the walk.
  struct Case {
    const char* what;
    std::vector<rootSeen> seen;
    std::vector<std::optional<std::uint64_t>> last;
    std::vector<std::string> unread;
    std::optional<DeleteLimit> limit;
    // The base of a limit given in percent: 40% of 8 is 3.2, which the expected line shows as 3,
    // so four doomed documents are over it.
    std::int64_t documents = 8;
    bool dry = false;
    std::vector<std::string> doomed;
    std::vector<std::string> warnings;  // "name: detail"
  };
  // The limit refuses only what exceeds it: four doomed pass a count of 4, while a count of 3
  // clears all four, not just the one too many. With /r2 empty, c.txt is kept before the count is
  // taken, so three remain: a count of 3 lets them go and 2 refuses them.
  const std::vector<Case> cases = {
      {"nothing to guard", {full, full, file}, same, {}, {}, 8, false,
       {"r1/a.txt", "r1/sub/b.txt", "r2/c.txt", "one.txt"}, {}},
      {"roots never walked before", {full, full, file}, {std::nullopt, std::nullopt, std::nullopt}, {}, {}, 8, false,
       {"r1/a.txt", "r1/sub/b.txt", "r2/c.txt", "one.txt"}, {}},
      {"an empty folder", {full, empty, file}, same, {}, {}, 8, false,
       {"r1/a.txt", "r1/sub/b.txt", "one.txt"},
       {native("/r2") + ": has no files to read, so --delete leaves the document under it alone"}},
      {"another file system", {full, full, file}, {2, 1, 1}, {}, {}, 8, false, {"r2/c.txt", "one.txt"},
       {native("/r1") + ": " + kMoved + ", so --delete leaves the 2 documents under it alone this run"}},
      {"a single file on another file system", {full, full, file}, {1, 1, 9}, {}, {}, 8, false,
       {"r1/a.txt", "r1/sub/b.txt", "r2/c.txt"},
       {native("/one.txt") + ": " + kMoved + ", so --delete leaves the document under it alone this run"}},
      {"empty, on another file system", {empty, full, file}, {2, 1, 1}, {}, {}, 8, false, {"r2/c.txt", "one.txt"},
       {native("/r1") + ": has no files to read and " + kMoved + ", so --delete leaves the 2 documents under it alone"}},
      {"an unread folder is named once, before the roots", {full, empty, file}, same, {native("/r1/sub")}, {}, 8,
       false, {"r1/a.txt", "one.txt"},
       {native("/r1/sub") + ": could not be read, so --delete leaves the document under it alone",
        native("/r2") + ": has no files to read, so --delete leaves the document under it alone"}},
      {"as many as the limit", {full, full, file}, same, {}, DeleteLimit{.Count = 4}, 8, false,
       {"r1/a.txt", "r1/sub/b.txt", "r2/c.txt", "one.txt"}, {}},
      {"over the limit", {full, full, file}, same, {}, DeleteLimit{.Count = 3}, 8, false, {},
       {"demo: --delete would delete 4 documents, more than --max-delete 3 allows, so it deleted none; list them "
        "with --dry-run --delete, and raise --max-delete to delete them"}},
      {"over a share", {full, full, file}, same, {}, DeleteLimit{.Count = 40, .Percent = true}, 8, false, {},
       {"demo: --delete would delete 4 documents, more than --max-delete 40% allows (3 of 8), so it deleted none; "
        "list them with --dry-run --delete, and raise --max-delete to delete them"}},
      {"over the limit in a dry run", {full, full, file}, same, {}, DeleteLimit{.Count = 0}, 8, true, {},
       {"demo: --delete would delete 4 documents, more than --max-delete 0 allows, so a run would delete none; "
        "leave --max-delete out to list them"}},
      {"what the guards keep is not counted", {full, empty, file}, same, {}, DeleteLimit{.Count = 3}, 8, false,
       {"r1/a.txt", "r1/sub/b.txt", "one.txt"},
       {native("/r2") + ": has no files to read, so --delete leaves the document under it alone"}},
      {"the guards' lines stay when the limit refuses", {full, empty, file}, same, {}, DeleteLimit{.Count = 2}, 8,
       false, {},
       {native("/r2") + ": has no files to read, so --delete leaves the document under it alone",
        "demo: --delete would delete 3 documents, more than --max-delete 2 allows, so it deleted none; list them "
        "with --dry-run --delete, and raise --max-delete to delete them"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walked walked;
    // planDeletes pairs roots, `seen` and `last_devices` by index, so this order has to match that
    // of the cases.
    walked.roots = {native("/r1"), native("/r2"), native("/one.txt")};
    walked.seen = c.seen;
    walked.unread = c.unread;
    // The plan's doomed entries point into `gone`, which is declared outside the loop and so
    // outlives each plan.
    const deletePlan plan = planDeletes(gone, walked,
                                        deleteGuards{.last_devices = c.last,
                                                     .limit = c.limit,
                                                     .documents = c.documents,
                                                     .dry_run = c.dry,
                                                     .collection = "demo"});
    std::vector<std::string> doomed, warnings;
    for (const Entry* e : plan.doomed) doomed.push_back(e->Name);
    for (const auto& w : plan.warnings) warnings.push_back(w.name + ": " + w.detail);
    // Compares length and order as well as content, so an empty expected list demands that nothing
    // is doomed.
    EXPECT_THAT(doomed, ElementsAreArray(c.doomed));
    EXPECT_THAT(warnings, ElementsAreArray(c.warnings));
  }
}

}  // namespace
}  // namespace kbsync
