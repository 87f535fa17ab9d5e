#pragma once

// The chunker: cuts the text of one document into chunks of bounded length
// that carry the trail of headings above them, with a short overlap between
// neighbours. It reads the light markup the readers write: blank lines
// between paragraphs, "#" headings and fenced code.
//
// Every function here is pure and keeps no state, so any number of threads
// may split documents at the same time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace chunk {

// Lengths count Unicode code points; a byte that is not part of valid UTF-8
// counts as one.
struct Options {
  int MaxChars = 0;  // the most characters in a chunk's body; <= 0: 1800
  int Overlap = 0;   // the most characters repeated from the previous chunk

  // MaxChars when it is above 0, else 1800.
  int max() const;
  // Overlap capped at half of MaxChars when MaxChars is set and Overlap is
  // not negative; otherwise 300. An Overlap of 0 with MaxChars set means none.
  int overlap() const;
};

struct Chunk {
  // Titles of the headings in force where the chunk began, outermost first.
  std::vector<std::string> Headings;
  // The chunk's pieces joined by a blank line.
  std::string Body;

  // What is embedded: the titles joined by " › ", a blank line and the body,
  // or the body alone when there are no headings.
  std::string Text() const;
  // The length of Text() in bytes, without building it.
  std::size_t TextBytes() const;
};

// The chunks of `text` in document order; empty when the text holds nothing
// but white space and headings. Never fails: text that is not valid UTF-8 is
// cut like any other, and where a piece has to be cut inside a sentence or
// by characters its bad bytes come out as U+FFFD.
//
// A body holds at most max() characters, except that a chunk starting with
// a piece carried over from its predecessor also takes the next whole piece
// (up to max() + overlap() + 2), and that a heading line merged into a short
// section is never cut. Time is linear in the text; memory a small multiple.
std::vector<Chunk> Split(std::string_view text, const Options& opts);

// The same chunks handed to `each` one at a time, as soon as each is
// complete, instead of gathered: a huge text's chunks need not all be held
// at once. `each` may take the chunk's strings.
void SplitEach(std::string_view text, const Options& opts, const std::function<void(Chunk&&)>& each);

}  // namespace chunk
