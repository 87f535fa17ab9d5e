#include "chunk/fit.h"

#include <algorithm>
#include <cstring>

#include "chunk/utf8.h"

namespace chunk {
namespace {

enum class Cut { Lines, Sentences, Words };

std::size_t afterByte(std::string_view s, char c) {
  const void* p = std::memchr(s.data(), c, s.size());
  return p == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) + 1;
}

// Bytes up to and including the white-space character after the first
// ".", "!", "?" or "…" that has one, or the whole text. Only ASCII bytes and
// 0xE2 can start a terminator, and neither is ever a continuation byte, so
// scanning bytes finds the same boundaries as walking characters.
std::size_t afterSentence(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t next;
    if (p[i] == '.' || p[i] == '!' || p[i] == '?') {
      next = i + 1;
    } else if (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && p[i + 2] == 0xA6) {
      next = i + 3;
    } else {
      continue;
    }
    if (next >= n) break;
    char32_t cp;
    const int w = decodeAt(s, next, cp);
    if (isSpace(cp)) return next + static_cast<std::size_t>(w);
  }
  return n;
}

std::size_t firstPart(Cut cut, std::string_view s) {
  switch (cut) {
    case Cut::Lines:
      return afterByte(s, '\n');
    case Cut::Sentences:
      return afterSentence(s);
    case Cut::Words:
      return afterByte(s, ' ');
  }
  return s.size();
}

// The last resort: pieces of exactly `max` characters, the last one holding
// the rest, untrimmed. Each piece is re-encoded on its own so that a huge
// invalid text never needs a second full-size copy.
void cutByChars(std::string_view s, std::size_t max, PieceSink& sink) {
  std::string buf;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    std::size_t n = 0;
    while (pos < s.size() && n < max) {
      char32_t cp;
      pos += static_cast<std::size_t>(decodeAt(s, pos, cp));
      ++n;
    }
    sink.add(sanitize(s.substr(start, pos - start), buf), n);
  }
}

void addTrimmed(std::string_view s, std::size_t chars, PieceSink& sink, bool keep_empty) {
  std::size_t removed = 0;
  const std::string_view t = trimSpace(s, &removed);
  if (!t.empty() || keep_empty) sink.add(t, chars - removed);
}

std::vector<std::string> collect(Cut cut, std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = firstPart(cut, s.substr(pos));
    out.emplace_back(s.substr(pos, len));
    pos += len;
  }
  return out;
}

struct Collector final : PieceSink {
  std::vector<std::string> out;
  void add(std::string_view piece, std::size_t) override { out.emplace_back(piece); }
};

}  // namespace

void fitInto(std::string_view block, std::size_t chars, std::size_t max, PieceSink& sink) {
  if (chars <= max) {
    sink.add(block, chars);
    return;
  }
  // Splitters are tried lazily: most oversized blocks have line breaks, and
  // the others only pay for the scans they need.
  std::string clean_buf;
  std::string_view src = block;
  Cut cut;
  if (firstPart(Cut::Lines, block) < block.size()) {
    cut = Cut::Lines;
  } else if (firstPart(Cut::Sentences, block) < block.size()) {
    // Bad bytes are neither terminators nor white space, so the boundaries
    // found on the raw block hold for its re-encoded form.
    cut = Cut::Sentences;
    src = sanitize(block, clean_buf);
  } else if (firstPart(Cut::Words, block) < block.size()) {
    cut = Cut::Words;
  } else {
    cutByChars(block, max, sink);
    return;
  }

  // The accumulator is always a run of whole parts, so it is a view of src.
  std::size_t acc_begin = 0;
  std::size_t acc_end = 0;
  std::size_t acc_chars = 0;
  std::size_t pos = 0;
  while (pos < src.size()) {
    const std::size_t len = firstPart(cut, src.substr(pos));
    const std::string_view part = src.substr(pos, len);
    const std::size_t n = countChars(part);
    if (acc_end > acc_begin && acc_chars + n > max) {
      addTrimmed(src.substr(acc_begin, acc_end - acc_begin), acc_chars, sink, true);
      acc_begin = acc_end = pos;
      acc_chars = 0;
    }
    if (n > max) {
      std::size_t removed = 0;
      const std::string_view t = trimSpace(part, &removed);
      fitInto(t, n - removed, max, sink);
      acc_begin = acc_end = pos + len;
    } else {
      if (acc_end == acc_begin) acc_begin = pos;
      acc_end = pos + len;
      acc_chars += n;
    }
    pos += len;
  }
  if (acc_end > acc_begin) addTrimmed(src.substr(acc_begin, acc_end - acc_begin), acc_chars, sink, false);
}

std::vector<std::string> fit(std::string_view block, int max) {
  Collector c;
  fitInto(block, countChars(block), static_cast<std::size_t>(std::max(max, 1)), c);
  return std::move(c.out);
}

std::vector<std::string> lines(std::string_view text) { return collect(Cut::Lines, text); }

std::vector<std::string> sentences(std::string_view text) {
  std::string buf;
  return collect(Cut::Sentences, sanitize(text, buf));
}

std::vector<std::string> words(std::string_view text) { return collect(Cut::Words, text); }

}  // namespace chunk
