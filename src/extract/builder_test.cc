/*
 * Feeds short call sequences to the text builder and compares the finished document with the exact
 * text expected. The table covers white space, table cells, markers and blank lines; a separate
 * test pins down what String() leaves out while a line is unfinished. Expected texts end in a line
 * break because newline() writes one after each non-empty line.
 */
#include "extract/builder.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace extract {
namespace {

// One row of the table: `feed` makes its calls on a fresh builder, and `what` names the row when
// it fails.
struct BuilderCase {
  const char* what;
  std::function<void(out&)> feed;
  std::string want;  // String() after feed and a final newline()
};

TEST(BuilderTest, Markup) {
  const BuilderCase cases[] = {
      {"white space collapses, leading space dropped on an empty line",
       [](out& b) { b.text("  Hello   world  "); }, "Hello world\n"},
      {"pieces without white space join", [](out& b) { b.text("foo"), b.text("bar"); }, "foobar\n"},
      {"edge white space of a piece survives as one space",
       [](out& b) { b.text("foo "), b.text(" \t bar"); }, "foo bar\n"},
      {"a piece of only white space gives one space",
       [](out& b) { b.text("a"), b.text(" \n\r\f "), b.text("b"); }, "a b\n"},
      {"no-break space separates words", [](out& b) { b.text("a\u00a0\u00a0b\u00a0"), b.text("c"); },
       "a b c\n"},
      {"other Unicode spaces are word characters", [](out& b) { b.text("a\u2003b\vc"); },
       "a\u2003b\vc\n"},
      {"table cells: no space after a tab, trailing space trimmed",
       [](out& b) { b.text("a"), b.tab(), b.text(" b "), b.tab(), b.text("c"); }, "a\tb\tc\n"},
      {"heading levels clamp high", [](out& b) { b.heading(9), b.text("Deep"); }, "###### Deep\n"},
      {"heading levels clamp low", [](out& b) { b.heading(0), b.text("Top"), b.heading(-3), b.text("Neg"); },
       "# Top\n\n# Neg\n"},
      {"a heading is followed by one blank line",
       [](out& b) { b.heading(2), b.text("Results"), b.para(), b.text("body"); }, "## Results\n\nbody\n"},
      {"an empty heading lends its marker to the next paragraph",
       [](out& b) { b.text("before"), b.heading(2), b.para(), b.text("after"); }, "before\n\n## after\n"},
      {"the most recent marker wins", [](out& b) { b.item(), b.heading(1), b.text("Title"); }, "# Title\n"},
      {"list items", [](out& b) { b.item(), b.text("one"), b.item(), b.text("two"); }, "- one\n- two\n"},
      {"para on an empty builder writes nothing", [](out& b) { b.para(), b.para(); }, ""},
      {"repeated para writes one blank line",
       [](out& b) { b.text("a"), b.para(), b.para(), b.newline(), b.para(), b.text("b"); }, "a\n\nb\n"},
      {"raw keeps inner breaks and indentation, trims the ends",
       [](out& b) { b.raw("  x\n  y  "); }, "x\n  y\n"},
      {"a line of only no-break spaces is dropped",
       [](out& b) { b.raw("\u00a0\u00a0"), b.newline(), b.text("z"); }, "z\n"},
      {"a leading # is not escaped", [](out& b) { b.text("# not a heading"); }, "# not a heading\n"},
      {"trimLine removes only spaces", [](out& b) { b.raw("a \t  "), b.trimLine(), b.raw("|"); },
       "a \t|\n"},
      {"a text of only headings", [](out& b) { b.heading(1), b.text("A"), b.heading(2), b.text("B"); },
       "# A\n\n## B\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new builder for each row, so that no pending marker or unfinished text leaks into the
    // next.
    out b;
    c.feed(b);
    // Most rows end with text still in the line being built, which String() would not show without
    // this call.
    b.newline();
    EXPECT_EQ(b.String(), c.want);
  }
}

TEST(BuilderTest, StringBeforeNewlineHoldsOnlyFinishedLines) {
  out b;
  b.text("done");
  b.newline();
  b.text("pending");
  // "pending" still sits in the unfinished line; only newline(), or a call that runs it, moves it
  // into the document.
  EXPECT_EQ(b.String(), "done\n");
}

}  // namespace
}  // namespace extract
