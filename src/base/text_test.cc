#include "base/text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/tabwriter.h"

namespace base {
namespace {

TEST(QuoteTest, EscapesLikeAGoQuotedString) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"extra", R"("extra")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"Şubat ğ €", R"("Şubat ğ €")"},
      {"\xc2\xa0", R"("\u00a0")"},          // no-break space is not printable here
      {"bad\xff", R"("bad\xff")"},          // invalid UTF-8
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is a symbol
      {"\xe2\x80\x8b", R"("\u200b")"},      // zero-width space (format)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(PrintableTest, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string in, want, want_keeping_lines;
  } cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"Şubat ğ € 報告 \xf0\x9f\x98\x80", "Şubat ğ € 報告 \xf0\x9f\x98\x80", "Şubat ğ € 報告 \xf0\x9f\x98\x80"},
      {"a \"b\" C:\\x", "a \"b\" C:\\x", "a \"b\" C:\\x"},  // quotes and backslashes stay
      {"\x1b]0;owned\x07\x1b[2J", R"(\x1b]0;owned\a\x1b[2J)", R"(\x1b]0;owned\a\x1b[2J)"},
      {"name\rfake", R"(name\rfake)", R"(name\rfake)"},
      {"a\tb\nc", R"(a\tb\nc)", "a\tb\nc"},
      {"del\x7f bs\b nul" + std::string(1, '\0'), R"(del\x7f bs\b nul\x00)", R"(del\x7f bs\b nul\x00)"},
      {"c1 \xc2\x9b" "31m", R"(c1 \u009b31m)", R"(c1 \u009b31m)"},   // the one-byte CSI, as a character
      {"bad \xff\xc3", R"(bad \xff\xc3)", R"(bad \xff\xc3)"},          // invalid and cut-off UTF-8
      {"\xed\xa0\x80", R"(\xed\xa0\x80)", R"(\xed\xa0\x80)"},           // an encoded surrogate
      {"evil\xe2\x80\xaetxt.exe", R"(evil\u202etxt.exe)", R"(evil\u202etxt.exe)"},  // right-to-left override
      {"line\xe2\x80\xa8sep", R"(line\u2028sep)", R"(line\u2028sep)"},
      // No-break space, zero-width joiner (emoji sequences, Persian names)
      // and soft hyphen change nothing outside their word.
      {"a\xc2\xa0" "b \xe2\x80\x8d \xc2\xad", "a\xc2\xa0" "b \xe2\x80\x8d \xc2\xad", "a\xc2\xa0" "b \xe2\x80\x8d \xc2\xad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(Printable(c.in), c.want);
    EXPECT_EQ(Printable(c.in, /*keep_lines=*/true), c.want_keeping_lines);
  }
}

TEST(DurationTest, LeavesOutLeadingZeroUnits) {
  struct Case {
    long long secs;
    std::string want;
  } cases[] = {{0, "0s"}, {45, "45s"}, {60, "1m0s"}, {125, "2m5s"}, {3603, "1h0m3s"},
               {86400, "24h0m0s"}, {-5, "-5s"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(std::chrono::seconds(c.secs)), c.want) << c.secs;
  }
}

TEST(DurationTest, RoundsToNearestSecond) {
  using std::chrono::milliseconds;
  EXPECT_EQ(RoundToSeconds(milliseconds(1499)).count(), 1);
  EXPECT_EQ(RoundToSeconds(milliseconds(1500)).count(), 2);
  EXPECT_EQ(RoundToSeconds(milliseconds(499)).count(), 0);
}

TEST(GroupedTest, PutsACommaBeforeEachThreeDigitsFromTheRight) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {10006, "10,006"}, {100000, "100,000"}, {1000000, "1,000,000"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(Grouped(n), want);
}

TEST(TrimSpaceTest, TrimsAsciiAndUnicodeSpace) {
  EXPECT_EQ(TrimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(TrimSpace("\xe3\x80\x80x\xc2\xa0"), "x");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
}

// The same class at both ends, and the count of what went, which the
// chunker uses to keep its character counts without counting again.
TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceAndCountsIt) {
  struct Case {
    std::string text;
    std::string want;
    std::size_t removed;
  };
  const Case cases[] = {
      {" \t\n a b \r\n", "a b", 7},
      {"\u00a0\u3000x\u2028\u0085", "x", 4},
      {"\v\fx\u1680\u202f\u205f\u2029", "x", 6},
      {"\u200bx", "\u200bx", 0},              // a zero-width space is not white space
      {"x\xe2\x80", "x\xe2\x80", 0},          // bad bytes are not either
      {"x\xc2\xa0\xa0", "x\xc2\xa0\xa0", 0},  // nor a space followed by a stray byte
      {"\u2000\u200a", "", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    std::size_t removed = 99;
    EXPECT_EQ(TrimSpace(c.text, &removed), c.want);
    EXPECT_EQ(removed, c.removed);
  }
}

TEST(TabWriterTest, PadsEachColumnToWidestCellPlusTwo) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.Write("NAME\tACCESS\tOWNER\n");
  tw.Write("docs\tread, write\tİpek\n");
  tw.Write("a\tread\to\n");
  ASSERT_TRUE(tw.Flush());
  EXPECT_EQ(out.str(),
            "NAME  ACCESS       OWNER\n"
            "docs  read, write  İpek\n"
            "a     read         o\n");
}

TEST(TabWriterTest, EmptyCellsKeepMinimumWidth) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.Write("\tx\n\ty\n");
  tw.Flush();
  EXPECT_EQ(out.str(), "  x\n  y\n");
}

TEST(TabWriterTest, NothingIsWrittenBeforeFlush) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.Write("a\tb\n");
  EXPECT_EQ(out.str(), "");
  tw.Flush();
  EXPECT_EQ(out.str(), "a  b\n");
}

}  // namespace
}  // namespace base
