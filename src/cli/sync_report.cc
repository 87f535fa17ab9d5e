/*
 * Turns outcomes of a sync run into JSON lines in a report file. Create opens the file and returns
 * the object that owns the stream, Write formats an event through reportLine and flushes it, and
 * Close ends the file. All three clear errno before they touch the stream, because failed() later
 * reads it to find the system's reason.
 */
#include "cli/sync_report.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "cli/reader_name.h"
#include "cli/show.h"

namespace cli {
namespace {

// In the order a spreadsheet shows its columns.
using json = nlohmann::ordered_json;

// A kind not listed gives false, so its "reader" is null even when an activity is held.
bool wasRead(kbsync::EventKind kind) {
  using kbsync::EventKind;
  return kind == EventKind::Sent || kind == EventKind::WouldSend || kind == EventKind::Skipped ||
         kind == EventKind::Failed;
}

}  // namespace

std::string reportLine(const kbsync::Event& e, const std::optional<base::Activity>& held,
                       std::chrono::steady_clock::time_point now) {
  json j = json::object();
  j["name"] = e.Name;
  j["file"] = held ? json(held->detail) : json(nullptr);
  j["state"] = kindWord(e.Kind);
  j["reason"] = e.Detail;
  j["chunks"] = e.Chunks;
  j["bytes"] = e.Bytes;
  std::string reader = held && wasRead(e.Kind) ? readerName(e.Name, held->programs) : "";
  j["reader"] = reader.empty() ? json(nullptr) : json(reader);
  if (held) {
    const double seconds = std::chrono::duration<double>(now - held->since).count();
    // Rounds to milliseconds: 0.0123 s becomes 12.3, then 12, and is written as 0.012.
    j["seconds"] = std::round(seconds * 1000) / 1000;
  } else {
    j["seconds"] = nullptr;
  }
  // Names and paths that are not UTF-8 (a POSIX file name may hold any
  // byte) are written with U+FFFD rather than refused.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<SyncReport> SyncReport::Create(const std::filesystem::path& path) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The move carries the stream's error state along, so a failed open still shows in out_ below,
  // where failed() also has the path.
  SyncReport report(path, std::move(out));
  if (!report.out_) return base::Fail(report.failed());
  return report;
}

base::Status SyncReport::Write(const kbsync::Event& e, const std::optional<base::Activity>& held,
                               std::chrono::steady_clock::time_point now) {
  errno = 0;
  out_ << reportLine(e, held, now) << '\n';
  out_.flush();
  if (!out_) return base::Fail(failed());
  return {};
}

base::Status SyncReport::Close() {
  errno = 0;
  out_.close();
  if (!out_) return base::Fail(failed());
  return {};
}

base::Error SyncReport::failed() const {
  // Copied before the message is built, since the calls that build it may change errno.
  const int err = errno;
  return base::Errorf("writing the report {}: {}", base::PathText(path_),
                      err != 0 ? std::strerror(err) : "the write failed");
}

}  // namespace cli
