#include "cli/show.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cli {
namespace {

TEST(ShowTest, PassedOverLine) {
  using Counts = std::map<std::string, std::int64_t>;
  const std::string tail = " (not formats read here; see tolvo-kb formats)";
  const struct {
    Counts counts;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"gz", 0}}, ""},
      {{{"gz", 2252}, {"", 1196}}, "passed over 2,252 .gz and 1,196 files without an extension" + tail},
      {{{"", 1}}, "passed over 1 file without an extension" + tail},
      {{{"o", 5}, {"a", 5}, {"gz", 9}}, "passed over 9 .gz, 5 .a and 5 .o" + tail},
      // Four kinds are named; from five on, the fourth and later are summed.
      {{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, "passed over 4 .d, 3 .c, 2 .b and 1 .a" + tail},
      {{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}},
       "passed over 5 .e, 4 .d, 3 .c and 3 files of other kinds" + tail},
      // Extensions come from file names: nothing raw reaches the terminal.
      {{{"x\x1b[2J", 1}}, "passed over 1 .x\\x1b[2J" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(passedOverLine(c.counts), c.want);
  }
}

}  // namespace
}  // namespace cli
