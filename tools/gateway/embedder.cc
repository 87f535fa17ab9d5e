#include "gateway/embedder.h"

#include "base/text.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace gateway {
namespace {

// FNV-1a with a seed mixed in: stable across platforms and runs, which the
// vectors must be, since a client may store them and search later.
std::uint64_t hash(std::string_view s, std::uint64_t seed) {
  std::uint64_t h = 1469598103934665603ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // A final mix so that neighbouring buckets do not follow the last byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

void add(std::vector<float>& v, std::string_view feature, std::uint64_t seed, float weight) {
  std::uint64_t h = hash(feature, seed);
  size_t bucket = static_cast<size_t>(h % v.size());
  v[bucket] += (h >> 63) ? -weight : weight;
}

// Bytes of multi-byte UTF-8 characters count as letters, so words in any
// script stay whole.
bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

}  // namespace

std::vector<float> EmbedText(std::string_view text, int dims) {
  std::vector<float> v(static_cast<size_t>(dims > 0 ? dims : 1), 0.0f);
  const std::string lower = base::AsciiLower(text);

  // Words carry most of the meaning; trigrams (over words padded with a
  // space) let spelling variants and inflections still land close.
  constexpr float kWordWeight = 1.0f;
  constexpr float kTrigramWeight = 0.5f;
  size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && !isWordByte(static_cast<unsigned char>(lower[i]))) ++i;
    size_t start = i;
    while (i < lower.size() && isWordByte(static_cast<unsigned char>(lower[i]))) ++i;
    if (start == i) break;
    std::string_view word(lower.data() + start, i - start);
    add(v, word, 1, kWordWeight);
    std::string padded = " " + std::string(word) + " ";
    for (size_t j = 0; j + 3 <= padded.size(); ++j) add(v, std::string_view(padded).substr(j, 3), 2, kTrigramWeight);
  }

  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  if (norm == 0) {
    v[0] = 1.0f;
    return v;
  }
  float inv = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& x : v) x *= inv;
  return v;
}

float Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  if (na == 0 || nb == 0) return 0;
  return static_cast<float>(dot / std::sqrt(na * nb));
}

}  // namespace gateway
