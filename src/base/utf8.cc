#include "base/utf8.h"

#include "base/handles.h"
#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {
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

// Counts the characters of s, stopping once the count reaches `limit`, and
// tells whether an invalid byte was met. ASCII runs go sixteen bytes at a
// step.
std::size_t count(std::string_view s, std::size_t limit, bool& bad) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t chars = 0;
  std::size_t i = 0;
  while (chars < limit) {
    // Each ASCII byte is one character: looking further than the limit
    // would only read bytes the caller does not need.
    const std::size_t end = limit - chars < n - i ? i + (limit - chars) : n;
    const std::size_t next = SkipASCII(s.substr(0, end), i);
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
    const std::size_t w = DecodeUTF8(s, i, cp);
    if (w == 0) {
      bad = true;
      ++i;
    } else {
      i += w;
    }
    ++chars;
  }
  return chars;
}

// Pieces handed to the normaliser at once are about this long, so that its
// 32-bit working buffer stays small however large the text is.
constexpr std::size_t kNFCPiece = 64 * 1024;

std::size_t skipNonASCII(std::string_view s, std::size_t from) {
  while (from < s.size() && static_cast<unsigned char>(s[from]) >= 0x80) ++from;
  return from;
}

// A place before which the normaliser may be restarted without changing its
// result: a character that neither reorders with nor composes onto what
// precedes it. Marks and the Hangul vowel and final jamo can do either; a
// character with a decomposition might start with one.
bool isNFCBoundary(char32_t cp) {
  if (cp < 0x80) return true;
  if (cp >= 0x1161 && cp <= 0x11C2) return false;
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  if (p->combining_class != 0 || p->decomp_seqindex != UINT16_MAX) return false;
  return p->category != UTF8PROC_CATEGORY_MN && p->category != UTF8PROC_CATEGORY_MC &&
         p->category != UTF8PROC_CATEGORY_ME;
}

// Whether NFC keeps `cp` of the Basic Multilingual Plane as it is whatever
// surrounds it: a starter that is its own NFC and never the second half of a
// composition.
bool stableUnderNFC(char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0x1161 && cp <= 0x11C2) return false;  // Hangul vowels and finals compose backwards
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  if (p->combining_class != 0 || p->category == UTF8PROC_CATEGORY_MN || p->category == UTF8PROC_CATEGORY_MC ||
      p->category == UTF8PROC_CATEGORY_ME) {
    return false;
  }
  if (p->decomp_seqindex != UINT16_MAX && p->decomp_type == 0) {
    // A canonical decomposition: stable only when NFC composes it back.
    utf8proc_uint8_t one[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), one);
    utf8proc_uint8_t* dst = nullptr;
    const auto m =
        utf8proc_map(one, n, &dst, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    MallocPtr<utf8proc_uint8_t> owner(dst);
    if (m != n || std::memcmp(dst, one, static_cast<std::size_t>(n)) != 0) return false;
  }
  return true;
}

// stableUnderNFC for the Basic Multilingual Plane, worked out once: nearly
// all text is made only of these characters (and ASCII).
const std::bitset<0x10000>& stableBMP() {
  static const auto table = [] {
    auto bits = std::make_unique<std::bitset<0x10000>>();
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
      if (stableUnderNFC(cp)) bits->set(cp);
    }
    return bits;
  }();
  return *table;
}

// Normalises a run of valid UTF-8 and appends it.
void appendNFCValid(std::string_view run, std::string& out) {
  utf8proc_uint8_t* dst = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                              static_cast<utf8proc_ssize_t>(run.size()), &dst,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  MallocPtr<utf8proc_uint8_t> owner(dst);
  if (n < 0) {
    // Only an allocation failure can get here for valid input: keep the text.
    out.append(run);
    return;
  }
  out.append(reinterpret_cast<const char*>(dst), static_cast<std::size_t>(n));
}

// Normalises a piece that may hold invalid bytes: they are boundaries that
// pass through unchanged, the valid runs between them are normalised.
void appendNFCPiece(std::string_view piece, std::string& out) {
  if (IsNFC(piece)) {
    out.append(piece);
    return;
  }
  std::size_t start = 0, i = 0;
  while (i < piece.size()) {
    char32_t cp;
    const std::size_t len = DecodeUTF8(piece, i, cp);
    if (len != 0) {
      i += len;
      continue;
    }
    appendNFCValid(piece.substr(start, i - start), out);
    out.push_back(piece[i]);
    start = ++i;
  }
  appendNFCValid(piece.substr(start), out);
}

// Where a non-ASCII stretch starting at `from` may be cut near `from` +
// kNFCPiece; `end` when no boundary comes before it.
std::size_t cutLongStretch(std::string_view s, std::size_t from, std::size_t end) {
  std::size_t i = from + kNFCPiece;
  // Step off continuation bytes to the start of a character.
  while (i < end && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  while (i < end) {
    char32_t cp;
    const std::size_t len = DecodeUTF8(s, i, cp);
    if (len == 0) return i;  // an invalid byte is a boundary too
    if (isNFCBoundary(cp)) return i;
    i += len;
  }
  return end;
}

}  // namespace

std::size_t SkipASCII(std::string_view s, std::size_t i) {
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

bool ValidUTF8(std::string_view s) {
  std::size_t i = 0;
  while (true) {
    i = SkipASCII(s, i);
    if (i == s.size()) return true;
    char32_t cp;
    const std::size_t len = DecodeUTF8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
}

std::size_t CountChars(std::string_view s, bool* valid) {
  bool bad = false;
  const std::size_t n = count(s, SIZE_MAX, bad);
  if (valid != nullptr) *valid = !bad;
  return n;
}

std::size_t CountCharsUpTo(std::string_view s, std::size_t limit) {
  bool bad = false;
  return count(s, limit, bad);
}

std::size_t CountValidChars(std::string_view s) {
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

std::string_view ReplaceInvalidUTF8(std::string_view s, std::string& buf) {
  if (ValidUTF8(s)) return s;
  buf.clear();
  buf.reserve(s.size() + s.size() / 2);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const std::size_t w = DecodeUTF8(s, i, cp);
    if (w == 0) {
      buf.append(kReplacementUTF8);
      ++i;
    } else {
      buf.append(s.data() + i, w);
      i += w;
    }
  }
  return buf;
}

bool IsNFC(std::string_view text) {
  const auto& stable = stableBMP();
  std::size_t i = 0;
  while (true) {
    i = SkipASCII(text, i);
    if (i == text.size()) return true;
    char32_t cp;
    const std::size_t len = DecodeUTF8(text, i, cp);
    if (len == 0) return false;
    // Beyond the BMP no character is vouched for: too rare to be worth a
    // table, and newer scripts compose letters that are no marks.
    if (cp >= 0x10000 || !stable.test(cp)) return false;
    i += len;
  }
}

// Calls `piece(start, end)` for every stretch of `text` that the normaliser
// must see, in order, and returns early when it returns false. ASCII never
// composes onto what precedes it, so the text splits before every ASCII
// byte; only the non-ASCII stretches and the one character in front of each
// (it may take a combining mark) need the normaliser, everything between
// them stays as it is.
template <class Piece>
bool forEachNFCPiece(std::string_view text, Piece&& piece) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t j = SkipASCII(text, i);
    if (j == text.size()) break;
    const std::size_t start = j > i ? j - 1 : j;
    std::size_t end = skipNonASCII(text, j);
    if (end - start > kNFCPiece) end = cutLongStretch(text, start, end);
    if (!piece(start, end)) return false;
    i = end;
  }
  return true;
}

bool StableUnderNFC(char32_t cp) {
  if (cp < 0x10000) return stableBMP().test(cp);
  return cp <= 0x10FFFF && stableUnderNFC(cp);
}

NFCCheck CheckNFC(std::string_view text) {
  const auto& stable = stableBMP();
  std::size_t i = 0;
  while (true) {
    i = SkipASCII(text, i);
    if (i == text.size()) return NFCCheck::Normal;
    char32_t cp;
    const std::size_t len = DecodeUTF8(text, i, cp);
    if (len == 0) return NFCCheck::Invalid;
    if (cp < 0x10000 ? !stable.test(cp) : !stableUnderNFC(cp)) {
      return ValidUTF8(text.substr(i)) ? NFCCheck::Unsure : NFCCheck::Invalid;
    }
    i += len;
  }
}

std::string ToNFC(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  forEachNFCPiece(text, [&](std::size_t start, std::size_t end) {
    out.append(text.substr(done, start - done));
    appendNFCPiece(text.substr(start, end - start), out);
    done = end;
    return true;
  });
  out.append(text.substr(done));
  return out;
}

std::string TakeNFC(std::string text) {
  if (IsNFC(text)) return text;
  // The quick check refuses whole texts for one character it cannot vouch
  // for (an emoji, a mark). Asking the normaliser about only the stretches
  // it refuses keeps a text that is already in NFC from being copied.
  std::string normal;
  const bool unchanged = forEachNFCPiece(text, [&](std::size_t start, std::size_t end) {
    const std::string_view piece = std::string_view(text).substr(start, end - start);
    if (IsNFC(piece)) return true;
    normal.clear();
    appendNFCPiece(piece, normal);
    return normal == piece;
  });
  if (unchanged) return text;
  return ToNFC(text);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(AsciiLower(c));
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = DecodeUTF8(s, i, cp);
    if (len == 0) {
      out.push_back(s[i++]);
      continue;
    }
    AppendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    i += len;
  }
  return out;
}

std::string_view FitColumns(std::string_view s, std::size_t columns) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = DecodeUTF8(s, i, cp);
    int width = 1;
    if (n == 0) {
      n = 1;
    } else {
      width = std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
    }
    if (used + static_cast<std::size_t>(width) > columns) return s.substr(0, i);
    used += static_cast<std::size_t>(width);
    i += n;
  }
  return s;
}

}  // namespace base
