#pragma once

// Whole numbers and truth values read from text: flags, settings, fault
// specifications and the attributes of office formats all share one reading,
// so that "08", " 8" and "8x" mean the same wherever a number is typed.

#include <charconv>
#include <concepts>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace base {

enum class NumberFault { Syntax, Range };

// `s` as a decimal integer with an optional minus sign and nothing around it,
// not even white space. Range means it is a number that `T` cannot hold.
template <std::integral T>
std::expected<T, NumberFault> ParseInteger(std::string_view s) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return std::unexpected(NumberFault::Range);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::unexpected(NumberFault::Syntax);
  return v;
}

// XML Schema's integers, as office formats write them in attributes and
// cells, may also carry a plus sign.
template <std::integral T>
std::expected<T, NumberFault> ParseXMLInteger(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::unexpected(NumberFault::Syntax);
  }
  return ParseInteger<T>(s);
}

// The words people type for yes and no: 1, t, true, 0, f, false, each also
// in capitals, and true/false with a capital first letter.
inline std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == no) return false;
  }
  return std::nullopt;
}

}  // namespace base
