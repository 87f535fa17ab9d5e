#pragma once

// The text builder every structured reader writes through, so that all of
// them produce the same light markup for the chunker: headings as "# " to
// "###### " lines, paragraphs separated by exactly one blank line, list items
// as "- " lines, table cells separated by TAB. Only code in this folder
// includes this header. One builder per reader call; it cannot fail.

#include <cstddef>
#include <string>
#include <string_view>

namespace extract {

class out {
 public:
  // Running text: runs of white space (TAB, LF, FF, CR, space, no-break
  // space) collapse to one space, and white space at either edge of `s`
  // survives as at most one space, so pieces written back to back without
  // white space join ("foo" then "bar" gives "foobar").
  void text(std::string_view s);
  // One separating space, unless the line is empty or already ends with a
  // space or a TAB.
  void space();
  // `s` as it is, line breaks and runs of spaces included (preformatted text).
  void raw(std::string_view s);
  // Ends a table cell: trailing spaces go, then one TAB.
  void tab();
  // Drops trailing spaces (U+0020 only) from the line being built.
  void trimLine();
  // Finishes the line: trimmed of white space at both ends and behind any
  // pending marker, it is moved into the document. An empty line writes
  // nothing and leaves the marker pending for the next non-empty one.
  void newline();
  // Finishes the line and the paragraph: exactly one blank line follows what
  // the document holds (nothing on an empty document).
  void para();
  // Starts a heading of `level`, clamped to 1 to 6; the most recent marker
  // wins over one still pending.
  void heading(int level);
  // Starts a list item.
  void item();

  // The finished document; call newline() first or the last line is lost.
  const std::string& String() const { return doc_; }

  // Bytes held so far, the unfinished line included.
  std::size_t size() const { return doc_.size() + line_.size(); }
  // Whether nothing, not even white space, was added since the last line end.
  bool lineEmpty() const { return line_.empty(); }
  // Whether a heading or list marker waits for the next non-empty line.
  bool markerPending() const { return !prefix_.empty(); }

 private:
  std::string doc_;     // complete lines, each ended by LF
  std::string line_;    // the line being assembled
  std::string prefix_;  // marker for the next non-empty line
};

}  // namespace extract
