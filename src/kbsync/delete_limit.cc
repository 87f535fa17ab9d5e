/*
 * Parses a deletion limit written as a count or a percentage, works out how many documents it
 * allows and prints it back.
 */
#include "kbsync/delete_limit.h"

#include "base/numbers.h"

#include <fmt/format.h>

namespace kbsync {

std::int64_t DeleteLimit::Allowed(std::int64_t documents) const {
  if (!Percent) return Count;
  // Multiplying first keeps small collections from losing their share: 50 documents at 10% give
  // 500 / 100 = 5, where 50 / 100 would already be 0.
  return documents * Count / 100;
}

std::string DeleteLimit::Text() const { return fmt::format("{}{}", Count, Percent ? "%" : ""); }

base::Result<DeleteLimit> ParseDeleteLimit(std::string_view text) {
  DeleteLimit limit;
  std::string_view digits = text;
  if (digits.ends_with('%')) {
    limit.Percent = true;
    // Only one "%" goes, so "10%%" leaves "10%", which fails as a number.
    digits.remove_suffix(1);
  }
  constexpr std::string_view kExpected = "expected a number of documents or a percentage up to 100%, like 50 or 10%";
  const auto n = base::ParseInteger<std::int64_t>(digits);
  if (!n && n.error() == base::NumberFault::Range) return base::Fail(base::Errorf("too large: {}", kExpected));
  if (!n) return base::Fail(base::MakeError(std::string(kExpected)));
  if (*n < 0) return base::Fail(base::Errorf("below 0: {}", kExpected));
  if (limit.Percent && *n > 100) return base::Fail(base::Errorf("over 100%: {}", kExpected));
  limit.Count = *n;
  return limit;
}

}  // namespace kbsync
