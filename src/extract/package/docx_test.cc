/*
 * Runs the Word reader over packages built in memory and compares the exact text that comes out,
 * separators included. Small helpers nest inside each other: paragraph markup goes into a
 * document, the document into a zip, and the zip through docxText, whose raw result still carries
 * its trailing line ends. The last test goes through Bytes instead, where the format is picked by
 * file name and the trailing line ends shrink to one. Most tests are tables of cases, and each
 * case builds its own package, so no state passes between them.
 */
#include "base/text.h"
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"
#include "testing/zip_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using testing_util::MakeZip;
using testing_util::ZipMember;

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>";
constexpr std::string_view kTail = "</w:body></w:document>";

// The body goes in as markup, unescaped and unchecked, so a caller can pass broken XML as easily
// as whole paragraphs.
std::string document(std::string_view body) {
  return std::string(kHead) + std::string(body) + std::string(kTail);
}

// A paragraph: optional properties, then runs of text.
std::string para(std::string_view props, std::string_view text) {
  // The text is not escaped either: a case that wants an ampersand or angle bracket in the result
  // must write the reference itself.
  std::string p = "<w:p>";
  // Without properties the element is left out altogether, so the paragraph keeps the plain state
  // that its start tag sets: no heading level and no list mark.
  if (!props.empty()) p += "<w:pPr>" + std::string(props) + "</w:pPr>";
  return p + "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

std::string styled(std::string_view style, std::string_view text) {
  return para("<w:pStyle w:val=\"" + std::string(style) + "\"/>", text);
}

// Calls the reader directly, not through the table of formats. Expected texts therefore end as the
// builder left them, "\n\n" after an ordinary paragraph and "\n" after a list item.
base::Result<std::string> read(const std::string& zip, const Options& options = {}) {
  return docxText(
      Input{.ctx = base::Context::Background(), .name = "a.docx", .data = zip, .options = options});
}

std::string readBody(std::string_view body) {
  const std::string zip = MakeZip({{"word/document.xml", document(body)}});
  auto text = read(zip);
  // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this one
  // returns a string. The error message is only evaluated when the check fails, so a good result
  // is never asked for its error. A failed read then yields an empty string.
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : "";
}

TEST(DocxTest, HeadingLevel) {
  // Blanks are dropped and case is folded before matching, so "Heading 3" is looked up as
  // "heading3". The number must fill the rest of the id and lie in 1 to 9, and levels past 6
  // become 6: "Heading 7" gives 6, "Heading10" gives 0. A leading zero or plus is accepted, a
  // minus is not, and a number too large for an int fails to parse. "Subtitle1" gives 0 because
  // title names match only as a whole, and "BalkHeading2" because "heading2" is no number.
  const std::pair<const char*, int> cases[] = {
      {"Heading1", 1},
      {"heading2", 2},
      {"Heading 3", 3},
      {"Heading 7", 6},
      {"Heading9", 6},
      {"Heading10", 0},
      {"Heading", 0},
      {"Heading0", 0},
      {"Heading03", 3},
      {"Heading+4", 4},
      {"Heading-1", 0},
      {"Heading1a", 0},
      {"Heading99999999999", 0},
      {"Title", 1},
      {"Sub title", 2},
      {"Subtitle1", 0},
      {"KonuBal", 1},
      {"Konu Başlığı", 1},
      {"AltKonuBal", 2},
      {"Balk2", 2},
      {"Başlık 4", 4},
      {"berschrift5", 5},
      {"Titre1", 1},
      {"TÍTULO 2", 2},
      {"Titolo3", 3},
      {"Kop2", 2},
      {"ListParagraph", 0},
      {"", 0},
      {"Normal", 0},
      {"BalkHeading2", 0},
  };
  for (const auto& [style, level] : cases) {
    SCOPED_TRACE(style);
    EXPECT_EQ(headingLevel(style), level);
  }
}

// The separators show which state the walk was in: a plain paragraph or a heading ends with a
// blank line, a list paragraph with a single line end, and a paragraph in a table cell with a
// blank.
TEST(DocxTest, Layout) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  // A numbered heading takes its mark from the heading level but its ending from the list flag,
  // hence "# Scope\nnext". In the table, the blank after "x" joins it to "y", each cell closes
  // with a tab, and the empty cell leaves two tabs between "a" and "c". "Top left" has a heading
  // style but gets no mark, since marks are withheld inside cells. An entity XML does not define,
  // such as &nbsp;, stays as written.
  const Case cases[] = {
      {"plain paragraphs", para("", "One") + para("", "Two"), "One\n\nTwo\n\n"},
      {"heading split over runs",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>Res</w:t></w:r>"
       "<w:r><w:t xml:space=\"preserve\">ults of </w:t></w:r><w:r><w:t>the year</w:t></w:r></w:p>" +
           para("", "Body"),
       "## Results of the year\n\nBody\n\n"},
      {"list items by style and numbering",
       styled("ListParagraph", "one") + para("<w:numPr><w:ilvl w:val=\"0\"/></w:numPr>", "two") +
           para("", "after"),
       "- one\n- two\nafter\n\n"},
      {"style containing list", styled("Bulleted LIST 2", "item"), "- item\n"},
      {"numbered heading ends with one line end",
       para("<w:pStyle w:val=\"Heading1\"/><w:numPr/>", "Scope") + para("", "next"), "# Scope\nnext\n\n"},
      {"tab stops hide the heading mark",
       para("<w:pStyle w:val=\"Heading1\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs>",
            "Title text"),
       "Title text\n\n"},
      {"tab inside text", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", "a\tb\n\n"},
      {"line breaks end the line, marks stay on the first",
       "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/></w:pPr><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/>"
       "<w:t>c</w:t></w:r></w:p>" +
           para("", "d"),
       "- a\nb\nc\nd\n\n"},
      {"line break in a heading",
       "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r></w:p>",
       "# a\nb\n\n"},
      {"deleted text dropped, inserted kept",
       "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>kept</w:t></w:r></w:ins></"
       "w:p>",
       "kept\n\n"},
      {"field instructions dropped",
       "<w:p><w:r><w:instrText>PAGE \\* MERGEFORMAT</w:instrText></w:r><w:r><w:t>3</w:t></w:r></w:p>",
       "3\n\n"},
      {"blanks inside text kept", para("", "a  b "), "a  b\n\n"},
      {"table",
       "<w:tbl><w:tr><w:tc>" + styled("Heading1", "Top left") + "</w:tc><w:tc>" + para("", "x") +
           para("", "y") + "</w:tc></w:tr><w:tr><w:tc>" + para("", "a") + "</w:tc><w:tc><w:p/></w:tc><w:tc>" +
           para("", "c") + "</w:tc></w:tr></w:tbl>" + para("", "after"),
       "Top left\tx y\na\t\tc\n\nafter\n\n"},
      {"no text", "<w:p/><w:p><w:r/></w:p>", ""},
      {"references in text", para("", "AT&amp;T &lt;b&gt; &nbsp;"), "AT&T <b> &nbsp;\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readBody(c.body), c.want);
  }
}

// Word gave the text of every text box twice: once from the shape in the
// alternate content's Choice and once from the legacy drawing in its
// Fallback.
TEST(DocxTest, AlternateContentGivesOneBranch) {
  // The box holds a paragraph of its own, nested in the paragraph around it. The end of the inner
  // one writes a paragraph break, which is why the outer text continues after a blank line:
  // "before shape", then "after".
  const auto box = [](std::string_view text) {
    return "<w:txbxContent><w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:txbxContent>";
  };
  // The prefixes are one blank-separated list, and every one of them has to be understood for the
  // branch to be taken.
  const auto choice = [&](std::string_view requires_prefixes, std::string_view text) {
    return "<mc:Choice Requires=\"" + std::string(requires_prefixes) + "\"><w:drawing><wps:wsp><wps:txbx>" +
           box(text) + "</wps:txbx></wps:wsp></w:drawing></mc:Choice>";
  };
  const auto fallback = [&](std::string_view text) {
    return "<mc:Fallback><w:pict><v:shape><v:textbox>" + box(text) +
           "</v:textbox></v:shape></w:pict></mc:Fallback>";
  };
  // Text on both sides shows what the walk does around the branches. When none is taken the result
  // is "before after" on one line, so skipping must leave the outer paragraph untouched and end
  // exactly at the closing tag.
  const auto alternate = [](const std::string& branches) {
    return "<w:p><w:r><w:t>before </w:t></w:r><w:r><mc:AlternateContent>" + branches +
           "</mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>";
  };
  // An empty Choice still counts as taken and shuts out the Fallback, so it yields nothing rather
  // than "legacy". The nested case needs a separate decision for the inner element: the outer
  // Choice must stay in force once the inner one closes, or "legacy" would appear. Two in a row
  // check that the decision made for the first does not carry over to the second.
  const struct {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"a text box: the Choice", alternate(choice("wps", "shape") + fallback("legacy")),
       "before shape\n\nafter\n\n"},
      {"a Choice that requires an unknown namespace: the Fallback",
       alternate(choice("zz", "shape") + fallback("legacy")), "before legacy\n\nafter\n\n"},
      {"a Choice that requires an unbound prefix: the Fallback",
       alternate(choice("nope", "shape") + fallback("legacy")), "before legacy\n\nafter\n\n"},
      {"every required namespace must be known", alternate(choice("wps zz", "shape") + fallback("legacy")),
       "before legacy\n\nafter\n\n"},
      {"the first Choice understood", alternate(choice("zz", "one") + choice("wps", "two") + choice("w14", "three")),
       "before two\n\nafter\n\n"},
      {"no branch understood, no Fallback", alternate(choice("zz", "shape")), "before after\n\n"},
      {"an empty Choice is taken", alternate("<mc:Choice Requires=\"wps\"/>" + fallback("legacy")),
       "before after\n\n"},
      {"alternate content inside the branch taken",
       alternate("<mc:Choice Requires=\"wps\">" + box("outer") + "<mc:AlternateContent>" + choice("wps", "inner") +
                 fallback("inner again") + "</mc:AlternateContent></mc:Choice>" + fallback("legacy")),
       "before outer\n\ninner\n\nafter\n\n"},
      {"two alternates in a row", alternate(choice("wps", "a") + fallback("b")) + alternate(choice("zz", "c") + fallback("d")),
       "before a\n\nafter\n\nbefore d\n\nafter\n\n"},
  };
  // These cases need more prefixes bound than kHead binds. The prefix zz is bound to a namespace
  // the reader does not know, while nope is bound nowhere; binding it here would turn the unbound
  // case into a copy of the unknown one.
  constexpr std::string_view kAlternateHead =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:zz=\"urn:example:unknown\"><w:body>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip =
        MakeZip({{"word/document.xml", std::string(kAlternateHead) + c.body + std::string(kTail)}});
    auto text = read(zip);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.want);
  }
}

// Footnotes and endnotes follow the body, in that order; a broken notes
// part keeps what it gave and never costs the document.
TEST(DocxTest, Notes) {
  // The namespace is made up, which does no harm because the walk compares element names only.
  const std::string notes_head = "<w:footnotes xmlns:w=\"urn:w\">";
  // The endnotes come first in the archive, yet the result follows the reader's own order. The
  // footnotes stop inside an open text element: the words before the break are kept, and the
  // paragraph break added after the failure keeps "cut off" and "End note" apart. The header holds
  // text as well, and none of it may appear.
  const std::string zip = MakeZip({
      {"word/endnotes.xml", "<w:endnotes xmlns:w=\"urn:w\">" + para("", "End note") + "</w:endnotes>"},
      {"word/document.xml", document(para("", "Body"))},
      {"word/footnotes.xml", notes_head + para("", "Foot note") + "<w:p><w:r><w:t>cut off"},
      {"word/header1.xml", "<w:hdr xmlns:w=\"urn:w\">" + para("", "Header") + "</w:hdr>"},
  });
  auto text = read(zip);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Body\n\nFoot note\n\ncut off\n\nEnd note\n\n");

  // Here the notes parts cannot be opened at all, one for its method and one for its encryption.
  // Both are passed over before any walk begins, so neither "x" nor "y" shows up and the body
  // stands alone.
  const std::string bad_notes = MakeZip({
      {.name = "word/document.xml", .data = document(para("", "Body"))},
      {.name = "word/footnotes.xml", .data = notes_head + para("", "x") + "</w:footnotes>", .method = 97},
      {.name = "word/endnotes.xml", .data = notes_head + para("", "y") + "</w:footnotes>", .encrypted = true},
  });
  text = read(bad_notes);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Body\n\n");
}

TEST(DocxTest, Failures) {
  struct Case {
    const char* what;
    std::string zip;
    std::string want;
  };
  // Member names match by exact case, so "word/Document.xml" does not count as the main part.
  // Unlike a notes part, a main part that breaks off fails the whole call, and the "x" already
  // read is discarded. That error comes from the walk and gets the part's name put in front; the
  // encryption error already names the part and is passed on unwrapped.
  const Case cases[] = {
      {"not a zip", "PK\x03\x04 broken", "not a zip archive"},
      {"no main part", MakeZip({{"word/Document.xml", document(para("", "x"))}}),
       "not a Word document: no word/document.xml"},
      {"main part breaks off", MakeZip({{"word/document.xml", std::string(kHead) + para("", "x") + "<w:p>"}}),
       "word/document.xml: syntax error on line 2: input ends inside <w:p>"},
      {"main part encrypted",
       MakeZip({{.name = "word/document.xml", .data = document(para("", "x")), .encrypted = true}}),
       "word/document.xml is encrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = read(c.zip);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.want);
  }
}

// The text of one document is bounded by the file size limit: a small
// package inflating to a huge text is refused, not written out.
TEST(DocxTest, TextBound) {
  std::string body;
  // Each paragraph gives 100 letters and two line ends, about 10,200 bytes in all. That lies
  // between the two limits tried below.
  for (int i = 0; i < 100; ++i) body += para("", std::string(100, 'x'));
  const std::string zip = MakeZip({{"word/document.xml", document(body)}});
  Options options;
  options.MaxBytes = 5000;
  auto text = read(zip, options);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, base::Code::Unsupported);
  EXPECT_EQ(text.error().message, "unsupported: the text grows past 5000 bytes");
  // The same package passes under the higher limit, which shows that the refusal above came from
  // the limit and not from the content.
  options.MaxBytes = 20000;
  EXPECT_TRUE(read(zip, options));
}

// Through the table of formats: the row reads docx and its kin, and an empty
// main part is a document without text.
TEST(DocxTest, ThroughTheTable) {
  const std::string zip =
      MakeZip({{"word/document.xml", document(styled("Heading1", "Hello") + para("", "World"))}});
  // The upper-case name checks that the extension is matched without regard to case.
  for (const char* name : {"a.docx", "a.DOCM", "a.dotx", "a.dotm"}) {
    SCOPED_TRACE(name);
    auto parts = Bytes(base::Context::Background(), name, zip, Options{});
    ASSERT_TRUE(parts) << parts.error().message;
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].Text, "# Hello\n\nWorld\n");
  }
  // The member exists but has no content, which differs from a missing one: the reader succeeds
  // with an empty string. Only the layer above turns that into the NoText error.
  const std::string empty = MakeZip({{"word/document.xml", ""}});
  auto text = read(empty);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "");
  auto parts = Bytes(base::Context::Background(), "e.docx", empty, Options{});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().code, base::Code::NoText);
}

}  // namespace
}  // namespace extract
