/*
 * Buffers text until Flush, which cuts it into lines of cells, lays them out and empties the
 * buffers for the next table. The layout recurses one column at a time: format measures a column
 * over a block of adjacent lines, pushes its width and calls itself for the next column. Lines
 * with no further column go to writeLines, top to bottom, padded by the widths on the stack.
 */
#include "base/tabwriter.h"

namespace base {
namespace {

int runeCount(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é", two bytes, counts as one.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

void TabWriter::Write(std::string_view text) { pending_.append(text); }

bool TabWriter::Flush() {
  // Split what was written into lines of cells; a final line without a line
  // break still counts.
  std::size_t start = 0;
  std::vector<bool> ends_with_newline;
  while (start < pending_.size()) {
    auto nl = pending_.find('\n', start);
    std::string_view line = std::string_view(pending_).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    Line cells;
    std::size_t cell_start = 0;
    for (;;) {
      auto tab = line.find('\t', cell_start);
      if (tab == std::string_view::npos) {
        cells.emplace_back(line.substr(cell_start));
        break;
      }
      cells.emplace_back(line.substr(cell_start, tab - cell_start));
      cell_start = tab + 1;
    }
    lines_.push_back(std::move(cells));
    // Kept index for index with lines_, since writeLines looks up both by line number.
    ends_with_newline.push_back(nl != std::string::npos);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  pending_.clear();
  std::vector<int> widths;
  newline_flags_ = std::move(ends_with_newline);
  format(0, lines_.size(), widths);
  lines_.clear();
  newline_flags_.clear();
  out_.flush();
  return static_cast<bool>(out_);
}

// Lines that have a cell in the current column form a block whose column
// width is shared; a line with fewer cells ends the block.
void TabWriter::format(std::size_t line0, std::size_t line1, std::vector<int>& widths) {
  std::size_t column = widths.size();
  for (std::size_t i = line0; i < line1; ++i) {
    if (column + 1 >= lines_[i].size()) continue;
    // Lines above the block lack this column; they must go out first to keep the order.
    writeLines(line0, i, widths);
    line0 = i;
    int width = min_width_;
    for (; i < line1; ++i) {
      if (column + 1 >= lines_[i].size()) break;
      // With padding 2, cells "a" and "ccc" give max(3, 5) = 5, so "a" gets four spaces and "ccc"
      // two.
      width = std::max(width, runeCount(lines_[i][column]) + padding_);
    }
    widths.push_back(width);
    format(line0, i, widths);
    widths.pop_back();
    line0 = i;
    // Otherwise line i lacks this column and waits for the next writeLines.
    if (i == line1) return;
  }
  writeLines(line0, line1, widths);
}

void TabWriter::writeLines(std::size_t line0, std::size_t line1, const std::vector<int>& widths) {
  for (std::size_t i = line0; i < line1; ++i) {
    const Line& cells = lines_[i];
    for (std::size_t j = 0; j < cells.size(); ++j) {
      out_ << cells[j];
      if (j + 1 < cells.size() && j < widths.size()) {
        out_ << std::string(static_cast<std::size_t>(std::max(0, widths[j] - runeCount(cells[j]))), ' ');
      }
    }
    if (newline_flags_[i]) out_ << '\n';
  }
}

}  // namespace base
