#include "base/context.h"
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/text.h"
#include "testing/corpus.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace extract {
namespace {

using ::testing::IsEmpty;

// A document that is still being read after this long is hung, not slow:
// the slowest one, a scanned page read by text recognition, takes about ten
// seconds on a busy machine, the shared-strings bomb a few, the others well
// under one; the deadline leaves room for a heavier load and the sanitizer
// builds.
constexpr auto kPerDocument = std::chrono::seconds(90);

// Whether `row` has a reader of its own yet (its file then can be checked).
bool readable(const Format* row) {
  return row == nullptr || row->read != nullptr || row->parts != nullptr || row->fallback != nullptr;
}

bool helpersComplete(const Helpers& h) {
  return !h.Office.empty() && !h.Tesseract.empty() && !h.PdfToText.empty() && !h.PdfToPPM.empty();
}

// Every file of the shared corpus through the extraction entry, with the
// helper programs the machine has, each under a deadline of its own so that
// a hang fails the file instead of the whole run. Rows of expect.tsv marked
// "text" must give every expected string within one line; rows marked
// "skip" must end in an error that says why; files without a row must only
// end at all. Every text that comes out keeps the text contract (Clean
// leaves it as it is).
TEST(CorpusTest, EveryFileThroughTheEntry) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus at " << testing_util::CorpusDir();
  testing_util::ScopedTmpdir tmp;
  Options options;
  options.Helpers = FindHelpers();
  const bool all_helpers = helpersComplete(options.Helpers);

  std::map<std::filesystem::path, const testing_util::CorpusDoc*> rows;
  for (const auto& doc : *docs) rows.emplace(doc.path, &doc);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testing_util::CorpusDir())) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().parent_path() == testing_util::CorpusDir()) continue;  // expect.tsv, SOURCES.md
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& [path, doc] : rows) {
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << doc->file << " is listed but missing";
  }

  std::vector<std::string> waiting;  // formats whose reader is still to come
  int checked = 0;
  for (const auto& path : files) {
    const auto row_it = rows.find(path);
    const testing_util::CorpusDoc* doc = row_it == rows.end() ? nullptr : row_it->second;
    const std::string file = std::filesystem::relative(path, testing_util::CorpusDir()).string();
    SCOPED_TRACE(file);
    const Format* format = formatIndex().find(Ext(file));

    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kPerDocument);
    auto parts = File(ctx, path, options);
    cancel();

    if (!parts) {
      const base::Error& err = parts.error();
      ASSERT_FALSE(err.Is(base::Code::Deadline)) << "still reading after " << kPerDocument.count() << " s";
      ASSERT_FALSE(err.Is(base::Code::Canceled)) << err.message;
      EXPECT_FALSE(err.message.empty());
    } else {
      for (const Part& p : *parts) {
        SCOPED_TRACE(p.Name);
        if (p.Err) {
          EXPECT_FALSE(p.Err->Is(base::Code::Deadline))
              << "still reading after " << kPerDocument.count() << " s";
          EXPECT_FALSE(p.Err->message.empty());
          continue;
        }
        EXPECT_EQ(Clean(p.Text), p.Text);
      }
    }
    if (doc == nullptr) continue;

    if (!doc->readable) {
      ++checked;
      // A container opens, and each of its hostile members ends in an
      // error of its own.
      if (!parts) continue;
      EXPECT_FALSE(parts->empty()) << "a damaged or hostile file ended without a word";
      for (const Part& p : *parts) {
        EXPECT_TRUE(p.Err) << "a damaged or hostile file gave text in " << p.Name;
      }
      continue;
    }
    if (!readable(format)) {
      waiting.push_back(file);
      continue;
    }
    // A scan has no text without the programs that recognise it.
    if (!parts && (parts.error().Is(base::Code::Unsupported) || parts.error().Is(base::Code::NoText)) &&
        !all_helpers) {
      waiting.push_back(file + " (helper program missing)");
      continue;
    }
    ++checked;
    ASSERT_TRUE(parts) << parts.error().message;
    std::string lines = "\n";
    int good = 0;
    for (const Part& p : *parts) {
      if (p.Err) continue;
      ++good;
      lines += p.Text;
    }
    EXPECT_GT(good, 0) << "every part failed";
    EXPECT_TRUE(testing_util::HoldsEachOnOneLine(lines, doc->expected));
  }
  EXPECT_GT(checked, 0);
  for (const std::string& file : waiting) std::cout << "not checked yet: " << file << "\n";
  EXPECT_THAT(tmp.Entries("tolvo-kb-"), IsEmpty());
}

}  // namespace
}  // namespace extract
