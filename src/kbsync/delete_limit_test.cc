/*
 * Runs the limit's parser over a table of accepted texts, checking what each allows, and a table
 * of refused ones, checking the exact message.
 */
#include "kbsync/delete_limit.h"

#include <gtest/gtest.h>

namespace kbsync {
namespace {

TEST(DeleteLimitTest, CountsAndSharesAllowWhatTheySay) {
  struct Case {
    const char* text;
    std::int64_t documents;
    std::int64_t allowed;
  };
  const Case cases[] = {
      {"0", 400, 0},
      {"50", 400, 50},
      {"50", 10, 50},      // a count is a count, whatever the collection holds
      {"10%", 400, 40},
      {"10%", 5, 0},       // half a document rounds down: none may go
      {"100%", 7, 7},
      {"0%", 7, 0},
      {"007", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto limit = ParseDeleteLimit(c.text);
    // Stops the test here on a refused text, since the next line dereferences the result.
    ASSERT_TRUE(limit) << limit.error().message;
    EXPECT_EQ(limit->Allowed(c.documents), c.allowed);
  }
  auto shown = ParseDeleteLimit("10%");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Text(), "10%");
}

TEST(DeleteLimitTest, RefusesWhatIsNoCountOrShare) {
  constexpr std::string_view kExpected = "expected a number of documents or a percentage up to 100%, like 50 or 10%";
  struct Case {
    const char* text;
    // Empty for text that does not parse as an integer, which gets the expected form alone; a
    // number that is out of bounds gets a prefix.
    std::string why;  // before the expected form
  };
  // The parser cuts the "%" before reading the number, so "%" fails as empty digits, and "-3%"
  // meets the check for negatives before the one for shares.
  const Case cases[] = {
      {"12x", ""},
      {"", ""},
      {"%", ""},
      {"10 %", ""},
      {" 10", ""},
      {"1.5%", ""},
      {"10%%", ""},
      {"+5", ""},
      {"-3", "below 0: "},
      {"-3%", "below 0: "},
      {"150%", "over 100%: "},
      {"101%", "over 100%: "},
      {"99999999999999999999", "too large: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto limit = ParseDeleteLimit(c.text);
    ASSERT_FALSE(limit);
    // Compares the whole message, so this test's copy of the expected form must change together
    // with the parser's.
    EXPECT_EQ(limit.error().message, c.why + std::string(kExpected));
  }
}

}  // namespace
}  // namespace kbsync
