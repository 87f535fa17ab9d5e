#pragma once

// An elastic tab-stop column writer for aligned tables. Cells end at tab
// characters; a line's text after its last tab is not part of any column.
// Each column of a block of adjacent lines that have that column is padded
// with spaces to its widest cell (in code points) plus the padding, and is
// at least `min_width` wide. Nothing is written until Flush.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class TabWriter {
 public:
  explicit TabWriter(std::ostream& out, int min_width = 2, int padding = 2)
      : out_(out), min_width_(min_width), padding_(padding) {}

  void Write(std::string_view text);
  // Writes the buffered table; returns false when the stream failed.
  bool Flush();

 private:
  using Line = std::vector<std::string>;
  void format(std::size_t line0, std::size_t line1, std::vector<int>& widths);
  void writeLines(std::size_t line0, std::size_t line1, const std::vector<int>& widths);

  std::ostream& out_;
  int min_width_;
  int padding_;
  std::string pending_;  // text not yet ended by a line break
  std::vector<Line> lines_;
  std::vector<bool> newline_flags_;
};

}  // namespace base
