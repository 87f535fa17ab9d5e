#include "cli/status_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

using namespace std::chrono_literals;

TEST(StatusLineTest, LinesPassAboveItUnchangedAndItIsDrawnAtMostTenTimesASecond) {
  std::ostringstream out;
  StatusLine status(out);
  const auto t0 = StatusLine::Clock::now();
  // Each step: what is done at which time, and what reaches the terminal.
  const struct Step {
    const char* what;
    std::chrono::milliseconds at;
    const char* draw;   // drawn when not null
    const char* above;  // written above when not null
    std::string want;
  } steps[] = {
      {"a line before any status", 0ms, nullptr, "  sent     a.md (1 chunks, 1 KiB)\n",
       "  sent     a.md (1 chunks, 1 KiB)\n"},
      {"first drawing", 100ms, "  1 of 3 files", nullptr, "\r  1 of 3 files\x1b[K"},
      {"too soon after it", 150ms, "  2 of 3 files", nullptr, ""},
      {"the same line again", 250ms, "  2 of 3 files", nullptr, "\r  2 of 3 files\x1b[K"},
      {"nothing new to show", 400ms, "  2 of 3 files", nullptr, ""},
      {"a line above, the status drawn below it", 500ms, nullptr, "  skipped  b.doc: no text in it\n",
       "\r\x1b[K  skipped  b.doc: no text in it\n\r  2 of 3 files\x1b[K"},
      {"a line above too soon to draw again", 550ms, nullptr, "  sent     c.md (1 chunks, 1 KiB)\n",
       "\r\x1b[K  sent     c.md (1 chunks, 1 KiB)\n"},
      {"the next drawing brings it back", 620ms, "  3 of 3 files", nullptr, "\r  3 of 3 files\x1b[K"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    out.str("");
    if (s.draw) status.Draw(s.draw, t0 + s.at);
    if (s.above) status.Above(s.above, t0 + s.at);
    EXPECT_EQ(out.str(), s.want);
  }
  out.str("");
  status.Clear();
  EXPECT_EQ(out.str(), "\r\x1b[K");
  // Gone for good: the summary is written as it is.
  out.str("");
  status.Above("\ndemo: 3 files; ...\n", t0 + 2s);
  EXPECT_EQ(out.str(), "\ndemo: 3 files; ...\n");
}

}  // namespace
}  // namespace cli
