/*
 * Runs small HTML pages through the whole extraction and compares the resulting text byte for
 * byte, covering tag handling, character sets, late charset declarations, blank pages and very
 * large inputs. Most tests are tables of rows holding a label, a page and the wanted text, which a
 * loop feeds to page(); that helper turns a failure into an "error: " string, so that text and
 * errors are compared in the same way. The cancellation test calls htmlFrom directly, and the
 * corpus test reads real files through File instead.
 */
#include "base/text.h"
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace extract {
namespace {

using namespace std::string_literals;

// The text a page gives through the whole extraction (reader and Clean), or
// the error message.
std::string page(std::string_view html, std::string_view name = "page.html") {
  // The name matters as well as the bytes: the tests pass "page.mht" or "book.xhtml" here to have
  // the same helper read another format.
  auto parts = Bytes(base::Context::Background(), name, html, Options{});
  if (!parts) return "error: " + parts.error().message;
  return (*parts)[0].Text;
}

// Wanted strings are exact, including the final line feed and the blank line between blocks, so a
// change in how blocks are joined shows up here even when no words are lost. Several rows hold
// malformed markup on purpose, such as a stray end tag or an unclosed script, and pin down how
// much of the page survives.
TEST(HTMLTest, TagRules) {
  const struct {
    const char* what;
    std::string html;
    std::string want;
  } cases[] = {
      {"title, heading and paragraph without a head", "<title>T</title><h1>Intro</h1><p>Hello</p>",
       "# T\n\n# Intro\n\nHello\n"},
      {"a title in the head goes with the head",
       "<html><head><title>T</title></head><body><h1>Intro</h1><p>Hello</p></body></html>",
       "# Intro\n\nHello\n"},
      {"title text stays on its line until a break", "<title>T</title>after<p>next", "# Tafter\n\nnext\n"},
      {"skipped elements, nested and mixed",
       "<p>a<script>s()</script><style>p{}</style><nav>menu<nav>sub</nav>more</nav>b</p>"
       "<select><option>o</select><template><p>t</p></template><svg><text>v</text></svg>"
       "<noscript>n</noscript><button>go</button><iframe>i</iframe><object>x</object><canvas>c</canvas>",
       "ab\n"},
      {"a self-closing skip tag skips nothing", "<svg/><p>kept</p>", "kept\n"},
      {"a stray end tag of a skip element does not go below zero", "</nav><p>kept</p>", "kept\n"},
      {"an unclosed script swallows the rest", "<p>before</p><script>x = 1; <p>after", "before\n"},
      {"an unclosed comment swallows the rest", "<p>before</p><!-- <p>after", "before\n"},
      {"h1 to h6 and their levels", "<h2>b</h2><h6>f</h6><h3/>c", "## b\n\n###### f\n\n### c\n"},
      {"h7 is inline", "<p>a<h7>b</h7>c</p>", "abc\n"},
      {"nested lists flatten to one marker; a list is a block",
       "<ul><li>one<li>two<ol><li>inner</li></ol></li><li>three</li></ul>",
       "- one\n- two\n\n- inner\n\n- three\n"},
      {"table rows and cells",
       "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ada</td><td>36</td></tr></table>",
       "Name\tAge\nAda\t36\n"},
      {"inline elements join without white space", "<p><b>foo</b><i>bar</i> <a href=x>baz</a></p>",
       "foobar baz\n"},
      {"br breaks the line", "<p>one<br>two<br/>three</p>", "one\ntwo\nthree\n"},
      // The builder trims each finished line, so the first line of a pre too.
      {"pre keeps breaks and indentation", "<p>x</p><pre>a\n    b  c\n</pre><p>y</p>",
       "x\n\na\n    b  c\n\ny\n"},
      {"white space collapses outside pre", "<p>a \n\t  b</p>", "a b\n"},
      {"character references", "<p>caf&eacute; &amp; &#x1F600; &notit; &#150;</p>",
       "caf\xC3\xA9 & \xF0\x9F\x98\x80 \xC2\xACit; \xE2\x80\x93\n"},
      {"references in a title (RCDATA)", "<title>a &lt;b&gt;</title>", "# a <b>\n"},
      {"textarea text is kept as written", "<textarea><p>x</textarea>", "<p>x\n"},
      {"block elements make paragraphs", "<div>a</div><section>b<blockquote>c</blockquote></section>",
       "a\n\nb\n\nc\n"},
      {"comments and doctypes vanish", "<!DOCTYPE html><!-- c --><p>x<!-- y -->z</p>", "xz\n"},
      {"text outside any element", "just text", "just text\n"},
      {"a form keeps its labels, not its controls",
       "<form><label>Name</label><input value=v><button>Send</button></form>", "Name\n"},
  };
  // The trace adds the row's label to a failure; without it the message would show only the two
  // strings, as the rows share one expectation line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page(c.html), c.want);
  }
}

// The wanted strings are UTF-8 whatever the page's encoding. For example, byte 0xFD under
// iso-8859-9 is the dotless i, U+0131, which comes out as C4 B1.
TEST(HTMLTest, CharacterSets) {
  // "<p>" and 1,100 letters fill more than the 1,024 sniffed bytes with plain ASCII, so the UTF-8
  // pair after them goes unseen. C3 A7 is then read as two windows-1252 characters, U+00C3 and
  // U+00A7, which gives the wanted C3 83 C2 A7.
  const std::string ascii_head = "<p>" + std::string(1100, 'a') + "</p>";
  const struct {
    const char* what;
    std::string html;
    std::string want;
  } cases[] = {
      {"undeclared Latin-1 is windows-1252", "<p>caf\xE9 \x80</p>", "caf\xC3\xA9 \xE2\x82\xAC\n"},
      {"undeclared UTF-8", "<p>\xC3\xA7ok</p>", "\xC3\xA7ok\n"},
      {"UTF-8 seen only after 1,024 bytes is windows-1252 throughout", ascii_head + "<p>\xC3\xA7</p>",
       std::string(1100, 'a') + "\n\n\xC3\x83\xC2\xA7\n"},
      {"meta charset", "<meta charset=iso-8859-9><p>k\xFDz</p>", "k\xC4\xB1z\n"},
      {"http-equiv", "<meta http-equiv=content-type content='text/html;charset=windows-1251'><p>\xC4\xE0</p>",
       "\xD0\x94\xD0\xB0\n"},
      {"UTF-16LE with mark", "\xFF\xFE<\0p\0>\0h\0i\0"s, "hi\n"},
      {"UTF-8 mark", "\xEF\xBB\xBF<p>\xC3\xA7</p>", "\xC3\xA7\n"},
      {"decomposed text comes out composed", "<p>c\xCC\xA7</p>", "\xC3\xA7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page(c.html), c.want);
  }
}

// A page that declared its charset after 4.9 KB of script came out as
// mojibake ("\u00c1\u00eb\u00ee\u00ea\u00ed\u00ee\u00f2" for "\u0411\u043b\u043e\u043a\u043d\u043e\u0442"): the guess from the first
// 1,024 bytes must give way to a declaration met later.
TEST(HTMLTest, LateCharsetDeclaration) {
  // The 4,900 spaces push what follows beyond the 1,024 sniffed bytes, while the script element
  // adds nothing to the wanted text.
  const std::string script = "<script>" + std::string(4900, ' ') + "</script>";
  // These seven bytes are letters in windows-1252 too, so decoding them with the wrong guess gives
  // wrong text and no error. Only the comparison with the same word in UTF-8 below reveals it.
  const std::string cp1251 = "\xC1\xEB\xEE\xEA\xED\xEE\xF2";
  const std::string utf8 = "\u0411\u043b\u043e\u043a\u043d\u043e\u0442";
  const struct {
    const char* what;
    std::string data;
    std::string name;
    std::string want;
  } cases[] = {
      {"a late meta charset decodes the page again", script + "<meta charset=windows-1251><p>" + cp1251,
       "page.html", utf8 + "\n"},
      {"a late http-equiv decodes the page again",
       script + "<meta http-equiv=Content-Type content='text/html; charset=windows-1251'><p>" + cp1251,
       "page.html", utf8 + "\n"},
      {"the text before the declaration is decoded again too",
       "<p>" + cp1251 + "</p>" + script + "<meta charset=windows-1251>", "page.html", utf8 + "\n"},
      {"only the first declaration counts",
       script + "<meta charset=windows-1251><meta charset=koi8-r><p>" + cp1251, "page.html", utf8 + "\n"},
      {"a declaration in the first 1,024 bytes decides",
       "<meta charset=windows-1251>" + script + "<meta charset=koi8-r><p>" + cp1251, "page.html", utf8 + "\n"},
      {"a byte-order mark wins over a late meta", "\xEF\xBB\xBF" + script + "<meta charset=windows-1251><p>" + utf8,
       "page.html", utf8 + "\n"},
      {"a late declaration equal to the guess", script + "<meta charset=iso-8859-1><p>caf\xE9", "page.html",
       "caf\u00e9\n"},
      {"a late UTF-16 declaration means UTF-8", script + "<meta charset=utf-16><p>" + utf8, "page.html",
       utf8 + "\n"},
      {"an unknown late label changes nothing", script + "<meta charset=nonsense><p>caf\xE9", "page.html",
       "caf\u00e9\n"},
      {"a meta inside a script is no declaration",
       "<script>" + std::string(1100, ' ') + "'<meta charset=windows-1251>'</script><p>caf\xE9", "page.html",
       "caf\u00e9\n"},
      {"the transport charset of a web archive wins",
       "MIME-Version: 1.0\r\nContent-Type: text/html; charset=windows-1252\r\n\r\n" + script +
           "<meta charset=windows-1251><p>caf\xE9",
       "page.mht", "caf\u00e9\n"},
  };
  // The rows carry their own file name because the web archive row must be read as "page.mht",
  // where the MIME header supplies the charset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page(c.data, c.name), c.want);
  }
}

// A page without text is an error, not an empty result, and a page holding only a script and a
// comment counts as one without text.
TEST(HTMLTest, EmptyAndBlankPages) {
  EXPECT_EQ(page(""), "error: no text in it");
  EXPECT_EQ(page("<script>only()</script><!-- c -->"), "error: no text in it");
  EXPECT_EQ(page("<p>x</p>", "book.xhtml"), "x\n");
}

// A million nested elements and other hostile shapes: linear work, the
// expected text, no crash.
TEST(HTMLTest, HostilePages) {
  // Each turn opens two elements and none is closed, so the text sits two million levels deep.
  // Code that recursed once per level would be likely to exhaust the stack here.
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<div><span>";
  deep += "bottom";
  // "hidden" lies inside a million open nav elements and "shown" follows exactly as many end tags.
  // The wanted text needs the nesting to be counted precisely: one level too many left over would
  // swallow "shown" as well.
  std::string deep_skip;
  for (int i = 0; i < 1000000; ++i) deep_skip += "<nav>";
  deep_skip += "hidden";
  for (int i = 0; i < 1000000; ++i) deep_skip += "</nav>";
  deep_skip += "<p>shown</p>";
  // If stray end tags drove a nesting count below zero, the page could seem to be inside a pre,
  // and the three spaces in "a   b" would stay instead of collapsing to one.
  std::string pre_underflow;
  for (int i = 0; i < 100000; ++i) pre_underflow += "</pre>";
  pre_underflow += "<p>a   b</p>";
  const struct {
    const char* what;
    std::string html;
    std::string want;
  } cases[] = {
      {"a million nested elements", deep, "bottom\n"},
      {"a million nested skipped elements", deep_skip, "shown\n"},
      {"stray pre end tags", pre_underflow, "a b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page(c.html), c.want);
  }
}

// The context is cancelled before the call, so even a page this short must be refused. The error
// code is checked, as a cancelled read must be distinguishable from a page without text.
TEST(HTMLTest, StopsWhenCancelled) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto text = htmlFrom(ctx, "<p>x</p>");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, base::Code::Canceled);
}

// Real pages, web archives and messages listed in the corpus's expectations:
// every expected string appears within one line of the text of all parts.
TEST(HTMLTest, CorpusWebFormats) {
  // The corpus is optional: without it the test is skipped and not failed.
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  const std::set<std::string_view> families = {"HTML pages", "web archives", "e-mail messages"};
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    const Format* format = formatIndex().find(Ext(doc.file));
    if (format == nullptr || !families.contains(format->family)) continue;
    // A format with neither a read nor a parts function has nothing to run, so its documents are
    // passed over and not counted as checked.
    if (format->read == nullptr && format->parts == nullptr) continue;
    SCOPED_TRACE(doc.file);
    ++checked;
    auto parts = File(base::Context::Background(), doc.path, Options{});
    // Documents marked unreadable must fail; for them there is no text to compare, hence the early
    // continue.
    if (!doc.readable) {
      EXPECT_FALSE(parts);
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    // The texts of the parts are strung together after a leading line feed, so the first line too
    // has a line break in front of it.
    std::string lines = "\n";
    for (const auto& p : *parts) lines += p.Text;
    EXPECT_TRUE(testing_util::HoldsEachOnOneLine(lines, doc.expected));
  }
  // Guards against passing emptily, for instance if the family names above no longer matched those
  // of the format index.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
