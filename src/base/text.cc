#include "base/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one code point; returns its length, or 0 for an invalid sequence.
int decodeRune(std::string_view s, std::size_t i, std::int32_t& cp) {
  utf8proc_int32_t c = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  if (n <= 0) return 0;
  cp = c;
  return static_cast<int>(n);
}

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(std::int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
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

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

// The escape of a character that is not shown as it is.
void appendEscape(std::string& out, std::int32_t cp) {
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
        appendHex(out, static_cast<std::uint32_t>(cp), 2);
      } else if (cp < 0x10000) {
        out += "\\u";
        appendHex(out, static_cast<std::uint32_t>(cp), 4);
      } else {
        out += "\\U";
        appendHex(out, static_cast<std::uint32_t>(cp), 8);
      }
  }
}

// Characters a terminal acts on instead of showing: controls start escape
// sequences, move the cursor or ring; the separators may break lines; the
// bidirectional controls reorder what follows them, so a name could read as
// another. Other invisible characters (joiners in emoji and in Persian
// names, soft hyphens) are kept: they change nothing beyond their word.
bool movesTheCursor(std::int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  switch (cp) {
    case 0x061C: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
      return true;
    default:
      return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  }
}

bool isSpace(std::int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::int32_t cp = 0;
    int n = decodeRune(s, i, cp);
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isPrint(cp)) {
      out.append(s.substr(i, n));
    } else {
      appendEscape(out, cp);
    }
    i += static_cast<std::size_t>(n);
  }
  out += '"';
  return out;
}

std::string Printable(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::int32_t cp = 0;
    int n = decodeRune(s, i, cp);
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (keep_lines && (cp == '\n' || cp == '\t')) {
      out += static_cast<char>(cp);
    } else if (movesTheCursor(cp)) {
      appendEscape(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string FormatDuration(std::chrono::seconds d) {
  long long total = d.count();
  std::string out;
  if (total < 0) {
    out += '-';
    total = -total;
  }
  long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

std::chrono::seconds RoundToSeconds(std::chrono::nanoseconds d) {
  auto ns = d.count();
  constexpr long long kSec = 1'000'000'000;
  long long whole = ns / kSec, rest = ns % kSec;
  if (rest >= kSec / 2) ++whole;
  if (rest <= -kSec / 2) --whole;
  return std::chrono::seconds(whole);
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::int32_t cp = 0;
    int n = decodeRune(s, start, cp);
    if (n == 0 || !isSpace(cp)) break;
    start += static_cast<std::size_t>(n);
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the previous code point.
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    std::int32_t cp = 0;
    int n = decodeRune(s, p, cp);
    if (n == 0 || p + static_cast<std::size_t>(n) != end || !isSpace(cp)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

namespace {
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace base
