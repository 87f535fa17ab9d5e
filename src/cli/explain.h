#pragma once

// `status COLLECTION --explain NAME`: all this machine knows about one
// document, and what the user can do about it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "kbsync/api.h"
#include "kbsync/ledger.h"

namespace cli {

// The document's file as it is now; nullopt when it is gone.
struct FileNow {
  std::int64_t size = 0;
  base::TimePoint mtime{};
};

// What the user can do, one sentence per line, from the ledger's row `e`,
// the file now and the gateway's listing of the name (null when it lists
// none). The ledger keeps a refusal's reason as text only, so the advice
// reads the words extraction and the engine put in it.
std::vector<std::string> adviceFor(const kbsync::Entry& e, const std::optional<FileNow>& now,
                                   const kbsync::RemoteDoc* listed);

// The explanation as printed: one "label  value" line per fact, then the
// advice.
std::string explanation(const kbsync::Entry& e, const std::optional<FileNow>& now, const kbsync::RemoteDoc* listed);

// Names of `names` that may be what the user meant by `wanted`: those whose
// last path element is `wanted`'s, at most `limit` of them.
std::vector<std::string> namesLike(const std::vector<std::string>& names, const std::string& wanted,
                                   std::size_t limit);

}  // namespace cli
