#include "chunk/utf8.h"

#include <cstdint>
#include <cstring>

namespace chunk {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool asciiWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return (w & kHighBits) == 0;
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

std::size_t countChars(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8 && asciiWord(s.data() + i)) {
      i += 8;
      n += 8;
      continue;
    }
    char32_t cp;
    i += static_cast<std::size_t>(decodeAt(s, i, cp));
    ++n;
  }
  return n;
}

bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8 && asciiWord(s.data() + i)) {
      i += 8;
      continue;
    }
    char32_t cp;
    i += static_cast<std::size_t>(decodeAt(s, i, cp));
    if (cp == kInvalid) return false;
  }
  return true;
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
