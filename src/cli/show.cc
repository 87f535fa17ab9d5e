/*
 * Turns counts, times, word lists and engine states into the text the front end prints. The
 * functions are independent of each other and keep no state between calls. Number grouping, size
 * rounding and the escaping of unprintable characters are left to base.
 */
#include "cli/show.h"

#include "base/text.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace cli {

std::string size(std::int64_t bytes) { return base::FormatSize(bytes); }

std::string wrap(const std::vector<std::string>& words) {
  constexpr std::size_t kWidth = 78;
  std::string out;
  std::size_t line_start = 0;
  for (const auto& w : words) {
    std::size_t line_len = out.size() - line_start;
    // The 1 is the separating space: a 77-byte line plus " ab" would be 80, so it breaks. A word
    // too long for a line of its own is still written whole, since an empty line never breaks.
    if (line_len > 0 && line_len + 1 + w.size() > kWidth) {
      out.push_back('\n');
      line_start = out.size();
      line_len = 0;
    }
    out.append(line_len == 0 ? "  " : " ");
    out.append(w);
  }
  return out;
}

std::string localTime(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  // The two platforms take these arguments in opposite order; both fill the caller's tm instead of
  // a shared one.
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string passedOverLine(const std::map<std::string, std::int64_t>& by_extension) {
  std::vector<std::pair<std::string, std::int64_t>> kinds(by_extension.begin(), by_extension.end());
  // Must come before the empty check and the sort, so that zero counts neither produce a line nor
  // use up a named place. It also keeps the unsigned cast below from wrapping.
  std::erase_if(kinds, [](const auto& k) { return k.second <= 0; });
  if (kinds.empty()) return "";
  // Stability keeps the map's alphabetical order among equal counts: 5 .a comes before 5 .o.
  std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const auto count = [](std::int64_t n) { return base::Grouped(static_cast<std::uint64_t>(n)); };
  std::vector<std::string> named;
  constexpr std::size_t kNamed = 3;
  std::int64_t rest = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto& [ext, n] = kinds[i];
    // A fourth and last kind is named, since summing it alone would save nothing. With counts 5,
    // 4, 3, 2 and 1, the last two become "3 files of other kinds".
    if (i >= kNamed && kinds.size() > kNamed + 1) {
      rest += n;
      continue;
    }
    if (ext.empty()) {
      named.push_back(fmt::format("{} {} without an extension", count(n), n == 1 ? "file" : "files"));
    } else {
      named.push_back(fmt::format("{} .{}", count(n), base::Printable(ext)));
    }
  }
  if (rest > 0) named.push_back(fmt::format("{} {} of other kinds", count(rest), rest == 1 ? "file" : "files"));
  // The first kind is always named, so front() exists here.
  std::string list = named.front();
  for (std::size_t i = 1; i < named.size(); ++i) list += (i + 1 == named.size() ? " and " : ", ") + named[i];
  return fmt::format("passed over {} (not formats read here; see tolvo-kb formats)", list);
}

std::string_view stateWord(kbsync::RowState state) {
  switch (state) {
    case kbsync::RowState::Sent:
      return "sent";
    case kbsync::RowState::Skipped:
      return "skipped";
    case kbsync::RowState::Failed:
      break;
  }
  // Failed ends here, as would a value outside the enum.
  return "failed";
}

std::string_view kindWord(kbsync::EventKind kind) {
  using kbsync::EventKind;
  switch (kind) {
    case EventKind::Sent:
      return "sent";
    case EventKind::WouldSend:
      return "would-send";
    case EventKind::Unchanged:
      return "unchanged";
    case EventKind::Skipped:
      return "skipped";
    case EventKind::Failed:
      return "failed";
    case EventKind::Deleted:
      return "deleted";
    case EventKind::WouldDelete:
      return "would-delete";
    case EventKind::Warning:
      break;
  }
  return "warning";
}

}  // namespace cli
