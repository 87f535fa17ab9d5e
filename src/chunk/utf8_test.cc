#include "chunk/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace chunk {
namespace {

TEST(Utf8Test, EveryBadByteIsOneCharacter) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string clean;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"a\u00e7\u20ac\U0001F600", 4, "a\u00e7\u20ac\U0001F600"},
      {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
      {"\xff", 1, "\uFFFD"},
      {"\xc3", 1, "\uFFFD"},                     // cut short at the end
      {"\xe2\x82z", 3, "\uFFFD\uFFFDz"},         // cut short before ASCII
      {"\xc0\xaf", 2, "\uFFFD\uFFFD"},           // overlong
      {"\xe0\x9f\xbf", 3, "\uFFFD\uFFFD\uFFFD"}, // overlong three-byte form
      {"\xed\xa0\x80", 3, "\uFFFD\uFFFD\uFFFD"}, // a surrogate
      {"\xf4\x90\x80\x80", 4, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80x", 3, "\uFFFD\uFFFDx"},         // stray continuation bytes
      {"\xc3\xc3\xa7", 2, "\uFFFD\u00e7"},       // a lead byte cut off by another
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.text));
    bool valid = false;
    EXPECT_EQ(countChars(c.text, &valid), c.chars);
    EXPECT_EQ(valid, c.text == c.clean);
    EXPECT_EQ(validUTF8(c.text), c.text == c.clean);
    std::string buf;
    EXPECT_EQ(sanitize(c.text, buf), c.clean);
    EXPECT_EQ(countChars(c.clean), c.chars);
    EXPECT_EQ(countValidChars(c.clean), c.chars);
  }
}

// The counter skips ASCII in blocks and ends with a load that overlaps the
// last block; a character at any offset of any length must still count once.
TEST(Utf8Test, CountsAtEveryOffset) {
  const std::string odd[] = {"\u00e7", "\u20ac", "\U0001F600", "\xff", "\xe2\x82"};
  for (const std::string& c : odd) {
    const std::size_t width = c == "\xe2\x82" ? 2 : 1;  // a cut-off sequence is two bad bytes
    for (std::size_t len = 0; len < 40; ++len) {
      for (std::size_t at = 0; at <= len; ++at) {
        const std::string s = std::string(at, 'a') + c + std::string(len - at, 'b');
        SCOPED_TRACE(base::Quote(s));
        ASSERT_EQ(countChars(s), len + width);
        ASSERT_EQ(countCharsUpTo(s, 1000), len + width);
        const std::size_t limited = countCharsUpTo(s, 5);
        if (len + width < 5) {
          ASSERT_EQ(limited, len + width);
        } else {
          ASSERT_GE(limited, 5u);
        }
      }
    }
  }
}

TEST(Utf8Test, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string want;
    std::size_t removed;
  };
  const Case cases[] = {
      {" \t\n a b \r\n", "a b", 7},
      {"\u00a0\u3000x\u2028\u0085", "x", 4},
      {"\u200bx", "\u200bx", 0},            // a zero-width space is not white space
      {"x\xe2\x80", "x\xe2\x80", 0},        // bad bytes are not either
      {"x\xc2\xa0\xa0", "x\xc2\xa0\xa0", 0},  // nor a space followed by a stray byte
      {"\u2000\u200a", "", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.text));
    std::size_t removed = 99;
    EXPECT_EQ(trimSpace(c.text, &removed), c.want);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(trimSpace(c.text), base::TrimSpace(c.text));
  }
}

}  // namespace
}  // namespace chunk
