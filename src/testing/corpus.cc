/*
 * Reads the corpus's tab-separated table into CorpusDoc records and checks a text against the
 * strings such a record expects. Nothing is cached: each call of CorpusDocs reads the table again.
 */
#include "testing/corpus.h"

#include <fstream>
#include <set>
#include <sstream>

namespace testing_util {

std::filesystem::path CorpusDir() { return "/work/shared/corpus"; }

std::optional<std::vector<CorpusDoc>> CorpusDocs() {
  const std::filesystem::path corpus = CorpusDir();
  std::ifstream tsv(corpus / "expect.tsv");
  if (!tsv) return std::nullopt;
  std::vector<CorpusDoc> docs;
  std::set<std::string> seen;
  std::string row;
  std::getline(tsv, row);  // the column names
  while (std::getline(tsv, row)) {
    std::vector<std::string> cols;
    std::stringstream fields(row);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    // The first row of a file wins. A row with fewer than two columns is dropped before its name
    // is noted, so a later full row for that file still counts.
    if (cols.size() < 2 || !seen.insert(cols[0]).second) continue;
    CorpusDoc doc{.file = cols[0], .path = corpus / cols[0], .readable = cols[1] == "text", .expected = {}};
    for (std::size_t k = 2; k < cols.size(); ++k) {
      // An empty column, as between two tabs in a row, would be found in every text.
      if (!cols[k].empty()) doc.expected.push_back(cols[k]);
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

::testing::AssertionResult HoldsEachOnOneLine(const std::string& text, const std::vector<std::string>& expected) {
  for (const std::string& want : expected) {
    // The match is byte for byte: "a b" is not found in "a\nb".
    const std::size_t at = text.find(want);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "\"" << want << "\" is not in:\n" << text.substr(0, 4000);
    }
    if (text.substr(at, want.size()).find('\n') != std::string::npos) {
      return ::testing::AssertionFailure() << "\"" << want << "\" is split over lines";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_util
