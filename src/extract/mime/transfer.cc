#include "base/text.h"
#include "extract/mime/mime.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace extract {
namespace {

// Values of the base64 alphabet; -1 for bytes outside it.
constexpr std::array<signed char, 256> kBase64 = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}();

base::Error badBase64(std::size_t offset) {
  return base::Errorf("illegal base64 data at input byte {}", offset);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable as RFC 2045 writes it: "=XX" is a byte, "=" at the end of
// a line joins it to the next, and blanks at line ends were added in transit.
// Encoders get it wrong often enough that an escape which does not decode is
// kept as written rather than failing the part.
std::string decodeQuotedPrintable(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  while (!body.empty()) {
    const std::size_t eol = body.find('\n');
    const bool has_eol = eol != std::string_view::npos;
    std::string_view line = body.substr(0, eol);
    body.remove_prefix(has_eol ? eol + 1 : body.size());
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    bool soft_break = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        const std::size_t eq = std::min(line.find('=', i), line.size());
        out.append(line.substr(i, eq - i));
        i = eq - 1;
        continue;
      }
      if (i + 1 == line.size()) {
        soft_break = true;
        break;
      }
      const int hi = hexDigit(line[i + 1]);
      const int lo = i + 2 < line.size() ? hexDigit(line[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        out.push_back('=');
        continue;
      }
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    }
    if (has_eol && !soft_break) out.push_back('\n');
  }
  return out;
}

}  // namespace

std::string newlineStripper(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  // Base64 comes in lines of 76: copy line by line.
  while (!body.empty()) {
    const std::size_t eol = body.find('\n');
    const std::string_view line = body.substr(0, eol);
    if (line.find('\r') == std::string_view::npos) {
      out.append(line);
    } else {
      for (const char c : line) {
        if (c != '\r') out.push_back(c);
      }
    }
    if (eol == std::string_view::npos) break;
    body.remove_prefix(eol + 1);
  }
  return out;
}

base::Result<std::string> decodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t w = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i < 4) return base::Fail(badBase64(text.size()));
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Padding only in the last two places of the last group.
      if (c == '=' && k >= 2 && i + 4 == text.size() && (k == 3 || text[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = kBase64[c];
      if (v[k] < 0 || pad > 0) return base::Fail(badBase64(i + static_cast<std::size_t>(k)));
    }
    const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out[w++] = static_cast<char>(n >> 16);
    if (pad < 2) out[w++] = static_cast<char>(n >> 8 & 0xFF);
    if (pad < 1) out[w++] = static_cast<char>(n & 0xFF);
    i += 4;
  }
  out.resize(w);
  return out;
}

base::Result<std::string> transferDecoder(std::string_view encoding, std::string_view body) {
  const std::string name = base::AsciiLower(base::TrimSpace(encoding));
  if (name == "base64") return decodeBase64(newlineStripper(body));
  if (name == "quoted-printable") return decodeQuotedPrintable(body);
  return std::string(body);
}

}  // namespace extract
