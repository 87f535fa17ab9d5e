#pragma once

// Cutting text into blocks: paragraphs, headings and fenced code, the units
// the chunker never splits unless a block alone exceeds the maximum.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chunk {

// One entry of the heading trail. `title` views the text given to heading.
struct head {
  int level = 0;  // 1 to 6; 0 when the text is no heading
  std::string_view title;
};

// The heading a single line stands for: one to six "#", a space (a tab does
// not do) and a title, which loses surrounding white space and trailing "#".
// Level 0 for anything else, including every text with a line break.
head heading(std::string_view text);

struct Block {
  std::string_view text;  // trimmed, never empty
  head h;                 // level > 0 when the block is a heading
};

// Yields the blocks of a text in order, without copying them where it can.
// A block views either the text or the scanner's own buffer, and stays valid
// until the next call to next. The text must outlive the scanner.
class BlockScanner {
 public:
  explicit BlockScanner(std::string_view text) : text_(text) {}
  bool next(Block& out);

 private:
  void gather(std::size_t line_start, std::string_view line);
  bool finish(Block& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool fence_ = false;
  std::optional<Block> pending_;  // a heading met while a block was open
  // The block being gathered: text_[start_, end_) while its lines join up
  // unchanged, else a copy in scratch_ (a line lost trailing blanks).
  std::size_t lines_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool dirty_ = false;
  std::string scratch_;
};

std::vector<std::string> blocks(std::string_view text);

}  // namespace chunk
