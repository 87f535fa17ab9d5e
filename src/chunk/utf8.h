#pragma once

// UTF-8 primitives for the chunker. Lengths are code points; a byte that is
// not part of a valid sequence counts as one character, the way a decoder
// that resynchronises after every bad byte sees it. Nothing here allocates
// except sanitize, and nothing keeps state, so every function may run on
// several threads at once.

#include <cstddef>
#include <string>
#include <string_view>

namespace chunk {

// The code point reported for a byte that does not start a valid sequence.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character that starts at s[i] (i < s.size()): sets `cp` and
// returns its width in bytes, 1 with cp = kInvalid for a bad byte. Overlong
// forms, surrogates and code points above U+10FFFF are bad bytes.
inline int decodeAt(std::string_view s, std::size_t i, char32_t& cp);

// Unicode White_Space, which includes the ASCII controls \t \n \v \f \r.
inline bool isSpace(char32_t cp);

// The number of characters; `valid`, when given, tells whether s held no
// bad byte.
std::size_t countChars(std::string_view s, bool* valid = nullptr);
// The count when it is below `limit`; otherwise some number of at least
// `limit`, found without reading the rest of s.
std::size_t countCharsUpTo(std::string_view s, std::size_t limit);
bool validUTF8(std::string_view s);
// countChars for text known to be valid UTF-8: every byte that is not a
// continuation byte starts a character.
std::size_t countValidChars(std::string_view s);

// `s` with every bad byte replaced by U+FFFD, which keeps the character count.
// Returns `s` itself when it is valid; otherwise the new text replaces the
// contents of `buf` and the view points into it.
std::string_view sanitize(std::string_view s, std::string& buf);

// `s` without white space at both ends. When `removed` is given it receives
// the number of characters dropped.
std::string_view trimSpace(std::string_view s, std::size_t* removed = nullptr);

// ---------------------------------------------------------------------------

inline bool isAsciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

inline bool isSpace(char32_t cp) {
  if (cp < 0x80) return isAsciiSpace(static_cast<unsigned char>(cp));
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

inline int decodeAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t avail = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  cp = kInvalid;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xC2) return 1;
  if (b0 < 0xE0) {
    if (avail < 2 || !cont(p[1])) return 1;
    cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 < 0xF0) {
    if (avail < 3) return 1;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return 1;
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (b0 < 0xF5) {
    if (avail < 4) return 1;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 1;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
         (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 1;
}

}  // namespace chunk
