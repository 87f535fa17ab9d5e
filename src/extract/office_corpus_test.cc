#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace extract {
namespace {

// Real documents of the packaged office formats listed in the corpus's
// expectations, the hostile ones under broken/ included: each expected
// string must appear within one line, and a "skip" row must fail with a
// reason.
TEST(OfficeCorpusTest, ExpectedText) {
  const std::filesystem::path corpus = "/work/shared/corpus";
  std::ifstream tsv(corpus / "expect.tsv");
  if (!tsv) GTEST_SKIP() << "no corpus at " << corpus;
  const TextReader readers[] = {docxText, pptxText};
  std::string row;
  int checked = 0;
  while (std::getline(tsv, row)) {
    std::vector<std::string> cols;
    std::stringstream fields(row);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    const Format* format = cols.size() < 2 ? nullptr : formatIndex().find(Ext(cols[0]));
    if (format == nullptr ||
        std::find(std::begin(readers), std::end(readers), format->read) == std::end(readers)) {
      continue;
    }
    SCOPED_TRACE(cols[0]);
    ++checked;
    auto parts = File(base::Context::Background(), corpus / cols[0], Options{});
    if (cols[1] == "skip") {
      ASSERT_FALSE(parts);
      EXPECT_FALSE(parts.error().message.empty());
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    std::string text;
    for (const auto& p : *parts) text += p.Text;
    for (std::size_t k = 2; k < cols.size(); ++k) {
      if (cols[k].empty()) continue;
      const std::size_t at = text.find(cols[k]);
      ASSERT_NE(at, std::string::npos) << cols[k] << "\n" << text.substr(0, 2000);
      EXPECT_EQ(text.substr(at, cols[k].size()).find('\n'), std::string::npos);
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
