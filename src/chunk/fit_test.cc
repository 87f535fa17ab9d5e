/*
 * Pins down how text is cut, from the single splitters up to whole blocks. The first test compares
 * the parts of lines, words and sentences with exact lists; the second runs fit over small blocks,
 * where the maximum decides which splitter has the last word; the third feeds it blocks of at
 * least 8 MiB and checks only the number and size of the pieces. The tests share no state.
 */
#include "chunk/fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace chunk {
namespace {

using Parts = std::vector<std::string>;

TEST(SplittersTest, KeepWhatEndsEachPart) {
  EXPECT_EQ(lines("a\nb\n\nc"), (Parts{"a\n", "b\n", "\n", "c"}));
  // Each space ends a part, so the second of two spaces becomes a part of its own.
  EXPECT_EQ(words("a b  c"), (Parts{"a ", "b ", " ", "c"}));
  EXPECT_EQ(words("abc"), (Parts{"abc"}));
  // Empty text gives no parts at all, rather than one empty part.
  EXPECT_EQ(lines(""), Parts{});

  struct Case {
    std::string text;
    Parts want;
  };
  const Case cases[] = {
      {"One. Two! Three? Four\u2026 Five", {"One. ", "Two! ", "Three? ", "Four\u2026 ", "Five"}},
      {"v1.2 e.g.x", {"v1.2 e.g.x"}},                         // no white space after the dot
      {"Dr. Who", {"Dr. ", "Who"}},                            // no abbreviations
      {"End.\u00a0Next", {"End.\u00a0", "Next"}},              // Unicode white space ends too
      {"a.  b", {"a. ", " b"}},                                // only one white-space character
      {"Done.", {"Done."}},
      {"Done. ", {"Done. "}},                                  // nothing after the end
      {"a\xff. b\xc3", {"a\uFFFD. ", "b\uFFFD"}},              // re-encoded
      {"\xe2\x80. x", {"\uFFFD\uFFFD. ", "x"}},                // a cut-off ellipsis is no terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.text));
    EXPECT_EQ(sentences(c.text), c.want);
  }
}

TEST(FitTest, CutsAtTheLargestUnitThatFits) {
  struct Case {
    const char* what;
    std::string block;
    int max;
    Parts want;
  };
  // Parts are grouped with their endings counted and trimmed afterwards. With a maximum of 5,
  // "aa\nbb\n" counts 6, so "aa" stands alone, while "bb\ncc" is exactly 5. What is left of a
  // split line is not joined to the next line: "Cc." and "Dd" stay apart although they would fit
  // together in 8.
  const Case cases[] = {
      {"fits whole", "ab\ncd", 5, {"ab\ncd"}},
      {"counts characters, not bytes", "\u00e7a\u011fda\u015f", 6, {"\u00e7a\u011fda\u015f"}},
      {"lines, grouped", "aa\nbb\ncc", 5, {"aa", "bb\ncc"}},
      {"a long line falls to sentences", "Aa. Bb. Cc.\nDd", 8, {"Aa. Bb.", "Cc.", "Dd"}},
      {"words", "aaa bbb ccc", 8, {"aaa bbb", "ccc"}},
      {"by characters, exact sizes", "abcdefgh", 3, {"abc", "def", "gh"}},
      {"by characters, multi-byte", "\u00e7a\u011fda\u015f", 4, {"\u00e7a\u011fd", "a\u015f"}},
      {"by characters, untrimmed", "ab\u00a0\u00a0cd", 3, {"ab\u00a0", "\u00a0cd"}},
      {"by characters, bad bytes re-encoded", "ab\xff" "cd", 2, {"ab", "\uFFFD" "c", "d"}},
      {"words keep bad bytes", "a\xff b", 2, {"a\xff", "b"}},
      {"sentences re-encode bad bytes", "A\xff. B", 3, {"A\uFFFD.", "B"}},
      {"NUL is an ordinary character", std::string("a\0b c", 5), 3, {std::string("a\0b", 3), "c"}},
      // White space alone between two cuts gives no piece: it would become
      // an empty chunk.
      {"blank line between a cut and a long line", "x\n \nyyyyyy", 3, {"x", "yyy", "yyy"}},
      {"blank line after a long line", "aaaa\n\nbbbb", 3, {"aaa", "a", "bbb", "b"}},
      {"a long line of spaces", "a\n" + std::string(6, ' ') + "\nb", 3, {"a", "b"}},
      {"a long line of spaces alone", std::string(6, ' ') + "\n" + std::string(6, ' '), 3, {}},
      {"maximum below one counts as one", "ab", 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit(c.block, c.max), c.want);
  }
}

TEST(FitTest, LongRunsAreCutInLinearTime) {
  // Each would take hours if a splitter rescanned the rest of the block for
  // every part.
  const std::size_t n = std::size_t{8} << 20;
  struct Case {
    const char* what;
    std::string unit;
  };
  const Case cases[] = {
      {"sentences", "Go on. "},
      {"words", "word "},
      {"characters", "\u00e7"},
      {"bad bytes", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Doubling overshoots n unless the unit's size is a power of two: the 7-byte sentence ends at
    // 14,680,064 bytes.
    std::string block = c.unit;
    while (block.size() < n) block += block;
    const Parts got = fit(block, 1800);
    // The division rounds down, so the last, shorter piece makes the count strictly greater:
    // 4,194,304 two-byte letters need 2,331 pieces against a bound of 2,330.
    ASSERT_GT(got.size(), n / c.unit.size() / 1800);
    // A bad byte grows to the three bytes of U+FFFD, so a full piece may reach 5,400 bytes.
    for (const std::string& p : got) ASSERT_LE(p.size(), 1800 * 3);
  }
}

}  // namespace
}  // namespace chunk
