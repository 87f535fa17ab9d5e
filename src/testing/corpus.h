#pragma once

// The shared corpus of real documents and what its expect.tsv says about
// them. CI's clean checkout may lack the corpus: tests then skip.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_util {

struct CorpusDoc {
  std::string file;                   // relative to the corpus: "xlsx/SampleSS.xlsx"
  std::filesystem::path path;         // where it is
  bool readable = false;              // "text": reads; "skip": must be refused
  std::vector<std::string> expected;  // strings the text must hold, none empty
};

// Where the corpus is; it may not exist.
std::filesystem::path CorpusDir();

// Every row of expect.tsv once, in file order; nullopt when there is no
// corpus.
std::optional<std::vector<CorpusDoc>> CorpusDocs();

}  // namespace testing_util
