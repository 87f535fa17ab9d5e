#include "base/doc_name.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// A member's name follows the rule a file's name does: a member "Café.txt"
// spelt decomposed (as a zip made on macOS holds it) used to reach the
// ledger and the gateway as it was, a second spelling of the same name.
TEST(DocNameTest, MembersFollowTheRuleOfFileNames) {
  const std::string composed = "Caf\xc3\xa9.txt";
  const std::string decomposed = "Cafe\xcc\x81.txt";
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char* what;
    std::string container, member, want;
  } cases[] = {
      {"no member: the container's own document", "a.zip", "", "a.zip"},
      {"ASCII as it is", "a.zip", "dir/x.txt", "a.zip!/dir/x.txt"},
      {"decomposed, composed", "a.zip", decomposed, "a.zip!/" + composed},
      {"composed stays", "a.zip", composed, "a.zip!/" + composed},
      {"an invalid byte, one U+FFFD", "a.zip", "x\xff.txt", "a.zip!/x" + fffd + ".txt"},
      {"invalid bytes before a mark", "a.zip", "e\xff\xcc\x81", "a.zip!/e" + fffd + "\xcc\x81"},
      {"a member of a member", "a.zip", "b.zip!/" + decomposed, "a.zip!/b.zip!/" + composed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = MemberDocName(c.container, c.member);
    EXPECT_EQ(got, c.want);
    // A name already under the rule keeps its form.
    if (!c.member.empty()) {
      EXPECT_EQ(MemberDocName(c.container, got.substr(c.container.size() + kMemberSeparator.size())), got);
    }
  }
}

}  // namespace
}  // namespace base
