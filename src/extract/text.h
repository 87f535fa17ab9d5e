#pragma once

// Sniffing and decoding of text whose character set nobody declared. Only
// code in this folder includes this header; Clean is in extract.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace extract {

// At least two bytes, and they are FF FE or FE FF.
bool hasUTF16BOM(std::string_view data);

// Whether bytes of an unknown format are text: a UTF-16 byte-order mark, or
// no zero byte in the first 8 KiB and either valid UTF-8 there or fewer than
// 1 % control bytes (bytes of 0x80 and above pass, so single-byte code pages
// count as text). Empty data is text.
bool looksLikeText(std::string_view data);

// Bytes to UTF-8 when no character set is declared: a UTF-8 byte-order mark
// means UTF-8 (taken as it is), a UTF-16 one picks the byte order, valid
// UTF-8 stays, and anything else is read as Windows-1254. The result has LF
// line ends and is in normalisation form C. Never fails.
std::string decodeText(std::string_view data);

// Bytes in a declared character set (a MIME part's charset, an XML
// declaration's encoding): any label of the WHATWG Encoding Standard, with
// white space around it and any letter case. No label, UTF-8, US-ASCII, an
// unknown label or a failed decoder fall back on decodeText. Never fails.
std::string decodeCharset(std::string_view data, std::string_view label);

// The last step of every decoder: CR LF pairs become LF, then normalisation
// form C. Bytes that are not valid UTF-8 pass through unchanged.
std::string toLFAndNFC(std::string text);

// Normalisation form C alone, with the same pass-through of invalid bytes.
std::string toNFC(std::string_view text);

bool validUTF8(std::string_view s);

// Unicode simple lower case per character; bytes that are not valid UTF-8
// pass through unchanged.
std::string lowerCase(std::string_view s);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Decodes the character that starts at s[i]. Returns its length in bytes
// (1 to 4) and sets `cp`, or returns 0 when the byte at s[i] does not start a
// valid character; such a byte is then skipped alone, so what follows it is
// still read.
inline std::size_t decodeUTF8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = at(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  const std::size_t left = s.size() - i;
  const auto cont = [](unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return b >= lo && b <= hi;
  };
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (left < 2 || !cont(at(1))) return 0;
    cp = (char32_t{c} & 0x1F) << 6 | (at(1) & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    // E0 would allow overlong forms below 0xA0; ED would reach the surrogates.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (left < 3 || !cont(at(1), lo, hi) || !cont(at(2))) return 0;
    cp = (char32_t{c} & 0x0F) << 12 | char32_t{at(1) & 0x3Fu} << 6 | (at(2) & 0x3F);
    return 3;
  }
  if (c < 0xF5) {
    // F0 would allow overlong forms; F4 above 0x8F goes past U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (left < 4 || !cont(at(1), lo, hi) || !cont(at(2)) || !cont(at(3))) return 0;
    cp = (char32_t{c} & 0x07) << 18 | char32_t{at(1) & 0x3Fu} << 12 | char32_t{at(2) & 0x3Fu} << 6 |
         (at(3) & 0x3F);
    return 4;
  }
  return 0;
}

}  // namespace extract
