#pragma once

// The JSON wire format of the gateway API (used by api.cc; tested on its own).
//
// Writing: object keys in a fixed order, texts with every byte that is not
// part of valid UTF-8 replaced by U+FFFD, 32-bit floats in their shortest
// form that reads back to the same float. NaN and infinities cannot be
// written and fail the encoding.
//
// Reading: keys match without regard to ASCII case, unknown keys and null
// values are ignored, and when two keys name one field the later one stands.
// Every byte that is not part of valid UTF-8 reads as U+FFFD.
// A value of the wrong kind fails with its place in the answer
// ("documents[2].chunks: expected an integer, found text").

#include "base/error.h"
#include "kbsync/api.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kbsync {

// Appends `s` as a JSON string literal. Document names are kept in the form
// this gives them on the wire (base/doc_name.h).
void appendJSONString(std::string& out, std::string_view s);

base::Result<std::string> encodeDoc(std::string_view name, std::string_view digest, std::int64_t bytes,
                                    std::span<const ChunkOut> chunks);
base::Result<std::string> encodeEmbedRequest(std::string_view model, std::span<const std::string> texts);

struct EmbeddingItem {
  std::int64_t Index = 0;
  std::vector<float> Embedding;
};

base::Result<std::vector<Collection>> decodeCollections(std::string_view body);  // {"data": [...]}
base::Result<Manifest> decodeManifest(std::string_view body);
// Decodes a manifest without holding its documents: each goes to `sink` when
// its object ends. Errors as for decodeManifest, which is built on it.
base::Result<Collection> decodeManifestInto(std::string_view body, ManifestSink& sink);
base::Result<bool> decodeChanged(std::string_view body);                           // {"changed": bool}
base::Result<std::vector<EmbeddingItem>> decodeEmbeddings(std::string_view body);  // {"data": [...]}
// The non-empty text at error.message, or "" when the body holds none.
std::string decodeErrorMessage(std::string_view body);

}  // namespace kbsync
