/*
 * Feeds small XML documents to walkXML and compares what its handler receives with what is
 * expected. Most tests hand a table to run, which has events flatten each walk into one string, so
 * that names, nesting, order and the final error are checked in a single comparison. Three later
 * tests pass handlers of their own to look up attributes, count events or stop the walk. Each test
 * builds its own input and shares no state with the others.
 */
#include "base/text.h"
#include "extract/package/package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using namespace std::string_literals;

// The events of a walk in a compact form: <name ns|attr=value> for a start,
// </name> for an end and [text] for text; then "!" and the error, if any.
std::string events(std::string_view xml) {
  std::string got;
  auto st = walkXML(xml, [&](const xmlEvent& ev) {
    if (ev.start) {
      got += "<" + std::string(ev.name);
      for (const xmlAttr& a : ev.attrs) {
        // Values are written unquoted and unescaped, so the result is for comparing, not for
        // parsing back: a value "1 2" looks like the start of another attribute.
        got += " ";
        if (!a.ns.empty()) got += std::string(a.ns) + "|";
        got += std::string(a.name) + "=" + std::string(a.value);
      }
      got += ">";
    }
    if (ev.end) got += "</" + std::string(ev.name) + ">";
    // Each text event gets its own brackets, so the expected strings also fix where text is split.
    if (!ev.start && !ev.end) got += "[" + std::string(ev.text) + "]";
  });
  // Added last, so a failed walk still shows the events delivered before the error.
  if (!st) got += "!" + st.error().message;
  return got;
}

struct Case {
  const char* what;
  // A std::string and not a C string, because the UTF-16 case holds zero bytes that would cut it
  // short.
  std::string xml;
  std::string want;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + base::Quote(c.xml));
    // EXPECT and not ASSERT: a failing case does not keep the rest of the table from running.
    EXPECT_EQ(events(c.xml), c.want);
  }
}

// Literal white space in an attribute value turns into spaces, CR LF into just one, but a
// character reference keeps its character: 1, tab, 2, LF, 3, CR LF, 4, &#10;, 5 gives "1 2 3 4", a
// line feed and "5".
TEST(XMLTest, Tokens) {
  run({
      {"element with text", "<a x=\"1\" y='2'>hi</a>", "<a x=1 y=2>[hi]</a>"},
      {"empty element", "<a><b/><c /></a>", "<a><b></b><c></c></a>"},
      {"prefix dropped from names", "<w:p><w:r/></w:p >", "<p><r></r></p>"},
      {"white space between elements", "<a> <b/>\n</a>", "<a>[ ]<b></b>[\n]</a>"},
      {"comments, instructions", "<?xml version=\"1.0\"?><!-- c --><a><?pi x?>t<!--<b>--></a>", "<a>[t]</a>"},
      {"CDATA", "<a><![CDATA[<b>&amp;</b>]]></a>", "<a>[<b>&amp;</b>]</a>"},
      {"empty input", "", ""},
      {"text outside any element", "x<a/>y", "[x]<a></a>[y]"},
      {"byte-order mark", "\xEF\xBB\xBF<a>x</a>", "<a>[x]</a>"},
      {"CR LF and CR in text", "<a>1\r\n2\r3</a>", "<a>[1\n2\n3]</a>"},
      {"CR LF in CDATA", "<a><![CDATA[1\r\n2]]></a>", "<a>[1\n2]</a>"},
      {"white space in attribute values", "<a v=\"1\t2\n3\r\n4&#10;5\"/>", "<a v=1 2 3 4\n5></a>"},
      {"non-ASCII names", "<ä ö=\"ü\">ß</ä>", "<ä ö=ü>[ß]</ä>"},
  });
}

// References XML defines are resolved; every other '&' stays as written.
TEST(XMLTest, References) {
  // Decoding makes one pass: &amp;lt; gives &lt; and not a less-than sign. Zero, surrogates,
  // numbers above 0x10FFFF and one too large for 32 bits stay as written, and so does &#X41;,
  // since only a small x marks hexadecimal.
  run({
      {"predefined", "<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a>[<>&'\"]</a>"},
      {"character references", "<a>&#65;&#x42;&#x1F600;&#233;</a>", "<a>[AB\xF0\x9F\x98\x80\xC3\xA9]</a>"},
      {"resolved once", "<a>&amp;lt;</a>", "<a>[&lt;]</a>"},
      {"undefined entity", "<a>&nbsp;x&hellip;</a>", "<a>[&nbsp;x&hellip;]</a>"},
      {"bare ampersand", "<a>AT&T & co</a>", "<a>[AT&T & co]</a>"},
      {"no semicolon", "<a>&amp &#65 &lt</a>", "<a>[&amp &#65 &lt]</a>"},
      {"not an XML character", "<a>&#0;&#xD800;&#x110000;&#99999999999;</a>",
       "<a>[&#0;&#xD800;&#x110000;&#99999999999;]</a>"},
      {"bad digits", "<a>&#xZZ;&#;&#x;&#X41;</a>", "<a>[&#xZZ;&#;&#x;&#X41;]</a>"},
      {"in attributes", "<a v=\"&lt;&nbsp;&#x41;&\"/>", "<a v=<&nbsp;A&></a>"},
      {"reference at the very end", "<a/>&amp", "<a></a>[&amp]"},
  });
}

// A mismatched end tag closes the open elements inside it first; one that
// matches nothing open is an error after the invented ends.
TEST(XMLTest, MismatchedEndTags) {
  // End tags match on the name as written, although events drop the prefix: </p> does not close
  // <w:p>, so the p end in that case is an invented one. The error also ends the walk; the </a>
  // after </z> is not what closes a.
  run({
      {"closes inner elements", "<a><b><c>x</b>y</a>", "<a><b><c>[x]</c></b>[y]</a>"},
      {"two levels", "<a><b><c><d></b></a>", "<a><b><c><d></d></c></b></a>"},
      {"matches nothing", "<a><b></z></a>",
       "<a><b></b></a>!syntax error on line 1: end tag </z> without a start"},
      {"stray end tag", "</a>", "!syntax error on line 1: end tag </a> without a start"},
      {"prefix counts", "<w:p></p>", "<p></p>!syntax error on line 1: end tag </p> without a start"},
  });
}

// An attribute's ns is the URI bound to its prefix, the prefix itself when nothing binds it, and
// empty without a prefix. Bindings apply to the whole start tag, so p:x may come before xmlns:p,
// and they end with their element: c sees u1 again after b, and d sees none.
TEST(XMLTest, Namespaces) {
  run({
      {"declared", "<a xmlns:r=\"urn:r\" r:id=\"1\"/>",
       "<a http://www.w3.org/2000/xmlns/|r=urn:r urn:r|id=1></a>"},
      {"undeclared prefix kept", "<a r:id=\"1\" id=\"2\"/>", "<a r|id=1 id=2></a>"},
      {"declared after use on the same element", "<a p:x=\"1\" xmlns:p=\"u\"/>",
       "<a u|x=1 http://www.w3.org/2000/xmlns/|p=u></a>"},
      {"xml prefix", "<t xml:space=\"preserve\"/>",
       "<t http://www.w3.org/XML/1998/namespace|space=preserve></t>"},
      {"default namespace not for attributes", "<a xmlns=\"u\" x=\"1\"/>", "<a xmlns=u x=1></a>"},
      {"scopes", "<a xmlns:p=\"u1\"><b xmlns:p=\"u2\" p:x=\"1\"/><c p:x=\"2\"/></a><d p:x=\"3\"/>",
       "<a http://www.w3.org/2000/xmlns/|p=u1><b http://www.w3.org/2000/xmlns/|p=u2 u2|x=1></b>"
       "<c u1|x=2></c></a><d p|x=3></d>"},
      {"scope ends with an invented end", "<a><b xmlns:p=\"u\"></a><c p:x=\"1\"/>",
       "<a><b http://www.w3.org/2000/xmlns/|p=u></b></a><c p|x=1></c>"},
  });
}

// Syntax errors come after every event before them.
TEST(XMLTest, Errors) {
  // A start is reported only once its whole tag has been read, so <a b/> yields the error alone.
  // Input that just stops gets no invented ends, unlike a stray end tag: <a><b>text leaves both
  // elements open.
  run({
      {"unclosed", "<a><b>text", "<a><b>[text]!syntax error on line 1: input ends inside <b>"},
      {"inside a tag", "<a>\n<b x=\"1", "<a>[\n]!syntax error on line 2: input ends inside <b>"},
      {"inside an end tag", "<a></a", "<a>!syntax error on line 1: input ends inside an end tag"},
      {"inside a comment", "<a><!-- x", "<a>!syntax error on line 1: input ends inside a comment"},
      {"inside CDATA", "<a><![CDATA[x", "<a>!syntax error on line 1: input ends inside a CDATA section"},
      {"less-than in text", "<a>1 < 2</a>", "<a>[1 ]!syntax error on line 1: '<' not followed by a name"},
      {"attribute without value", "<a b/>", "!syntax error on line 1: attribute b of <a> has no value"},
      {"unquoted attribute", "<a b=1/>", "!syntax error on line 1: attribute b of <a> is not quoted"},
      {"unknown declaration", "<!ELEMENT a ANY><a/>", "!syntax error on line 1: unknown markup after <!"},
      {"junk in an end tag", "<a></a x>", "<a>!syntax error on line 1: unexpected 'x' in an end tag"},
  });
}

// No entity is declared from a document type declaration: an exponential
// entity bomb and an external entity both stay as written, unexpanded and
// unfetched.
TEST(XMLTest, DocumentTypeIgnored) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  bomb += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each level names the one before it ten times, so expanding lol9 would give 10^9 copies of
  // "lol", three billion bytes.
  for (int i = 2; i < 10; ++i) {
    bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&lol" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<lolz>&lol9;</lolz>";
  // The two line feeds around the declaration arrive as separate text events. A "]>" inside a
  // quoted literal or a comment must not end the declaration.
  run({
      {"billion laughs", bomb, "[\n][\n]<lolz>[&lol9;]</lolz>"},
      {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
       "<r>[&e;]</r>"},
      {"brackets and '>' in literals and comments",
       "<!DOCTYPE r [<!ENTITY a \"]>\"><!-- ]> --><!ENTITY b ']>'>]><r/>", "<r></r>"},
      {"unclosed", "<!DOCTYPE r [<!ENTITY a \"x\">",
       "!syntax error on line 1: input ends inside the document type declaration"},
  });
}

// A byte-order mark shows real UTF-16; a UTF-16 label on single-byte text is ignored and the bytes
// are read as UTF-8. In windows-1252 the byte 0x80 is the euro sign, E2 82 AC in UTF-8.
TEST(XMLTest, DeclaredEncodings) {
  run({
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a v=\"\xE9\">caf\xE9 \x80</a>",
       "<a v=\xC3\xA9>[caf\xC3\xA9 \xE2\x82\xAC]</a>"},
      {"label case and quotes", "<?xml version='1.0' encoding='ISO-8859-9'?><a>\xDE\xFD</a>",
       "<a>[\xC5\x9E\xC4\xB1]</a>"},
      {"UTF-8 in any case", "<?xml version=\"1.0\" encoding=\"Utf-8\"?><a>\xC3\xA9</a>", "<a>[\xC3\xA9]</a>"},
      {"UTF-16 declared over single bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>",
       "<a>[\xC3\xA9]</a>"},
      {"UTF-16 with byte-order mark", "\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0"s, "<a>[\xC3\xA9]</a>"},
      {"declaration not first is an instruction",
       " <?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xC3\xA9</a>", "[ ]<a>[\xC3\xA9]</a>"},
  });
}

TEST(XMLTest, EventLookups) {
  const std::string xml =
      "<p:sldId xmlns:p=\"urn:p\" xmlns:r=\"urn:r\" id=\"256\" r:id=\"rId7\" p:val=\"x\" val=\"y\"/>"
      "<plain id=\"1\"/>";
  std::vector<std::string> got;
  ASSERT_TRUE(walkXML(xml, [&](const xmlEvent& ev) {
    // The end events of the two empty elements would otherwise add rows of their own.
    if (!ev.start) return;
    got.push_back(std::string(ev.get("id")) + "," + std::string(ev.relID()) + "," +
                  std::string(ev.get("val")) + "," + std::string(ev.get("missing")));
  }));
  // get goes by the local name and takes the first match, so p:val wins over the later val. relID
  // finds r:id but not a plain id, and a lookup without a match gives an empty string.
  EXPECT_EQ(got, (std::vector<std::string>{"256,rId7,x,", "1,,,"}));
}

// A million levels of nesting cost heap, not stack, and time in proportion
// to the input, also when one end tag has to close them all.
TEST(XMLTest, DeepNesting) {
  constexpr int kDepth = 1'000'000;
  std::string open;
  for (int i = 0; i < kDepth; ++i) open += "<a>";
  struct Count {
    long starts = 0, ends = 0;
  };
  const auto count = [](std::string_view xml, Count& c) {
    return walkXML(xml, [&](const xmlEvent& ev) {
      c.starts += ev.start;
      c.ends += ev.end;
    });
  };
  std::string closed = open;
  for (int i = 0; i < kDepth; ++i) closed += "</a>";
  Count c;
  EXPECT_TRUE(count(closed, c));
  EXPECT_EQ(c.starts, kDepth);
  EXPECT_EQ(c.ends, kDepth);

  c = {};
  auto st = count(open, c);
  // Stops the test here if the walk succeeded, since the next line reads the error.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "syntax error on line 1: input ends inside <a>");
  EXPECT_EQ(c.starts, kDepth);

  c = {};
  // The end tag matches none of the million open elements, so all are closed before the error. Its
  // name is 65,536 bytes long: a search that went through it again at every level would take some
  // 65 billion steps.
  st = count(open + "</" + std::string(1 << 16, 'z') + ">", c);
  ASSERT_FALSE(st);
  EXPECT_EQ(c.ends, kDepth);
}

// The handler's error stops the walk and comes back unchanged.
TEST(XMLTest, HandlerStopsWalk) {
  int seen = 0;
  // The return type is spelled out because the two returns, a failure and {}, give the compiler no
  // common type to deduce.
  auto st = walkXML("<a><b/><c/></a>", [&](const xmlEvent& ev) -> base::Status {
    ++seen;
    if (ev.end && ev.name == "b") return base::Fail(base::MakeError("stop", base::Code::Canceled));
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, base::Code::Canceled);
  // The start of a, the start of b and the end of b: an empty element makes two events, and c is
  // never reached.
  EXPECT_EQ(seen, 3);
}

// Text and attribute values that need decoding do not disturb each other:
// a long element's values stay intact while later ones are decoded.
TEST(XMLTest, ManyDecodedAttributes) {
  std::string xml = "<a";
  std::string want = "<a";
  for (int i = 0; i < 100; ++i) {
    // The reference forces each value to be decoded, which leaves 42 or 43 bytes apiece and over
    // 4,000 for the element, so storage that moved as it grew would spoil the earlier values.
    xml += " v" + std::to_string(i) + "=\"" + std::to_string(i) + "&amp;" + std::string(40, 'x') + "\"";
    want += " v" + std::to_string(i) + "=" + std::to_string(i) + "&" + std::string(40, 'x');
  }
  xml += ">t&amp;</a>";
  want += ">[t&]</a>";
  EXPECT_EQ(events(xml), want);
}

}  // namespace
}  // namespace extract
