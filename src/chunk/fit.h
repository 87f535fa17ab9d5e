#pragma once

// Fitting one block into pieces of at most a maximum number of characters,
// cutting at the largest unit that works: lines, then sentences, then words,
// and as a last resort at a fixed number of characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace chunk {

// Receives pieces as they are cut. A piece's text is only valid during the
// call: it may live in a buffer that the next piece reuses.
class PieceSink {
 public:
  virtual void add(std::string_view piece, std::size_t chars) = 0;

 protected:
  ~PieceSink() = default;
};

// Feeds the pieces of `block` to `sink` in order. No piece is empty, also
// where only blank lines or spaces fall between two cuts. The sentence split
// and the cut by characters re-encode bad bytes as U+FFFD; lines and words
// keep the bytes as they are. Every character is counted once, and time and
// extra memory are linear in the block (memory at most three times its
// size). REQUIRES: max >= 1.
void fitInto(std::string_view block, std::size_t max, PieceSink& sink);

// The same as owned strings; a maximum below 1 counts as 1.
std::vector<std::string> fit(std::string_view block, int max);

// The splitters. Every part keeps what ended it (its line break, its
// sentence end with the white space after it, or its space), and the parts
// joined give the text back, except that sentences re-encodes bad bytes.
std::vector<std::string> lines(std::string_view text);
std::vector<std::string> sentences(std::string_view text);
std::vector<std::string> words(std::string_view text);

}  // namespace chunk
