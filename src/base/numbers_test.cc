/*
 * Pins down which texts the number and truth-value parsers take, with tables that pair each text
 * with its expected result. Integers go through the plain and the XML reading side by side, so the
 * rows show that the two differ only in a leading plus sign.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParseIntegerTest, TakesOnlyAWholeNumber) {
  struct Case {
    std::string_view text;
    std::expected<int, NumberFault> plain;
    std::expected<int, NumberFault> xml;
  };
  const auto syntax = std::unexpected(NumberFault::Syntax);
  const auto range = std::unexpected(NumberFault::Range);
  // The range rows lie one past either end of a 32-bit int. The last row is Range despite its x,
  // because the overflow is checked before leftover text.
  const Case cases[] = {
      {"8", 8, 8},
      {"-3", -3, -3},
      {"007", 7, 7},
      {"+3", syntax, 3},
      {"+-3", syntax, syntax},
      {"", syntax, syntax},
      {"+", syntax, syntax},
      {" 8", syntax, syntax},
      {"8 ", syntax, syntax},
      {"8x", syntax, syntax},
      {"0x10", syntax, syntax},
      {"2147483648", range, range},
      {"-2147483649", range, range},
      {"99999999999x", range, range},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInteger<int>(c.text), c.plain) << c.text;
    EXPECT_EQ(ParseXMLInteger<int>(c.text), c.xml) << c.text;
  }
}

TEST(ParseBoolTest, TakesTheUsualWords) {
  // Mixed capitals such as tRUE and surrounding blanks give no value, rather than false.
  const std::pair<std::string_view, std::optional<bool>> cases[] = {
      {"1", true},   {"t", true},   {"TRUE", true},   {"True", true},   {"0", false}, {"F", false},
      {"false", false}, {"yes", std::nullopt}, {"", std::nullopt}, {"tRUE", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseBool(text), want) << text;
}

}  // namespace
}  // namespace base
