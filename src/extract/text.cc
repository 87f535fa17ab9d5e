#include "extract/text.h"

#include "base/per_thread.h"
#include "base/text.h"
#include "base/utf8.h"
#include "extract/charsets/charsets.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace extract {
namespace {

// Sniffing looks at no more than this much of a file.
constexpr std::size_t kSniffBytes = 8192;

}  // namespace

bool hasUTF16BOM(std::string_view data) {
  if (data.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

bool looksLikeText(std::string_view data) {
  if (hasUTF16BOM(data)) return true;
  const std::string_view head = data.substr(0, kSniffBytes);
  if (head.find('\0') != std::string_view::npos) return false;
  if (base::ValidUTF8(head)) return true;
  std::size_t controls = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') ++controls;
  }
  return controls * 100 < head.size();
}

bool binaryUnderTextName(std::string_view data) {
  if (looksLikeText(data)) return false;
  const std::string_view head = data.substr(0, kSniffBytes);
  // Valid UTF-8 with zero bytes in it (text padded with them) reads as the
  // text around them; the sniff's cut may fall inside a character.
  for (std::size_t cut = 0; cut < 4 && cut <= head.size(); ++cut) {
    if (base::ValidUTF8(head.substr(0, head.size() - cut))) return false;
  }
  bool even = false, odd = false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\0') (i % 2 == 0 ? even : odd) = true;
  }
  return even == odd;
}

namespace {

// Removes every CR that an LF follows, in place.
void dropCRBeforeLF(std::string& text) {
  const std::size_t first = text.find('\r');
  if (first == std::string::npos) return;
  std::size_t w = first;
  for (std::size_t r = first; r < text.size(); ++r) {
    if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n') continue;
    text[w++] = text[r];
  }
  text.resize(w);
}

}  // namespace

std::string toLFAndNFC(std::string text) {
  dropCRBeforeLF(text);
  return base::TakeNFC(std::move(text));
}

// Decodes `data` in place. True when it is left in NFC but for the CRs
// before LFs that decoding drops: Clean can then drop those itself.
bool decodeLeavingCRs(std::string& data) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  if (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    data.erase(0, 3);
  } else if (hasUTF16BOM(data)) {
    data = decodeUTF16(std::string_view(data).substr(2), byte(0) == 0xFE);
  } else {
    switch (base::CheckNFC(data)) {
      case base::NFCCheck::Normal:
        // Valid UTF-8 already in NFC, the common case. Dropping CRs cannot
        // make it compose: every CR taken out stands before an LF, which
        // stays between the characters around it.
        return true;
      case base::NFCCheck::Invalid:
        data = decodeWindows1254(data);
        break;
      case base::NFCCheck::Unsure:
        break;
    }
  }
  data = toLFAndNFC(std::move(data));
  return false;
}

void decodeTextInPlace(std::string& data) {
  if (decodeLeavingCRs(data)) dropCRBeforeLF(data);
}

std::string decodeText(std::string_view data) {
  std::string text(data);
  decodeTextInPlace(text);
  return text;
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

namespace {

// The first byte at or after `i` that Clean must look at: a control byte, DEL
// or the start of a character beyond ASCII. Everything before it is copied
// as it is, spaces included (those that end a line are taken back there).
std::size_t nextSpecial(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, everything from 0x80 up is below the space.
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del))));
    if (m != 0) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x7F) return i;
  }
  return n;
}

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

}  // namespace

namespace {

// Clean's one pass, from `src` to `dst`, which is either `src` itself (in
// place: it writes at w <= r, since nothing Clean does makes text longer)
// or room for n + 1 bytes elsewhere. With `decoded_crs` it also drops every
// CR that an LF follows first, as decoding does. With `kNormalOnly` it gives
// up, returning false, at the first byte that is not UTF-8 or character that
// NFC might change: the caller then decodes the text first. Otherwise it
// returns true and sets `len` to the length of the cleaned text, without its
// final LF.
template <bool kNormalOnly>
bool cleanPass(const char* src, std::size_t n, char* dst, bool decoded_crs, std::size_t& len) {
  std::size_t r = 0, w = 0;
  // A line ends: the blanks that end it go, and at most one blank line
  // stays in a row.
  const auto lineEnd = [&] {
    while (w > 0) {
      if (isBlankByte(dst[w - 1])) {
        --w;
      } else if (w >= 2 && dst[w - 2] == '\xC2' && dst[w - 1] == '\xA0') {
        w -= 2;  // a no-break space
      } else {
        break;
      }
    }
    if (!(w >= 2 && dst[w - 1] == '\n' && dst[w - 2] == '\n')) dst[w++] = '\n';
  };
  const auto copy = [&](std::size_t k) {
    if (dst + w != src + r) std::memmove(dst + w, src + r, k);
    w += k;
    r += k;
  };
  const std::string_view text(src, n);

  while (r < n) {
    if (const std::size_t j = nextSpecial(src, r, n); j > r) {
      copy(j - r);
      if (r == n) break;
    }
    const auto c = static_cast<unsigned char>(src[r]);
    if (c < 0x80) {
      if (c == '\r') {
        ++r;
        // A CR before an LF goes, the LF ends the line. After decoding, a
        // CR that only stood before such a CR stands before the LF too.
        const bool before_lf = r < n && (src[r] == '\n' || (decoded_crs && src[r] == '\r' && r + 1 < n &&
                                                             src[r + 1] == '\n'));
        if (!before_lf) lineEnd();
      } else if (c == '\n' || c == '\f' || c == '\v') {
        ++r;
        lineEnd();
      } else if (c == '\t') {
        copy(1);
      } else {
        ++r;  // another control character, or DEL
      }
      continue;
    }
    char32_t cp;
    const std::size_t k = base::DecodeUTF8(text, r, cp);
    if constexpr (kNormalOnly) {
      if (k == 0 || !base::StableUnderNFC(cp)) return false;
    }
    if (k == 0) {
      ++r;  // not part of valid UTF-8
    } else if (cp == 0xFEFF || cp == base::kReplacementChar) {
      r += k;
    } else {
      copy(k);
    }
  }

  const std::string_view kept = base::TrimSpace(std::string_view(dst, w));
  const auto front = static_cast<std::size_t>(kept.data() - dst);
  if (front > 0) std::memmove(dst, dst + front, kept.size());
  len = kept.size();
  return true;
}

// Clean in place; with `decoded_crs` as in cleanPass.
void cleanInPlace(std::string& text, bool decoded_crs) {
  std::size_t len = 0;
  cleanPass<false>(text.data(), text.size(), text.data(), decoded_crs, len);
  text.resize(len);
  text.push_back('\n');
}

// The files read into one buffer are cleaned into the other, and the two
// change places: a text cleaned while it is being checked is read once.
// Texts larger than this are cleaned in place instead, so that one huge
// file never needs two buffers its size.
constexpr std::size_t kCleanedApart = std::size_t{16} << 20;

}  // namespace

void CleanInPlace(std::string& text) { cleanInPlace(text, false); }

void decodeAndCleanInPlace(std::string& data) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  const bool marked = (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) ||
                      hasUTF16BOM(data);
  if (!marked && data.size() <= kCleanedApart) {
    // Most text is UTF-8 already in NFC: decoding would only drop CRs, so
    // the check and the cleaning are one pass. Anything else takes the
    // long way from the untouched bytes.
    std::string& other = base::PerThread<std::string, struct decodedCopy>();
    bool normal = false;
    other.resize_and_overwrite(data.size() + 1, [&](char* dst, std::size_t) {
      std::size_t len = 0;
      normal = cleanPass<true>(data.data(), data.size(), dst, true, len);
      if (!normal) return std::size_t{0};
      dst[len] = '\n';
      return len + 1;
    });
    if (normal) {
      std::swap(data, other);
      return;
    }
  }
  cleanInPlace(data, decodeLeavingCRs(data));
}

std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.assign(text);
  CleanInPlace(out);
  return out;
}

}  // namespace extract
