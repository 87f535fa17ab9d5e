#pragma once

// The gateway's own embedding model: deterministic, local and cheap. A text's
// words and its character trigrams are hashed into `dims` buckets with a
// hashed sign, and the sum is scaled to unit length, so texts that share
// words and spellings point the same way and cosine similarity ranks them.

#include <string_view>
#include <vector>

namespace gateway {

// A vector of `dims` floats of unit length (for a text without any word or
// trigram, a fixed unit vector). `dims` must be positive.
std::vector<float> EmbedText(std::string_view text, int dims);

// The cosine of the angle between two vectors of equal length; 0 when either
// is all zeros or the lengths differ.
float Cosine(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace gateway
