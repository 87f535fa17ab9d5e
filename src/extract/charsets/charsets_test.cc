/*
 * Feeds byte strings to the decoders and compares the UTF-8 that comes back with expected bytes.
 * Most tests pass a table of cases to `runCases`, which calls `decoded`, which calls
 * `decodeEncoding`; both sides are then compared as hex text. Label lookup, raw UTF-16 and
 * numbered code pages have entry points of their own and are tested through those. The tests share
 * no mutable state, so they can run in any order. Much of the weight is on malformed input: how
 * many bytes one U+FFFD stands for, and which byte is read again afterwards.
 */
#include "extract/charsets/charsets.h"

#include "base/text.h"
#include "extract/charsets/charsets_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace extract {
namespace {

using std::string_view_literals::operator""sv;

// U+FFFD in UTF-8, for building expectations.
constexpr std::string_view R = "\xEF\xBF\xBD";

// Builds both runs of U+FFFD and the large inputs of the growth tests. A count of zero or less
// gives an empty string.
std::string repeat(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(s);
  return out;
}

// Two hex digits and a space per byte, so "\xC3\xA9" becomes "c3 a9 ". The loop variable is
// unsigned because a signed char of 0x80 or above would be formatted as a negative number.
std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x} ", c);
  return out;
}

// Decodes and reports a failure without stopping, so the remaining cases of a table still run.
// ASSERT_TRUE cannot be used here: it returns without a value, and this function returns a string.
std::string decoded(Encoding encoding, std::string_view bytes) {
  auto r = decodeEncoding(encoding, bytes);
  EXPECT_TRUE(r) << r.error().message;
  // After a failure the caller compares against an empty string. A case that expects empty output
  // would still match, so for such a case the EXPECT above is what catches the failure.
  return r ? *r : std::string();
}

// Several labels resolve to an encoding of another name: latin1 and us-ascii to windows-1252,
// iso-8859-9 to windows-1254, gb2312 to GBK. Space, tab, CR, LF and form feed are trimmed at the
// ends, whereas vertical tab and U+00A0 make the lookup fail.
TEST(CharsetsTest, LabelsResolveLikeTheStandard) {
  struct Case {
    std::string_view label;
    std::optional<Encoding> want;
  };
  const Case cases[] = {
      {"latin1", Encoding::Windows1252},
      {"ISO-8859-1", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"iso-8859-9", Encoding::Windows1254},
      {"Latin5", Encoding::Windows1254},
      {" \t\r\n\fUTF-8\n ", Encoding::UTF8},
      {"unicode-1-1-utf-8", Encoding::UTF8},
      {"utf-16", Encoding::UTF16LE},
      {"unicodeFFFE", Encoding::UTF16BE},
      {"Shift_JIS", Encoding::ShiftJIS},
      {"x-sjis", Encoding::ShiftJIS},
      {"ks_c_5601-1987", Encoding::EUCKR},
      {"gb2312", Encoding::GBK},
      {"GB18030", Encoding::GB18030},
      {"big5-hkscs", Encoding::Big5},
      {"csiso2022kr", Encoding::Replacement},
      {"iso-8859-8-i", Encoding::ISO8859_8I},
      {"x-user-defined", Encoding::XUserDefined},
      {"cseucpkdfmtjapanese", Encoding::EUCJP},  // the longest label
      // Not labels: white space inside or of other kinds, near misses, empty.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"utf-7", std::nullopt},
      {"utf 8", std::nullopt},
      {"\vutf-8", std::nullopt},
      {"\xC2\xA0utf-8", std::nullopt},
      {"iso-8859-1x", std::nullopt},
      {"cseucpkdfmtjapanese-and-then-some-more", std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels here can be empty or consist of white space, so the trace quotes them.
    SCOPED_TRACE(base::Quote(c.label));
    EXPECT_EQ(encodingForLabel(c.label), c.want);
  }
}

TEST(CharsetsTest, EveryGeneratedLabelIsFound) {
  // The lookup is a binary search, so the generated table must be sorted,
  // without duplicates, in lower case; every label must then be found in any
  // letter case and with surrounding white space.
  for (int i = 0; i < tables::kLabelCount; ++i) {
    const tables::LabelEntry& e = tables::kLabels[i];
    SCOPED_TRACE(e.label);
    // Strictly less, so equal neighbours fail as well as misplaced ones. The first entry has
    // nothing before it to compare with.
    if (i > 0) {
      EXPECT_LT(tables::kLabels[i - 1].label, e.label);
    }
    std::string upper(e.label);
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char before the call.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(encodingForLabel(e.label), e.encoding);
    EXPECT_EQ(encodingForLabel(" " + upper + "\t"), e.encoding);
  }
  // Names keep their own mixed case, unlike the lower-case labels in the table.
  EXPECT_EQ(encodingName(Encoding::UTF8), "UTF-8");
  EXPECT_EQ(encodingName(Encoding::ShiftJIS), "Shift_JIS");
  EXPECT_EQ(encodingName(Encoding::XUserDefined), "x-user-defined");
}

TEST(CharsetsTest, UnknownLabelIsUnsupported) {
  auto r = decodeLabel("utf-7", "abc");
  // Fatal, because the lines below read the error, which exists just when decoding failed.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, base::Code::Unsupported);
  EXPECT_EQ(r.error().message, "unknown character set \"utf-7\"");
  // FD tells the two likely outcomes apart: windows-1254 gives U+0131 (C4 B1), while windows-1252
  // would give U+00FD (C3 BD).
  auto ok = decodeLabel("ISO-8859-9", "\xFD");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "\xC4\xB1");  // dotless i
}

struct DecodeCase {
  const char* what;
  Encoding encoding;
  // A view made from a plain literal ends at its first NUL. Input that contains 00 bytes therefore
  // needs the sv suffix or an explicit length.
  std::string_view bytes;
  // Owns its text, since many expectations are joined from pieces at run time and a view of such a
  // temporary would dangle.
  std::string want;
};

void runCases(std::initializer_list<DecodeCase> cases) {
  for (const DecodeCase& c : cases) {
    // A failure inside `decoded` does not know its case, so the trace supplies the encoding, the
    // description and the input bytes.
    SCOPED_TRACE(fmt::format("{} {}: {}", encodingName(c.encoding), c.what, hex(c.bytes)));
    EXPECT_EQ(hex(decoded(c.encoding, c.bytes)), hex(c.want));
  }
}

// CF F0 E8 in windows-1251, F0 D2 C9 in KOI8-R and 8F E0 A8 in IBM866 are the same three letters
// and must give identical output. Gaps differ by table: 81 in windows-1252 becomes the control
// character U+0081, but A1 in ISO-8859-8 becomes U+FFFD.
TEST(CharsetsTest, SingleByteEncodings) {
  runCases({
      {"ascii stays", Encoding::Windows1252, "plain text\r\n", "plain text\r\n"},
      {"euro and quotes", Encoding::Windows1252, "\x80\x93x\x94", "\xE2\x82\xAC\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"gaps pass through as C1", Encoding::Windows1252, "\x81\x8D\x8F\x90\x9D",
       "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"latin-1 range", Encoding::Windows1252, "\xE9\xFF", "\xC3\xA9\xC3\xBF"},
      {"turkish letters", Encoding::Windows1254, "\xD0\xDD\xDE\xF0\xFD\xFE",
       "\xC4\x9E\xC4\xB0\xC5\x9E\xC4\x9F\xC4\xB1\xC5\x9F"},
      {"cyrillic", Encoding::Windows1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"koi8-r", Encoding::KOI8R, "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"ibm866", Encoding::IBM866, "\x8F\xE0\xA8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"mac cyrillic euro at FF", Encoding::XMacCyrillic, "\xFF", "\xE2\x82\xAC"},
      {"hole in the table", Encoding::ISO8859_8, "\xA1\xE0", std::string(R) + "\xD7\x90"},
      {"8-i decodes like 8", Encoding::ISO8859_8I, "\xE0", "\xD7\x90"},
      {"greek", Encoding::ISO8859_7, "\xC1", "\xCE\x91"},
      // Combining marks stay as they come: no composition with the letter before.
      {"vietnamese tone mark", Encoding::Windows1258, "a\xEC", "a\xCC\x81"},
      {"hebrew point", Encoding::Windows1255, "\xE0\xC8", "\xD7\x90\xD6\xB8"},
      {"thai", Encoding::Windows874, "\xA1", "\xE0\xB8\x81"},
      {"macintosh", Encoding::Macintosh, "\x80\xA5", "\xC3\x84\xE2\x80\xA2"},
      {"empty", Encoding::ISO8859_2, "", ""},
  });
}

// A leading mark picks the decoder and is dropped: FE FF 00 41 labelled UTF-16LE is read as
// big-endian and gives "A". Later in the text the same bytes are an ordinary character. The
// literals are split before "A" because it is a hex digit and would otherwise be taken into the
// \x00 escape.
TEST(CharsetsTest, ByteOrderMarkWinsOverTheLabel) {
  runCases({
      {"utf-8 mark", Encoding::Windows1252, "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      {"utf-16le mark", Encoding::ShiftJIS,
       "\xFF\xFE"
       "A\x00"sv,
       "A"},
      {"utf-16be mark", Encoding::UTF16LE,
       "\xFE\xFF\x00"
       "A"sv,
       "A"},
      {"own mark dropped", Encoding::UTF16LE,
       "\xFF\xFE"
       "A\x00"sv,
       "A"},
      {"mark only", Encoding::Windows1252, "\xEF\xBB\xBF", ""},
      {"mark inside stays", Encoding::UTF8, "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
  });
}

// One U+FFFD covers the longest run that could still have begun a valid sequence. F0 9F 98 before
// "b" is such a run and gives one. After E0 the next byte must be at least A0, so in E0 80 80 the
// lead fails alone and each 80 fails after it, giving three. ED A0 and F4 90 break the same kind
// of limit from above.
TEST(CharsetsTest, UTF8ReplacesMaximalSubparts) {
  runCases({
      {"valid", Encoding::UTF8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"overlong", Encoding::UTF8, "\xC0\xAF", std::string(R) + std::string(R)},
      {"overlong three", Encoding::UTF8, "\xE0\x80\x80", repeat(R, 3)},
      {"surrogate", Encoding::UTF8, "\xED\xA0\x80", repeat(R, 3)},
      {"above U+10FFFF", Encoding::UTF8, "\xF4\x90\x80\x80", repeat(R, 4)},
      {"truncated at end", Encoding::UTF8, "a\xE2\x82", "a" + std::string(R)},
      {"truncated before ascii", Encoding::UTF8,
       "\xF0\x9F\x98"
       "b",
       std::string(R) + "b"},
      {"lone continuation", Encoding::UTF8,
       "\x80"
       "c",
       std::string(R) + "c"},
      {"invalid lead", Encoding::UTF8, "\xFF\xF5", repeat(R, 2)},
  });
}

// Calls `decodeUTF16` directly, where a leading mark is kept as a character: FF FE comes out as EF
// BB BF. In the "pair" case, D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
TEST(CharsetsTest, UTF16) {
  struct Case {
    const char* what;
    std::string_view le;  // the same text big-endian is built by swapping
    std::string want;
  };
  // Lengths are given explicitly because the little-endian text contains 00 bytes.
  const Case cases[] = {
      {"ascii", std::string_view("h\x00i\x00", 4), "hi"},
      {"bmp", std::string_view("\xE9\x00\xAC\x20", 4), "\xC3\xA9\xE2\x82\xAC"},
      {"pair", std::string_view("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"lead then ascii",
       std::string_view("\x3D\xD8"
                        "A\x00",
                        4),
       std::string(R) + "A"},
      {"lone trail",
       std::string_view("\x00\xDE"
                        "A\x00",
                        4),
       std::string(R) + "A"},
      {"lead at end", std::string_view("A\x00\x3D\xD8", 4), "A" + std::string(R)},
      {"odd byte",
       std::string_view("A\x00"
                        "B",
                        3),
       "A" + std::string(R)},
      {"mark kept",
       std::string_view("\xFF\xFE"
                        "A\x00",
                        4),
       "\xEF\xBB\xBF"
       "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string be(c.le);
    // Stops before an unpaired last byte, which stays where it is: 41 00 42 becomes 00 41 42, so
    // both byte orders end in the same half unit.
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(hex(decodeUTF16(c.le, false)), hex(c.want));
    EXPECT_EQ(hex(decodeUTF16(be, true)), hex(c.want));
  }
}

// The replacement encoding gives a single U+FFFD however long the input is, and nothing for empty
// input. User-defined maps 80 to FF onto U+F780 to U+F7FF and leaves ASCII alone.
TEST(CharsetsTest, ReplacementAndUserDefined) {
  runCases({
      {"empty stays empty", Encoding::Replacement, "", ""},
      {"anything is one replacement", Encoding::Replacement, "\x1B$)C\x0E\x21\x21", std::string(R)},
      {"user-defined", Encoding::XUserDefined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
  });
}

// What a bad pair costs depends on its second byte. In 82 3C the "<" is ASCII, so just the lead is
// lost and markup survives; in 85 9F the trail is 80 or above, so both bytes go into one U+FFFD.
TEST(CharsetsTest, ShiftJIS) {
  runCases({
      {"hiragana", Encoding::ShiftJIS, "\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84"},
      {"backslash and tilde stay ascii", Encoding::ShiftJIS, "\\~", "\\~"},
      {"half-width katakana", Encoding::ShiftJIS, "\xB1", "\xEF\xBD\xB1"},
      {"0x80 passes", Encoding::ShiftJIS, "\x80", "\xC2\x80"},
      {"NEC row 13", Encoding::ShiftJIS, "\x87\x40", "\xE2\x91\xA0"},
      {"IBM extension", Encoding::ShiftJIS, "\xFA\x40", "\xE2\x85\xB0"},
      {"user-defined area", Encoding::ShiftJIS, "\xF0\x40", "\xEE\x80\x80"},
      {"wave dash as windows has it", Encoding::ShiftJIS, "\x81\x60", "\xEF\xBD\x9E"},
      {"stray byte", Encoding::ShiftJIS, "\xA0x", std::string(R) + "x"},
      {"ascii after a lead is kept", Encoding::ShiftJIS, "\x82<p>", std::string(R) + "<p>"},
      {"unmapped pair with high trail", Encoding::ShiftJIS, "\x85\x9Fz", std::string(R) + "z"},
      {"lead at end", Encoding::ShiftJIS, "a\x82", "a" + std::string(R)},
  });
}

// Pairs are renumbered to Shift_JIS first. A4 A2 has pointer 3 * 94 + 1 = 283, that is row 1 and
// cell 95, which gives 82 A0, the bytes the Shift_JIS test uses for the same letter. The mixed
// case makes `Rewriter` switch converters mid-text, so it also checks that pending text is
// converted before the switch and order is kept. A truncated 8F B0 counts as one error, not two.
TEST(CharsetsTest, EUCJP) {
  runCases({
      {"hiragana", Encoding::EUCJP, "\xA4\xA2\xA4\xA4", "\xE3\x81\x82\xE3\x81\x84"},
      {"half-width katakana", Encoding::EUCJP, "\x8E\xB1", "\xEF\xBD\xB1"},
      {"JIS X 0212", Encoding::EUCJP, "\x8F\xB0\xA1", "\xE4\xB8\x82"},
      {"NEC row 13", Encoding::EUCJP, "\xAD\xA1", "\xE2\x91\xA0"},
      {"fullwidth tilde", Encoding::EUCJP, "\xA1\xC1", "\xEF\xBD\x9E"},
      {"mixed in one text", Encoding::EUCJP,
       "a\xA4\xA2\x8F\xB0\xA1"
       "b\x8E\xB1\xA4\xA4",
       "a\xE3\x81\x82\xE4\xB8\x82"
       "b\xEF\xBD\xB1\xE3\x81\x84"},
      // Rewritten to Shift_JIS 85 40, whose trail is '@': it must not leak.
      {"unmapped pair", Encoding::EUCJP, "\xA9\xA1z", std::string(R) + "z"},
      {"ascii after a lead is kept", Encoding::EUCJP, "\xA4<", std::string(R) + "<"},
      {"C1 byte", Encoding::EUCJP, "\x80\x9F", repeat(R, 2)},
      {"lead at end", Encoding::EUCJP, "a\x8F\xB0", "a" + std::string(R)},
  });
}

// A failed escape turns ESC alone into U+FFFD and reads the bytes after it again, so ESC ( Z x
// shows "(Zx". Two valid escapes with no text between them give one U+FFFD. In "escape cuts a
// pair" the only error is the lost lead byte, because that byte already counted as text after the
// first escape.
TEST(CharsetsTest, ISO2022JP) {
  runCases({
      {"jis then ascii", Encoding::ISO2022JP, "\x1B$B$\"$$\x1B(Bok", "\xE3\x81\x82\xE3\x81\x84ok"},
      {"older jis escape", Encoding::ISO2022JP, "\x1B$@$\"\x1B(B", "\xE3\x81\x82"},
      {"roman yen and overline", Encoding::ISO2022JP, "\x1B(J\\~a\x1B(B\\",
       "\xC2\xA5\xE2\x80\xBE"
       "a\\"},
      {"katakana", Encoding::ISO2022JP, "\x1B(I1\x1B(B", "\xEF\xBD\xB1"},
      {"two escapes in a row", Encoding::ISO2022JP, "\x1B$B\x1B(Ba", std::string(R) + "a"},
      {"unknown escape is shown", Encoding::ISO2022JP, "\x1B(Zx", std::string(R) + "(Zx"},
      {"escape at end", Encoding::ISO2022JP, "a\x1B", "a" + std::string(R)},
      {"half an escape at end", Encoding::ISO2022JP, "a\x1B$", "a" + std::string(R) + "$"},
      {"escape cuts a pair", Encoding::ISO2022JP, "\x1B$B$\x1B(Bz", std::string(R) + "z"},
      {"pair cut at end", Encoding::ISO2022JP, "\x1B$B$", std::string(R)},
      {"shift out", Encoding::ISO2022JP, "\x0E", std::string(R)},
      {"8-bit byte", Encoding::ISO2022JP, "\xA4", std::string(R)},
      {"unmapped pair", Encoding::ISO2022JP, "\x1B$B).\x1B(Bz", std::string(R) + "z"},
  });
}

// The GB18030 boundary cases follow from the linear number of a four-byte form. 84 31 A5 30 is 3 *
// 12600 + 1260 + 36 * 10 = 39420, one past the last number used for the BMP. E3 32 9A 35 is
// 1237575, and less the 189000 where U+10000 starts that is 0xFFFFF, hence U+10FFFF; the next form
// has no character.
TEST(CharsetsTest, ChineseAndKorean) {
  runCases({
      {"gbk", Encoding::GBK, "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"euro at 80", Encoding::GB18030, "\x80", "\xE2\x82\xAC"},
      {"FF", Encoding::GB18030,
       "\xFF"
       "a",
       std::string(R) + "a"},
      {"four bytes", Encoding::GB18030, "\x81\x30\x81\x30", "\xC2\x80"},
      {"four bytes beyond BMP", Encoding::GB18030, "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
      {"broken four bytes", Encoding::GB18030,
       "\x81\x30"
       "A",
       std::string(R) + "0A"},
      {"unfinished four bytes at end", Encoding::GB18030, "a\x81\x30\x81", "a" + std::string(R)},
      // A broken four-byte form loses its first byte; its second, a digit,
      // is read again.
      {"third byte not a lead", Encoding::GB18030, "\x81\x30 ", std::string(R) + "0 "},
      {"fourth byte not a digit", Encoding::GB18030, "\x81\x30\x81 ",
       std::string(R) + "0" + std::string(R) + " "},
      // A whole form without a character is lost whole: no digits leak.
      {"four bytes between the ranges", Encoding::GB18030, "\x84\x31\xA5\x30x", std::string(R) + "x"},
      {"last four bytes", Encoding::GB18030, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
      {"four bytes beyond U+10FFFF", Encoding::GB18030, "\xE3\x32\x9A\x36x", std::string(R) + "x"},
      {"four bytes off the ranges", Encoding::GB18030, "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
      {"gb18030 2022 additions", Encoding::GB18030, "\x82\x35\x90\x37\x84\x31\x83\x35",
       "\xE9\xBE\xB4\xEF\xB8\x99"},
      // The C library's converter gave look-alikes for these.
      {"ideographic space", Encoding::GB18030, "\xA3\xA0", "\xE3\x80\x80"},
      {"private use, not plane 2", Encoding::GB18030, "\xFE\x51", "\xEE\xA0\x96"},
      {"lead byte at end", Encoding::GB18030, "a\x81", "a" + std::string(R)},
      {"big5", Encoding::Big5, "\xA4\x40\xA4\x41", "\xE4\xB8\x80\xE4\xB9\x99"},
      {"big5 gives two code points", Encoding::Big5, "\x88\x62\x88\x64\x88\xA3\x88\xA5",
       "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C"},
      {"big5 plane 2", Encoding::Big5, "\x87\x45", "\xF0\xA7\x89\xA7"},
      {"big5 euro", Encoding::Big5, "\xA3\xE1", "\xE2\x82\xAC"},
      {"big5 duplicate ten", Encoding::Big5, "\xA2\xCC<", "\xE5\x8D\x81<"},
      // The C library's converter gave look-alikes for these.
      {"big5 one dot leader", Encoding::Big5, "\xA1\x45", "\xE2\x80\xA7"},
      {"big5 fullwidth yen", Encoding::Big5, "\xA2\x44", "\xEF\xBF\xA5"},
      {"big5 pair below the index", Encoding::Big5, "\x81\x40", std::string(R) + "@"},
      {"big5 stray bytes", Encoding::Big5, "\x80\xFF", repeat(R, 2)},
      {"big5 lead then stray", Encoding::Big5, "\xA4\x80z", std::string(R) + "z"},
      {"big5 lead at end", Encoding::Big5, "a\xA4", "a" + std::string(R)},
      {"euc-kr", Encoding::EUCKR, "\xB0\xA1", "\xEA\xB0\x80"},
      {"unified hangul extension", Encoding::EUCKR, "\x81\x41", "\xEA\xB0\x82"},
      {"euro", Encoding::EUCKR, "\xA2\xE6", "\xE2\x82\xAC"},
      // An unmapped pair is lost whole; the ASCII after it is kept.
      {"unmapped pair", Encoding::EUCKR,
       "\xA2\xE8"
       "A",
       std::string(R) + "A"},
      {"lead before ascii", Encoding::EUCKR, "\xB0<", std::string(R) + "<"},
  });
}

TEST(CharsetsTest, LongTextsGrowTheOutput) {
  // Each pair becomes three or four bytes, more than the first guess at the
  // output's size, and errors between them restart the conversion.
  const std::string sjis = repeat("\x82\xA0", 40000) + "\xA0" + repeat("\x82\xA0", 40000);
  // The stray A0 must cost exactly one U+FFFD, and the 40000 pairs after it must decode as if
  // nothing had happened.
  EXPECT_EQ(decoded(Encoding::ShiftJIS, sjis),
            repeat("\xE3\x81\x82", 40000) + std::string(R) + repeat("\xE3\x81\x82", 40000));
  // Two bytes become four here, so 60000 bytes of input give 120000 of output.
  EXPECT_EQ(decoded(Encoding::Big5, repeat("\x88\x62", 30000)), repeat("\xC3\x8A\xCC\x84", 30000));
  // The backslash keeps consecutive escapes apart. Without it each ESC ( B would be followed
  // directly by ESC $ B, which counts as an error and adds a U+FFFD.
  EXPECT_EQ(decoded(Encoding::ISO2022JP, repeat("\x1B$B$\"\x1B(B\\", 20000)),
            repeat("\xE3\x81\x82\\", 20000));
}

TEST(CharsetsTest, SequencesAcrossDecodingBlocks) {
  // The table decoders size their output for one block of input at a time:
  // a sequence may start at the end of a block and end in the next, and the
  // bytes that grow most (one byte to three) must still fit.
  constexpr std::size_t kBlock = 64 * 1024;
  const std::string euro = "\xE2\x82\xAC";
  // Slides the start of the four-byte form across the boundary: at kBlock - 4 it just fits in the
  // first block, the next three positions split it after three, two and one bytes, and the last
  // two put it wholly in the second block.
  for (std::size_t before = kBlock - 4; before <= kBlock + 1; ++before) {
    SCOPED_TRACE(before);
    EXPECT_EQ(decoded(Encoding::GB18030, repeat("\x80", before) + "\x90\x30\x81\x30" + repeat("\x80", 9)),
              repeat(euro, before) + "\xF0\x90\x80\x80" + repeat(euro, 9));
    // A two-byte form is split at just one of these positions, kBlock - 1. FF is an error byte and
    // grows from one byte to three, like the euro above.
    EXPECT_EQ(decoded(Encoding::Big5, repeat("\xFF", before) + "\x88\x62\xFF"),
              repeat(R, before) + "\xC3\x8A\xCC\x84" + std::string(R));
  }
}

// Numbered code pages are decoded by tables that differ from the encodings of similar name: 81 is
// U+FFFD in code page 1252 but U+0081 in `Encoding::Windows1252`. Code page 1254 also lacks 8E and
// 9E.
TEST(CharsetsTest, CodePages) {
  struct Case {
    int number;
    std::string_view bytes;
    std::string want;
  };
  const Case cases[] = {
      {1252, "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
      // Bytes the code page leaves unassigned, unlike the standard's windows-1252.
      {1252, "\x81\x8D\x8F\x90\x9D", repeat(R, 5)},
      {1254, "\x81\x8D\x8E\x8F\x90\x9D\x9E", repeat(R, 7)},
      {1254, "\xD0\xDD\xDE\xF0\xFD\xFE", "\xC4\x9E\xC4\xB0\xC5\x9E\xC4\x9F\xC4\xB1\xC5\x9F"},
      {1251, "\xE9", "\xD0\xB9"},
      {1250, "\x8A\xB9", "\xC5\xA0\xC4\x85"},
      {1253, "\xC1", "\xCE\x91"},
      {1255, "\xE0", "\xD7\x90"},
      {1256, "\xC7", "\xD8\xA7"},
      {1257, "\xC0", "\xC4\x84"},
      {1258, "\xC3", "\xC4\x82"},
      {437, "\x82\xB0\xE1", "\xC3\xA9\xE2\x96\x91\xC3\x9F"},
      {850, "\x82\xD5", "\xC3\xA9\xC4\xB1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const CodePage* page = codePageFor(c.number);
    // Fatal, since the page is dereferenced right below.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->number, c.number);
    EXPECT_EQ(hex(decodeCodePage(*page, c.bytes)), hex(c.want));
  }
  // 1249 and 1259 sit just outside the 1250 to 1258 run. 874 has no page here even though
  // `Encoding::Windows874` exists, so a caller must handle null for real code page numbers too.
  for (int other : {0, 1, 874, 932, 1249, 1259, 65001}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(codePageFor(other), nullptr);
  }
  // Starts with text already in place to show that decoding appends and does not overwrite.
  std::string out = "x";
  appendCodePage(*codePageFor(1252), "\x80", out);
  EXPECT_EQ(out, "x\xE2\x82\xAC");
  EXPECT_EQ(decodeWindows1254("Latin-1 y\xFD"), "Latin-1 y\xC4\xB1");
}

}  // namespace
}  // namespace extract
