#include "extract/text.h"

#include "base/handles.h"
#include "base/text.h"
#include "extract/charsets.h"
#include "extract/extract.h"

#include <utf8proc.h>

#include <bitset>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

namespace extract {
namespace {

// Sniffing looks at no more than this much of a file.
constexpr std::size_t kSniffBytes = 8192;

// Pieces handed to the normaliser at once are about this long, so that its
// 32-bit working buffer stays small however large the text is.
constexpr std::size_t kNFCPiece = 64 * 1024;

bool isASCII(unsigned char c) { return c < 0x80; }

// Index of the first byte at or after `from` that is not ASCII, or
// s.size(). Scans eight bytes at a time while they are all ASCII, which is
// where nearly all text spends its time.
std::size_t findNonASCII(std::string_view s, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < s.size() && isASCII(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

std::size_t findASCII(std::string_view s, std::size_t from) {
  while (from < s.size() && !isASCII(static_cast<unsigned char>(s[from]))) ++from;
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

// Characters of the Basic Multilingual Plane that normalisation form C keeps
// as they are whatever surrounds them: starters that are their own NFC and
// never the second half of a composition. Text made only of these (and
// ASCII) is already normalised, which is nearly all text.
const std::bitset<0x10000>& stableBMP() {
  static const auto table = [] {
    auto bits = std::make_unique<std::bitset<0x10000>>();
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      if (cp >= 0x1161 && cp <= 0x11C2) continue;  // Hangul vowels and finals compose backwards
      const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
      if (p->combining_class != 0 || p->category == UTF8PROC_CATEGORY_MN ||
          p->category == UTF8PROC_CATEGORY_MC || p->category == UTF8PROC_CATEGORY_ME) {
        continue;
      }
      if (p->decomp_seqindex != UINT16_MAX && p->decomp_type == 0) {
        // A canonical decomposition: stable only when NFC composes it back.
        utf8proc_uint8_t one[4];
        const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), one);
        utf8proc_uint8_t* dst = nullptr;
        const auto m = utf8proc_map(one, n, &dst,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
        base::MallocPtr<utf8proc_uint8_t> owner(dst);
        if (m != n || std::memcmp(dst, one, static_cast<std::size_t>(n)) != 0) continue;
      }
      bits->set(cp);
    }
    return bits;
  }();
  return *table;
}

// Whether NFC leaves `s` unchanged, decided without the normaliser. False
// also for anything it cannot vouch for: invalid bytes, characters beyond
// the BMP, combining marks.
bool alreadyNFC(std::string_view s) {
  const auto& stable = stableBMP();
  std::size_t i = 0;
  while (true) {
    i = findNonASCII(s, i);
    if (i == s.size()) return true;
    char32_t cp;
    const std::size_t len = decodeUTF8(s, i, cp);
    if (len == 0 || cp >= 0x10000 || !stable.test(cp)) return false;
    i += len;
  }
}

// Normalises a run of valid UTF-8 and appends it.
void appendNFCValid(std::string_view run, std::string& out) {
  utf8proc_uint8_t* dst = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                              static_cast<utf8proc_ssize_t>(run.size()), &dst,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  base::MallocPtr<utf8proc_uint8_t> owner(dst);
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
  if (alreadyNFC(piece)) {
    out.append(piece);
    return;
  }
  std::size_t start = 0, i = 0;
  while (i < piece.size()) {
    char32_t cp;
    const std::size_t len = decodeUTF8(piece, i, cp);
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
    const std::size_t len = decodeUTF8(s, i, cp);
    if (len == 0) return i;  // an invalid byte is a boundary too
    if (isNFCBoundary(cp)) return i;
    i += len;
  }
  return end;
}

}  // namespace

bool hasUTF16BOM(std::string_view data) {
  if (data.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (true) {
    i = findNonASCII(s, i);
    if (i == s.size()) return true;
    char32_t cp;
    const std::size_t len = decodeUTF8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
}

bool looksLikeText(std::string_view data) {
  if (hasUTF16BOM(data)) return true;
  const std::string_view head = data.substr(0, kSniffBytes);
  if (head.find('\0') != std::string_view::npos) return false;
  if (validUTF8(head)) return true;
  std::size_t controls = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') ++controls;
  }
  return controls * 100 < head.size();
}

std::string toNFC(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // ASCII never composes onto what precedes it, so the text splits before
  // every ASCII byte; only the non-ASCII stretches and the one character in
  // front of each (it may take a combining mark) go through the normaliser.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t j = findNonASCII(text, i);
    if (j == text.size()) {
      out.append(text.substr(i));
      break;
    }
    const std::size_t start = j > i ? j - 1 : j;
    out.append(text.substr(i, start - i));
    std::size_t end = findASCII(text, j);
    if (end - start > kNFCPiece) end = cutLongStretch(text, start, end);
    appendNFCPiece(text.substr(start, end - start), out);
    i = end;
  }
  return out;
}

std::string toLFAndNFC(std::string text) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < text.size(); ++r) {
    if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n') continue;
    text[w++] = text[r];
  }
  text.resize(w);
  if (alreadyNFC(text)) return text;
  return toNFC(text);
}

std::string decodeText(std::string_view data) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  if (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    return toLFAndNFC(std::string(data.substr(3)));
  }
  if (hasUTF16BOM(data)) return toLFAndNFC(decodeUTF16(data.substr(2), byte(0) == 0xFE));
  if (validUTF8(data)) return toLFAndNFC(std::string(data));
  return toLFAndNFC(decodeWindows1254(data));
}

std::string decodeCharset(std::string_view data, std::string_view label) {
  std::string name = base::AsciiLower(base::TrimSpace(label));
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii") return decodeText(data);
  auto encoding = encodingForLabel(name);
  if (!encoding) return decodeText(data);
  auto decoded = decodeEncoding(*encoding, data);
  if (!decoded) return decodeText(data);
  return toLFAndNFC(std::move(*decoded));
}

std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // Blanks are written as they come and taken back when a line end follows
  // them; `blanks_at` is where the current run of them began.
  constexpr std::size_t kNone = std::string::npos;
  std::size_t blanks_at = kNone;
  int line_ends = 0;  // LFs at the end of `out`, not counting pending blanks
  const auto lineEnd = [&] {
    if (blanks_at != kNone) out.resize(blanks_at);
    blanks_at = kNone;
    if (line_ends < 2) {
      out.push_back('\n');
      ++line_ends;
    }
  };
  const auto blank = [&](std::string_view b) {
    if (blanks_at == kNone) blanks_at = out.size();
    out.append(b);
  };
  const auto keep = [&](std::string_view c) {
    out.append(c);
    blanks_at = kNone;
    line_ends = 0;
  };

  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\r') {
        if (i + 1 >= text.size() || text[i + 1] != '\n') lineEnd();
      } else if (c == '\n' || c == '\f' || c == '\v') {
        lineEnd();
      } else if (c == ' ' || c == '\t') {
        blank(text.substr(i, 1));
      } else if (c >= 0x20 && c != 0x7F) {
        // Copy the whole run of ordinary ASCII at once.
        std::size_t j = i + 1;
        while (j < text.size()) {
          const auto d = static_cast<unsigned char>(text[j]);
          if (d <= 0x20 || d >= 0x7F) break;
          ++j;
        }
        keep(text.substr(i, j - i));
        i = j;
        continue;
      }
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = decodeUTF8(text, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (cp == 0xA0) {
      blank(text.substr(i, len));
    } else if (cp != 0xFEFF && cp != 0xFFFD) {
      keep(text.substr(i, len));
    }
    i += len;
  }

  const std::string_view trimmed = base::TrimSpace(out);
  if (trimmed.size() != out.size()) {
    const std::size_t front = static_cast<std::size_t>(trimmed.data() - out.data());
    const std::size_t size = trimmed.size();
    out.erase(0, front);
    out.resize(size);
  }
  out.push_back('\n');
  return out;
}

}  // namespace extract
