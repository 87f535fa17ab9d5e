#include "base/context.h"
#include "extract/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace extract {
namespace {

// Real documents listed in the corpus's expectations, for the formats read by
// the RTF, notebook and subtitle readers: each expected string must appear
// within one line of the extracted text.
TEST(CorpusReadersTest, RtfNotebooksSubtitles) {
  const std::filesystem::path corpus = "/work/shared/corpus";
  std::ifstream tsv(corpus / "expect.tsv");
  if (!tsv) GTEST_SKIP() << "no corpus at " << corpus;
  const std::set<std::string> exts = {"rtf", "ipynb", "srt", "vtt"};
  std::string row;
  int checked = 0;
  while (std::getline(tsv, row)) {
    std::vector<std::string> cols;
    std::stringstream fields(row);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    if (cols.size() < 2 || !exts.contains(Ext(cols[0]))) continue;
    SCOPED_TRACE(cols[0]);
    ++checked;
    auto parts = File(base::Context::Background(), corpus / cols[0], Options{});
    if (cols[1] == "skip") {
      EXPECT_FALSE(parts);
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    std::string lines = "\n";
    for (const auto& p : *parts) {
      ASSERT_FALSE(p.Err) << p.Err->message;
      lines += p.Text;
    }
    for (std::size_t k = 2; k < cols.size(); ++k) {
      if (cols[k].empty()) continue;
      const std::size_t at = lines.find(cols[k]);
      ASSERT_NE(at, std::string::npos) << cols[k] << " not in:\n" << lines;
      EXPECT_EQ(lines.substr(at, cols[k].size()).find('\n'), std::string::npos);
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
