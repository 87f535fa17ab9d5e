#include "extract/builder.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace extract {
namespace {

// The builder's own white space: narrower than Unicode's (no vertical tab,
// no other Unicode spaces) because readers hand it raw markup text, where
// only these separate words. Returns the length of the space character at
// s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
      return 1;
    case '\xC2':
      return i + 1 < s.size() && s[i + 1] == '\xA0' ? 2 : 0;
    default:
      return 0;
  }
}

bool endsWithSpace(std::string_view s) {
  return s.ends_with("\xC2\xA0") || (!s.empty() && spaceAt(s, s.size() - 1) == 1);
}

}  // namespace

void out::text(std::string_view s) {
  if (s.empty()) return;
  // Bytes that may begin white space; everything else is part of a word.
  static constexpr auto kMaybeSpace = [] {
    std::array<bool, 256> t{};
    for (const char c : {'\t', '\n', '\f', '\r', ' ', '\xC2'}) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  std::size_t i = 0;
  while (i < s.size()) {
    bool skipped = false;
    while (i < s.size()) {
      const std::size_t n = spaceAt(s, i);
      if (n == 0) break;
      i += n;
      skipped = true;
    }
    if (i == s.size()) break;
    if (skipped) space();
    // Words joined by single spaces are copied in one piece: what space()
    // would put between them is that very space.
    const std::size_t start = i;
    while (i < s.size()) {
      if (!kMaybeSpace[static_cast<unsigned char>(s[i])] || spaceAt(s, i) == 0) {
        ++i;
      } else if (s[i] == ' ' && i + 1 < s.size() && spaceAt(s, i + 1) == 0) {
        i += 2;
      } else {
        break;
      }
    }
    line_.append(s.substr(start, i - start));
  }
  if (endsWithSpace(s)) space();
}

void out::space() {
  if (line_.empty() || line_.back() == ' ' || line_.back() == '\t') return;
  line_.push_back(' ');
}

void out::raw(std::string_view s) { line_.append(s); }

void out::tab() {
  trimLine();
  line_.push_back('\t');
}

void out::trimLine() {
  const std::size_t keep = line_.find_last_not_of(' ');
  line_.resize(keep == std::string::npos ? 0 : keep + 1);
}

void out::newline() {
  const std::string_view t = base::TrimSpace(line_);
  if (!t.empty()) {
    doc_.append(prefix_);
    doc_.append(t);
    doc_.push_back('\n');
    prefix_.clear();
  }
  line_.clear();
}

void out::para() {
  newline();
  if (!doc_.empty() && !doc_.ends_with("\n\n")) doc_.push_back('\n');
}

void out::heading(int level) {
  para();
  prefix_.assign(static_cast<std::size_t>(std::clamp(level, 1, 6)), '#');
  prefix_.push_back(' ');
}

void out::item() {
  newline();
  prefix_ = "- ";
}

}  // namespace extract
