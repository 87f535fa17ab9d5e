#include "extract/part_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

TEST(PartNamesTest, NamesThatNameOneDocumentKeepApart) {
  const std::vector<std::string> given = {
      "f1.txt", "f1.txt", "dir.v2/readme", "dir.v2/readme",
      // "é" composed, then decomposed: one document name.
      "caf\xc3\xa9.md", "cafe\xcc\x81.md",
      // A byte that is not UTF-8 becomes U+FFFD, as a name that has it.
      "a\xff.txt", "a\xef\xbf\xbd.txt",
  };
  PartNames names;
  std::vector<std::string> got;
  for (const auto& n : given) got.push_back(names.claim(n));
  EXPECT_THAT(got, ::testing::ElementsAre("f1.txt", "f1 (2).txt", "dir.v2/readme", "dir.v2/readme (2)",
                                          "caf\xc3\xa9.md", "caf\xc3\xa9 (2).md", "a\xef\xbf\xbd.txt",
                                          "a\xef\xbf\xbd (2).txt"));
}

}  // namespace
}  // namespace extract
