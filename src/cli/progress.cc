#include "cli/progress.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace cli {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

bool documentOutcome(kbsync::EventKind kind) {
  using kbsync::EventKind;
  return kind == EventKind::Sent || kind == EventKind::WouldSend || kind == EventKind::Unchanged ||
         kind == EventKind::Skipped || kind == EventKind::Failed;
}

std::string count(std::int64_t n) { return base::Grouped(static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0))); }

// "soffice: report.doc 14 s", and how many more are held as long.
std::string heldPart(const std::vector<base::Activity>& held, std::chrono::steady_clock::time_point now) {
  std::vector<const base::Activity*> slow;
  for (const auto& a : held) {
    if (now - a.since >= kHeldLong) slow.push_back(&a);
  }
  if (slow.empty()) return "";
  const base::Activity& first = *slow.front();
  std::string out = "; ";
  if (!first.program.empty()) out += base::Printable(first.program) + ": ";
  out += fmt::format("{} {} s", base::Printable(first.subject), duration_cast<seconds>(now - first.since).count());
  if (slow.size() > 1) out += fmt::format(" (+{} more)", slow.size() - 1);
  return out;
}

}  // namespace

void ProgressTally::Count(const kbsync::Event& e, const std::optional<base::Activity>& held,
                          std::thread::id thread) {
  (void)thread;
  if (e.Kind == kbsync::EventKind::Sent || e.Kind == kbsync::EventKind::WouldSend) ++counts_.sent;
  if (held) {
    if (!counted_.insert(held->id).second) return;
    // A file's events come within a short while of each other (the send
    // stage holds little): the ids of files long done need not be kept.
    recent_.push_back(held->id);
    if (recent_.size() > kRecentFiles) {
      counted_.erase(recent_.front());
      recent_.pop_front();
    }
    ++counts_.files_done;
    counts_.bytes_read += held->bytes;
  } else if (documentOutcome(e.Kind)) {
    // Decided without a worker (a second file of one name); a deletion is
    // no file of the run, and a failed one comes when all are done.
    ++counts_.files_done;
  }
  if (counts_.total >= 0) counts_.files_done = std::min(counts_.files_done, counts_.total);
}

std::string progressLine(const ProgressCounts& c, bool dry_run, std::chrono::steady_clock::duration elapsed,
                         const std::vector<base::Activity>& held, std::chrono::steady_clock::time_point now,
                         int columns) {
  const auto secs = duration_cast<seconds>(elapsed);
  std::string line;
  if (c.total < 0) {
    line = fmt::format("  looking for files, {}", base::FormatDuration(secs));
  } else {
    line = fmt::format("  {} of {} files, {} {}", count(c.files_done), count(c.total), count(c.sent),
                       dry_run ? "to send" : "sent");
    const double in_seconds = std::chrono::duration<double>(elapsed).count();
    if (in_seconds >= 1) {
      line += fmt::format(", {}/s", base::FormatSize(static_cast<std::int64_t>(static_cast<double>(c.bytes_read) / in_seconds)));
    }
    // Too early a guess jumps about more than it tells.
    if (c.files_done > 0 && c.files_done < c.total && secs >= seconds(3)) {
      const auto left = seconds(static_cast<std::int64_t>(in_seconds * (c.total - c.files_done) / c.files_done));
      if (left >= seconds(1)) line += ", about " + base::FormatDuration(left) + " left";
    }
  }
  line += heldPart(held, now);
  // A terminal that does not tell its width is taken for the usual one.
  const int width = columns > 1 ? columns : 80;
  return std::string(base::FitColumns(line, static_cast<std::size_t>(width - 1)));
}

}  // namespace cli
