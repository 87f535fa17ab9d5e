#pragma once

// Retrieval over a collection: the query is embedded like the chunks were
// and the stored chunks are ranked by cosine similarity.

#include "base/error.h"
#include "gateway/store.h"

#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct Hit {
  std::string document;
  int chunk = 0;
  float score = 0;
  std::string text;
};

// The `limit` best chunks, best first; ties keep document and chunk order.
base::Result<std::vector<Hit>> Search(Store& store, const Collection& c, std::string_view query, int limit);

}  // namespace gateway
