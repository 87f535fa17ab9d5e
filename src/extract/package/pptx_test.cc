/*
 * Builds small presentations in memory as XML strings, zips them and compares what the slide
 * reader makes of them. Helper functions wrap shapes into slide or notes parts, and another pairs
 * a slide list with its relationships; the resulting members are joined and handed to MakeZip.
 * Many archives carry no presentation part at all, so their slides are found by the number in the
 * member name. Most tests call pptxText directly through read(), while the last one enters through
 * Bytes with a file name.
 */
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"
#include "testing/zip_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using testing_util::MakeZip;
using testing_util::ZipMember;

// Ends after the last quote, without a bracket, so the root element that takes it can close its
// own tag or add further namespaces first, as the alternate content test does.
constexpr std::string_view kNS =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A shape holding one paragraph per text.
std::string shape(const std::vector<std::string>& paragraphs) {
  std::string s = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/></p:nvSpPr><p:txBody><a:bodyPr/>";
  // The text goes into the markup unescaped, so an ampersand or a "<" in it would break the
  // slide's XML. The reader ends a line at each paragraph's end, which is why two texts here come
  // out as two lines.
  for (const auto& text : paragraphs)
    s += "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + text + "</a:t></a:r></a:p>";
  return s + "</p:txBody></p:sp>";
}

std::string slide(std::string_view shapes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:sld " + std::string(kNS) + "><p:cSld><p:spTree>" +
         std::string(shapes) + "</p:spTree></p:cSld></p:sld>";
}

// Carries no XML declaration, unlike slide(), so parts with and without one are both read.
std::string notes(std::string_view shapes) {
  return "<p:notes " + std::string(kNS) + "><p:cSld><p:spTree>" + std::string(shapes) +
         "</p:spTree></p:cSld></p:notes>";
}

// The presentation part listing relationship ids, and its relationships.
std::vector<ZipMember> presentation(const std::vector<std::pair<std::string, std::string>>& ids) {
  // The slide master has an r:id and a relationship like a slide's. Only sldId elements may count
  // as slides, so an expected text would change if the master were taken for one.
  std::string pres = "<p:presentation " + std::string(kNS) +
                     "><p:sldMasterIdLst><p:sldMasterId id=\"1\" r:id=\"rIdM\"/>"
                     "</p:sldMasterIdLst><p:sldIdLst>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdM\" Type=\"http://x/relationships/slideMaster\" "
      "Target=\"slideMasters/slideMaster1.xml\"/>";
  // This number fills the plain id attribute and differs for each entry even when the same
  // relationship id is listed twice. The link to the slide is r:id alone.
  int n = 256;
  for (const auto& [id, target] : ids) {
    pres += "<p:sldId id=\"" + std::to_string(n++) + "\" r:id=\"" + id + "\"/>";
    // An empty target lists the slide but writes no relationship for it, which is how a case gets
    // an id that leads nowhere.
    if (!target.empty()) {
      rels +=
          "<Relationship Id=\"" + id + "\" Type=\"http://x/relationships/slide\" Target=\"" + target + "\"/>";
    }
  }
  return {{.name = "ppt/presentation.xml", .data = pres + "</p:sldIdLst></p:presentation>"},
          {.name = "ppt/_rels/presentation.xml.rels", .data = rels + "</Relationships>"}};
}

// The target is relative to the slide's own folder: from ppt/slides,
// "../notesSlides/notesSlide1.xml" is ppt/notesSlides/notesSlide1.xml. The layout relationship
// stands first, so the notes must be picked by type and not by position.
std::string notesRels(std::string_view target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://x/relationships/slideLayout\" "
         "Target=\"../slideLayouts/slideLayout1.xml\"/>"
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "notesSlide\" Target=\"" +
         std::string(target) + "\"/></Relationships>";
}

base::Result<std::string> read(const std::string& zip, const Options& options = {}) {
  return pptxText(
      Input{.ctx = base::Context::Background(), .name = "a.pptx", .data = zip, .options = options});
}

// Both operands are standard vectors, so argument-dependent lookup would not search this
// namespace. The tests find the operator because they sit in the same namespace, below it.
std::vector<ZipMember> operator+(std::vector<ZipMember> a, const std::vector<ZipMember>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PptxTest, Layout) {
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    std::string want;
  };
  // Each expected string is the whole output, blank lines included. Headings count positions, not
  // member numbers: members 10, 2 and 1 are read as 1, 2, 10, and slide10 becomes "Slide 3". In
  // the table case each cell's paragraph ends the line before the cell's tab is written, and the
  // expected text holds neither that tab nor a blank line for the empty cell. An empty notes part
  // still gives a "Notes:" line, a missing one gives none. The encrypted slide is passed over like
  // a missing one and keeps its number.
  const Case cases[] = {
      {"presentation order, not member order",
       presentation({{"rId3", "slides/slide3.xml"},
                     {"rId1", "slides/slide1.xml"},
                     {"rId2", "/ppt/slides/slide2.xml"}}) +
           std::vector<ZipMember>{
               {.name = "ppt/slides/slide1.xml", .data = slide(shape({"one"}))},
               {.name = "ppt/slides/slide2.xml", .data = slide(shape({"two"}))},
               {.name = "ppt/slides/slide3.xml", .data = slide(shape({"three"}))},
           },
       "## Slide 1\n\nthree\n\n## Slide 2\n\none\n\n## Slide 3\n\ntwo\n\n"},
      {"numbered members without a presentation part",
       std::vector<ZipMember>{
           {.name = "ppt/slides/slide10.xml", .data = slide(shape({"ten"}))},
           {.name = "ppt/slides/slide2.xml", .data = slide(shape({"two"}))},
           {.name = "ppt/slides/slide1.xml", .data = slide(shape({"one"}))},
       },
       "## Slide 1\n\none\n\n## Slide 2\n\ntwo\n\n## Slide 3\n\nten\n\n"},
      {"missing slide keeps its number",
       presentation(
           {{"rId1", "slides/slide1.xml"}, {"rId2", "slides/gone.xml"}, {"rId3", "slides/slide3.xml"}}) +
           std::vector<ZipMember>{
               {.name = "ppt/slides/slide1.xml", .data = slide(shape({"one"}))},
               {.name = "ppt/slides/slide3.xml", .data = slide(shape({"three"}))},
           },
       "## Slide 1\n\none\n\n## Slide 3\n\nthree\n\n"},
      {"unknown relationship ids are left out",
       presentation({{"rId1", "slides/slide1.xml"}, {"rId9", ""}}) +
           std::vector<ZipMember>{{.name = "ppt/slides/slide1.xml", .data = slide(shape({"one"}))}},
       "## Slide 1\n\none\n\n"},
      {"paragraphs, line breaks and fields",
       std::vector<ZipMember>{
           {.name = "ppt/slides/slide1.xml",
            .data = slide(
                shape({"Title"}) +
                "<p:sp><p:txBody><a:p><a:r><a:t>first</a:t></a:r><a:br/><a:r><a:t>line</a:t></a:r></a:p>"
                "<a:p><a:fld id=\"{1}\" type=\"slidenum\"><a:t>7</a:t></a:fld><a:r><a:t>no. </a:t></a:r>"
                "<a:fld type=\"datetime1\"><a:rPr/><a:t>1/2/2024</a:t></a:fld></a:p></p:txBody></p:sp>")},
       },
       "## Slide 1\n\nTitle\n\nfirst\nline\nno.\n\n"},
      {"table cells each on a line",
       std::vector<ZipMember>{
           {.name = "ppt/slides/slide1.xml",
            .data = slide(
                "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>A"
                "</a:t></a:r></a:p></a:txBody></a:tc><a:tc><a:txBody><a:p/></a:txBody></a:tc><a:tc><a:txBody>"
                "<a:p><a:r><a:t>C</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData>"
                "</a:graphic></p:graphicFrame>")},
       },
       "## Slide 1\n\nA\nC\n\n"},
      {"notes, empty notes and none",
       std::vector<ZipMember>{
           {.name = "ppt/slides/slide1.xml", .data = slide(shape({"one"}))},
           {.name = "ppt/slides/_rels/slide1.xml.rels", .data = notesRels("../notesSlides/notesSlide1.xml")},
           {.name = "ppt/notesSlides/notesSlide1.xml", .data = notes(shape({"say hello"}))},
           {.name = "ppt/slides/slide2.xml", .data = slide(shape({"two"}))},
           {.name = "ppt/slides/_rels/slide2.xml.rels", .data = notesRels("../notesSlides/notesSlide2.xml")},
           {.name = "ppt/notesSlides/notesSlide2.xml", .data = notes("")},
           {.name = "ppt/slides/slide3.xml", .data = slide(shape({"three"}))},
           {.name = "ppt/slides/_rels/slide3.xml.rels", .data = notesRels("../notesSlides/missing.xml")},
       },
       "## Slide 1\n\none\n\nNotes:\nsay hello\n\n## Slide 2\n\ntwo\n\nNotes:\n\n## Slide 3\n\nthree\n\n"},
      {"broken slide keeps what came before the break",
       std::vector<ZipMember>{
           {.name = "ppt/slides/slide1.xml",
            .data = "<p:sld " + std::string(kNS) + "><p:cSld><p:spTree>" + shape({"one"}) +
                    "<p:sp><p:txBody><a:p><a:r><a:t>cut"},
           {.name = "ppt/slides/slide2.xml", .data = slide(shape({"two"})), .encrypted = true},
           {.name = "ppt/slides/slide3.xml", .data = slide(shape({"three"}))},
       },
       "## Slide 1\n\none\n\ncut\n\n## Slide 3\n\nthree\n\n"},
      {"broken presentation part falls back on numbered members",
       std::vector<ZipMember>{
           {.name = "ppt/presentation.xml", .data = "<p:presentation><p:sldIdLst><p:sldId r:id=\"rId1\"/>"},
           {.name = "ppt/slides/slide1.xml", .data = slide(shape({"one"}))},
       },
       "## Slide 1\n\none\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = MakeZip(c.members);
    auto text = read(zip);
    // This leaves the whole test, since there is no text to compare after an error; a mere
    // mismatch below lets the remaining cases run.
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.want);
  }
}

// A shape stored as an alternate content's Choice and again as its
// Fallback gave its text twice.
TEST(PptxTest, AlternateContentGivesOneBranch) {
  // Written out by hand because slide() has no place for the two extra namespaces on the root
  // element.
  const std::string slide_xml =
      "<p:sld " + std::string(kNS) +
      " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
      " xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"><p:cSld><p:spTree>"
      "<mc:AlternateContent><mc:Choice Requires=\"p14\">" +
      shape({"new"}) + "</mc:Choice><mc:Fallback>" + shape({"old"}) +
      "</mc:Fallback></mc:AlternateContent></p:spTree></p:cSld></p:sld>";
  const std::string zip = MakeZip({{.name = "ppt/slides/slide1.xml", .data = slide_xml}});
  auto text = read(zip);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "## Slide 1\n\nnew\n\n");
}

TEST(PptxTest, Failures) {
  struct Case {
    const char* what;
    std::string zip;
    std::string want;
  };
  // The first input is only the four-byte signature of a zip's end record, without the record. In
  // the second, slideLayout.xml shares the prefix of the slide members but has no number after it,
  // and the presentation part lists nothing. In the third, the slide lies one folder too deep to
  // count.
  const Case cases[] = {
      {"not a zip", "PK\x05\x06", "not a zip archive"},
      {"no slides", MakeZip({{"ppt/slides/slideLayout.xml", slide("")}, {"ppt/presentation.xml", "<p/>"}}),
       "not a presentation: no slides"},
      {"slides elsewhere", MakeZip({{"ppt/slides/x/slide1.xml", slide("")}}),
       "not a presentation: no slides"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = read(c.zip);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.want);
  }
}

// A presentation naming the same slide again and again is bounded by the
// text limit: each listing writes the slide once more.
TEST(PptxTest, RepeatedSlidesAreBounded) {
  std::vector<std::pair<std::string, std::string>> ids;
  for (int i = 0; i < 1000; ++i) ids.emplace_back("rId1", "slides/slide1.xml");
  const std::string zip =
      MakeZip(presentation(ids) + std::vector<ZipMember>{{.name = "ppt/slides/slide1.xml",
                                                          .data = slide(shape({std::string(500, 'x')}))}});
  Options options;
  // Each listing writes 500 letters plus a heading and blank lines, so 1000 of them come to about
  // 516,000 bytes. That is past this limit but within the 1,048,576 bytes set further down, so the
  // same archive first fails and then succeeds.
  options.MaxBytes = 100000;
  auto text = read(zip, options);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, base::Code::Unsupported);
  EXPECT_EQ(text.error().message, "unsupported: the text grows past 100000 bytes");
  options.MaxBytes = 1 << 20;
  text = read(zip, options);
  ASSERT_TRUE(text) << text.error().message;
  // The last heading shows that repeated entries are neither merged nor cut short when the limit
  // allows them.
  EXPECT_NE(text->find("## Slide 1000\n"), std::string::npos);
}

TEST(PptxTest, ThroughTheTable) {
  const std::string zip = MakeZip({{"ppt/slides/slide1.xml", slide(shape({"Hello", "World"}))}});
  // The upper-case extension checks that the format is found whatever the letter case.
  for (const char* name : {"a.pptx", "a.pptm", "a.ppsx", "a.ppsm", "a.POTX"}) {
    SCOPED_TRACE(name);
    auto parts = Bytes(base::Context::Background(), name, zip, Options{});
    ASSERT_TRUE(parts) << parts.error().message;
    ASSERT_EQ(parts->size(), 1u);
    // The text ends in one line feed here, while pptxText called directly ends its text in two.
    EXPECT_EQ((*parts)[0].Text, "## Slide 1\n\nHello\nWorld\n");
  }
}

}  // namespace
}  // namespace extract
