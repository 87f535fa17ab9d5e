#include "kbsync/digest.h"

#include "base/hex.h"

#include <array>

namespace kbsync {
namespace {

// The value of each byte as a lower-case hexadecimal digit, or 16: a run
// reads a million digests or more, one table lookup a digit.
constexpr auto kHexValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(16);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

}  // namespace

bool parseDigest(std::string_view text, digestBytes& out) {
  if (text.size() != kDigestPrefix.size() + 64 || !text.starts_with(kDigestPrefix)) return false;
  text.remove_prefix(kDigestPrefix.size());
  digestBytes d;
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const std::uint8_t hi = kHexValues[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t lo = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= static_cast<std::uint8_t>(hi | lo);
    d[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0xf));
  }
  // Only the value 16 has that bit among the table's values.
  if (bad & 0x10) return false;
  out = d;
  return true;
}

std::string digestText(const digestBytes& d) {
  std::string out;
  out.reserve(kDigestPrefix.size() + 2 * d.size());
  out.append(kDigestPrefix);
  base::AppendHex(out, d);
  return out;
}

digestValue digestValue::of(std::string_view text) {
  digestValue v;
  v.usual_ = parseDigest(text, v.bytes_);
  if (!v.usual_) v.odd_ = text;
  return v;
}

}  // namespace kbsync
