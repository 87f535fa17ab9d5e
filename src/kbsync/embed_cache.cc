/*
 * Serves embedding vectors from the ledger, found by a digest of each text within one scope.
 * Lookup reads the ledger directly, while new vectors and notes of use go through the row writer.
 * A digest or a read that fails becomes a miss rather than an error, so the cost is embedding the
 * text again.
 */
#include "kbsync/embed_cache.h"

#include "kbsync/row_writer.h"
#include "kbsync/walk.h"

#include <algorithm>
#include <utility>

namespace kbsync {
namespace {

class ledgerEmbedCache final : public EmbedCache {
 public:
  ledgerEmbedCache(Ledger& ledger, rowWriter& writer, base::Context ctx, VectorScope scope)
      : ledger_(ledger), writer_(writer), ctx_(std::move(ctx)), scope_(std::move(scope)) {}

  std::vector<std::vector<float>> Lookup(std::span<const std::string> texts) override {
    std::vector<digestBytes> keys(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // One failed digest makes the whole batch a miss; the result still holds one empty vector
      // per text, so indexes stay aligned.
      if (!sha256Of(texts[i], keys[i])) return std::vector<std::vector<float>>(texts.size());
    }
    auto kept = ledger_.KeptVectors(ctx_, scope_, keys);
    if (!kept) return std::vector<std::vector<float>>(texts.size());
    // A vector in use is one the collection's documents still hold: it
    // must not age out however long ago it was made.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A row without a vector only records the use; the vector already kept stays as it is.
      if (!(*kept)[i].empty()) writer_.put(KeptVector{.Scope = scope_, .Text = keys[i]});
    }
    return std::move(*kept);
  }

  void Store(std::span<const std::string> texts, std::span<const std::vector<float>> vectors) override {
    // Texts or vectors beyond the shorter list have no partner and are left out.
    const std::size_t n = std::min(texts.size(), vectors.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (vectors[i].size() != static_cast<std::size_t>(scope_.Dims)) continue;
      KeptVector v{.Scope = scope_, .Vector = vectors[i]};
      if (sha256Of(texts[i], v.Text)) writer_.put(std::move(v));
    }
  }

 private:
  Ledger& ledger_;
  rowWriter& writer_;
  const base::Context ctx_;
  const VectorScope scope_;
};

}  // namespace

std::unique_ptr<EmbedCache> LedgerEmbedCache(Ledger& ledger, rowWriter& writer, base::Context ctx,
                                             VectorScope scope) {
  return std::make_unique<ledgerEmbedCache>(ledger, writer, std::move(ctx), std::move(scope));
}

base::Status PruneEmbedCache(const base::Context& ctx, Ledger& ledger) {
  // The system clock may tick in another unit than base::TimePoint, hence the cast.
  const auto now = std::chrono::time_point_cast<base::TimePoint::duration>(std::chrono::system_clock::now());
  return ledger.PruneVectors(ctx, now - kKeepUnusedVectors, kMaxKeptVectorBytes);
}

}  // namespace kbsync
