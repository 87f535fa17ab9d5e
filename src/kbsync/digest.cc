#include "kbsync/digest.h"

namespace kbsync {
namespace {

// The value of a lower-case hexadecimal digit, or -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool parseDigest(std::string_view text, digestBytes& out) {
  if (text.size() != kDigestPrefix.size() + 64 || !text.starts_with(kDigestPrefix)) return false;
  text.remove_prefix(kDigestPrefix.size());
  digestBytes d;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    d[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = d;
  return true;
}

std::string digestText(const digestBytes& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kDigestPrefix.size() + 2 * d.size());
  out.append(kDigestPrefix);
  for (const std::uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace kbsync
