#include "extract/text.h"

#include "base/text.h"
#include "base/utf8.h"
#include "extract/charsets.h"
#include "extract/extract.h"

#include <string>
#include <string_view>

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

std::string toLFAndNFC(std::string text) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < text.size(); ++r) {
    if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n') continue;
    text[w++] = text[r];
  }
  text.resize(w);
  return base::TakeNFC(std::move(text));
}

std::string decodeText(std::string_view data) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  if (data.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    return toLFAndNFC(std::string(data.substr(3)));
  }
  if (hasUTF16BOM(data)) return toLFAndNFC(decodeUTF16(data.substr(2), byte(0) == 0xFE));
  if (base::ValidUTF8(data)) return toLFAndNFC(std::string(data));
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
        // Copy the whole run of ordinary ASCII at once, single spaces
        // between words included: a blank that a kept character follows
        // stays as it is.
        std::size_t j = i + 1;
        while (j < text.size()) {
          const auto d = static_cast<unsigned char>(text[j]);
          if (d > 0x20 && d < 0x7F) {
            ++j;
          } else if (d == ' ' && j + 1 < text.size() && text[j + 1] > 0x20 && text[j + 1] < 0x7F) {
            j += 2;
          } else {
            break;
          }
        }
        keep(text.substr(i, j - i));
        i = j;
        continue;
      }
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = base::DecodeUTF8(text, i, cp);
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
