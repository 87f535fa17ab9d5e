/*
 * Cuts a text into trimmed blocks in one forward pass, line by line. Each line either ends the
 * open block, stands alone as a heading or is gathered into the block. A block stays a view of the
 * text until a line break no longer directly follows the kept part of a line; from then on it is
 * built in a buffer that later blocks reuse.
 */
#include "chunk/blocks.h"

#include <cstring>

#include "base/text.h"

namespace chunk {

head heading(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == '#') ++n;
  if (n < 1 || n > 6 || text.size() <= n || text[n] != ' ') return {};
  if (text.find('\n') != std::string_view::npos) return {};
  std::string_view title = base::TrimSpace(text.substr(n));
  while (!title.empty() && title.back() == '#') title.remove_suffix(1);
  // The second trim drops the blank before closing marks: "## Intro ##" gives level 2 and "Intro".
  return {static_cast<int>(n), base::TrimSpace(title)};
}

bool BlockScanner::next(Block& out) {
  if (pending_) {
    out = *pending_;
    pending_.reset();
    return true;
  }
  while (!eof_) {
    const std::size_t start = pos_;
    const void* nl = std::memchr(text_.data() + start, '\n', text_.size() - start);
    std::size_t end = text_.size();
    if (nl != nullptr) {
      end = static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data());
      pos_ = end + 1;
    } else {
      eof_ = true;
    }
    const std::string_view line = text_.substr(start, end - start);
    const std::string_view t = base::TrimSpace(line);
    // One flag for both kinds: a line of either kind closes a fence the other
    // opened. The readers only write backtick fences, so this differs from
    // stricter Markdown only on documents that were Markdown to begin with.
    if (t.starts_with("```") || t.starts_with("~~~")) fence_ = !fence_;
    // Inside a fence, blank lines and lines starting with "#" are gathered as code.
    if (!fence_) {
      if (t.empty()) {
        if (finish(out)) return true;
        continue;
      }
      const head h = heading(t);
      if (h.level > 0) {
        const Block own{t, h};
        if (finish(out)) {
          // The heading waits for the next call. It views the text, not scratch_, so it outlasts
          // the buffer.
          pending_ = own;
        } else {
          out = own;
        }
        return true;
      }
    }
    gather(start, line);
  }
  return finish(out);
}

void BlockScanner::gather(std::size_t line_start, std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  const std::size_t line_end = line_start + line.size();
  if (lines_++ == 0) {
    start_ = line_start;
    end_ = line_end;
    dirty_ = false;
    return;
  }
  // The previous line ended right at its line break: still one view.
  if (!dirty_ && end_ + 1 == line_start) {
    end_ = line_end;
    return;
  }
  // For "ab  \ncd", end_ is 2 but the next line starts at 5, so "ab" is copied first.
  if (!dirty_) {
    scratch_.assign(text_.substr(start_, end_ - start_));
    dirty_ = true;
  }
  scratch_ += '\n';
  scratch_ += line;
}

bool BlockScanner::finish(Block& out) {
  if (lines_ == 0) return false;
  // Only the count is reset: scratch_ must survive because the returned block may view it.
  lines_ = 0;
  const std::string_view joined =
      dirty_ ? std::string_view(scratch_) : text_.substr(start_, end_ - start_);
  const std::string_view t = base::TrimSpace(joined);
  if (t.empty()) return false;
  out = Block{t, head{}};
  return true;
}

std::vector<std::string> blocks(std::string_view text) {
  std::vector<std::string> out;
  BlockScanner scanner(text);
  Block b;
  while (scanner.next(b)) out.emplace_back(b.text);
  return out;
}

}  // namespace chunk
