/*
 * Checks the wording and the column alignment of the report on structs filled by hand, so no
 * search runs and no program need be installed.
 */
#include "extract/helpers/helpers.h"

#include <gtest/gtest.h>

namespace extract {
namespace {

TEST(HelpersTest, DescribeLinesAlignNamesAndSayWhatGoesUnread) {
  Helpers none;
  auto lines = none.Describe();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "LibreOffice not found \u2014 Word 97\u20132003, Excel 97\u20132003, PowerPoint 97\u20132003, Pages, "
            "Numbers, Keynote and similar files are skipped");
  // Nine letters, two of padding and the separating space put "not found" in column 13.
  EXPECT_EQ(lines[1], "Tesseract   not found \u2014 images and scanned PDFs are skipped");
  EXPECT_EQ(lines[3], "pdftoppm    not found \u2014 scanned PDFs (Tesseract needs their pages as images) are skipped");

  // The braces fill the fields in the order they are declared.
  Helpers all{"/o/soffice", "/t/tesseract", "/p/pdftotext", "/p/pdftoppm"};
  lines = all.Describe();
  EXPECT_EQ(lines[0], "LibreOffice /o/soffice");
  EXPECT_EQ(lines[2], "pdftotext   /p/pdftotext");
  EXPECT_EQ(lines[3], "pdftoppm    /p/pdftoppm");
}

}  // namespace
}  // namespace extract
