/*
 * Checks the JSON that reportLine gives for single events, and then the file that SyncReport
 * writes. The first test works on values in memory with one fixed instant, so the elapsed time is
 * the same on every run. The second goes through Create, Write and Close in a temporary directory
 * and reads the file back while the report is still open.
 */
#include "cli/show.h"
#include "cli/sync_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SyncReportTest, OneObjectPerOutcome) {
  const Clock::time_point now = Clock::now();
  base::Activity doc;
  doc.id = 7;
  doc.subject = "old.doc";
  doc.detail = "/home/u/notes/old.doc";
  // The same `now` goes to reportLine, so each row that holds an activity expects exactly 2.5
  // seconds.
  doc.since = now - 2500ms;
  doc.programs = {"soffice"};
  // Copies keep `since`; the empty program list is what makes the expected reader "built-in"
  // instead of "soffice".
  base::Activity text = doc;
  text.subject = "a.md";
  text.detail = "/home/u/notes/a.md";
  text.programs = {};
  base::Activity odd = text;
  odd.detail = "/home/u/notes/caf\xe9.md";  // a POSIX name in Latin-1

  // The event's values stand in the order kind, name, detail, chunks, bytes.
  const struct {
    kbsync::Event e;
    std::optional<base::Activity> held;
    std::string want;
  } cases[] = {
      {{kbsync::EventKind::Sent, "a.md", "", 3, 4100}, text,
       R"({"name":"a.md","file":"/home/u/notes/a.md","state":"sent","reason":"","chunks":3,"bytes":4100,)"
       R"("reader":"built-in","seconds":2.5})"},
      {{kbsync::EventKind::Skipped, "old.doc", "soffice: exit status 1", 0, 0}, doc,
       R"({"name":"old.doc","file":"/home/u/notes/old.doc","state":"skipped","reason":"soffice: exit status 1",)"
       R"("chunks":0,"bytes":0,"reader":"soffice","seconds":2.5})"},
      // Not read this time: no reader.
      {{kbsync::EventKind::Unchanged, "a.md", "", 0, 0}, text,
       R"({"name":"a.md","file":"/home/u/notes/a.md","state":"unchanged","reason":"","chunks":0,"bytes":0,)"
       R"("reader":null,"seconds":2.5})"},
      // No file stands behind a deletion.
      {{kbsync::EventKind::Deleted, "gone.md", "", 0, 0}, std::nullopt,
       R"({"name":"gone.md","file":null,"state":"deleted","reason":"","chunks":0,"bytes":0,"reader":null,)"
       R"("seconds":null})"},
      {{kbsync::EventKind::Failed, "a.md", "put: 503: busy", 0, 0}, odd,
       R"({"name":"a.md","file":"/home/u/notes/caf\ufffd.md","state":"failed","reason":"put: 503: busy",)"
       R"("chunks":0,"bytes":0,"reader":"built-in","seconds":2.5})"},
  };
  for (const auto& c : cases) {
    // The kind is part of the trace because "a.md" occurs in several rows.
    SCOPED_TRACE(std::string(kindWord(c.e.Kind)) + " " + c.e.Name);
    const std::string line = reportLine(c.e, c.held, now);
    // Compared as JSON: the escapes of U+FFFD are the writer's choice.
    EXPECT_EQ(nlohmann::ordered_json::parse(line), nlohmann::ordered_json::parse(c.want)) << line;
    // Needs its own check: the parser skips white space after the object, so a trailing line break
    // would pass the comparison above. Write adds the line break itself.
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(SyncReportTest, WritesLineByLineAndNamesTheFileItCannotWrite) {
  testing_util::TempDir dir;
  const auto path = dir.path() / "report.jsonl";
  auto report = SyncReport::Create(path);
  ASSERT_TRUE(report) << report.error().message;
  // With no activity held, "file", "reader" and "seconds" are null; this test looks only at line
  // counts.
  ASSERT_TRUE(report->Write({kbsync::EventKind::Sent, "a.md", "", 1, 10}, std::nullopt, Clock::now()));
  // On disk before the run ends.
  auto so_far = base::ReadWholeFile(path);
  ASSERT_TRUE(so_far);
  EXPECT_EQ(std::count(so_far->begin(), so_far->end(), '\n'), 1);
  ASSERT_TRUE(report->Write({kbsync::EventKind::Skipped, "b.md", "no text in it", 0, 0}, std::nullopt, Clock::now()));
  ASSERT_TRUE(report->Close());
  auto all = base::ReadWholeFile(path);
  ASSERT_TRUE(all);
  // Two line breaks show that the second Write appended and that Close added no line.
  EXPECT_EQ(std::count(all->begin(), all->end(), '\n'), 2);

  // Opening a stream does not create directories, so the absent parent makes Create fail.
  auto nowhere = SyncReport::Create(dir.path() / "missing" / "report.jsonl");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().message.find("writing the report "), std::string::npos) << nowhere.error().message;
  // The colon after the file name shows that a reason follows the path; its wording is left open
  // because it comes from the system.
  EXPECT_NE(nowhere.error().message.find("report.jsonl: "), std::string::npos) << nowhere.error().message;
}

}  // namespace
}  // namespace cli
