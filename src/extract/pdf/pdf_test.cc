/*
 * Runs PDFs through the extractor's ordinary entry points and compares the text or the error with
 * what is expected. Most documents are built in memory by the fixtures, then pass through Bytes to
 * the reader process, whose rows and pages come back as one string. Failures are provoked by
 * scoped fault and limit objects that act while they live, so each test closes their scope before
 * it expects a normal read. Options without helpers expose the built-in reader's own answer; the
 * later tests pass in helpers found on the machine and are skipped where these are missing.
 */
#include "extract/pdf/pdf.h"

#include "base/files.h"
#include "base/process.h"
#include "extract/extract.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"
#include "testing/corpus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace extract {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing_util::LinesPdf;
using testing_util::PdfRun;
using testing_util::TextPdf;

// The test binary does not sit beside the reader program; every test in it
// that reads a PDF uses the one the build made.
class PdfReaderEnvironment : public ::testing::Environment {
 public:
  // Runs once, before the first test. The setting is shared by the whole binary, so a test that
  // swaps the program has to put this one back, as ReaderStarts does in its destructor.
  void SetUp() override { setPdfReaderProgram(TKB_PDF_READER); }
};
// Registration happens while statics are initialised, ahead of the test run. GoogleTest owns the
// environment from here on and deletes it, so nothing here may.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PdfReaderEnvironment);

// The name "doc.pdf" is what marks the bytes as a PDF. An error is passed on unchanged, so tests
// can compare its message exactly; on success the first part's text is returned, which relies on
// there being at least one part.
base::Result<std::string> readPdf(std::string_view data, const Options& options = {}) {
  auto parts = Bytes(base::Context::Background(), "doc.pdf", data, options);
  if (!parts) return base::Fail(parts.error());
  return (*parts)[0].Text;
}

TEST(PdfTest, RowsAndPages) {
  const struct {
    const char* what;
    // Each inner list is one page, and its runs are given in drawing order. PDF coordinates grow
    // upwards, so y = 700 is printed above y = 670 and comes out first.
    std::vector<std::vector<PdfRun>> pages;
    // In the two-piece case "Hel" covers x = 72 to 72 + 36 = 108, exactly where "lo world" starts.
    // The gap is 0, under the 0.15 of the word's height above which joined() adds a space, so the
    // pieces become "Hello" as long as the library reports no space either.
    std::string want;
  } cases[] = {
      {"lines and pages",
       {{{.y = 700, .text = "First line"}, {.y = 670, .text = "Second line"}},
        {{.y = 700, .text = "Page two"}}},
       "First line\nSecond line\n\nPage two\n"},
      {"runs of a row drawn right to left come out left to right",
       {{{.x = 400, .y = 700, .text = "right"},
         {.x = 250, .y = 700, .text = "middle"},
         {.x = 72, .y = 700, .text = "left"}}},
       "left middle right\n"},
      {"a 10-point and an 18-point word share their baseline",
       {{{.x = 72, .y = 700, .size = 10, .text = "small"},
         {.x = 200, .y = 700, .size = 18, .text = "LARGE"}}},
       "small LARGE\n"},
      {"a slightly raised run stays in its row",
       {{{.x = 72, .y = 700, .size = 12, .text = "E = mc"},
         {.x = 120, .y = 704, .size = 8, .text = "2"},
         {.x = 72, .y = 660, .size = 12, .text = "next"}}},
       "E = mc 2\nnext\n"},
      {"lines set closely stay apart",
       {{{.y = 700, .size = 12, .text = "upper"}, {.y = 687, .size = 12, .text = "lower"}}},
       "upper\nlower\n"},
      {"a word drawn in two pieces stays one word",
       // "Hel" is 36 points wide in 24-point Helvetica.
       {{{.x = 72, .y = 700, .text = "Hel"}, {.x = 108, .y = 700, .text = "lo world"}}},
       "Hello world\n"},
      {"runs of spaces become one", {{{.y = 700, .text = "wide    gap"}}}, "wide gap\n"},
      {"an empty page adds no blank lines",
       {{{.y = 700, .text = "one"}}, {}, {{.y = 700, .text = "three"}}},
       "one\n\nthree\n"},
      {"Turkish letters",
       {{{.y = 700,
          .text = "\xC5\x9E"
                  "ehir \xC4\xB1\xC5\x9F\xC4\xB1"
                  "k \xC4\x9F"
                  "\xC3\xBC"
                  "zel"}}},
       "\xC5\x9E"
       "ehir \xC4\xB1\xC5\x9F\xC4\xB1"
       "k \xC4\x9F"
       "\xC3\xBC"
       "zel\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = readPdf(TextPdf(c.pages));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.want);
  }
}

TEST(PdfTest, LockedDocuments) {
  // An empty user password lets anyone open the file, so the library does not count it as locked
  // and the text is read. The owner password alone must not cause a refusal.
  const testing_util::PdfLock protected_only{.user = "", .owner = "owner"};
  auto text = readPdf(TextPdf({{{.text = "Protected but readable"}}}, &protected_only));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Protected but readable\n");

  // With a user password set, is_locked() is true and pdfLayerText refuses before it touches a
  // page.
  const testing_util::PdfLock secret{.user = "secret", .owner = "owner"};
  auto locked = readPdf(TextPdf({{{.text = "Nobody reads this"}}}, &secret));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "the PDF cannot be opened: it needs a password");
}

#ifdef _WIN32
// abort() ends a Windows program with status 3.
constexpr const char* kReaderCrashed = "the PDF could not be parsed: the reader ended with exit status 3";
#else
constexpr const char* kReaderCrashed = "the PDF could not be parsed: the reader was ended by signal 6 (Aborted)";
#endif

// The reader's own failures, and how each reaches the caller. Without
// helpers the built-in reader's error is what the document gets.
TEST(PdfTest, ReaderFailuresStayWithTheirDocument) {
  // The crash and memory cases use this readable document, so their failure can come from the
  // injected fault alone.
  const std::string good = LinesPdf({{"still readable"}});
  const struct {
    const char* what;
    PdfReaderFault fault;
    std::string data;
    std::string want;  // the error's text, or its beginning when it ends in "..."
  } cases[] = {
      {"damaged", PdfReaderFault::None, "%PDF-1.7\n1 0 obj garbage\n%%EOF\n",
       "the PDF cannot be opened: it is damaged or not a PDF"},
      {"not a PDF at all", PdfReaderFault::None, "", "the PDF cannot be opened: it is damaged or not a PDF"},
      {"the library crashes", PdfReaderFault::Crash, good, kReaderCrashed},
      {"the library runs out of memory", PdfReaderFault::NoMemory, good, "the PDF could not be parsed: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends this fault before the follow-up read, which would otherwise fail in
      // the same way.
      const PdfReaderFaultForTest fault(c.fault);
      auto text = readPdf(c.data);
      ASSERT_FALSE(text);
      if (c.want.ends_with("...")) {
        // Drops the three dots: "the PDF could not be parsed: ..." has 32 characters, and the
        // first 29, including the last space, must begin the message.
        EXPECT_THAT(text.error().message, StartsWith(c.want.substr(0, c.want.size() - 3)));
      } else {
        EXPECT_EQ(text.error().message, c.want);
      }
    }
    // The next document is read as if nothing had happened.
    auto next = readPdf(good);
    // After a crash or an out-of-memory answer the reader process has ended, so this read also
    // shows that a new one is started.
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, "still readable\n");
  }
}

TEST(PdfTest, ReaderThatHangsIsStopped) {
  const std::string good = LinesPdf({{"after the hang"}});
  {
    // The reader sleeps in an endless loop once it has the document, so the read can end only from
    // the caller's side.
    const PdfReaderFaultForTest hang(PdfReaderFault::Hang);
    // The limit covers the built-in reader as well as the helpers, and the "1s" in the expected
    // message comes from it.
    const HelperLimitForTest limit(1s);
    const auto start = base::Clock::now();
    auto text = readPdf(good);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "the PDF could not be parsed: it took over 1s");
    EXPECT_LT(base::Clock::now() - start, 30s);

    // The second read is cancelled after 200 ms, well before the 1 s limit still in force, so the
    // Canceled code shows which of the two ended it.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(200ms);
      c();
    });
    auto cancelled = Bytes(ctx, "doc.pdf", good, Options{});
    // Join before any assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    t.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, base::Code::Canceled);
  }
  auto next = readPdf(good);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, "after the hang\n");
}

// A scan: the pages of a text PDF drawn by pdftoppm and wrapped, as images
// only, into a new PDF.
base::Result<std::string> scannedPdf(const Helpers& h, const std::vector<std::vector<std::string>>& pages) {
  testing_util::TempDir dir;
  const auto pdf = dir.Write("text.pdf", LinesPdf(pages, 28));
  auto r = base::RunCommand(
      base::Context::Background(),
      base::Command{.program = h.PdfToPPM,
                    .args = {"-r", "150", "-gray", pdf.string(), (dir.path() / "p").string()}});
  // Two kinds of failure are kept apart: the command could not be run, or it ran and ended without
  // success, in which case its error output goes into the message.
  if (!r) return base::Fail(r.error());
  if (!r->status.Success()) return base::Fail(base::MakeError("pdftoppm: " + r->err));
  std::vector<testing_util::GrayImage> images;
  for (std::size_t i = 1; i <= pages.size(); ++i) {
    // pdftoppm pads page numbers to the width of the last one, so the names p-1.pgm, p-2.pgm hold
    // for documents of up to nine pages. The callers pass one or two.
    auto pgm = base::ReadWholeFile(dir.path() / ("p-" + std::to_string(i) + ".pgm"));
    if (!pgm) return base::Fail(pgm.error());
    images.push_back(testing_util::ParsePgm(*pgm));
  }
  return testing_util::ImagePdf(images);
}

class PdfHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { found_ = FindHelpers(); }
  // Runs after skipped tests too, while tmp_ still exists, and catches working files left behind
  // by a failed or successful read.
  void TearDown() override { EXPECT_THAT(tmp_.Entries("tolvo-kb-"), IsEmpty()); }
  // Marks the test skipped; the test itself returns when IsSkipped().
  void needs(const std::string& path, const char* name) {
    if (path.empty()) GTEST_SKIP() << name << " is not installed";
  }

  testing_util::ScopedTmpdir tmp_;
  Helpers found_;
};

TEST_F(PdfHelpersTest, MissingHelpers) {
  needs(found_.PdfToPPM, "pdftoppm");
  needs(found_.PdfToText, "pdftotext");
  if (IsSkipped()) return;
  auto scan = scannedPdf(found_, {{"Nothing to see"}});
  ASSERT_TRUE(scan) << scan.error().message;
  // Finding helpers does not switch them on: a read uses those named in its options. pdftoppm is
  // needed here to make the scan, yet neither case offers it to the reader.
  Options none;
  Options text_only;
  text_only.Helpers.PdfToText = found_.PdfToText;
  const struct {
    const char* what;
    const Options& options;
    std::string want;
  } cases[] = {
      {"no helper at all", none,
       "no text in it: no text layer the built-in reader can use; Poppler (pdftotext) or Tesseract with "
       "pdftoppm "
       "would read it"},
      {"pdftotext alone finds nothing", text_only,
       "no text in it: a scanned PDF needs Tesseract and pdftoppm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = readPdf(*scan, c.options);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, base::Code::NoText);
    EXPECT_EQ(text.error().message, c.want);
  }
}

// The built-in reader fails; pdftotext still reads the text layer.
TEST_F(PdfHelpersTest, PdftotextReadsWhatTheReaderCannot) {
  needs(found_.PdfToText, "pdftotext");
  if (IsSkipped()) return;
  Options options;
  options.Helpers = found_;
  // The fault ends the built-in reader's process; pdftotext is a separate program and is not
  // touched by it, so it can stay in force for the whole test.
  const PdfReaderFaultForTest crash(PdfReaderFault::Crash);
  auto text = readPdf(LinesPdf({{"Read by the helper"}}), options);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Read by the helper\n");
}

TEST_F(PdfHelpersTest, ScannedPagesAreRecognisedInOrder) {
  needs(found_.PdfToPPM, "pdftoppm");
  needs(found_.Tesseract, "Tesseract");
  if (IsSkipped()) return;
  auto scan = scannedPdf(found_, {{"Chapter one begins here"}, {"Second page follows"}});
  ASSERT_TRUE(scan) << scan.error().message;
  Options options;
  options.Helpers = found_;
  auto text = readPdf(*scan, options);
  ASSERT_TRUE(text) << text.error().message;
  // Searching for words inside each line leaves the order check independent of how the line's
  // first word is recognised.
  const auto one = text->find("one begins");
  const auto two = text->find("page follows");
  ASSERT_NE(one, std::string::npos) << *text;
  ASSERT_NE(two, std::string::npos) << *text;
  EXPECT_LT(one, two);
  EXPECT_THAT(*text, HasSubstr("here\n\nSecond")) << "a blank line between pages";
}

// The real documents of the corpus give the texts their expectations name,
// each within one line.
TEST(PdfCorpusTest, ExpectedTexts) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  testing_util::ScopedTmpdir tmp;
  Options options;
  options.Helpers = FindHelpers();
  // Recognising a scan takes both programs: pdftoppm draws the pages and Tesseract reads them.
  const bool can_ocr = !options.Helpers.Tesseract.empty() && !options.Helpers.PdfToPPM.empty();
  // Counts readable documents that were really compared, so a corpus without usable PDFs fails at
  // the end instead of passing with nothing tested.
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    if (Ext(doc.file) != "pdf") continue;
    SCOPED_TRACE(doc.file);
    auto parts = File(base::Context::Background(), doc.path, options);
    // These must fail even with every helper found on the machine, and they do not add to the
    // count.
    if (!doc.readable) {
      EXPECT_FALSE(parts);
      continue;
    }
    // Scans are recognised by "scanned" in the file name; without both programs they are passed
    // over, not failed.
    if (doc.file.find("scanned") != std::string::npos && !can_ocr) continue;
    ++checked;
    ASSERT_TRUE(parts) << parts.error().message;
    const std::string lines = "\n" + (*parts)[0].Text;
    for (const std::string& want : doc.expected) {
      const std::size_t at = lines.find(want);
      ASSERT_NE(at, std::string::npos) << want;
      EXPECT_EQ(lines.substr(at, want.size()).find('\n'), std::string::npos);
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_THAT(tmp.Entries("tolvo-kb-"), IsEmpty());
}

}  // namespace
}  // namespace extract
