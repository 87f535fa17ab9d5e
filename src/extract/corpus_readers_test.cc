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
    for (const std::string& want : doc.expected) {
      const std::size_t at = lines.find(want);
      ASSERT_NE(at, std::string::npos) << want << " not in:\n" << lines;
      EXPECT_EQ(lines.substr(at, want.size()).find('\n'), std::string::npos);
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
