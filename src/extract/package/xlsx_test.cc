/*
 * Runs the workbook reader on zip archives built in memory, then on workbooks of a shared corpus.
 * Most tests build their parts from XML strings, zip them and compare the whole text returned, so
 * headings, tabs and blank lines count as much as cell values. Two tests open the package
 * themselves and call the sheet list or the shared-strings table alone, to see what the final text
 * hides, such as a listed sheet whose part is absent. The rest go through xlsxText, or through the
 * public entry points where the caller's treatment of the result matters.
 */
#include "extract/package/xlsx.h"

#include "extract/extract.h"
#include "extract/readers.h"
#include "testing/corpus.h"
#include "testing/zip_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace extract {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_util::MakeZip;
using testing_util::ZipMember;

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Pastes `rows` in unescaped and unchecked, so a test can pass broken XML and have the damage sit
// inside an otherwise whole sheet part.
std::string sheetXML(std::string_view rows) {
  return fmt::format("<?xml version=\"1.0\"?><worksheet xmlns=\"{}\"><sheetData>{}</sheetData></worksheet>",
                     kMain, rows);
}

std::string sharedXML(std::string_view items) {
  return fmt::format("<?xml version=\"1.0\"?><sst xmlns=\"{}\">{}</sst>", kMain, items);
}

// A workbook of `sheets` (name, cells part) in this order, each stored as
// xl/worksheets/sheetN.xml; `shared` is the shared-strings part, if any.
std::string workbook(const std::vector<std::pair<std::string, std::string>>& sheets,
                     std::optional<std::string> shared = std::nullopt) {
  std::string list;
  std::string rels;
  std::vector<ZipMember> members;
  // Ids and part names count from 1 while `i` counts from 0: sheets[0] gets rId1 and
  // xl/worksheets/sheet1.xml. The three uses must agree, or the sheet resolves to no part.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The name goes into the attribute as it is, so a caller must not pass a double quote in it.
    list += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", sheets[i].first, i + 1, i + 1);
    rels +=
        fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>",
                    i + 1, kRel, i + 1);
    members.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets[i].second});
  }
  members.push_back(
      {"xl/workbook.xml", fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>{}</sheets></workbook>",
                                      kMain, kRel, list)});
  // Targets are relative to the folder of the workbook part: worksheets/sheet1.xml here means the
  // member xl/worksheets/sheet1.xml.
  members.push_back({"xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>"});
  if (shared) members.push_back({"xl/sharedStrings.xml", *shared});
  return MakeZip(members);
}

// Calls the reader itself, below Bytes and File, so a workbook without text shows as an empty
// string and not as the NoText error. The result owns its string, so `data` may be a temporary.
base::Result<std::string> read(std::string_view data, const Options& options = Options{}) {
  return xlsxText(
      Input{.ctx = base::Context::Background(), .name = "w.xlsx", .data = data, .options = options});
}

TEST(XlsxTest, CellLayout) {
  // The rows below name these strings by position: 0 is Apple, 1 is empty, 2 holds a line break
  // and runs of blanks, 3 has a phonetic run, 4 is made of two rich runs. New strings belong at
  // the end, since one put earlier shifts the indexes after it.
  const std::string shared = sharedXML(
      "<si><t>Apple</t></si>"
      "<si><t/></si>"
      "<si><t xml:space=\"preserve\">line one\nline   two </t></si>"
      "<si><t>\xE6\xBC\xA2\xE5\xAD\x97</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x81\x8B\xE3\x82\x93</t></rPh>"
      "<phoneticPr fontId=\"1\"/></si>"
      "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r></si>");
  // Each entry is a label, the row XML and the text expected between the heading and the sheet's
  // closing blank line. Tabs separate the cells that have text and ignore cell references: A1 and
  // C1 give "Apple\t3", with nothing for B1. The table has five strings, so indexes 7 and -1 find
  // none and print as written.
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"a gap leaves one tab", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>3</v></c></row>",
       "Apple\t3\n"},
      {"an index past the table stays", "<row><c t=\"s\"><v>7</v></c><c t=\"s\"><v>-1</v></c></row>",
       "7\t-1\n"},
      {"an index that is no number stays", "<row><c t=\"s\"><v>x1</v></c></row>", "x1\n"},
      {"an index is trimmed and may be signed",
       "<row><c t=\"s\"><v> 0 </v></c><c t=\"s\"><v>+0</v></c></row>", "Apple\tApple\n"},
      {"only type s looks up", "<row><c t=\"str\"><v>0</v></c><c t=\"S\"><v>0</v></c></row>", "0\t0\n"},
      {"inline strings", "<row><c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>",
       "inline\n"},
      {"stored values, formulas left out",
       "<row><c t=\"b\"><v>1</v></c><c s=\"1\"><v>44927</v></c><c><f>A1*2</f><v>4</v></c>"
       "<c t=\"e\"><v>#DIV/0!</v></c></row>",
       "1\t44927\t4\t#DIV/0!\n"},
      {"line ends become blanks", "<row><c t=\"s\"><v>2</v></c><c><v>z</v></c></row>",
       "line one line two\tz\n"},
      {"phonetic runs are left out", "<row><c t=\"s\"><v>3</v></c></row>", "\xE6\xBC\xA2\xE5\xAD\x97\n"},
      {"rich runs join", "<row><c t=\"s\"><v>4</v></c></row>", "Bold and plain\n"},
      {"empty cells write no tab",
       "<row><c t=\"s\"><v>1</v></c><c><v>  </v></c><c/><c><v>x</v></c><c></c><c><v>y</v></c></row>",
       "x\ty\n"},
      {"one line per row, none for an empty row",
       "<row><c><v>1</v></c></row><row/><row><c><v>2</v></c></row>", "1\n2\n"},
      {"text outside values is not read",
       "<row><c><f>SUM(A1)</f></c><c><v>5</v><extLst>ignored</extLst></c></row>", "5\n"},
  };
  for (const auto& [what, cells, want] : rows) {
    SCOPED_TRACE(what);
    auto got = read(workbook({{"S", sheetXML(cells)}}, shared));
    ASSERT_TRUE(got) << got.error().message;
    // The last line feed is the blank line that ends a sheet, so a row giving "x1\n" is expected
    // as "## S\n\nx1\n\n".
    EXPECT_EQ(*got, std::string("## S\n\n") + want + "\n");
  }
}

TEST(XlsxTest, SheetsInWorkbookOrder) {
  // The archive stores sheet3 before sheet1, so output in archive order would fail. Of the two
  // rId1 relationships the second target is expected, its dot segments resolved; an External mode
  // does not drop a sheet, and a leading slash starts at the archive root. "No id" has only an
  // unprefixed id, which relID passes over, and rId9 has no relationship, so neither is listed.
  const std::string zip = MakeZip({
      {"xl/worksheets/sheet3.xml", sheetXML("<row><c><v>third</v></c></row>")},
      {"xl/worksheets/sheet1.xml", sheetXML("<row><c><v>first</v></c></row>")},
      {"xl/sheets/other.xml", sheetXML("<row><c><v>absolute</v></c></row>")},
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"urn:r\"><sheets>"
       "<sheet name=\" One  sheet \" r:id=\"rId1\"/>"
       "<sheet name=\"Gone\" r:id=\"rId2\"/>"
       "<sheet name=\"Three\" r:id=\"rId3\"/>"
       "<sheet name=\"Abs\" r:id=\"rId4\"/>"
       "<sheet name=\"No id\" id=\"rId1\"/>"
       "<sheet name=\"Unknown\" r:id=\"rId9\"/>"
       "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships>"
       "<Relationship Id=\"rId1\" Target=\"worksheets/old.xml\"/>"
       "<Relationship Id=\"rId1\" Target=\"./worksheets/../worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Target=\"worksheets/sheet2.xml\"/>"
       "<Relationship Id=\"rId3\" Target=\"worksheets/sheet3.xml\" TargetMode=\"External\"/>"
       "<Relationship Id=\"rId4\" Target=\"/xl/sheets/other.xml\"/>"
       "</Relationships>"},
  });
  auto pkg = openZip(zip);
  ASSERT_TRUE(pkg);
  auto sheets = xlsxSheets(*pkg, base::Context::Background());
  ASSERT_TRUE(sheets) << sheets.error().message;
  std::vector<std::string> listed;
  for (const sheetRef& s : *sheets) listed.push_back(s.name + "=" + s.path);
  // Names keep their blanks here and are tidied only in the heading, where " One  sheet " becomes
  // "One sheet". "Gone" is listed although its part is absent, because the list follows the
  // relationships and not the archive's members.
  EXPECT_THAT(listed, ElementsAre(" One  sheet =xl/worksheets/sheet1.xml", "Gone=xl/worksheets/sheet2.xml",
                                  "Three=xl/worksheets/sheet3.xml", "Abs=xl/sheets/other.xml"));

  // The missing second sheet leaves no heading behind.
  auto got = read(zip);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "## One sheet\n\nfirst\n\n## Three\n\nthird\n\n## Abs\n\nabsolute\n\n");
}

TEST(XlsxTest, Refusals) {
  const std::string too_many = [] {
    std::string list;
    // The `<=` makes 10001 elements, one above the limit. The archive has no relationships part,
    // so the refusal must come from counting the names, not the sheets that resolve.
    for (std::size_t i = 0; i <= kMaxSheets; ++i) list += "<sheet name=\"s\" r:id=\"rId1\"/>";
    return MakeZip(
        {{"xl/workbook.xml", "<workbook xmlns:r=\"urn:r\"><sheets>" + list + "</sheets></workbook>"}});
  }();
  // The archives are held as std::string because MakeZip's results are temporaries; a view in the
  // tuple would dangle before the loop reads it. A part that is present but unreadable must give
  // the same message as an absent one, and member names match by exact case.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"no zip", "PK but no zip at all", "not a zip archive"},
      {"no workbook part", MakeZip({{"xl/sharedStrings.xml", sharedXML("<si><t>a</t></si>")}}),
       "not a workbook: no xl/workbook.xml"},
      {"workbook part in other case", MakeZip({{"xl/Workbook.xml", "<workbook/>"}}),
       "not a workbook: no xl/workbook.xml"},
      {"unreadable workbook part",
       MakeZip({{.name = "xl/workbook.xml", .data = "<workbook/>", .method = 97}}),
       "not a workbook: no xl/workbook.xml"},
      {"too many sheets", too_many, "unsupported: the workbook names more than 10000 sheets"},
  };
  for (const auto& [what, zip, want] : cases) {
    SCOPED_TRACE(what);
    auto got = read(zip);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, want);
  }
  EXPECT_EQ(read(too_many).error().code, base::Code::Unsupported);
}

// Damage ends a part's walk but keeps what came before it; a workbook that
// names no readable sheet is empty text, which the caller treats as no text.
TEST(XlsxTest, DamagedParts) {
  // The input ends inside the second string, so the table holds only "kept". Index 1 in sheet A is
  // then past its end and prints as the number.
  const std::string shared = "<sst><si><t>kept</t></si><si><t>lost";
  // In B the end tag of sheetData closes the open v, c and row one by one, so "after" is still a
  // finished cell. In C the unmatched end tag closes every open element and then fails, after x
  // was read. D is bare text outside any element, which the tokenizer accepts.
  auto got = read(workbook({{"A", sheetXML("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>")},
                            {"B", sheetXML("<row><c><v>before</v></c></row><row><c><v>after")},
                            {"C", "<worksheet><sheetData><row><c><v>x</v></c></row></nope></worksheet>"},
                            {"D", "not xml at all"}},
                           shared));
  ASSERT_TRUE(got) << got.error().message;
  // D keeps its heading because its part can be read, unlike a sheet whose part is missing. With
  // no rows, no further blank line follows the heading.
  EXPECT_EQ(*got, "## A\n\nkept\t1\n\n## B\n\nbefore\nafter\n\n## C\n\nx\n\n## D\n\n");

  // The sheet part sits at its usual path, yet without relationships rId1 leads nowhere: the
  // reader does not guess the path, and the text is empty.
  const std::string no_rels = MakeZip({
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"A\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/worksheets/sheet1.xml", sheetXML("<row><c><v>1</v></c></row>")},
  });
  got = read(no_rels);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "");

  auto parts = Bytes(base::Context::Background(), "w.xlsx", no_rels, Options{});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().code, base::Code::NoText);
}

TEST(XlsxTest, SharedStringsTable) {
  // An empty si still takes an index, or every later cell would look up the wrong string. The t
  // outside any si adds no entry, and the one inside rPh is left out of "de".
  const std::string zip =
      MakeZip({{"xl/sharedStrings.xml",
                sharedXML("<si><t>a</t></si><si/><si><t>b</t><t>c</t></si>"
                          "<t>stray</t><si><r><t>d</t></r><rPh><t>x</t></rPh><t>e</t></si>")}});
  auto pkg = openZip(zip);
  ASSERT_TRUE(pkg);
  const SharedStrings table = xlsxShared(*pkg, base::Context::Background());
  std::vector<std::string> got;
  // operator[] returns a view into the table's buffer; emplace_back copies it into a string of its
  // own.
  for (std::size_t i = 0; i < table.size(); ++i) got.emplace_back(table[i]);
  EXPECT_THAT(got, ElementsAre("a", "", "bc", "de"));
}

// Twelve thousand cells naming one string of a megabyte would be 12 GB of
// text: the text stops at the file size limit with a refusal instead.
TEST(XlsxTest, TextBoundedByFileLimit) {
  // 200 rows of 65536 letters and a line feed make 13107400 bytes: above the 1 MiB limit, which
  // the sixteenth row already passes, and below the 16 MiB one. The XML itself stays far under 1
  // MiB, so only the growing text can cause the refusal.
  const std::string big(64 << 10, 'w');
  std::string cells;
  for (int i = 0; i < 200; ++i) cells += "<row><c t=\"s\"><v>0</v></c></row>";
  const std::string zip = workbook({{"S", sheetXML(cells)}}, sharedXML("<si><t>" + big + "</t></si>"));
  Options options;
  options.MaxBytes = 1 << 20;
  auto got = read(zip, options);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, base::Code::Unsupported);
  EXPECT_EQ(got.error().message, "unsupported: the text grows past 1 MiB");

  options.MaxBytes = 16 << 20;
  got = read(zip, options);
  ASSERT_TRUE(got) << got.error().message;
  // 6 is the length of "## S\n\n", each row adds its string and a line feed, and the last 1 is the
  // closing blank line: 13107407 bytes in all.
  EXPECT_EQ(got->size(), 6 + 200 * (big.size() + 1) + 1);
}

// The corpus's workbooks, hostile ones included: each refusal with its reason.
TEST(XlsxTest, Corpus) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  // Exact messages for some of the refused files; an unreadable document not named here only has
  // to fail.
  const std::map<std::string, std::string> refusals = {
      {"broken/poc-shared-strings.xlsx", "unsupported: the text grows past 256 MiB"},
      {"broken/invalid.xlsx", "not a workbook: no xl/workbook.xml"},
  };
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    const Format* row = formatIndex().find(Ext(doc.file));
    // Selects by reader function, not by extension, so whatever extension the index maps to
    // xlsxText is covered.
    if (row == nullptr || row->read != xlsxText) continue;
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
    // A workbook comes back as one part holding all its sheets, not one part per sheet.
    ASSERT_EQ(parts->size(), 1u);
    const std::string& text = (*parts)[0].Text;
    for (const std::string& want : doc.expected) {
      const std::size_t at = text.find(want);
      ASSERT_NE(at, std::string::npos) << want << " in\n" << text;
      EXPECT_EQ(text.substr(at, want.size()).find('\n'), std::string::npos);
    }
  }
  // Without a minimum count the test would pass unnoticed if the corpus or the format index
  // stopped yielding workbooks.
  EXPECT_GE(checked, 7);
}

}  // namespace
}  // namespace extract
