#pragma once

// Include and exclude patterns of the sync command: "*" stays within one
// path element, "**" crosses them, "**/" may also match nothing, "?" is one
// character; everything else is literal. A pattern matches a whole name and
// ignores case, non-ASCII letters included.

#include "base/error.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kbsync {

// One compiled pattern; shared, since the compiled form cannot be copied.
using glob = std::shared_ptr<const re2::RE2>;

// Compiles the values of --include or --exclude. Each value is split at
// commas; each item has backslashes turned into "/" and white space trimmed,
// and empty items are dropped. An item that cannot be compiled fails with
// "pattern %q: reason" naming the item after trimming.
base::Result<std::vector<glob>> globs(const std::vector<std::string>& values);

// Whether any of `patterns` matches the whole of `name`.
bool matchesAny(const std::vector<glob>& patterns, std::string_view name);

}  // namespace kbsync
