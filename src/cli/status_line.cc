#include "cli/status_line.h"

#include <ostream>

namespace cli {
namespace {

// Back to the first column, and everything from there to the line's end
// erased: what a shorter line leaves of a longer one goes too.
constexpr std::string_view kHome = "\r";
constexpr std::string_view kEraseRest = "\x1b[K";

}  // namespace

StatusLine::StatusLine(std::ostream& out, Clock::duration interval) : out_(out), interval_(interval) {}

void StatusLine::Above(std::string_view text, Clock::time_point now) {
  if (shown_) out_ << kHome << kEraseRest;
  shown_ = false;
  out_ << text;
  if (!line_.empty() && now - last_ >= interval_) paint(now);
  out_.flush();
}

void StatusLine::Draw(std::string line, Clock::time_point now) {
  line_ = std::move(line);
  if (shown_ && line_ == painted_) return;
  if (now - last_ < interval_) return;
  paint(now);
  out_.flush();
}

void StatusLine::Clear() {
  if (shown_) {
    out_ << kHome << kEraseRest;
    out_.flush();
  }
  shown_ = false;
  line_.clear();
}

void StatusLine::paint(Clock::time_point now) {
  out_ << kHome << line_ << kEraseRest;
  painted_ = line_;
  shown_ = true;
  last_ = now;
}

}  // namespace cli
