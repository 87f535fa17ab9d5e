/*
 * Checks the advice for a ledger row against fixed sentences. Rows come from row, with a constant
 * size and time, and a FileNow with the same two values stands for an unchanged file. One table
 * varies state and reason while the file stays the same; the other keeps a sent row and varies the
 * file and the gateway's listing. Several reasons are produced by running extraction, so a change
 * of its wording that the advice does not follow fails here.
 */
#include "cli/explain.h"

#include <gtest/gtest.h>

#include "extract/extract.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

// The reason extraction gives for `name` holding `data` on a machine
// without helper programs: the words the advice reads come from the
// readers themselves, not from a copy of them here.
std::string refusal(std::string_view name, std::string_view data, const extract::Options& options = {}) {
  auto parts = extract::Bytes(base::Context::Background(), name, data, options);
  // A refusal can come back as the error of the whole call or as the error of the first part. The
  // word "read" stands for no refusal; it matches none of the phrases, so a case expecting
  // particular advice would fail.
  if (!parts) return parts.error().message;
  return parts->empty() || !(*parts)[0].Err ? "read" : (*parts)[0].Err->message;
}

kbsync::Entry row(std::string name, kbsync::RowState state, std::string reason) {
  kbsync::Entry e;
  e.Name = std::move(name);
  // Built from e.Name because the parameter has been moved from by now.
  e.File = "/docs/" + e.Name;
  // Size and time here must agree with the unchanged file in the tests, or each case would gain a
  // line saying that the file changed.
  e.Size = 2048;
  e.MTime = base::TimePoint(1700000000s);
  e.Digest = "sha256:" + std::string(64, 'a');
  e.State = state;
  e.Reason = std::move(reason);
  return e;
}

// Bytes no text has: invalid UTF-8, and zeros at odd and even offsets.
std::string binary() {
  std::string out;
  // The bytes 0x80 to 0xBF cannot begin a UTF-8 character. Steps of three bytes put the zeros at
  // offsets 1, 2, 4, 5 and so on, both odd and even. The braces build the string from single
  // characters, so the zeros are kept.
  for (int i = 0; i < 64; ++i) out += std::string{static_cast<char>(0x80 + i), '\0', '\0'};
  return out;
}

// The file is unchanged and the gateway lists nothing in these cases, so state and reason alone
// decide.
TEST(ExplainTest, AdviceFitsTheReason) {
  extract::Options small;
  // A limit of 1 MiB against a file of 5 MiB makes the real size message, from which the advice
  // must work out 6.
  small.MaxBytes = 1 << 20;
  const std::string too_large = extract::CheckSize(5 << 20, small).error().message;
  const FileNow same{2048, base::TimePoint(1700000000s)};
  const struct Case {
    const char* what;
    kbsync::Entry e;
    std::string want;
  } cases[] = {
      {"office file without the office program",
       row("old.doc", kbsync::RowState::Skipped, refusal("old.doc", "\xd0\xcf\x11\xe0")),
       "install LibreOffice, then run sync with --retry"},
      {"image without Tesseract", row("scan.png", kbsync::RowState::Skipped, refusal("scan.png", "\x89PNG")),
       "install Tesseract to read images, then run sync with --retry"},
      {"scanned PDF without helpers",
       row("scan.pdf", kbsync::RowState::Skipped,
           "no text in it: no text layer the built-in reader can use; Poppler (pdftotext) or Tesseract with "
           "pdftoppm would read it"),
       "install Tesseract and Poppler's pdftoppm to read scans, then run sync with --retry"},
      {"over the size limit", row("huge.txt", kbsync::RowState::Skipped, too_large),
       "raise --max-size: run sync with --max-size 6 --retry"},
      {"took too long", row("slow.xlsx", kbsync::RowState::Skipped, "unsupported: reading it took over 5m0s"),
       "it takes longer to read than a file may; leave it out with --exclude, or save it in a simpler format"},
      {"locked PDF", row("locked.pdf", kbsync::RowState::Skipped, "the PDF cannot be opened: it needs a password"),
       "save a copy without its password and sync that, or leave it out with --exclude"},
      {"a helper that failed", row("odd.doc", kbsync::RowState::Skipped, "soffice: exit status 1"),
       "a helper program failed on it; check that the file opens, then run sync with --retry"},
      {"no text", row("blank.txt", kbsync::RowState::Skipped, refusal("blank.txt", "  \n\n ")),
       "nothing to do: the file holds no text"},
      {"binary under a text name", row("a.txt", kbsync::RowState::Skipped, refusal("a.txt", binary())),
       "the file is not text whatever its name says; leave it out with --exclude"},
      {"any other refusal", row("b.docx", kbsync::RowState::Skipped, "not a Word document: no word/document.xml"),
       "run sync with --retry to read it again"},
      {"refused by the gateway", row("c.md", kbsync::RowState::Failed, "put: 503: busy"),
       "the gateway refused it or could not be reached; run sync again to retry it"},
  };
  for (const auto& c : cases) {
    // Shows the reason as well, since some are made at run time and cannot be read from the table.
    SCOPED_TRACE(std::string(c.what) + ": " + c.e.Reason);
    // Compares the whole list, so an extra line of advice fails as well as a wrong one.
    EXPECT_EQ(adviceFor(c.e, same, nullptr), std::vector<std::string>{c.want});
  }
}

// The row is a sent one throughout the table, with an empty reason, so the outcome depends on the
// file and the listing.
TEST(ExplainTest, AdviceFollowsTheFileAndTheGateway) {
  const auto e = row("a.md", kbsync::RowState::Sent, "");
  const FileNow same{e.Size, e.MTime};
  // Same size and one second later: a different time alone is enough to count as changed.
  const FileNow touched{e.Size, e.MTime + 1s};
  kbsync::RemoteDoc holds{"a.md", e.Digest, 100, 1, ""};
  // Differs from the listing above in its digest alone, which must be enough to call for sending
  // again.
  kbsync::RemoteDoc other{"a.md", "sha256:" + std::string(64, 'b'), 100, 1, ""};
  const struct Case {
    const char* what;
    std::optional<FileNow> now;
    const kbsync::RemoteDoc* listed;
    std::vector<std::string> want;
  } cases[] = {
      {"in step", same, &holds, {"nothing to do: the collection holds this version"}},
      {"replaced at the gateway", same, &other,
       {"the collection no longer holds this version (replaced or removed at the gateway): the next sync sends it "
        "again"}},
      {"removed at the gateway", same, nullptr,
       {"the collection no longer holds this version (replaced or removed at the gateway): the next sync sends it "
        "again"}},
      {"changed here", touched, &holds, {"the file changed since: the next sync reads it again"}},
      {"gone", std::nullopt, &holds, {"the file is gone: sync with --delete removes the document from the collection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(adviceFor(e, c.now, c.listed), c.want);
  }
  // A changed file is read again whatever stopped it before.
  auto skipped = row("old.doc", kbsync::RowState::Skipped, "unsupported: a .doc file needs LibreOffice, which is not installed here");
  // Two lines in this order: the change first, then the missing program, which would stop the new
  // version as well.
  EXPECT_EQ(adviceFor(skipped, touched, nullptr),
            (std::vector<std::string>{"the file changed since: the next sync reads it again",
                                      "install LibreOffice, then run sync with --retry"}));
  // A file that is gone ends the advice there; installing LibreOffice would not help.
  EXPECT_EQ(adviceFor(skipped, std::nullopt, nullptr), std::vector<std::string>{"the file is gone; nothing of it was sent"});
}

// The wanted name is not offered back, "report.docx" is no match because the whole last element is
// compared, and with a limit of 1 the first match in list order is kept.
TEST(ExplainTest, NamesLike) {
  const std::vector<std::string> names = {"notes/report.doc", "report.doc", "old/report.doc", "report.docx", "x"};
  EXPECT_EQ(namesLike(names, "report.doc", 5), (std::vector<std::string>{"notes/report.doc", "old/report.doc"}));
  EXPECT_EQ(namesLike(names, "archive/report.doc", 1), std::vector<std::string>{"notes/report.doc"});
  EXPECT_TRUE(namesLike(names, "none.doc", 5).empty());
}

}  // namespace
}  // namespace cli
