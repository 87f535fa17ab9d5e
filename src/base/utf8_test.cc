#include "base/utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>

#include "base/text.h"
#include "testing/nfc.h"

namespace base {
namespace {

using namespace std::string_literals;

// One row per kind of byte sequence: what the decoder reads at its start,
// and what validation, counting and replacement make of the whole text.
TEST(Utf8Test, DecodesStrictlyAndCountsEveryInvalidByteAsOneCharacter) {
  struct Case {
    std::string text;
    std::size_t first_len;  // DecodeUTF8 at 0; 0 for an invalid first byte
    char32_t first_cp;
    std::size_t chars;
    std::string clean;
  };
  const Case cases[] = {
      {"a\u00e7\u20ac\U0001F600", 1, 'a', 4, "a\u00e7\u20ac\U0001F600"},
      {"\u00e7", 2, 0xE7, 1, "\u00e7"},
      {"\u20ac", 3, 0x20AC, 1, "\u20ac"},
      {"\U0001F600", 4, 0x1F600, 1, "\U0001F600"},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 1, "\xF4\x8F\xBF\xBF"},  // the last code point
      {"\xEF\xBF\xBF", 3, 0xFFFF, 1, "\xEF\xBF\xBF"},             // a noncharacter is valid
      {"a\0b"s, 1, 'a', 3, "a\0b"s},
      {"\xff", 0, 0, 1, "\uFFFD"},
      {"\xF5\x80\x80\x80", 0, 0, 4, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // no lead byte above F4
      {"\xc3", 0, 0, 1, "\uFFFD"},                                 // cut short at the end
      {"\xe2\x82z", 0, 0, 3, "\uFFFD\uFFFDz"},                     // cut short before ASCII
      {"\xc0\xaf", 0, 0, 2, "\uFFFD\uFFFD"},                       // overlong
      {"\xC0\x80", 0, 0, 2, "\uFFFD\uFFFD"},                       // overlong NUL
      {"\xe0\x9f\xbf", 0, 0, 3, "\uFFFD\uFFFD\uFFFD"},             // overlong three-byte form
      {"\xF0\x80\x80\xAF", 0, 0, 4, "\uFFFD\uFFFD\uFFFD\uFFFD"},   // overlong four-byte form
      {"\xed\xa0\x80", 0, 0, 3, "\uFFFD\uFFFD\uFFFD"},             // a surrogate
      {"\xf4\x90\x80\x80", 0, 0, 4, "\uFFFD\uFFFD\uFFFD\uFFFD"},   // above U+10FFFF
      {"\x80\x80x", 0, 0, 3, "\uFFFD\uFFFDx"},                     // stray continuation bytes
      {"\xc3\xc3\xa7", 0, 0, 2, "\uFFFD\u00e7"},                   // a lead byte cut off by another
      {"12345678\xFF", 1, '1', 9, "12345678\uFFFD"},               // after a whole 8-byte word
      {"0123456789abcdef\xFF", 1, '0', 17, "0123456789abcdef\uFFFD"},  // after a 16-byte block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    char32_t cp = 0;
    EXPECT_EQ(DecodeUTF8(c.text, 0, cp), c.first_len);
    if (c.first_len != 0) {
      EXPECT_EQ(cp, c.first_cp);
    }
    const bool valid = c.text == c.clean;
    EXPECT_EQ(ValidUTF8(c.text), valid);
    bool counted_valid = !valid;
    EXPECT_EQ(CountChars(c.text, &counted_valid), c.chars);
    EXPECT_EQ(counted_valid, valid);
    std::string buf;
    EXPECT_EQ(ReplaceInvalidUTF8(c.text, buf), c.clean);
    EXPECT_EQ(CountChars(c.clean), c.chars);
    EXPECT_EQ(CountValidChars(c.clean), c.chars);
  }
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_EQ(CountChars(""), 0u);
}

TEST(Utf8Test, AppendsWhatTheDecoderReadsBack) {
  for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFD',
                            U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string s;
    AppendUTF8(s, cp);
    utf8proc_uint8_t want[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), want);
    EXPECT_EQ(s, std::string(reinterpret_cast<char*>(want), static_cast<std::size_t>(n)));
    char32_t back = 0;
    EXPECT_EQ(DecodeUTF8(s, 0, back), s.size());
    EXPECT_EQ(back, cp);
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
        SCOPED_TRACE(Quote(s));
        ASSERT_EQ(CountChars(s), len + width);
        ASSERT_EQ(CountCharsUpTo(s, 1000), len + width);
        ASSERT_EQ(SkipASCII(s, 0), at);
        ASSERT_EQ(ValidUTF8(s), c != "\xff" && c != "\xe2\x82");
        const std::size_t limited = CountCharsUpTo(s, 5);
        if (len + width < 5) {
          ASSERT_EQ(limited, len + width);
        } else {
          ASSERT_GE(limited, 5u);
        }
      }
    }
  }
}

TEST(Utf8Test, LowerCasesCodePointByCodePoint) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"README.TXT", "readme.txt"},
      {"\u00c7OK", "\u00e7ok"},            // Ç
      {"\u0130", "i"},                     // İ: the simple mapping is one byte shorter
      {"\u03a3\u039f\u03a6", "\u03c3\u03bf\u03c6"},
      {"\U00010400", "\U00010428"},        // beyond the BMP
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},  // invalid bytes kept
      {"\u00df", "\u00df"},                // no simple lower case to change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

TEST(Utf8Test, FitsTextIntoColumnsBetweenCharacters) {
  struct Case {
    std::string in;
    std::size_t columns;
    std::string want;
  } cases[] = {
      {"report.doc", 20, "report.doc"},
      {"report.doc", 6, "report"},
      {"report.doc", 0, ""},
      {"çök", 2, "çö"},                    // two bytes each, one column each
      {"報告書", 5, "報告"},               // wide: two columns each, never half of one
      {"報告書", 6, "報告書"},
      {"éte", 1, "é"},                              // a combining mark takes no column
      {"aÿ" "b", 2, "aÿ"},                                // an invalid byte takes one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in) + " in " + std::to_string(c.columns));
    EXPECT_EQ(FitColumns(c.in, c.columns), c.want);
  }
}

using testing_util::WholeNFC;

TEST(Utf8Test, NFC) {
  struct Case {
    const char* what;
    std::string in, want;
    bool quick;  // IsNFC may say yes
  } cases[] = {
      {"empty", "", "", true},
      {"ASCII", "plain text", "plain text", true},
      {"precomposed", "caf\u00e9", "caf\u00e9", true},
      {"composes", "e\u0301", "\u00e9", false},
      {"a mark with nothing to compose with", "x\u0301", "x\u0301", false},
      {"singleton", "\u212b", "\u00c5", false},  // the ångström sign
      {"Hangul jamo", "\u1100\u1161", "\uac00", false},
      {"beyond the BMP", "\U0001F600", "\U0001F600", false},
      {"invalid bytes pass through", "e\u0301\xFF" "a\u030a\xC3", "\u00e9\xFF\u00e5\xC3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToNFC(c.in), c.want);
    EXPECT_EQ(IsNFC(c.in), c.quick);
  }
}

TEST(Utf8Test, TakeNFCGivesWhatToNFCGives) {
  // TakeNFC asks the normaliser only about the stretches the quick check
  // refuses, and keeps the text when none of them changes.
  struct Case {
    const char* what;
    std::string in;
  } cases[] = {
      {"an emoji in NFC text", "caf\u00e9 \U0001F600 done"},
      {"an emoji and a letter that composes", "\U0001F600 e\u0301"},
      {"a mark after an emoji stays apart", "\U0001F600\u0301"},
      {"marks in an order NFC changes", "a\u0301\u0323 b"},
      {"Hangul jamo", "\u1100\u1161 x"},
      {"invalid bytes beside an emoji", "\xFF\U0001F600\xC3"},
      {"a long text with one mark at its end", std::string(200000, 'x') + " \u00e9\U0001F600" + "e\u0301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(TakeNFC(c.in) == ToNFC(c.in));
  }
}

// The normaliser works on pieces; cutting a long text must not change what
// composes with what.
TEST(Utf8Test, NFCOfLongTextsMatchesWholeText) {
  struct Case {
    const char* what;
    std::string unit;
  } cases[] = {
      {"Greek with combining accents", "\xCE\xB1\xCC\x81\xCE\xB5\xCC\x88"},
      {"Hangul jamo composing into syllables", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"},
      {"marks in non-canonical order", "\xD7\x90\xCC\xA3\xCC\x81\xCC\x81\xCC\xA3"},
      {"ASCII starters with marks", "e\xCC\x81 a\xCC\x8A"},
      {"CJK", "\xE6\xBC\xA2\xE5\xAD\x97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    while (text.size() < 300 * 1024) text += c.unit;
    const std::string want = WholeNFC(text);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(ToNFC(text) == want);
  }
}

// The quick check must never vouch for text the normaliser would change:
// every character of the BMP, after letters that take marks or vowels.
TEST(Utf8Test, IsNFCNeverVouchesForTextNFCChanges) {
  const std::string firsts[] = {"", "e", "\u1100", "\uAC00", "\u0B47", "\u0DD9", "\u05D0"};
  for (const auto& first : firsts) {
    SCOPED_TRACE(Quote(first));
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      std::string text = first;
      AppendUTF8(text, cp);
      if (IsNFC(text)) {
        ASSERT_EQ(WholeNFC(text), text) << "U+" << std::hex << static_cast<unsigned>(cp);
      }
    }
  }
}

TEST(Utf8Test, CheckNFCTellsTheThreeKinds) {
  struct Case {
    const char* what;
    std::string in;
    NFCCheck want;
  } cases[] = {
      {"empty", "", NFCCheck::Normal},
      {"ASCII", "plain text", NFCCheck::Normal},
      {"precomposed letters", "\u015e\u00e7 caf\u00e9", NFCCheck::Normal},
      {"an emoji", "ok \U0001F600 ok", NFCCheck::Normal},
      {"a letter beyond the BMP that NFC changes", "\U0001D15E", NFCCheck::Unsure},
      {"a combining mark", "e\u0301", NFCCheck::Unsure},
      {"Hangul jamo", "\u1100\u1161", NFCCheck::Unsure},
      {"an invalid byte", "ok \xFF", NFCCheck::Invalid},
      {"an invalid byte after a mark", "e\u0301 \xC3", NFCCheck::Invalid},
      {"an encoded surrogate", "\xED\xA0\x80", NFCCheck::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckNFC(c.in), c.want);
  }
}

// Beyond the BMP, where IsNFC vouches for nothing, CheckNFC must never vouch
// for text the normaliser would change either.
TEST(Utf8Test, CheckNFCNeverVouchesForTextNFCChangesBeyondTheBMP) {
  const std::string firsts[] = {"", "e", "\U00011131"};  // the last takes marks that compose onto it
  for (const auto& first : firsts) {
    SCOPED_TRACE(Quote(first));
    for (char32_t cp = 0x10000; cp < 0x110000; ++cp) {
      if (cp == 0x30000) cp = 0xE0000;
      if (cp == 0xE0200) break;
      std::string text = first;
      AppendUTF8(text, cp);
      if (CheckNFC(text) == NFCCheck::Normal) {
        ASSERT_EQ(WholeNFC(text), text) << "U+" << std::hex << static_cast<unsigned>(cp);
      }
    }
  }
}

}  // namespace
}  // namespace base
