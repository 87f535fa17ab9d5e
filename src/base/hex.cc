/*
 * Turns numbers and bytes into hexadecimal text through two digit tables.
 */
#include "base/hex.h"

namespace base {
namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

}  // namespace

void AppendHexDigits(std::string& out, std::uint32_t v, int digits, HexCase letters) {
  const char* table = letters == HexCase::Upper ? kUpper : kLower;
  // For 4 digits the shift runs 12, 8, 4, 0. More than 8 digits would shift a 32-bit value too
  // far, which is undefined.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += table[(v >> shift) & 0xf];
}

void AppendHex(std::string& out, std::span<const unsigned char> bytes) {
  out.reserve(out.size() + 2 * bytes.size());
  for (const unsigned char b : bytes) {
    out += kLower[b >> 4];
    out += kLower[b & 0xf];
  }
}

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}

}  // namespace base
