#pragma once

// Decimal integers as office formats write them in attributes and cells.
// Only code in this folder includes this header.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace extract {

// `s` as a decimal integer with an optional sign and nothing around it, not
// even white space; nullopt when it is none or does not fit 64 bits.
inline std::optional<std::int64_t> parseDecimal(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace extract
