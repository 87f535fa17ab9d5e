#pragma once

// The shared corpus of real documents and what its expect.tsv says about
// them. CI's clean checkout may lack the corpus: tests then skip.

#include <gtest/gtest.h>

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

// Whether `text` holds each of `expected` with no line break inside it: a
// reader that splits a sentence over lines makes worse chunks.
::testing::AssertionResult HoldsEachOnOneLine(const std::string& text, const std::vector<std::string>& expected);

}  // namespace testing_util
