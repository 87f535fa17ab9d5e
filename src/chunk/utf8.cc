#include "chunk/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace chunk {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

#if !defined(__SSE2__)
// Index within the word of the first byte whose mask bit (0x80) is set.
std::size_t firstMarked(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
  }
}
#endif

// Index of the first non-ASCII byte of s at or after i, or s.size().
std::size_t skipAscii(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  auto mask16 = [p](std::size_t at) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at))));
  };
  for (; n - i >= 16; i += 16) {
    if (const unsigned m = mask16(i); m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
  if (i < n && n >= 16) {
    // The tail: one load that ends at the text's end, its earlier bytes
    // masked off.
    const unsigned m = mask16(n - 16) >> (16 - (n - i));
    return m == 0 ? n : i + static_cast<std::size_t>(std::countr_zero(m));
  }
#else
  for (; n - i >= 8; i += 8) {
    if (const std::uint64_t high = load8(p + i) & kHighBits; high != 0) return i + firstMarked(high);
  }
#endif
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Counts the characters of s, stopping once the count reaches `limit`, and
// tells whether a bad byte was met. ASCII runs go sixteen bytes at a step.
std::size_t count(std::string_view s, std::size_t limit, bool& bad) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t chars = 0;
  std::size_t i = 0;
  while (chars < limit) {
    // Each ASCII byte is one character: looking further than the limit
    // would only read bytes the caller does not need.
    const std::size_t end = limit - chars < n - i ? i + (limit - chars) : n;
    const std::size_t next = skipAscii(s.substr(0, end), i);
    chars += next - i;
    i = next;
    if (i >= n) break;
    // Two-byte letters are most of the non-ASCII in Latin-script prose.
    const auto b0 = static_cast<unsigned char>(p[i]);
    if (b0 >= 0xC2 && b0 < 0xE0 && n - i >= 2 && (static_cast<unsigned char>(p[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      ++chars;
      continue;
    }
    char32_t cp;
    i += static_cast<std::size_t>(decodeAt(s, i, cp));
    ++chars;
    if (cp == kInvalid) bad = true;
  }
  return chars;
}

// Width of a non-ASCII white-space character that ends at s[end], or 0. A
// lead byte is never a continuation byte, so matching the whole sequence
// backwards gives the same answer as decoding forwards from its start.
std::size_t spaceBefore(std::string_view s, std::size_t begin, std::size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = end - begin;
  if (n >= 2 && p[end - 2] == 0xC2 && (p[end - 1] == 0x85 || p[end - 1] == 0xA0)) return 2;
  if (n < 3) return 0;
  const unsigned char a = p[end - 3], b = p[end - 2], c = p[end - 1];
  if (a == 0xE1) return b == 0x9A && c == 0x80 ? 3 : 0;
  if (a == 0xE3) return b == 0x80 && c == 0x80 ? 3 : 0;
  if (a != 0xE2) return 0;
  if (b == 0x81) return c == 0x9F ? 3 : 0;
  if (b != 0x80) return 0;
  return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
}

}  // namespace

std::size_t countChars(std::string_view s, bool* valid) {
  bool bad = false;
  const std::size_t n = count(s, SIZE_MAX, bad);
  if (valid != nullptr) *valid = !bad;
  return n;
}

std::size_t countCharsUpTo(std::string_view s, std::size_t limit) {
  bool bad = false;
  return count(s, limit, bad);
}

bool validUTF8(std::string_view s) {
  bool bad = false;
  count(s, SIZE_MAX, bad);
  return !bad;
}

std::size_t countValidChars(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t continuation = 0;
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const std::uint64_t w = load8(p + i);
    // 10xxxxxx: the high bit set and the next one clear.
    // Summing the per-byte flags with a multiply avoids a popcount call on
    // targets without the instruction.
    continuation += static_cast<std::size_t>((((w & ~(w << 1) & kHighBits) >> 7) * kOnes) >> 56);
  }
  for (; i < n; ++i) continuation += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return n - continuation;
}

std::string_view sanitize(std::string_view s, std::string& out) {
  if (validUTF8(s)) return s;
  out.clear();
  out.reserve(s.size() + s.size() / 2);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const int w = decodeAt(s, i, cp);
    if (cp == kInvalid) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.data() + i, static_cast<std::size_t>(w));
    }
    i += static_cast<std::size_t>(w);
  }
  return out;
}

std::string_view trimSpace(std::string_view s, std::size_t* removed) {
  std::size_t chars = 0;
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      ++begin;
    } else {
      char32_t cp;
      const int w = decodeAt(s, begin, cp);
      if (!isSpace(cp)) break;
      begin += static_cast<std::size_t>(w);
    }
    ++chars;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      --end;
    } else {
      const std::size_t w = spaceBefore(s, begin, end);
      if (w == 0) break;
      end -= w;
    }
    ++chars;
  }
  if (removed != nullptr) *removed = chars;
  return s.substr(begin, end - begin);
}

}  // namespace chunk
