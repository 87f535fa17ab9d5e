/*
 * Turns text, sizes, durations and counts into forms for people to read, and trims, lower-cases
 * and compares text. Quote and Printable walk the text alike: decode a character, write a byte
 * that does not decode as an escape and step past it alone, else copy or escape the character.
 * They differ in what they escape: Quote asks isPrint, Printable asks movesTheCursor. No state is
 * kept between calls.
 */
#include "base/text.h"

#include "base/hex.h"
#include "base/utf8.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cmath>
#include <cstdint>

namespace base {
namespace {

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t cp) {
  // Tested apart because the space separator category is not in the list below: other spaces, such
  // as U+00A0, count as unprintable.
  if (cp == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Width of a non-ASCII white-space character that ends at s[end], or 0. A
// lead byte is never a continuation byte, so matching the whole sequence
// backwards gives the same answer as decoding forwards from its start.
std::size_t spaceBefore(std::string_view s, std::size_t begin, std::size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = end - begin;
  // U+0085 and U+00A0, the two-byte spaces. The length test comes first, so no byte before `begin`
  // is read.
  if (n >= 2 && p[end - 2] == 0xC2 && (p[end - 1] == 0x85 || p[end - 1] == 0xA0)) return 2;
  if (n < 3) return 0;
  const unsigned char a = p[end - 3], b = p[end - 2], c = p[end - 1];
  if (a == 0xE1) return b == 0x9A && c == 0x80 ? 3 : 0;
  if (a == 0xE3) return b == 0x80 && c == 0x80 ? 3 : 0;
  if (a != 0xE2) return 0;
  if (b == 0x81) return c == 0x9F ? 3 : 0;
  if (b != 0x80) return 0;
  // 80 to 8A end U+2000 to U+200A; A8, A9 and AF end U+2028, U+2029 and U+202F. The zero-width
  // space U+200B ends in 8B and is no match.
  return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
}

// The escape of a character that is not shown as it is.
void appendEscape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (cp < ' ' || cp == 0x7f) {
        out += "\\x";
        AppendHexDigits(out, static_cast<std::uint32_t>(cp), 2);
      } else if (cp < 0x10000) {
        out += "\\u";
        AppendHexDigits(out, static_cast<std::uint32_t>(cp), 4);
      } else {
        out += "\\U";
        AppendHexDigits(out, static_cast<std::uint32_t>(cp), 8);
      }
  }
}

// Characters a terminal acts on instead of showing: controls start escape
// sequences, move the cursor or ring; the separators may break lines; the
// bidirectional controls reorder what follows them, so a name could read as
// another. Other invisible characters (joiners in emoji and in Persian
// names, soft hyphens) are kept: they change nothing beyond their word.
bool movesTheCursor(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  switch (cp) {
    case 0x061C: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
      return true;
    default:
      return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // Escaping the backslash keeps a backslash followed by n in the text apart from a real line
    // break.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isPrint(cp)) {
      out.append(s.substr(i, n));
    } else {
      appendEscape(out, cp);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string Printable(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // A carriage return is not let through even here, since it would let later text overwrite the
    // line.
    if (keep_lines && (cp == '\n' || cp == '\t')) {
      out += static_cast<char>(cp);
    } else if (movesTheCursor(cp)) {
      appendEscape(out, cp);
    } else {
      // Quotes and backslashes pass unchanged, so the result is for reading and cannot be reliably
      // turned back into the input.
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

// Rounds the scaled value before formatting, so ties are settled here: 1.25 with one decimal
// becomes 12.5, then 12, then "1.2".
std::string fixedHalfEven(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  double r = std::nearbyint(v * scale);  // default rounding mode: to nearest, ties to even
  return fmt::format("{:.{}f}", r / scale, decimals);
}

}  // namespace

std::string FormatSize(std::int64_t bytes) {
  // The unit is chosen before rounding: 1048575 bytes stay below the limit and read "1024 KiB".
  if (bytes >= 1048576) return fixedHalfEven(static_cast<double>(bytes) / 1048576.0, 1) + " MiB";
  if (bytes < 1024) return fmt::format("{} B", bytes);
  return fixedHalfEven(static_cast<double>(bytes) / 1024.0, 0) + " KiB";
}

std::string FormatDuration(std::chrono::seconds d) {
  long long total = d.count();
  std::string out;
  if (total < 0) {
    out += '-';
    total = -total;
  }
  // 3603 seconds give h = 1, m = 60 % 60 = 0 and s = 3; the zero minutes are still written because
  // an hour precedes them: 1h0m3s.
  long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

std::chrono::seconds RoundToSeconds(std::chrono::nanoseconds d) {
  auto ns = d.count();
  constexpr long long kSec = 1'000'000'000;
  // Division truncates toward zero and the remainder takes the sign of `ns`: -1.5 s gives -1 and
  // -500000000, which the second test below moves to -2.
  long long whole = ns / kSec, rest = ns % kSec;
  if (rest >= kSec / 2) ++whole;
  if (rest <= -kSec / 2) --whole;
  return std::chrono::seconds(whole);
}

// Drops spaces from the front by decoding forwards, then from the back by matching bytes. The
// result is a view into the caller's text, so it lives no longer than that text.
std::string_view TrimSpace(std::string_view s, std::size_t* removed) {
  std::size_t chars = 0;
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto b = static_cast<unsigned char>(s[begin]);
    if (b < 0x80) {
      if (!IsAsciiSpace(b)) break;
      ++begin;
    } else {
      char32_t cp;
      const std::size_t w = DecodeUTF8(s, begin, cp);
      if (w == 0 || !IsSpace(cp)) break;
      begin += w;
    }
    ++chars;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!IsAsciiSpace(b)) break;
      --end;
    } else {
      // Passing `begin` keeps the match inside what the first loop left, so no space is counted
      // twice.
      const std::size_t w = spaceBefore(s, begin, end);
      if (w == 0) break;
      end -= w;
    }
    ++chars;
  }
  if (removed != nullptr) *removed = chars;
  return s.substr(begin, end - begin);
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes a length, so different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 10006 gets one at i = 2, giving
    // 10,006. The test on i keeps 100000 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace base
