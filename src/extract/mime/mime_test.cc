/*
 * Covers the path from raw message to visited leaves: transfer decoding, header text, media types
 * and file names, then the full walk. The walk tests share three helpers: nested builds deep
 * multiparts, walk parses a message and records what walkMIME visits, and Leaf holds one such
 * visit for comparison. Results and errors are checked side by side, because a walk that fails has
 * already delivered the leaves before the failure. Error messages are compared as text, so
 * rewording one in the parsers breaks rows here.
 */
#include "extract/mime/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using namespace std::string_literals;

// Base64 is strict and quoted-printable lenient. A space is not stripped, so "aGVs bG8=" fails at
// byte 4, and padding before the last group fails where it stands, at byte 2 of "YQ==YQ==". In
// quoted-printable "a=ZZb=4" comes back unchanged, since neither escape has two hex digits.
TEST(MIMETest, TransferDecoder) {
  const struct {
    const char* what;
    std::string encoding;
    std::string body;
    std::string want;  // the decoded bytes, or the error message
    bool ok = true;
  } cases[] = {
      {"base64 over lines", "base64", "aGVsbG8g\r\nd29y\nbGQ=\r\n", "hello world"},
      {"base64, label trimmed and in any case", " BASE64\t", "YQ==", "a"},
      {"base64 with a space inside", "base64", "aGVs bG8=", "illegal base64 data at input byte 4", false},
      {"base64 cut short", "base64", "aGVsbG8", "illegal base64 data at input byte 7", false},
      {"base64 with data after the padding", "base64", "YQ==YQ==", "illegal base64 data at input byte 2",
       false},
      {"base64 with a stray padding", "base64", "Y=Q=", "illegal base64 data at input byte 1", false},
      {"empty base64", "base64", "", ""},
      {"quoted-printable", "quoted-printable", "caf=C3=A9 =3D x=\r\ny  \r\nz\t\n", "caf\xC3\xA9 = xy\nz\n"},
      {"quoted-printable, lower-case hex", "Quoted-Printable", "=c3=a7", "\xC3\xA7"},
      {"quoted-printable, broken escapes kept", "quoted-printable", "a=ZZb=4", "a=ZZb=4"},
      {"quoted-printable soft break at the very end", "quoted-printable", "ab=", "ab"},
      {"7bit is the identity", "7bit", "a=20b\r\n", "a=20b\r\n"},
      {"unknown encodings are the identity", "x-uuencode", "begin 644", "begin 644"},
      {"no encoding", "", "raw", "raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Offsets in base64 errors count the text after line breaks are stripped, not the body as
    // given here.
    auto got = transferDecoder(c.encoding, c.body);
    ASSERT_EQ(got.has_value(), c.ok);
    // want serves both outcomes; the ASSERT above makes sure that the side read here exists.
    EXPECT_EQ(c.ok ? *got : got.error().message, c.want);
  }
  // A CR goes even without an LF after it, as between b and c.
  EXPECT_EQ(newlineStripper("a\r\nb\rc\nd"), "abcd");
}

// A word that can't be decoded stays as written: "#" is shorter than a base64 group of four, and
// "x" is no known encoding letter. White space is dropped just between two decoded words, so "
// \r\n " vanishes while " and " keeps its blanks. In ISO-8859-9 the byte DE is U+015E, or C5 9E in
// UTF-8, and FD is U+0131, or C4 B1.
TEST(MIMETest, DecodeHeader) {
  const struct {
    const char* what;
    std::string value;
    std::string want;
  } cases[] = {
      {"plain value", "Hello world", "Hello world"},
      {"ISO-8859-9 Q word through the WHATWG table", "=?ISO-8859-9?Q?=DEubat_raporu_=FD?=",
       "\xC5\x9E"
       "ubat raporu \xC4\xB1"},
      {"UTF-8 B word", "=?utf-8?B?w6dvaw==?=", "\xC3\xA7ok"},
      {"white space between words goes", "=?utf-8?q?a?= \r\n =?utf-8?q?b?=", "ab"},
      {"text between words stays", "=?utf-8?q?a?= and =?utf-8?q?b?=", "a and b"},
      {"ISO-8859-1 maps bytes to code points", "=?iso-8859-1?q?=E9=80?=", "\xC3\xA9\xC2\x80"},
      {"US-ASCII replaces 8-bit bytes", "=?us-ascii?q?a=E9?=", "a\xEF\xBF\xBD"},
      {"a language after the charset", "=?utf-8*en?q?x?=", "x"},
      {"unknown charset read as undeclared text", "=?x-unknown?q?=C3=A7?=", "\xC3\xA7"},
      {"broken word stays", "=?utf-8?x?abc?= ok", "=?utf-8?x?abc?= ok"},
      {"bad base64 stays", "=?utf-8?b?#?=", "=?utf-8?b?#?="},
      {"unterminated word stays", "=?utf-8?q?abc", "=?utf-8?q?abc"},
      {"raw Latin-5 bytes are read as text", "D\xFC\xDE", "D\xC3\xBC\xC5\x9E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeHeader(c.value), c.want);
  }
}

TEST(MIMETest, MediaTypesAndFileNames) {
  // A type needs a slash with a non-empty token on each side; these four lack the slash or one of
  // the sides.
  EXPECT_FALSE(parseMediaType(""));
  EXPECT_FALSE(parseMediaType("garbage"));
  EXPECT_FALSE(parseMediaType("/plain"));
  EXPECT_FALSE(parseMediaType("text/"));
  // The type and the parameter name are lower-cased, but the value keeps its case.
  auto html = parseMediaType("TEXT/HTML; CHARSET=\"ISO-8859-9\"");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->type, "text/html");
  EXPECT_EQ(html->param("charset"), "ISO-8859-9");
  auto named = parseMediaType("application/pdf; name*=iso-8859-9''%DEubat%20rapor.pdf");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->param("name"),
            "\xC5\x9E"
            "ubat rapor.pdf");
  auto continued = parseMediaType("application/pdf; name*0*=utf-8''a%C3%A7; name*1=\"b.pdf\"");
  ASSERT_TRUE(continued);
  // The literal is split because b is a hex digit: written together, "\xA7b" would be read as one
  // escape.
  EXPECT_EQ(continued->param("name"),
            "a\xC3\xA7"
            "b.pdf");

  EXPECT_EQ(filenameOf(""), "");
  EXPECT_EQ(filenameOf("inline"), "");
  EXPECT_EQ(filenameOf("attachment; filename=\"a b.txt\""), "a b.txt");
  EXPECT_EQ(filenameOf("attachment; filename*=UTF-8''%C5%9Eubat.txt"),
            "\xC5\x9E"
            "ubat.txt");
}

// One call of the visitor, held in owned strings so that it can be compared after the walk has
// ended.
struct Leaf {
  std::string type, name, bytes;
  // EXPECT_EQ on vectors of leaves needs this comparison.
  bool operator==(const Leaf&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Leaf;
// without it a failed comparison would print raw bytes.
void PrintTo(const Leaf& l, std::ostream* os) {
  *os << "{" << l.type << ", " << l.name << ", " << l.bytes << "}";
}

// The leaves a walk visits and how it ends.
std::pair<std::vector<Leaf>, std::string> walk(std::string_view message) {
  // Filled through a reference captured by the visitor, so it still holds the leaves seen before
  // an error.
  std::vector<Leaf> leaves;
  auto parsed = parseMessage(message);
  // The prefix tells a message that did not parse from a walk that failed, as both can report a
  // malformed header.
  if (!parsed) return {leaves, "parse: " + parsed.error().message};
  auto status =
      walkMIME(base::Context::Background(), parsed->header.get("Content-Type"),
               parsed->header.get("Content-Transfer-Encoding"), parsed->body, 0,
               [&](std::string_view type, std::string_view name, const MIMEParams&, std::string bytes) {
                 // type and name are views and are copied to outlast the call; bytes arrives by
                 // value and can be moved.
                 leaves.push_back({std::string(type), std::string(name), std::move(bytes)});
                 return base::Status{};
               });
  return {leaves, status ? "" : status.error().message};
}

// Wraps leaf in the given number of multiparts. nested(1, leaf) is a header with boundary b0, the
// line "--b0", the leaf and "--b0--". Each level has its own boundary, so a delimiter belongs to
// one level.
std::string nested(int levels, std::string_view leaf) {
  std::string out;
  for (int i = 0; i < levels; ++i) {
    out += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) +
           "\n";
  }
  out += leaf;
  // Closes from the innermost level out: the test reads i before the decrement, so the body sees
  // levels - 1 down to 0.
  for (int i = levels; i-- > 0;) out += "\n--b" + std::to_string(i) + "--\n";
  return out;
}

// The line break before a delimiter belongs to the delimiter: "plain\r\n--=_b" yields "plain",
// whereas a single part keeps its final newline. The walk starts at depth 0, so nested(8) puts its
// leaf at depth 8, the ninth level and the last one visited. Deeper parts are passed over without
// an error. A part cut off before its closing boundary is not visited, though the parts before it
// are.
TEST(MIMETest, WalkMIME) {
  using Leaves = std::vector<Leaf>;
  const struct {
    const char* what;
    std::string message;
    Leaves want;
    // Empty when the walk is to end without an error.
    std::string error;
  } cases[] = {
      {"a single part", "Subject: x\n\nhello\n", {{"text/plain", "", "hello\n"}}, ""},
      {"an unparsable type is text/plain", "Content-Type: nonsense\n\nhi", {{"text/plain", "", "hi"}}, ""},
      {"parts in order, CR LF, preamble and epilogue ignored",
       "Content-Type: multipart/alternative; boundary=\"=_b\"\r\n\r\npreamble\r\n--=_b\r\n"
       "Content-Type: text/plain\r\n\r\nplain\r\n--=_b  \r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
       "<p>html</p>\r\n--=_b--\r\nepilogue",
       {{"text/plain", "", "plain"}, {"text/html", "", "<p>html</p>"}},
       ""},
      {"a part without header and an empty part",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n--b\n\n--b--\n",
       {{"text/plain", "", "body"}, {"text/plain", "", ""}},
       ""},
      {"lines that only begin with the boundary are text",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--bX\n x--b\n--b--\n",
       {{"text/plain", "", "--bX\n x--b"}},
       ""},
      {"names: own name, own disposition, then the enclosing disposition",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain; name=own.txt\n"
       "Content-Disposition: attachment; filename=other.txt\n\na\n--o\nContent-Disposition: attachment; "
       "filename=disp.txt\n\nb\n--o\nContent-Type: multipart/mixed; boundary=i\n"
       "Content-Disposition: attachment; filename=outer.txt\n\n--i\n\nc\n--i--\n--o--\n",
       {{"text/plain", "own.txt", "a"}, {"text/plain", "disp.txt", "b"}, {"text/plain", "outer.txt", "c"}},
       ""},
      {"transfer encodings per part",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n\naGk=\n"
       "--b\nContent-Transfer-Encoding: quoted-printable\n\na=3Db\n--b--\n",
       {{"text/plain", "", "hi"}, {"text/plain", "", "a=b"}},
       ""},
      {"nine levels are walked",
       nested(8, "Content-Type: text/plain\n\ndeep"),
       {{"text/plain", "", "deep"}},
       ""},
      {"the tenth level is ignored without error", nested(9, "Content-Type: text/plain\n\ndeep"), {}, ""},
      {"ten thousand levels", nested(10000, "Content-Type: text/plain\n\ndeep"), {}, ""},
      {"a boundary that never comes",
       "Content-Type: multipart/mixed; boundary=b\n\nno parts here",
       {},
       "multipart body without its boundary \"b\""},
      {"a boundary that never ends: earlier parts first",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo, cut off",
       {{"text/plain", "", "one"}},
       "multipart part without a closing boundary \"b\""},
      {"no boundary parameter",
       "Content-Type: multipart/mixed\n\n--\n\nx\n----\n",
       {},
       "multipart body without a boundary parameter"},
      {"a part header that does not parse",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nok\n--b\nnot a header\n\nx\n--b--\n",
       {{"text/plain", "", "ok"}},
       "malformed message header"},
      {"base64 with a space ends the walk",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nok\n--b\nContent-Transfer-Encoding: "
       "base64\n\naGk gaGk=\n"
       "--b\n\nnever\n--b--\n",
       {{"text/plain", "", "ok"}},
       "illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [leaves, error] = walk(c.message);
    // Checked in failing rows too: leaves visited before the error must be there, and none after
    // it.
    EXPECT_EQ(leaves, c.want);
    EXPECT_EQ(error, c.error);
  }
}

TEST(MIMETest, ParseMessage) {
  EXPECT_FALSE(parseMessage(""));
  // The s suffix keeps the leading NUL; as a plain literal this would be an empty string and
  // repeat the case above.
  EXPECT_FALSE(parseMessage("\0\xFF\x01garbage"s));
  EXPECT_FALSE(parseMessage("hello world\n\nbody"));
  // The separator line has no colon after "From", so parsePart would not take it for a field;
  // parseMessage removes it first.
  auto mbox = parseMessage("From someone@example.com Mon Jan  1 12:00:00 2024\nSubject: x\n  folded\n\nbody");
  ASSERT_TRUE(mbox) << mbox.error().message;
  // Finds "Subject" in spite of the lower-case name, and the folded line is joined with one space.
  EXPECT_EQ(mbox->header.get("subject"), "x folded");
  EXPECT_EQ(mbox->body, "body");
  // With no empty line the whole input is header, and the last field needs no line break.
  auto header_only = parseMessage("Subject: only\r\nTo: a@b");
  ASSERT_TRUE(header_only) << header_only.error().message;
  EXPECT_EQ(header_only->header.get("To"), "a@b");
  EXPECT_EQ(header_only->body, "");
}

}  // namespace
}  // namespace extract
