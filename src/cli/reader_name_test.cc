#include "cli/reader_name.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(ReaderNameTest, NamesTheReaderAndTheProgramsThatRan) {
  using Programs = std::vector<std::string>;
  const struct {
    std::string document;
    Programs programs;
    std::string want;
  } cases[] = {
      {"notes/a.md", {}, "built-in"},
      {"report.docx", {}, "built-in"},
      {"plan.pdf", {"pdftotext"}, "built-in, then pdftotext"},
      {"scan.pdf", {"pdftoppm", "tesseract"}, "built-in, then pdftoppm, tesseract"},
      {"old.doc", {"soffice"}, "soffice"},
      {"photo.jpg", {"tesseract"}, "tesseract"},
      // Only a helper reads it, and none ran: nothing to name.
      {"old.doc", {}, ""},
      // A member is named by its own extension; the programs its container
      // ran may have read another member.
      {"mail.eml!/notes.txt", {"soffice"}, "built-in"},
      {"box.zip!/inner.zip!/old.doc", {"soffice"}, "soffice"},
      // No format of that name: sniffed as text here, or read by the office
      // program as a last resort.
      {"README", {}, "built-in"},
      {"data.bin", {"soffice"}, "soffice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(readerName(c.document, c.programs), c.want);
  }
}

}  // namespace
}  // namespace cli
