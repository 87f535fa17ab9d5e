/*
 * Runs tables of header text through the parsers and compares the results exactly. Header blocks
 * go in through parsePart, so splitting, field recognition and unfolding are checked together,
 * while parameter lists and file names go straight to contentTypeParams and dispositionFilename.
 * Each row is its own input with no state carried over, and its label or value is put in the trace
 * so that a failure names the row. Much of the input is malformed on purpose, and the expected
 * values fix how much of it survives.
 */
#include "extract/mime/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace extract {
namespace {

using namespace std::string_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The first line decides the outcome: if it is no field the whole block fails, while a later line
// of that kind is dropped and its neighbours stay. No block here holds an empty line, so
// splitHeader passes all of it on as header.
TEST(MIMEFieldsTest, HeaderBlocks) {
  const struct {
    const char* what;
    std::string block;
    Fields want;  // values unfolded, as parsePart gives them
    // Rows that parse leave this out; a failing row has to spell out an empty want to reach it.
    bool ok = true;
  } cases[] = {
      {"folded values, CR LF", "Subject: a\r\n  b\r\n\tc\r\nTo: x\r\n", {{"Subject", "a b c"}, {"To", "x"}}},
      {"names as written, blanks before the colon", "X-Mailer \t: y\nfrom:z", {{"X-Mailer", "y"}, {"from", "z"}}},
      {"an empty value", "X:\nY: 1", {{"X", ""}, {"Y", "1"}}},
      {"a later line that is no field goes, with its continuation",
       "Subject: a\njunk line\n more junk\nTo: b",
       {{"Subject", "a"}, {"To", "b"}}},
      {"a name with a blank inside is no field; an empty one is kept after the first line",
       "A: 1\nB C: 2\n: 3\nD: 4",
       {{"A", "1"}, {"", "3"}, {"D", "4"}}},
      {"a NUL byte stays in the value", "Subject: a\0b\nTo: c"s, {{"Subject", "a\0b"s}, {"To", "c"}}},
      {"a bare CR does not end the line", "Subject: a\rTo: b", {{"Subject", "a\rTo: b"}}},
      {"first line is no field", "hello world\nSubject: x", {}, false},
      {"first line is a continuation", " Subject: x", {}, false},
      {"first line has an empty name", ": x\nSubject: y", {}, false},
      {"first line has a control byte in its name", "Sub\x01ject: x", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parsePart(c.block);
    // ASSERT rather than EXPECT, because the lines below read either the value or the error, and
    // just one of them exists. A mismatch ends the test, so later rows do not run.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message);
    if (!c.ok) {
      EXPECT_EQ(got.error().message, "malformed message header");
      continue;
    }
    // Compares order and the spelling of names too, since fields keep the case they were written
    // in and get() does the case folding.
    EXPECT_EQ(got->header.fields, c.want);
  }
}

// Sections are put in numeric order and joined before encoded words are decoded: "=?utf-8?Q?a=C3"
// and "=A7?=" are each incomplete, but together give the bytes 61 C3 A7. The charset named in
// section 0 also holds for later sections, even when section 1 is written first.
TEST(MIMEFieldsTest, ContentTypeParameters) {
  const struct {
    const char* what;
    std::string value;
    MIMEParams want;
  } cases[] = {
      {"quoted and bare", "text/plain; charset=\"utf-8\"; format=flowed", {{"charset", "utf-8"}, {"format", "flowed"}}},
      {"names lower-cased, values kept, extra blanks and semicolons",
       "TEXT/Plain ;  CharSet = UTF-8 ;; Format=Flowed;",
       {{"charset", "UTF-8"}, {"format", "Flowed"}}},
      {"backslash escapes in quotes", R"(text/plain; name="a \"q\" \\ b.txt")", {{"name", R"(a "q" \ b.txt)"}}},
      {"comments around everything", "text/plain (c) ; (x) charset (y) = (z) \"utf-8\" (w); a=b",
       {{"charset", "utf-8"}, {"a", "b"}}},
      {"a bare value with blanks and parentheses runs to the semicolon",
       "application/pdf; name=my report (final).pdf; x=1",
       {{"name", "my report (final).pdf"}, {"x", "1"}}},
      {"a semicolon left out", "text/plain; charset=utf-8 format=flowed", {{"charset", "utf-8"}, {"format", "flowed"}}},
      {"a parameter without a value costs only itself", "text/plain; a; b=2; c=", {{"b", "2"}, {"c", ""}}},
      {"junk after a quoted value", "text/plain; a=\"x\"y; b=1", {{"a", "x"}, {"b", "1"}}},
      {"a quote never closed", "text/plain; charset=\"utf-8", {{"charset", "utf-8"}}},
      {"the first of two equal names wins", "text/plain; charset=a; CHARSET=b", {{"charset", "a"}}},
      {"continuations", "text/plain; name*0=\"a b\"; name*1=c.txt", {{"name", "a bc.txt"}}},
      {"continuations out of order, with a charset and a language",
       "text/plain; name*1*=%C3%A7; name*0*=utf-8'tr'a; name*2=.txt",
       {{"name", "a\xC3\xA7.txt"}}},
      {"a repeated section: the first counts", "text/plain; n*0=a; n*1=b; n*1=c", {{"n", "ab"}}},
      {"a charset through the WHATWG table", "text/plain; name*=iso-8859-9''%DEubat%20raporu",
       {{"name", "\xC5\x9E"
                 "ubat raporu"}}},
      {"a Cyrillic charset", "text/plain; name*=windows-1251''%CF%F0", {{"name", "\xD0\x9F\xD1\x80"}}},
      {"broken percent escapes stay", "text/plain; name*=utf-8''100%25%zz%4", {{"name", "100%%zz%4"}}},
      {"an extended value without charset part", "text/plain; name*=%41%42", {{"name", "AB"}}},
      {"an empty charset and UTF-8 bytes", "text/plain; name*=''%C3%A7", {{"name", "\xC3\xA7"}}},
      {"a whole value before sections wins", "text/plain; name=\"x\"; name*0=a; name*1=b", {{"name", "x"}}},
      {"sections before a whole value win", "text/plain; name*0=a; name=\"x\"; name*1=b", {{"name", "ab"}}},
      {"an encoded word in quotes", "text/plain; name=\"=?UTF-8?B?w4dvaw==?=.pdf\"",
       {{"name", "\xC3\x87ok.pdf"}}},
      {"an encoded word cut across sections", "text/plain; name*0=\"=?utf-8?Q?a=C3\"; name*1=\"=A7?=\"",
       {{"name", "a\xC3\xA7"}}},
      {"8-bit bytes outside encoded words are kept", "multipart/mixed; boundary=\"\xE7=_b\"",
       {{"boundary", "\xE7=_b"}}},
      {"no type", "; charset=utf-8", {}},
      {"no subtype", "text/; charset=utf-8", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // There is no error to check: a value without a proper type/subtype gives an empty list, and a
    // bad parameter is skipped or read as far as it goes.
    EXPECT_EQ(contentTypeParams(c.value), c.want);
  }
}

// Sections with and without percent encoding mix: "a%20" decodes to "a " and the plain "b.txt" is
// added as written, giving "a b.txt". A name parameter does not stand in for filename, and a
// missing file name is an empty string.
TEST(MIMEFieldsTest, DispositionFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"attachment; filename=\"=?UTF-8?Q?r=C3=A9sum=C3=A9?=.pdf\"", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"attachment; FileName*0*=UTF-8''a%20; filename*1=b.txt", "a b.txt"},
      {"attachment filename=a.pdf", "a.pdf"},
      {"attachment; name=a.pdf", ""},
      {"inline", ""},
      {"", ""},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(dispositionFilename(value), want);
  }
}

}  // namespace
}  // namespace extract
