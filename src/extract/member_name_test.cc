#include "extract/readers.h"

#include <gtest/gtest.h>

#include <utility>

namespace extract {
namespace {

TEST(MemberNameTest, CleansPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"docs\\a.docx", "docs/a.docx"},
      {"./x/../y.txt", "y.txt"},
      {"../../etc/notes.txt", "etc/notes.txt"},
      {"a//b/", "a/b"},
      {"", ""},
      {"/abs/path.txt", "abs/path.txt"},
      {"..", ""},
      {"a/./b/../../c", "c"},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(memberName(name), want);
  }
}

}  // namespace
}  // namespace extract
