#include "extract/package/odf.h"

#include "extract/extract.h"
#include "extract/readers.h"
#include "testing/corpus.h"
#include "testing/zip_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

namespace extract {
namespace {

using testing_util::MakeZip;

// A content document whose body holds `body`.
std::string content(std::string_view body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<office:body><office:text>{}</office:text></office:body></office:document-content>",
      body);
}

odfResult walk(std::string_view xml, const Options& options = Options{}) {
  return odfXML(Input{.ctx = base::Context::Background(), .name = "c.xml", .data = xml, .options = options},
                xml);
}

base::Result<std::string> readPackage(std::string_view data) {
  return odfText(
      Input{.ctx = base::Context::Background(), .name = "d.odt", .data = data, .options = Options{}});
}

TEST(ODFTest, Layout) {
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"headings by outline level",
       "<text:h text:outline-level=\"2\">Two</text:h><text:h text:outline-level=\"8\">Eight</text:h>"
       "<text:h>None</text:h><text:h text:outline-level=\"0\">Zero</text:h>"
       "<text:h text:outline-level=\"x\">Bad</text:h>",
       "## Two\n\n###### Eight\n\n# None\n\n# Zero\n\n# Bad\n\n"},
      {"paragraphs", "<text:p>One</text:p><text:p>Two</text:p>", "One\n\nTwo\n\n"},
      {"spaces",
       "<text:p>a<text:s text:c=\"3\"/>b<text:s/>c<text:s text:c=\"0\"/>d<text:s text:c=\"-4\"/>e</text:p>",
       "a   b c d e\n\n"},
      {"a count of two billion is bounded",
       "<text:p>a<text:s text:c=\"2000000000\"/>b<text:s text:c=\"99999999999999999999\"/>c</text:p>",
       "a" + std::string(kMaxSpaces, ' ') + "b c\n\n"},
      {"tabs and line breaks", "<text:p>a<text:tab/>b<text:line-break/>c</text:p>", "a\tb\nc\n\n"},
      {"nested lists, one item a line",
       "<text:list><text:list-item><text:p>a</text:p><text:list><text:list-item><text:p>b</text:p>"
       "</text:list-item></text:list></text:list-item><text:list-item><text:p>c</text:p></text:list-item>"
       "</text:list><text:p>after</text:p>",
       "- a\n- b\n- c\nafter\n\n"},
      {"a named table",
       "<table:table table:name=\"Table1\"><table:table-row><table:table-cell><text:p>a</text:p>"
       "<text:p>and</text:p></table:table-cell><table:table-cell><text:p>b</text:p></table:table-cell>"
       "</table:table-row></table:table><text:p>next</text:p>",
       "## Table1\n\na and\tb\n\nnext\n\n"},
      {"a table without a name",
       "<text:p>before</text:p><table:table><table:table-row><table:table-cell><text:p>x</text:p>"
       "</table:table-cell></table:table-row></table:table><text:p>after</text:p>",
       "before\n\nx\n\nafter\n\n"},
      {"empty cells keep their column, one cell per repeated cell",
       "<table:table table:name=\"Sheet1\"><table:table-row>"
       "<table:table-cell/><table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell/>"
       "<table:table-cell table:number-columns-repeated=\"2000000000\"><text:p>b</text:p></table:table-cell>"
       "<table:table-cell table:number-columns-repeated=\"1000\"/></table:table-row>"
       "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell/></table:table-row>"
       "</table:table>",
       "## Sheet1\n\na\t\tb\n\n"},
      {"drawing pages",
       "<draw:page "
       "draw:name=\"page3\"><draw:frame><draw:text-box><text:p>first</text:p><text:p>second</text:p>"
       "</draw:text-box></draw:frame><presentation:notes><text:p>note</text:p></presentation:notes></"
       "draw:page>"
       "<draw:page draw:name=\"Intro\"/><draw:page><text:p>x</text:p></draw:page>",
       "## Slide 1\n\nfirst\n\nsecond\n\nnote\n\n## Intro\n\n## Slide 3\n\nx\n\n"},
      {"comments leave no text and keep their paragraph whole",
       "<text:p>Hello <office:annotation><dc:creator>Ann</dc:creator><text:p>a remark</text:p>"
       "</office:annotation>world</text:p>",
       "Hello world\n\n"},
      {"tracked changes leave no text and no markers",
       "<text:tracked-changes><text:changed-region><text:deletion><text:h "
       "text:outline-level=\"1\">Gone</text:h>"
       "<text:list><text:list-item><text:p>gone too</text:p></text:list-item></text:list>"
       "</text:deletion></text:changed-region></text:tracked-changes><text:p>kept</text:p>",
       "kept\n\n"},
      {"frame names and note settings",
       "<draw:frame><draw:frame-name>F</draw:frame-name></draw:frame>"
       "<text:notes-configuration><text:note-continuation-notice-forward>cont"
       "</text:note-continuation-notice-forward></text:notes-configuration><text:p>body</text:p>",
       "body\n\n"},
      {"character data outside paragraphs is written too", "loose<text:p>p</text:p>", "loosep\n\n"},
      {"references resolved, unknown entities kept", "<text:p>a &amp; b &nbsp; &#x263A;</text:p>",
       "a & b &nbsp; \xE2\x98\xBA\n\n"},
  };
  for (const auto& [what, body, want] : cases) {
    SCOPED_TRACE(what);
    const odfResult got = walk(content(body));
    EXPECT_TRUE(got.status) << got.status.error().message;
    EXPECT_EQ(got.text, want);
  }
}

TEST(ODFTest, DefaultPageNames) {
  const std::pair<const char*, bool> cases[] = {
      {"page1", true},   {"page12", true}, {"page-1", true},   {"page+3", true},
      {"page", false},   {"pageX", false}, {"Page1", false},   {"page1a", false},
      {"page 1", false}, {"page+", false}, {"page+-1", false}, {"page99999999999999999999", false},
      {"slide1", false}, {"", false},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(isDefaultPageName(name), want);
  }
}

// XML that breaks off gives the text before the break with the error; the
// readers then fail the file.
TEST(ODFTest, BrokenXML) {
  const std::string whole = content("");
  const std::string broken =
      whole.substr(0, whole.find("<office:text>") + 13) + "<text:p>kept</text:p><text:p>cut";
  const odfResult got = walk(broken);
  ASSERT_FALSE(got.status);
  EXPECT_THAT(got.status.error().message, ::testing::HasSubstr("syntax error"));
  EXPECT_EQ(got.text, "kept\n\ncut\n");

  auto flat = flatODFText(
      Input{.ctx = base::Context::Background(), .name = "f.fodt", .data = broken, .options = Options{}});
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().message, got.status.error().message);
}

TEST(ODFTest, ManifestWithoutEncryptionIsRead) {
  const std::string zip = MakeZip(
      {{"META-INF/manifest.xml",
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>"},
       {"content.xml", content("<text:p>plain</text:p>")}});
  auto got = readPackage(zip);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "plain\n\n");
}

TEST(ODFTest, PackageErrors) {
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"no zip", "This is not a zip file!\n", "not a zip archive"},
      {"no content document",
       MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"styles.xml", content("<text:p>style</text:p>")}}),
       "not an OpenDocument file: no content.xml"},
      {"content document in other case", MakeZip({{"Content.xml", content("<text:p>x</text:p>")}}),
       "not an OpenDocument file: no content.xml"},
      {"unreadable content document",
       MakeZip({{.name = "content.xml", .data = content("<text:p>x</text:p>"), .method = 97}}),
       "content.xml uses an unsupported compression method"},
      {"broken content document", MakeZip({{"content.xml", "<office:document-content><text:p>x"}}),
       "syntax error on line 1: input ends inside <text:p>"},
      {"members encrypted with a password",
       MakeZip({{"META-INF/manifest.xml",
                 "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                 "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
                 "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry>"
                 "</manifest:manifest>"},
                {.name = "content.xml", .data = "\x8f\x12 random bytes", .stored = true}}),
       "encrypted: this file needs a password"},
  };
  for (const auto& [what, data, want] : cases) {
    SCOPED_TRACE(what);
    auto got = readPackage(data);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, want);
  }

  auto got = readPackage(MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                  {"content.xml", content("<text:h>Title</text:h><text:p>Body</text:p>")}}));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "# Title\n\nBody\n\n");
}

// A few bytes of XML per space element of a thousand blanks: the text stops
// at the file size limit with a refusal instead of growing a thousandfold.
TEST(ODFTest, TextBoundedByFileLimit) {
  std::string body = "<text:p>";
  for (int i = 0; i < 3000; ++i) body += "x<text:s text:c=\"2000000000\"/>";
  body += "</text:p>";
  Options options;
  options.MaxBytes = 1 << 20;
  const odfResult got = walk(content(body), options);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().code, base::Code::Unsupported);
  EXPECT_EQ(got.status.error().message, "unsupported: the text grows past 1 MiB");
  EXPECT_LT(got.text.size(), (1u << 20) + 2 * kMaxSpaces);
}

// In a flat file everything is walked: the title in the metadata comes
// ahead of the body.
TEST(ODFTest, FlatFileWalksEverything) {
  const std::string flat =
      "<?xml version=\"1.0\"?><office:document xmlns:office=\"urn:o\" xmlns:text=\"urn:t\" "
      "xmlns:dc=\"urn:dc\">"
      "<office:meta><dc:title>The title</dc:title></office:meta>"
      "<office:body><office:text><text:p>Body</text:p></office:text></office:body></office:document>";
  auto got = flatODFText(
      Input{.ctx = base::Context::Background(), .name = "f.fodt", .data = flat, .options = Options{}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "The titleBody\n\n");
}

TEST(ODFTest, Corpus) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  const std::map<std::string, std::string> refusals = {
      {"broken/testODTnotaZipFile.odt", "not a zip archive"},
  };
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    const Format* row = formatIndex().find(Ext(doc.file));
    if (row == nullptr || (row->read != odfText && row->read != flatODFText)) continue;
    SCOPED_TRACE(doc.file);
    ++checked;
    auto parts = File(base::Context::Background(), doc.path, Options{});
    if (!doc.readable) {
      ASSERT_FALSE(parts);
      if (refusals.contains(doc.file)) {
        EXPECT_EQ(parts.error().message, refusals.at(doc.file));
      }
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    ASSERT_EQ(parts->size(), 1u);
    const std::string& text = (*parts)[0].Text;
    for (const std::string& want : doc.expected) {
      const std::size_t at = text.find(want);
      ASSERT_NE(at, std::string::npos) << want << " in\n" << text;
      EXPECT_EQ(text.substr(at, want.size()).find('\n'), std::string::npos);
    }
  }
  EXPECT_GE(checked, 7);
}

}  // namespace
}  // namespace extract
