/*
 * Tests extraction that relies on helper programs, both when a program is missing or cannot start
 * and, if LibreOffice is installed, with real conversions. The conversion test has two rounds: the
 * suite first turns the flat XML documents below into binary and packaged files, then
 * officeConvert turns those into modern formats that readConverted reads back. The second round
 * opens files the first one wrote, so the first must have finished before it begins. Words planted
 * in the sources are looked for at the end of the chain.
 */
#include "base/files.h"
#include "base/process.h"
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"
#include "extract/text.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <future>
#include <map>

namespace extract {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The numeric references &#350; and &#305; stand for two letters outside ASCII, so a conversion
// that damages the encoding shows up in the words compared later.
constexpr const char* kText = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>
<text:h text:outline-level="1">Quarterly garden report</text:h>
<text:p>Tomatoes ripened early in &#350;anl&#305;urfa.</text:p>
</office:text></office:body></office:document>
)";

// One text cell and one numeric cell: the number has to survive as the readable text "42".
constexpr const char* kSheet = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="Harvest"><table:table-row>
<table:table-cell office:value-type="string"><text:p>Pumpkins</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
</table:table-row></table:table></office:spreadsheet></office:body></office:document>
)";

constexpr const char* kSlides = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>
<draw:page draw:name="One"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
<draw:text-box><text:p>Irrigation plan for spring</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
)";

constexpr const char* kDrawing = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.graphics"><office:body><office:drawing>
<draw:page draw:name="Plan"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="15cm" svg:height="3cm">
<draw:text-box><text:p>Warehouse floor plan</text:p></draw:text-box></draw:frame></draw:page>
</office:drawing></office:body></office:document>
)";

// The text of every XML member of a zip package, tags removed.
std::string packageText(const std::string& bytes) {
  // The zip is opened straight from memory. The 0 passed for freep leaves the buffer with the
  // caller, so `bytes` must outlive the archive handle.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) return "";
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    // A failed open does not take over the source, so it is freed here; after a successful open
    // the archive owns it and zip_discard releases it.
    zip_source_free(src);
    return "";
  }
  std::string text;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    const std::string name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (!name.ends_with(".xml")) continue;
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) continue;
    // zip_stat reports the uncompressed size, so the buffer has room for the whole member.
    std::string xml(st.size, '\0');
    zip_fread(f, xml.data(), xml.size());
    zip_fclose(f);
    bool in_tag = false;
    // The order of the three tests drops both brackets: the flag is set before the append and
    // cleared after it. "<t>42</t>" gives "42", and a word split over two runs,
    // "<t>Pump</t><t>kins</t>", joins up as "Pumpkins". Entities are not decoded.
    for (char c : xml) {
      if (c == '<') in_tag = true;
      if (!in_tag) text += c;
      if (c == '>') in_tag = false;
    }
    // Keeps the last word of one member from running into the first word of the next.
    text += '\n';
  }
  zip_discard(za);
  return text;
}

// Default Options name no helper program, so each file is refused as a whole instead of yielding a
// part with an error. "deck.KEY" is reported as ".key", which shows that the extension is
// lower-cased first.
TEST(OfficeTest, MissingProgramsRefuse) {
  const struct {
    const char* name;
    std::string want;
  } cases[] = {
      {"old.doc", "unsupported: a .doc file needs LibreOffice, which is not installed here"},
      {"deck.KEY", "unsupported: a .key file needs LibreOffice, which is not installed here"},
      {"scan.png", "unsupported: an image needs Tesseract to be read, which is not installed here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = Bytes(base::Context::Background(), c.name, "\x01\x02", Options{});
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().code, base::Code::Unsupported);
    EXPECT_EQ(parts.error().message, c.want);
  }
}

// Binary files of no known format go to the office program when one is set.
TEST(OfficeTest, UnknownBinaryGoesToTheOfficeProgram) {
  testing_util::ScopedTmpdir tmp;
  Options options;
  options.Helpers.Office = (tmp.path() / "no-such-soffice").string();
  // The explicit length of 4 matters: built from the bare literal, the string would end at the
  // leading zero byte and be empty.
  auto parts = Bytes(base::Context::Background(), "blob.dat", std::string("\0\1\2\3", 4), options);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message,
            "no-such-soffice: start " + options.Helpers.Office + ": " + testing_util::MissingFileText());
  // A program that fails to start must leave no working files behind either.
  EXPECT_THAT(tmp.Entries("tolvo-kb-"), IsEmpty());
}

// Old binary formats made by the office suite from generated documents, then
// converted back and read. Every suite start takes seconds, so the
// conversions of each round run side by side, each with its own profile.
TEST(OfficeTest, ConvertsOldFormatsAndReadsThemBack) {
  Options options;
  options.Helpers = FindHelpers();
  if (options.Helpers.Office.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  testing_util::ScopedTmpdir tmp;
  testing_util::TempDir fixtures;
  fixtures.Write("text.fodt", kText);
  fixtures.Write("sheet.fods", kSheet);
  fixtures.Write("slides.fodp", kSlides);
  fixtures.Write("drawing.fodg", kDrawing);
  const auto ctx = base::Context::Background();

  // No target format appears twice, so neither the output files nor the profile folders named
  // after the format can collide, although text.fodt is used for two conversions.
  const std::pair<const char*, const char*> makes[] = {
      {"text.fodt", "doc"}, {"text.fodt", "odt"}, {"sheet.fods", "xls"}, {"slides.fodp", "ppt"},
      {"drawing.fodg", "odg"}};
  // Declared after the objects its tasks refer to. A future from std::async waits in its
  // destructor, so when an assertion returns early the tasks end before those objects are
  // destroyed.
  std::vector<std::future<base::Result<base::Output>>> made;
  for (const auto& [source, format] : makes) {
    // UserInstallation takes a file URL, not a plain path. Instances sharing one profile would get
    // in each other's way.
    const std::string profile = fileURL((fixtures.path() / (std::string("profile-") + format)).string());
    // The loop's own values are copied, since they change or vanish with each iteration; options,
    // fixtures and ctx outlive the tasks and are taken by reference.
    made.push_back(std::async(std::launch::async, [&, source, format, profile] {
      return base::RunCommand(
          ctx, base::Command{.program = options.Helpers.Office,
                             .args = {"-env:UserInstallation=" + profile, "--headless", "--norestore",
                                      "--convert-to", format, "--outdir", fixtures.path().string(),
                                      (fixtures.path() / source).string()}});
    }));
  }
  // Waits for every file of the first round. A command that gave no result and one that ran but
  // exited with a failure are checked apart, the latter showing its error output.
  for (auto& m : made) {
    auto r = m.get();
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->status.Success()) << r->err;
  }

  // `target` is the extension officeConvert is expected to produce for `file`. The first case
  // spells its two non-ASCII letters as UTF-8 bytes, and the literal is broken after \x9E because
  // the "a" that follows is a hex digit and would be taken into the escape.
  struct Case {
    std::string file;
    std::string target;
    std::vector<std::string> words;
  } cases[] = {
      {"text.doc",
       "docx",
       {"Quarterly garden report",
        "Tomatoes ripened early in \xC5\x9E"
        "anl\xC4\xB1urfa."}},
      {"text.odt", "docx", {"Quarterly garden report", "Tomatoes ripened early"}},
      {"sheet.xls", "xlsx", {"Pumpkins", "42"}},
      {"slides.ppt", "pptx", {"Irrigation plan for spring"}},
      // A drawing has no word-processing export: it becomes a PDF.
      {"drawing.odg", "pdf", {"Warehouse floor plan"}},
  };
  std::vector<std::future<base::Result<std::string>>> converted;
  for (const auto& c : cases) {
    auto bytes = base::ReadWholeFile(fixtures.path() / c.file);
    ASSERT_TRUE(bytes) << bytes.error().message;
    // The file's bytes are moved into the task, which then owns them after `bytes` goes out of
    // scope.
    converted.push_back(std::async(std::launch::async, [&, name = c.file, data = std::move(*bytes)] {
      return officeConvert(ctx, name, data, options);
    }));
  }
  // A word-processing document under a spreadsheet's extension: the suite
  // has no spreadsheet export for it, exits successfully and writes nothing.
  auto wrong =
      std::async(std::launch::async, [&] { return officeConvert(ctx, "misnamed.xls", kText, options); });

  // The futures were pushed in the order of `cases`, so the same index pairs a result with its
  // expectation.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    auto bytes = converted[i].get();
    ASSERT_TRUE(bytes) << bytes.error().message;
    if (c.target == "pdf") {
      EXPECT_THAT(*bytes, StartsWith("%PDF-"));
    } else {
      // Looks into the package without the project's own reader, so a bad conversion can be told
      // from a bad read. A PDF is checked above by its signature only.
      const std::string package = packageText(*bytes);
      for (const auto& w : c.words) EXPECT_THAT(package, HasSubstr(w));
    }

    // Read by the reader of the target's row, once it is built.
    auto text = readConverted(ctx, c.target, *bytes, options);
    const Format* row = formatIndex().find(c.target);
    ASSERT_NE(row, nullptr);
    // A table row without a reader must give the refusal naming its family; the word check is then
    // skipped for this case.
    if (row->read == nullptr) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, fmt::format("unsupported: no reader for {} yet", row->family));
      continue;
    }
    ASSERT_TRUE(text) << text.error().message;
    for (const auto& w : c.words) EXPECT_THAT(Clean(*text), HasSubstr(w));
  }
  // Collected before the check for leftovers below, because a conversion still running might have
  // working files in place.
  auto nothing = wrong.get();
  ASSERT_FALSE(nothing);
  // No temporary path in the reason.
  EXPECT_EQ(nothing.error().message, "LibreOffice did not convert it: it wrote no xlsx file");

  EXPECT_THAT(tmp.Entries("tolvo-kb-"), IsEmpty());
}

}  // namespace
}  // namespace extract
