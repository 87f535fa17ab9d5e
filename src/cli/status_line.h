#pragma once

// One line at the bottom of a terminal that is redrawn in place while lines
// of output scroll above it. It writes the carriage return and the erase
// to the end of the line (ESC [ K) and nothing else, so the lines written
// above it reach the terminal exactly as they would without it.
//
// Not safe for concurrent calls: the caller holds one lock over this and
// every other write to the stream.

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

namespace cli {

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `out` at most once per `interval`.
  explicit StatusLine(std::ostream& out, Clock::duration interval = std::chrono::milliseconds(100));

  // Writes `text`, whole lines, above the status line: the line is erased,
  // the text written, and the line drawn again below it when the interval
  // allows; otherwise the next Draw brings it back.
  void Above(std::string_view text, Clock::time_point now);

  // Shows `line`, which must not hold a line break, unless it is shown
  // already or the last drawing was less than the interval ago.
  void Draw(std::string line, Clock::time_point now);

  // Erases the line; it stays away until the next Draw.
  void Clear();

 private:
  void paint(Clock::time_point now);

  std::ostream& out_;
  Clock::duration interval_;
  std::string line_;     // the line to show
  std::string painted_;  // the line last drawn
  bool shown_ = false;   // whether painted_ is on the screen
  Clock::time_point last_{};
};

}  // namespace cli
