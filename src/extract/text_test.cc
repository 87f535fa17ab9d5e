/*
 * Checks the sniffing, decoding and cleaning of text in two ways: tables of hand-written inputs
 * with the result wanted, and generated inputs on which two ways of computing a result must agree.
 * WholeNFC is the yardstick for toLFAndNFC, referenceClean for Clean, and decodeText followed by
 * Clean for decodeAndCleanInPlace, so that last test is only as good as the ones for its two
 * steps. A change to Clean's rules has to be made in referenceClean too, or the random tests fail.
 * The random tests use fixed seeds, so a failure comes back on the next run, and trace the input
 * quoted.
 */
#include "extract/text.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "base/text.h"
#include "base/utf8.h"
#include "extract/extract.h"
#include "testing/nfc.h"

namespace extract {
namespace {

using namespace std::string_literals;

// The cases follow looksLikeText's order: a UTF-16 mark wins even over zero bytes, then a zero
// byte refuses, then valid UTF-8 passes, and only what is left has its controls counted. The limit
// is strict: 1 control in 100 bytes gives 100 < 100 and fails, 1 in 101 gives 100 < 101 and
// passes.
TEST(TextTest, LooksLikeText) {
  const std::string ascii(8192, 'a');
  // 8,193 bytes, of which the sniff sees the first 8,192. That head ends in a lone C3, so it is
  // not valid UTF-8 and passes only because it holds no controls.
  std::string cut = std::string(8191, 'a') + "\xC3\xA7";  // a character cut at 8,192
  struct Case {
    const char* what;
    // Inputs with zero bytes need the s suffix: a plain literal would be cut at its first zero
    // when it becomes a std::string.
    std::string in;
    bool text;
  } cases[] = {
      {"empty", "", true},
      {"UTF-16 mark with zero bytes", "\xFF\xFEh\0i\0"s, true},
      {"big-endian mark", "\xFE\xFF\0h"s, true},
      {"zero byte", "abc\0def"s, false},
      {"zero byte after the first 8 KiB", ascii + "\0"s, true},
      {"UTF-8", "Merhaba d\xC3\xBCnya", true},
      {"Latin-1", "caf\xE9 cr\xE8me", true},
      {"cut character, no controls", cut, true},
      {"1 control in 100 bytes is too many", std::string(99, '\xE9') + "\x01", false},
      {"controls in valid UTF-8 do not count", std::string(9, 'a') + "\x01", true},
      {"1 control in 101 bytes passes", std::string(100, '\xE9') + "\x01", true},
      {"tab, LF, FF and CR are not controls", std::string(50, '\xE9') + "\t\n\f\r\t\n\f\r", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(looksLikeText(c.in), c.text);
  }
}

// One row or more for each way decodeLeavingCRs can go. After a UTF-8 mark the bytes are not
// checked, so the FF stays as it is, while without a mark a byte that breaks UTF-8 sends the whole
// text through Windows-1254. Only a CR right before an LF goes here; turning a lone CR into a line
// end is left to Clean.
TEST(TextTest, DecodeText) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"UTF-8 mark dropped", "\xEF\xBB\xBFhi\r\n", "hi\n"},
      {"UTF-8 mark: no validity test", "\xEF\xBB\xBF\xFFx", "\xFFx"},
      {"UTF-16LE mark", "\xFF\xFEh\0\xE7\0\r\0\n\0"s, "h\xC3\xA7\n"},
      {"UTF-16BE mark", "\xFE\xFF\0h\x01\x5F"s, "h\xC5\x9F"},
      {"valid UTF-8 unchanged", "ok \xC5\x9F", "ok \xC5\x9F"},
      {"not UTF-8: Windows-1254", "k\xFDz \xD0\xDD\xDE\xF0\xFE", "k\xC4\xB1z \xC4\x9E\xC4\xB0\xC5\x9E\xC4\x9F\xC5\x9F"},
      {"unassigned Windows-1254 byte", "a\x8E\xFF", "a\xEF\xBF\xBD\xC3\xBF"},
      {"lone CR stays", "a\rb\r\n", "a\rb\n"},
      {"NFC composes", "e\xCC\x81", "\xC3\xA9"},
      {"UTF-16 without a mark is valid UTF-8", "h\0i\0"s, "h\0i\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeText(c.in), c.want);
  }
}

using testing_util::WholeNFC;

// Text that looks normalised skips the normaliser; every character of the
// BMP, after a few letters that take marks or vowels, must agree with it.
TEST(TextTest, NFCShortcutAgreesWithNormaliser) {
  // Each is a start that some later character may join: e with an accent, U+1100 with a Hangul
  // vowel (U+1161 makes U+AC00), U+AC00 with a final consonant. The empty string tests the
  // characters on their own.
  const std::string firsts[] = {"", "e", "\u1100", "\uAC00", "\u0B47", "\u0DD9", "\u05D0"};
  for (const auto& first : firsts) {
    SCOPED_TRACE(base::Quote(first));
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
      // Surrogates are not characters and have no valid UTF-8 form.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      utf8proc_uint8_t buf[4];
      const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
      const std::string text = first + std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
      // ASSERT stops at the first character that differs; with EXPECT one mistake could print
      // thousands of failures.
      ASSERT_EQ(toLFAndNFC(text), WholeNFC(text)) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
}

// What is removed must not change how its neighbours are treated. In "a \x01\n" the control goes
// first, so the line end finds the space last in the output and takes it back. In "c\r\r\nd" the
// first CR stands before a CR and ends a line, and the second belongs to the LF, which ends
// another: one blank line.
TEST(TextTest, Clean) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"blanks at line ends only", "  a \t\n\n\n\n b\u00a0\n", "a\n\n b\n"},
      {"only white space", "  \n \n  ", "\n"},
      {"empty", "", "\n"},
      {"CR LF and lone CR", "a\r\nb\rc\r\r\nd", "a\nb\nc\n\nd\n"},
      {"form feed and vertical tab end lines", "a\fb\vc", "a\nb\nc\n"},
      {"controls, DEL, BOM and U+FFFD go", "a\x01\x1b\x7f\ufeff\ufffd\0b"s, "ab\n"},
      {"invalid bytes go, what follows stays", "a\xE2\x82z\xFF\xC0\x80y", "azy\n"},
      {"no-break space inside a line stays", "a\u00a0b", "a\u00a0b\n"},
      {"blank line of blanks collapses", "a\n \t\n\u00a0\n\nb", "a\n\nb\n"},
      {"a removed control does not shield blanks", "a \x01\n", "a\n"},
      {"a kept character does shield them", "a \u00ad\n", "a \u00ad\n"},
      {"Unicode white space trimmed at the ends", "\u3000\u2003x\u0085\n\u3000\n", "x\n"},
      {"tabs inside lines stay", "a\tb\t\tc", "a\tb\t\tc\n"},
      {"UTF-16LE text read as UTF-8 becomes readable", "h\0i\0 \0t\0"s, "hi t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

// Goes on after the inserted text, so a match that a replacement creates is left for another call.
// `from` must not be empty, or the search would never end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Clean as its rules read, one whole-text pass per rule.
std::string referenceClean(std::string s) {
  // Pairs go before lone CRs are mapped; the other way round each CR LF would become two line
  // ends.
  replaceAll(s, "\r\n", "\n");
  std::replace(s.begin(), s.end(), '\r', '\n');
  std::string mapped;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = base::DecodeUTF8(s, i, cp);
    // Only one byte is skipped, so that in E2 82 z both broken bytes go in turn and the z stays.
    if (len == 0) {
      ++i;
      continue;
    }
    if (cp == '\f' || cp == '\v') {
      mapped += '\n';
    } else if (!((cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F || cp == 0xFEFF ||
                 cp == 0xFFFD)) {
      mapped.append(s, i, len);
    }
    i += len;
  }
  // Blanks (space, tab, no-break space) before a line end.
  std::string trimmed;
  std::size_t line_start = 0;
  for (std::size_t nl = mapped.find('\n'); nl != std::string::npos; nl = mapped.find('\n', line_start)) {
    std::string line = mapped.substr(line_start, nl - line_start);
    // The two-byte test is sound because `mapped` holds only whole UTF-8 characters: C2 A0 at the
    // end can be nothing but a no-break space. It takes two bytes off, a space or a tab one.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.ends_with("\xC2\xA0"))) {
      line.resize(line.size() - (line.back() == '\xA0' ? 2 : 1));
    }
    trimmed += line + "\n";
    line_start = nl + 1;
  }
  // The rest after the last LF keeps its blanks here; the TrimSpace at the end takes them. One
  // replaceAll is not enough for long runs of LFs: five become four, then three, then two, hence
  // the loop.
  trimmed += mapped.substr(line_start);
  while (trimmed.find("\n\n\n") != std::string::npos) replaceAll(trimmed, "\n\n\n", "\n\n");
  return std::string(base::TrimSpace(trimmed)) + "\n";
}

TEST(TextTest, CleanAgreesWithItsRulesOnRandomText) {
  // Pieces rather than random bytes, so that the combinations with rules of their own, such as
  // blanks before a line end or a CR before CR LF, come up often.
  const std::string pieces[] = {" ",  "\t", "\n",     "\r",       "\r\n",     "\f",  "\v",
                                "\0"s, "\x7f", "a",   "b",        "\u00a0",   "\ufeff", "\ufffd",
                                "\xFF", "\xE2\x82", "\u3000", "\u0085", "\xC3\xA7"};
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    // Lengths run from 0 to 39 pieces, round 0 being the empty text.
    const int n = round % 40;
    for (int k = 0; k < n; ++k) in += pieces[pick(rng)];
    SCOPED_TRACE(base::Quote(in));
    ASSERT_EQ(Clean(in), referenceClean(in));
  }
}

TEST(TextTest, CleanAgreesWithItsRulesAcrossLongRuns) {
  // Runs of plain text longer than the sixteen bytes looked at in one step,
  // with what Clean removes or takes back falling at every offset, so that
  // what follows a removal is moved within the text.
  const std::string pieces[] = {"plain words of ascii text ",
                                "0123456789abcdefghij",
                                "  \n",
                                "\t\t",
                                "\r\n",
                                "\r\r\n",
                                "\x01",
                                "\ufeff",
                                "\xFF",
                                "\u00a0\n",
                                "\xC3\xA7",
                                "\n\n\n\n",
                                "x"};
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    // Up to 59 pieces. The first run is 26 bytes long, one step of sixteen and ten more, so the
    // pieces after it keep shifting against the steps.
    const int n = round % 60;
    for (int k = 0; k < n; ++k) in += pieces[pick(rng)];
    SCOPED_TRACE(base::Quote(in));
    ASSERT_EQ(Clean(in), referenceClean(in));
  }
}

TEST(TextTest, DecodeAndCleanInPlaceAgreesWithTheTwoSteps) {
  // The one pass over UTF-8 in NFC must give what decoding and then
  // cleaning give, CR runs and characters NFC would change included; and
  // one call's buffer, reused by the next, must leave nothing behind.
  const std::string pieces[] = {"words ", "\r",     "\r\n",   "\r\r\n", "\n\n\n", " \t",    "\u00a0",
                                "\ufeff", "\ufffd", "\xFF", "\xC3",   "e",      "\u0301", "\u1100",
                                "\u1161", "\uAC00", "\u11A8", "\U0001F600", "\u00e9", "\f", "\u212B"};
  // No mark lets the one pass try first; either mark sends the data the long way through
  // decodeLeavingCRs. After FF FE the pieces are read as UTF-16 code units.
  const std::string starts[] = {"", "\xEF\xBB\xBF", "\xFF\xFE"};
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 4000; ++round) {
    // 3 starts and 50 lengths share no factor, so 4,000 rounds meet every pairing of the two.
    std::string in = starts[round % std::size(starts)];
    const int n = round % 50;
    for (int k = 0; k < n; ++k) in += pieces[pick(rng)];
    SCOPED_TRACE(base::Quote(in));
    std::string got = in;
    decodeAndCleanInPlace(got);
    ASSERT_EQ(got, Clean(decodeText(in)));
  }
}

// BytesInPlace must give what Bytes gives, failures included, and empty the buffer only when it
// took its storage.
TEST(TextTest, BytesInPlaceReadsLikeBytes) {
  const base::Context ctx = base::Context::Background();
  struct Case {
    const char* what;
    // The Windows-1254 data is written as several literals because a hex escape runs on over hex
    // digits: the e after DE would become part of it.
    std::string name, data;
    bool taken;  // the buffer's storage now holds the text
  } cases[] = {
      {"UTF-8 with CR LF", "a.txt", "# T\r\n\r\nline one  \r\nline two\r\n", true},
      {"a UTF-8 byte-order mark", "a.md", "\xEF\xBB\xBFtext", true},
      {"UTF-16", "a.txt", "\xFF\xFEh\0i\0"s, true},
      {"Windows-1254", "a.txt",
       "\xDE"
       "eker \xE7"
       "ay",
       true},
      {"not in NFC", "a.txt", "cafe\u0301 \U0001F600", true},
      {"blank", "a.txt", " \n\t\r\n", true},
      {"another format reads the bytes as they are", "a.html", "<p>hi</p>", false},
      {"an unknown extension is sniffed", "a.unknownext", "plain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto want = Bytes(ctx, c.name, c.data, Options{});
    // A copy, since the call may empty it and c.data is compared with it afterwards.
    std::string buffer = c.data;
    auto got = BytesInPlace(ctx, c.name, buffer, Options{});
    // Both branches below rely on the two results being of the same kind, so a mismatch ends the
    // test here.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().message, want.error().message);
    } else {
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].Text, (*want)[0].Text);
    }
    EXPECT_EQ(buffer.empty(), c.taken);
    if (!c.taken) {
      EXPECT_EQ(buffer, c.data);
    }
  }
}

}  // namespace
}  // namespace extract

namespace extract {
namespace {

// Labels are trimmed and lower-cased before the lookup, which " ISO-8859-1 " and "Shift_JIS" test.
// An empty label, an unknown one and the UTF-8 names all end in decodeText, so DD under an unknown
// label is read as Windows-1254.
TEST(DecodeCharsetTest, DeclaredLabelsWithFallbacks) {
  using namespace std::string_literals;
  struct Case {
    std::string data, label, want;
  } cases[] = {
      {"caf\xe9", " ISO-8859-1 ", "caf\xc3\xa9"},          // latin1 means windows-1252
      {"\x80", "latin1", "\xe2\x82\xac"},                   // ... so 0x80 is the euro sign
      {"\xdd\x7a\x6d\x69\x72", "iso-8859-9", "\xc4\xb0zmir"},  // windows-1254: İzmir
      {"\x82\xa0", "Shift_JIS", "\xe3\x81\x82"},            // あ
      {"a\r\nb", "windows-1252", "a\nb"},                   // CR LF becomes LF
      {"e\xcc\x81", "utf-8", "\xc3\xa9"},                   // NFC
      {"\xfe\xff\x00\x41"s, "", "A"},                        // no label: sniffed like undeclared text
      {"\xdd", "no-such-charset", "\xc4\xb0"},              // unknown label: decodeText (Windows-1254)
      {"plain", "us-ascii", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.data);
    EXPECT_EQ(decodeCharset(c.data, c.label), c.want);
  }
}

}  // namespace
}  // namespace extract
