#pragma once

// Hexadecimal digits, written in one place: digests, the escapes of JSON,
// URLs and quoted text, keys and the names of temporary files all use these.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

enum class HexCase { Lower, Upper };

// Appends the `digits` lowest hexadecimal digits of `v`, most significant
// first: AppendHexDigits(out, 0x1b, 4) appends "001b".
void AppendHexDigits(std::string& out, std::uint32_t v, int digits, HexCase letters = HexCase::Lower);

// Appends two lower-case digits for each byte, in order.
void AppendHex(std::string& out, std::span<const unsigned char> bytes);

// The bytes as a text of two lower-case digits each.
std::string Hex(std::span<const unsigned char> bytes);
inline std::string Hex(std::string_view bytes) {
  return Hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace base
