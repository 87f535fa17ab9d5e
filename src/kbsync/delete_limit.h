#pragma once

// --max-delete: the most documents one deletion pass may delete, as a
// number or as a share of this machine's documents in the collection.

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kbsync {

struct DeleteLimit {
  std::int64_t Count = 0;  // documents, or with Percent a share of 0 to 100
  bool Percent = false;

  // How many of `documents` it allows: a share rounds down, so that "10%"
  // of 5 lets none go.
  std::int64_t Allowed(std::int64_t documents) const;
  // As the user writes it: "50", "10%".
  std::string Text() const;
};

// "N" or "N%": N a whole number from 0, at most 100 with "%". Anything else
// fails with what was wrong and what is expected ("below 0: expected a
// number of documents or a percentage up to 100%, like 50 or 10%"); the
// caller adds which value it was.
base::Result<DeleteLimit> ParseDeleteLimit(std::string_view text);

}  // namespace kbsync
