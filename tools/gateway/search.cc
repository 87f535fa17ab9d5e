/*
 * Ranks a collection by a full scan: it loads the stored chunks, embeds the query at the
 * collection's dims, scores each chunk, sorts and cuts the list. A failed read ends the search
 * with the collection's name in the error.
 */
#include "gateway/search.h"

#include "gateway/embedder.h"

#include <algorithm>

namespace gateway {

base::Result<std::vector<Hit>> Search(Store& store, const Collection& c, std::string_view query, int limit) {
  auto chunks = store.Chunks(c.id);
  if (!chunks) return base::Fail(base::Wrap(chunks.error(), "reading the chunks of " + c.name));
  std::vector<float> q = EmbedText(query, c.dims);
  std::vector<Hit> hits;
  hits.reserve(chunks->size());
  for (StoredChunk& s : *chunks)
    hits.push_back(Hit{std::move(s.document), s.seq, Cosine(q, s.vector), std::move(s.text)});
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  // A negative limit keeps every hit; 0 keeps none.
  if (limit >= 0 && hits.size() > static_cast<size_t>(limit)) hits.resize(static_cast<size_t>(limit));
  return hits;
}

}  // namespace gateway
