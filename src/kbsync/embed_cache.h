#pragma once

// Vectors kept from earlier runs, so that a document edited in one place is
// embedded again only where its text changed. The send stage asks for the
// vectors of a document's texts before it queues them for embedding, and
// hands over the vectors that come back.
//
// Thread safety: Lookup and Store may be called from any number of threads
// at once.

#include "base/context.h"
#include "kbsync/ledger.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kbsync {

class rowWriter;

class EmbedCache {
 public:
  virtual ~EmbedCache() = default;
  // The kept vector of each of `texts`, in order; empty where none is kept.
  // A cache that cannot be read finds nothing, and the texts are embedded.
  virtual std::vector<std::vector<float>> Lookup(std::span<const std::string> texts) = 0;
  // Keeps `vectors[i]` as the vector of `texts[i]`. Only vectors of the
  // cache's dimensions are kept.
  virtual void Store(std::span<const std::string> texts, std::span<const std::vector<float>> vectors) = 0;
};

// A vector its collection has not used for this long is dropped.
inline constexpr std::chrono::hours kKeepUnusedVectors{24 * 30};
// The most bytes of vectors the ledger keeps, of all collections together;
// the least recently used go first. A million chunks of 256 dimensions, or
// some 170,000 of 1,536.
inline constexpr std::int64_t kMaxKeptVectorBytes = std::int64_t{1} << 30;

// The cache of `scope` in the ledger. It reads `ledger` under `ctx`; what it
// keeps, and each use that keeps a vector from ageing out, goes through
// `writer`, which must outlive it, like `ledger`.
std::unique_ptr<EmbedCache> LedgerEmbedCache(Ledger& ledger, rowWriter& writer, base::Context ctx,
                                             VectorScope scope);

// Drops what the ledger's cache keeps beyond kKeepUnusedVectors and
// kMaxKeptVectorBytes; a run that may write the cache calls it at its end.
base::Status PruneEmbedCache(const base::Context& ctx, Ledger& ledger);

}  // namespace kbsync
