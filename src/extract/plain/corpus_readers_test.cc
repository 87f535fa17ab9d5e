#include "base/context.h"
#include "extract/extract.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace extract {
namespace {

// Real documents listed in the corpus's expectations, for the formats read by
// the RTF, notebook and subtitle readers: each expected string must appear
// within one line of the extracted text.
TEST(CorpusReadersTest, RtfNotebooksSubtitles) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  const std::set<std::string> exts = {"rtf", "ipynb", "srt", "vtt"};
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    if (!exts.contains(Ext(doc.file))) continue;
    SCOPED_TRACE(doc.file);
    ++checked;
    auto parts = File(base::Context::Background(), doc.path, Options{});
    if (!doc.readable) {
      EXPECT_FALSE(parts);
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    std::string lines = "\n";
    for (const auto& p : *parts) {
      ASSERT_FALSE(p.Err) << p.Err->message;
      lines += p.Text;
    }
    EXPECT_TRUE(testing_util::HoldsEachOnOneLine(lines, doc.expected));
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
