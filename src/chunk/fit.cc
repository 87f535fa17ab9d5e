#include "chunk/fit.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"

namespace chunk {
namespace {

enum class Cut { Lines, Sentences, Words };

std::size_t findByte(std::string_view s, std::size_t from, char c) {
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
}

// Finds where each part of a text ends, part after part. A part keeps what
// ends it: its line break, its space, or its sentence end and the one
// white-space character after it.
class Parts {
 public:
  Parts(Cut cut, std::string_view s) : cut_(cut), s_(s) {}

  // The end of the part that starts at `from` (< size).
  std::size_t end(std::size_t from) {
    switch (cut_) {
      case Cut::Lines:
        return std::min(findByte(s_, from, '\n') + 1, s_.size());
      case Cut::Words:
        return std::min(findByte(s_, from, ' ') + 1, s_.size());
      case Cut::Sentences:
        return sentenceEnd(from);
    }
    return s_.size();
  }

 private:
  // Only ASCII bytes and 0xE2 can start a terminator, and neither is ever a
  // continuation byte, so looking for bytes finds the same boundaries as
  // walking characters. Each kind of byte is searched for with memchr and
  // its next position kept, so the text is read once per kind overall.
  std::size_t sentenceEnd(std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    const std::size_t n = s_.size();
    for (std::size_t i = nextCandidate(from); i < n; i = nextCandidate(i + 1)) {
      std::size_t after = i + 1;
      if (p[i] == 0xE2) {
        if (n - i < 3 || p[i + 1] != 0x80 || p[i + 2] != 0xA6) continue;
        after = i + 3;
      }
      if (after >= n) break;
      char32_t cp;
      const std::size_t w = base::DecodeUTF8(s_, after, cp);
      if (w != 0 && base::IsSpace(cp)) return after + w;
    }
    return n;
  }

  std::size_t nextCandidate(std::size_t from) {
    static constexpr char kStarts[] = {'.', '!', '?', '\xE2'};
    std::size_t best = s_.size();
    for (std::size_t k = 0; k < std::size(kStarts); ++k) {
      if (!found_[k] || next_[k] < from) {
        next_[k] = findByte(s_, from, kStarts[k]);
        found_[k] = true;
      }
      best = std::min(best, next_[k]);
    }
    return best;
  }

  Cut cut_;
  std::string_view s_;
  std::size_t next_[4] = {};
  bool found_[4] = {};
};

bool splitsInTwo(Cut cut, std::string_view s) { return Parts(cut, s).end(0) < s.size(); }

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
      // An invalid byte is one character of its own.
      char32_t cp;
      pos += std::max<std::size_t>(1, base::DecodeUTF8(s, pos, cp));
      ++n;
    }
    sink.add(base::ReplaceInvalidUTF8(s.substr(start, pos - start), buf), n);
  }
}

// A run of blank lines or spaces trims to nothing; it is dropped, since an
// empty piece would become an empty chunk or a stray blank line in one.
void addTrimmed(std::string_view s, std::size_t chars, PieceSink& sink) {
  std::size_t removed = 0;
  const std::string_view t = base::TrimSpace(s, &removed);
  if (!t.empty()) sink.add(t, chars - removed);
}

std::vector<std::string> collect(Cut cut, std::string_view s) {
  std::vector<std::string> out;
  Parts parts(cut, s);
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t end = parts.end(pos);
    out.emplace_back(s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

struct Collector final : PieceSink {
  std::vector<std::string> out;
  void add(std::string_view piece, std::size_t) override { out.emplace_back(piece); }
};

// Cuts a block known to hold more than `max` characters.
void split(std::string_view block, std::size_t max, PieceSink& sink) {
  // Splitters are tried lazily: most oversized blocks have line breaks, and
  // the others only pay for the scans they need.
  std::string clean_buf;
  std::string_view src = block;
  Cut cut;
  if (splitsInTwo(Cut::Lines, block)) {
    cut = Cut::Lines;
  } else if (splitsInTwo(Cut::Sentences, block)) {
    // Bad bytes are neither terminators nor white space, so the boundaries
    // found on the raw block hold for its re-encoded form.
    cut = Cut::Sentences;
    src = base::ReplaceInvalidUTF8(block, clean_buf);
  } else if (splitsInTwo(Cut::Words, block)) {
    cut = Cut::Words;
  } else {
    cutByChars(block, max, sink);
    return;
  }

  // The accumulator is always a run of whole parts, so it is a view of src.
  std::size_t acc_begin = 0;
  std::size_t acc_end = 0;
  std::size_t acc_chars = 0;
  Parts parts(cut, src);
  std::size_t pos = 0;
  while (pos < src.size()) {
    const std::size_t len = parts.end(pos) - pos;
    const std::string_view part = src.substr(pos, len);
    // Sentences come from re-encoded text, which is valid.
    const std::size_t n = cut == Cut::Sentences ? base::CountValidChars(part) : base::CountChars(part);
    if (acc_end > acc_begin && acc_chars + n > max) {
      addTrimmed(src.substr(acc_begin, acc_end - acc_begin), acc_chars, sink);
      acc_begin = acc_end = pos;
      acc_chars = 0;
    }
    if (n > max) {
      std::size_t removed = 0;
      const std::string_view t = base::TrimSpace(part, &removed);
      if (n - removed <= max) {
        // A part of nothing but white space gives no piece at all.
        if (!t.empty()) sink.add(t, n - removed);
      } else {
        split(t, max, sink);
      }
      acc_begin = acc_end = pos + len;
    } else {
      if (acc_end == acc_begin) acc_begin = pos;
      acc_end = pos + len;
      acc_chars += n;
    }
    pos += len;
  }
  if (acc_end > acc_begin) addTrimmed(src.substr(acc_begin, acc_end - acc_begin), acc_chars, sink);
}

}  // namespace

void fitInto(std::string_view block, std::size_t max, PieceSink& sink) {
  // An oversized block is counted part by part as it is cut, so stop
  // counting as soon as it is known not to fit.
  const std::size_t chars = base::CountCharsUpTo(block, max + 1);
  if (chars <= max) {
    sink.add(block, chars);
  } else {
    split(block, max, sink);
  }
}

std::vector<std::string> fit(std::string_view block, int max) {
  Collector c;
  fitInto(block, static_cast<std::size_t>(std::max(max, 1)), c);
  return std::move(c.out);
}

std::vector<std::string> lines(std::string_view text) { return collect(Cut::Lines, text); }

std::vector<std::string> sentences(std::string_view text) {
  std::string buf;
  return collect(Cut::Sentences, base::ReplaceInvalidUTF8(text, buf));
}

std::vector<std::string> words(std::string_view text) { return collect(Cut::Words, text); }

}  // namespace chunk
