#pragma once

// UTF-8 and the Unicode primitives every folder shares: one strict decoder,
// validation, encoding, the white-space classes, normalisation form C, lower
// case, replacement of invalid bytes and character counts.
//
// Strict UTF-8 means: no overlong forms, no surrogates, nothing above
// U+10FFFF. A byte that does not start a valid sequence is "invalid" on its
// own, so what follows it is still read.
//
// Nothing here keeps state; every function may run on many threads at once.
// The decoder, the encoder and the character classes are inline: the
// chunker, the cleaner and the charset decoders call them once per
// character.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";

// Decodes the character that starts at s[i] (i < s.size()). Returns its
// length in bytes (1 to 4) and sets `cp`, or returns 0, leaving `cp` alone,
// when the byte at s[i] does not start a valid character.
inline std::size_t DecodeUTF8(std::string_view s, std::size_t i, char32_t& cp);

// Whether all of `s` is strict UTF-8.
bool ValidUTF8(std::string_view s);

// Writes `cp` (at most U+10FFFF, not a surrogate) in UTF-8 at `out`, which
// has room for its 1 to 4 bytes, and returns the end of what it wrote: for
// decoders that size their output first and fill it through a pointer.
inline char* EncodeUTF8(char* out, char32_t cp);

// Appends `cp` (at most U+10FFFF, not a surrogate) in UTF-8.
inline void AppendUTF8(std::string& out, char32_t cp);

// ASCII white space: space, \t, \n, \v, \f and \r.
inline bool IsAsciiSpace(unsigned char b);

// Unicode White_Space, which includes ASCII white space.
inline bool IsSpace(char32_t cp);

// Normalisation form C. Bytes that are not valid UTF-8 pass through
// unchanged, and the valid runs between them are normalised.
std::string ToNFC(std::string_view text);
// The same for a text the caller gives up: handed back without a copy when
// it is already in NFC, as most extracted text is.
std::string TakeNFC(std::string text);

// A quick check that lets callers skip ToNFC: true only when `text` is valid
// UTF-8 that NFC leaves as it is. False when it is not, and also when that
// cannot be told character by character (combining marks, Hangul vowels and
// finals, characters beyond the Basic Multilingual Plane, invalid bytes):
// then call ToNFC.
bool IsNFC(std::string_view text);

// Whether NFC keeps `cp` as it is whatever surrounds it: a character that
// is its own NFC, never composes with what precedes it and is never moved
// (no mark, no Hangul vowel or final). What IsNFC and CheckNFC vouch for,
// character by character.
bool StableUnderNFC(char32_t cp);

// What one pass over a text tells about its normal form.
enum class NFCCheck {
  Normal,   // valid UTF-8 that NFC leaves as it is
  Unsure,   // valid UTF-8 with a character that may compose or move (a mark, a Hangul vowel)
  Invalid,  // not UTF-8
};
// Like IsNFC, and also vouching for characters beyond the Basic Multilingual
// Plane that are their own NFC and never compose (emoji, most of them), in
// one pass that also tells invalid text from text that needs the
// normaliser.
NFCCheck CheckNFC(std::string_view text);

// Simple lower-case mapping, code point by code point (so the length in
// bytes may change); bytes that are not valid UTF-8 are kept.
std::string ToLower(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD, which keeps the character
// count. Returns `s` itself when it is valid; otherwise the new text replaces
// the contents of `buf` and the view points into it.
std::string_view ReplaceInvalidUTF8(std::string_view s, std::string& buf);

// The number of characters, counting each invalid byte as one; `valid`,
// when given, tells whether `s` held no invalid byte.
std::size_t CountChars(std::string_view s, bool* valid = nullptr);

// CountChars when the count is below `limit`; otherwise some number of at
// least `limit`, found without reading the rest of `s`.
std::size_t CountCharsUpTo(std::string_view s, std::size_t limit);

// CountChars for text known to be valid UTF-8: every byte that is not a
// continuation byte starts a character.
std::size_t CountValidChars(std::string_view s);

// The longest start of `s` that takes at most `columns` columns on a
// terminal, cut between characters: wide East Asian characters take two
// columns, combining marks none, an invalid byte one. For text that must
// fit on one line of the screen.
std::string_view FitColumns(std::string_view s, std::size_t columns);

// Index of the first byte of `s` at or after `i` that is not ASCII, or
// s.size().
std::size_t SkipASCII(std::string_view s, std::size_t i);

// ---------------------------------------------------------------------------

inline std::size_t DecodeUTF8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  const std::size_t left = s.size() - i;
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (left < 2 || !cont(p[1])) return 0;
    cp = (char32_t{c} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    // E0 would allow overlong forms below 0xA0; ED would reach the surrogates.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (left < 3 || p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
    cp = (char32_t{c} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (c < 0xF5) {
    // F0 would allow overlong forms; F4 above 0x8F goes past U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (left < 4 || p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    cp = (char32_t{c} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 | char32_t{p[2] & 0x3Fu} << 6 |
         (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

inline char* EncodeUTF8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

inline void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(EncodeUTF8(bytes, cp) - bytes));
}

inline bool IsAsciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

inline bool IsSpace(char32_t cp) {
  if (cp < 0x80) return IsAsciiSpace(static_cast<unsigned char>(cp));
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace base
