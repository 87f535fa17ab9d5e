/*
 * Runs RTF snippets through rtfText and compares the complete returned text, line end included,
 * with what is expected. The snippets sit in tables of cases, and one helper wraps the bytes in an
 * Input for every test. Each call scans with a new Scanner, so fonts, code pages and group state
 * never carry over from one case to the next. The tables go from plain text and escapes to
 * document code pages, then to fonts that override them; the last tests cover refused input and
 * very deep nesting.
 */
#include "base/context.h"
#include "base/text.h"
#include "extract/readers.h"

#include <gtest/gtest.h>

#include <string>

namespace extract {
namespace {

using namespace std::string_literals;

// Hands the bytes straight to rtfText, which uses just the context and the data of the Input, so
// the name and the options don't influence the result. The data is a view and must outlive the
// call; the returned string owns its text.
base::Result<std::string> readRTF(std::string_view data) {
  const Options options;
  const Input in{.ctx = base::Context::Background(), .name = "f.rtf", .data = data, .options = options};
  return rtfText(in);
}

struct RtfCase {
  const char* what;
  std::string rtf;
  // Ends in a newline whenever there is text, because finish() closes the last line; a document
  // with no text gives an empty string.
  std::string want;
};

TEST(RtfTest, Text) {
  const RtfCase cases[] = {
      {"paragraphs", R"({\rtf1 Hello\par World})", "Hello\n\nWorld\n"},
      {"blanks and line ends before the header", "  \r\n{\\rtf1 x}", "x\n"},
      {"the header alone", R"({\rtf)", ""},
      {"the delimiting blank belongs to the word", R"({\rtf1\b bold\b0  text})", "bold text\n"},
      {"source line ends separate nothing", "{\\rtf1 Hel\r\nlo}", "Hello\n"},
      {"a backslash before a line end is a paragraph", "{\\rtf1 a\\\nb\\\r\nc}", "a\n\nb\n\nc\n"},
      {"line breaks", R"({\rtf1 a\line b})", "a\nb\n"},
      {"words compare with case", R"({\rtf1 a\PAR b})", "ab\n"},
      {"table rows and cells", R"({\rtf1 a \cell b\cell\row c\cell d\cell\row})", "a\tb\nc\td\n"},
      {"tabs, quotes, dashes and bullets",
       R"({\rtf1 a\tab b\lquote c\rquote\ldblquote d\rdblquote\bullet\emdash\endash})",
       "a\tb'c'\"d\"\u2022\u2014\u2013\n"},
      {"escaped braces and backslash open no group", R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d\n"},
      {"control symbols vanish", R"({\rtf1 a\-b\_c\:d\|e})", "abcde\n"},
      {"a backslash at the very end", "{\\rtf1 a\\", "a\n"},
      {"groups still open at the end keep their text", R"({\rtf1{{Hello)", "Hello\n"},
      {"a surplus closing brace is ignored", R"({\rtf1 a}}} b)", "a b\n"},

      {"font table, style sheet, information and picture leave nothing",
       R"({\rtf1{\fonttbl{\f0 Arial;}}{\stylesheet{\s1 Normal;}}{\info{\title T}{\author A}}{\pict 0102ff}Body})",
       "Body\n"},
      {"headers and footers", R"({\rtf1{\header H}{\footerr F}Body})", "Body\n"},
      {"the star skips its group and all nested in it", R"({\rtf1{\*\unknown secret{more}}shown})",
       "shown\n"},
      {"the star anywhere in the group", R"({\rtf1 {a\*b} c})", "a c\n"},
      {"a hyperlink gives only its displayed text",
       R"({\rtf1{\field{\*\fldinst{HYPERLINK "http://example.com"}}{\fldrslt{click here}}}})",
       "click here\n"},
      {"a right quote in the information group", R"({\rtf1{\info\rquote}x})", "x\n"},
      {"escapes in a skipped group write nothing", R"({\rtf1{\fonttbl \{\\\~\u233 x\'e9}y})", "y\n"},

      {"a hexadecimal escape in the default code page", R"({\rtf1 caf\'e9})", "caf\u00e9\n"},
      {"a hexadecimal escape after ansicpg 1251", R"({\rtf1\ansicpg1251 \'e9})", "\u0439\n"},
      {"raw 8-bit bytes decode as a run", "{\\rtf1\\ansicpg1251 \xcf\xf0\xe8\xe2\xe5\xf2}",
       "\u041f\u0440\u0438\u0432\u0435\u0442\n"},
      {"the non-breaking space comes after the letters before it", R"({\rtf1 caf\'e9\'e9\~bar})",
       "caf\u00e9\u00e9 bar\n"},
      {"the code page outlives its group", R"({\rtf1{\ansicpg1251}\'e9})", "\u0439\n"},
      {"the code page changes inside a skipped group too", R"({\rtf1{\*\x\ansicpg1251}\'e9})", "\u0439\n"},
      {"a hexadecimal escape that does not parse is consumed whole", R"({\rtf1 a\'zzb\'4g})", "ab\n"},
      {"a quote with one byte after it", "{\\rtf1 a\\'4", "a4\n"},

      {"a Unicode escape drops its fallback", R"({\rtf1\u8364?x})", "\u20acx\n"},
      {"uc 2 drops two", R"({\rtf1\uc2\u8364 abc})", "\u20acc\n"},
      {"uc 0 drops none", R"({\rtf1\uc0\u8364 x})", "\u20acx\n"},
      {"uc belongs to its group", R"({\rtf1{\uc2\u233 ab}\u233 cd})", "\u00e9\u00e9d\n"},
      {"a hexadecimal escape is a fallback", R"({\rtf1\u233\'e9x})", "\u00e9x\n"},
      {"raw 8-bit bytes are fallbacks", "{\\rtf1\\uc2\\u233 \xe9\xe9x}", "\u00e9x\n"},
      {"braces and control words are not fallbacks", R"({\rtf1\u233{\b}x y})", "\u00e9 y\n"},
      {"escaped braces are not fallbacks", R"({\rtf1\u233\{x})", "\u00e9{\n"},
      {"negative escapes add 65536", R"({\rtf1\u-3913?})", "\uf0b7\n"},
      {"a surrogate pair", R"({\rtf1\u-10179?\u-8704?})", "\U0001F600\n"},
      {"a surrogate pair around another character", R"({\rtf1\u-10179?\u65?\u-8704?})", "A\U0001F600\n"},
      {"a lone low surrogate", R"({\rtf1\u56320?})", "\ufffd\n"},
      {"no code point", R"({\rtf1\u-100000?})", "\ufffd\n"},
      {"Unicode escapes in a skipped group leave the counter alone", R"({\rtf1{\*\x\u233}ab})", "ab\n"},
      {"normalisation form C at the end", R"({\rtf1 e\u769?})", "\u00e9\n"},

      {"a parameter of twenty digits counts as 0",
       R"({\rtf1\ansicpg12345678901234567890 \'e9\uc12345678901234567890 \u233 xy})", "\u00e9\u00e9xy\n"},
      {"a lone minus counts as 0", R"({\rtf1\uc- \u233 x})", "\u00e9x\n"},
      {"binary data is not scanned", R"({\rtf1{\pict\bin3 }x}}shown\bin3 {\}b})", "shownb\n"},
      {"a binary count past the end", R"({\rtf1 a\bin999999999999 xyz})", "a\n"},
      {"a negative binary count", R"({\rtf1 a\bin-5 b})", "ab\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.rtf);
    auto got = readRTF(c.rtf);
    // ASSERT leaves the test here, since a failed result has no text to dereference below; the
    // EXPECT after it lets the remaining cases run.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RtfTest, CodePages) {
  // Each row is an ansicpg number, the two hex digits of one byte, and the character it must
  // decode to. The last two rows fall back to 1252: 9999 has no table, and -1250 is negative, so
  // byte b9 gives U+00B9 there but U+0105 under 1250.
  const struct {
    const char* cpg;
    const char* byte;
    const char* want;
  } cases[] = {
      {"437", "82", "\u00e9"},   {"850", "d0", "\u00f0"},  {"1250", "b9", "\u0105"}, {"1251", "e9", "\u0439"},
      {"1252", "80", "\u20ac"},  {"1253", "e1", "\u03b1"}, {"1254", "fd", "\u0131"}, {"1255", "e0", "\u05d0"},
      {"1256", "c7", "\u0627"},  {"1257", "e0", "\u0105"}, {"1258", "d2", "\u0309"}, {"9999", "80", "\u20ac"},
      {"-1250", "b9", "\u00b9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cpg) + " " + c.byte);
    // The blank ends the control word and is swallowed with it, so it doesn't show up in the text.
    auto got = readRTF("{\\rtf1\\ansicpg"s + c.cpg + " \\'" + c.byte + "}");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, std::string(c.want) + "\n");
  }
}

// Word writes text in other scripts as 8-bit bytes of its font's character
// set; read through the document's code page alone it came out as mojibake
// ("\u00c8l\u00e1nek" for "\u010cl\u00e1nek", "\u0152\u00c3..." for Japanese).
TEST(RtfTest, FontCharacterSets) {
  // One group per font: \fN names the font being described and \fcharset records its code page
  // under that number, for example 238 as 1250 for font 1. Fonts 0 and 8 record nothing, as their
  // sets map to 0, and use the document's page.
  const std::string table =
      R"({\fonttbl{\f0\froman\fcharset0 Times;}{\f1\fswiss\fcharset238 Arial CE;})"
      R"({\f2\fnil\fcharset128 MS Mincho;}{\f3\fnil\fcharset134 SimSun;}{\f4\fnil\fcharset129 Batang;})"
      R"({\f5\fnil\fcharset136 MingLiU;}{\f6\fnil\fcharset204 Arial Cyr;}{\f7\fnil\fcharset222 Tahoma;})"
      R"({\f8\fnil\fcharset130 Johab;}})";
  const RtfCase cases[] = {
      {"Central European under ansicpg 1252", R"(\f1 \'c8l\'e1nek t\'fddne)", "\u010cl\u00e1nek t\u00fddne\n"},
      {"Shift_JIS pairs", R"(\f2 \'8c\'c3\'8f\'91\'93\'58\'82\'c5)", "\u53e4\u66f8\u5e97\u3067\n"},
      {"a Shift_JIS trail byte written as a letter", R"(\f2 \'83A\'83\'5c)", "\u30a2\u30bd\n"},
      {"a Shift_JIS trail byte written as an escaped backslash", R"(\f2 \'83\\x)", "\u30bdx\n"},
      {"ASCII after a completed pair stays ASCII", R"(\f2 \'82\'c5A)", "\u3067A\n"},
      {"raw Shift_JIS bytes", "\\f2 \x8c\xc3\x8f\x91", "\u53e4\u66f8\n"},
      {"GBK", R"(\f3 \'d6\'d0\'ce\'c4)", "\u4e2d\u6587\n"},
      {"Korean", R"(\f4 \'c7\'d1\'b1\'b9\'be\'ee)", "\ud55c\uad6d\uc5b4\n"},
      {"Big5", R"(\f5 \'a4\'a4\'a4\'e5)", "\u4e2d\u6587\n"},
      {"Thai", R"(\f7 \'a1)", "\u0e01\n"},
      {"a font switch inside a group ends with it", R"(\f0 \'e9{\f6 \'e9}\'e9)", "\u00e9\u0439\u00e9\n"},
      {"a font switch between words", R"(\f6 \'e9\f0 \'e9)", "\u0439\u00e9\n"},
      {"no font switch: the document's code page", R"(\'e9)", "\u00e9\n"},
      {"Johab has no decoder: the document's code page", R"(\f8 \'e9)", "\u00e9\n"},
      {"a Unicode escape drops a double-byte fallback", R"(\f2\uc2\u21476\'8c\'c3\'8f\'91)", "\u53e4\u66f8\n"},
      {"a lead byte cut off by a control word", R"(\f2 \'8c\b x)", "\ufffdx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.rtf);
    // The table has to come before the case's text, because bytes are decoded with the character
    // sets known at that moment.
    auto got = readRTF("{\\rtf1\\ansi\\ansicpg1252\\deff0" + table + c.rtf + "}");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RtfTest, FontTablesAndDefaults) {
  // Text without a \f of its own uses the \deff font, which may be named before the font table
  // describes it, because the lookup happens when bytes are decoded. In a table without groups
  // each \f redirects the \fcharset that follows it.
  const RtfCase cases[] = {
      {"the default font's character set",
       R"({\rtf1\deff1{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset204 B;}}\'e9})", "\u0439\n"},
      {"a font table without groups",
       R"({\rtf1{\fonttbl\f0\fswiss\fcharset0 Helvetica;\f1\fnil\fcharset238 X;}\f1 \'c8\f0 \'c8})",
       "\u010c\u00c8\n"},
      {"fonts that all declare 0 keep the document's code page",
       R"({\rtf1\ansi\ansicpg1251\deff0{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset0 B;}}\f1 \'e9\f0 caf\'e9})",
       "\u0439caf\u0439\n"},
      {"fcharset outside the font table changes nothing", R"({\rtf1\f1\fcharset204 \'e9})", "\u00e9\n"},
      {"ansicpg 932", R"({\rtf1\ansicpg932 \'8c\'c3})", "\u53e4\n"},
      {"ansicpg 936", R"({\rtf1\ansicpg936 \'d6\'d0})", "\u4e2d\n"},
      {"ansicpg 949", R"({\rtf1\ansicpg949 \'c7\'d1})", "\ud55c\n"},
      {"ansicpg 950", R"({\rtf1\ansicpg950 \'a4\'a4})", "\u4e2d\n"},
      {"ansicpg 874", R"({\rtf1\ansicpg874 \'a1})", "\u0e01\n"},
      {"a byte-order mark's bytes are text", R"({\rtf1\ansicpg874 \'ef\'bb\'bf})", "\u0e4f\u0e1b\u0e1f\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.rtf);
    auto got = readRTF(c.rtf);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RtfTest, RefusesWithoutHeader) {
  // "{\rt" is one byte short of the five-byte header, the blanks trim to nothing, and the last two
  // fail on the missing brace and on case.
  for (const std::string& data : {""s, "{\\rt"s, "hello"s, "   "s, "\\rtf1{}"s, "{\\RTF1 x}"s}) {
    SCOPED_TRACE(base::Quote(data));
    auto got = readRTF(data);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "not RTF: no {\\rtf header");
  }
}

// Deep nesting must neither overflow the stack nor cost memory per level.
TEST(RtfTest, MillionNestedGroups) {
  constexpr std::size_t kDepth = 1'000'000;
  // Words and braces here leave the state unchanged, so the group stack holds one run that counts
  // up to 1,000,002: the base state, the outer group and the million inside it.
  const std::string plain =
      "{\\rtf1" + std::string(kDepth, '{') + "deep" + std::string(kDepth, '}') + " end}";
  auto got = readRTF(plain);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "deep end\n");

  // Every level changes the state, so every level is its own entry.
  std::string changing = "{\\rtf1";
  for (std::size_t i = 0; i < kDepth; ++i) changing += i % 2 == 0 ? "{\\uc0 " : "{\\uc1 ";
  changing += "\\u233 ab";
  changing += std::string(kDepth, '}');
  changing += "\\u233 cd";
  got = readRTF(changing);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "\u00e9b\u00e9d\n");
}

}  // namespace
}  // namespace extract
