/*
 * Escapes text byte by byte for a URL's path or query, both escapers sharing one unreserved set
 * and one %XX writer, and joins a base to a path.
 */
#include "kbsync/api_url.h"

#include "base/hex.h"

namespace kbsync {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  base::AppendHexDigits(out, c, 2, base::HexCase::Upper);
}

}  // namespace

std::string escapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that a byte from 0x80 up reaches the hex writer as 128 to 255 and not as a
  // negative number.
  for (unsigned char c : s) {
    // Sub-delimiters that mean nothing special inside one segment stay as
    // they are; "/", ";", "," and "?" would split or end it.
    bool keep = isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string escapeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal "+" is escaped below as %2B, so it stays distinct from a space.
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string joinURL(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  // No slash is added: "a/" and "b" give "ab".
  out += path;
  return out;
}

}  // namespace kbsync
