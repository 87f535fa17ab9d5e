/*
 * Runs real images through Bytes with the installed Tesseract, after drawing them with pdftoppm
 * from generated PDFs. The fixture looks up the helpers, skips the tests when either program is
 * absent, and checks after each test that no work folder is left behind.
 */
#include "base/files.h"
#include "base/process.h"
#include "extract/extract.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace extract {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A PNG of the lines, rendered by pdftoppm from a generated PDF.
base::Result<std::string> renderedPng(const Helpers& h, const std::vector<std::string>& lines) {
  testing_util::TempDir dir;
  const auto pdf = dir.Write("lines.pdf", testing_util::LinesPdf({lines}, 28));
  // With -singlefile pdftoppm adds no page number to the output name, so the root "page" becomes
  // exactly "page.png", the file read back below.
  auto r = base::RunCommand(base::Context::Background(),
                            base::Command{.program = h.PdfToPPM,
                                          .args = {"-r", "150", "-gray", "-png", "-singlefile", pdf.string(),
                                                   (dir.path() / "page").string()}});
  if (!r) return base::Fail(r.error());
  if (!r->status.Success()) return base::Fail(base::MakeError("pdftoppm: " + r->err));
  return base::ReadWholeFile(dir.path() / "page.png");
}

class OcrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.Helpers = FindHelpers();
    if (options_.Helpers.Tesseract.empty()) GTEST_SKIP() << "Tesseract is not installed";
    if (options_.Helpers.PdfToPPM.empty())
      GTEST_SKIP() << "pdftoppm, which draws the test images, is not installed";
  }
  // Runs while tmp_ still exists, since members are destroyed only after TearDown, so the folder
  // can still be listed.
  void TearDown() override { EXPECT_THAT(tmp_.Entries("tolvo-kb-"), IsEmpty()); }

  testing_util::ScopedTmpdir tmp_;
  Options options_;
};

TEST_F(OcrTest, ReadsImagesInTheConfiguredLanguages) {
  auto english = renderedPng(options_.Helpers, {"The quick brown fox", "jumps over the lazy dog"});
  ASSERT_TRUE(english) << english.error().message;
  // Dotless i exists in the Turkish model only.
  auto turkish = renderedPng(options_.Helpers, {"Kitap okumay\xC4\xB1 seviyorum"});
  ASSERT_TRUE(turkish) << turkish.error().message;
  const struct {
    const char* what;
    // Refers to the strings inside `english` and `turkish`, which must therefore outlive the
    // table.
    const std::string& image;
    std::string languages;
    std::string want;
    // False turns the check round: the Turkish image read with "eng" must lack the dotless i,
    // which shows that the configured language has an effect.
    bool present;
  } cases[] = {
      {"English, default languages", *english, "", "brown fox", true},
      {"Turkish, default languages", *turkish, "", "okumay\xC4\xB1", true},
      {"Turkish read as English", *turkish, "eng", "okumay\xC4\xB1", false},
      {"a language pack that is missing: English instead", *english, "zzz", "brown fox", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options options = options_;
    // Empty means "tur+eng" in ocr(), while "zzz" fails its first run and gets its text from the
    // second, with "eng".
    options.OCRLanguages = c.languages;
    auto parts = Bytes(base::Context::Background(), "scan.png", c.image, options);
    ASSERT_TRUE(parts) << parts.error().message;
    if (c.present) {
      EXPECT_THAT((*parts)[0].Text, HasSubstr(c.want));
    } else {
      EXPECT_THAT((*parts)[0].Text, Not(HasSubstr(c.want)));
    }
  }
}

TEST_F(OcrTest, FailureNamesTesseractAndItsComplaint) {
  // "eng" gives the error of a single run; "tur+eng" is tried again in English and gives the error
  // of that second run. Both must read alike.
  for (const char* languages : {"eng", "tur+eng"}) {
    SCOPED_TRACE(languages);
    Options options = options_;
    options.OCRLanguages = languages;
    auto parts = Bytes(base::Context::Background(), "broken.png", "\x89PNG\r\n\x1a\n broken", options);
    ASSERT_FALSE(parts);
    // Only the start is compared, as the rest is Tesseract's own wording. The colon after the
    // status appears only when there was a complaint to quote.
    EXPECT_THAT(parts.error().message, StartsWith("tesseract: exit status 1: "));
  }
}

}  // namespace
}  // namespace extract
