#pragma once

// `sync --report FILE`: one JSON object per line for every outcome of a
// run, written as the run goes, for scripts and spreadsheets:
//
//   {"name": "notes/a.doc", "file": "/home/u/notes/a.doc", "state": "skipped",
//    "reason": "unsupported: ...", "chunks": 0, "bytes": 0, "reader": null,
//    "seconds": 0.012}
//
// "state" is the event's kind ("sent", "would-send", "unchanged",
// "skipped", "failed", "deleted", "would-delete", "warning"); "bytes" what
// was sent (text and vectors, as the summary counts it); "file" and
// "seconds" (since its file was taken up) are null for outcomes that no
// file stands behind, such as deletions; "reader" is null where nothing
// read the document (see readerName).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/activity.h"
#include "base/error.h"
#include "kbsync/sync.h"

namespace cli {

// The JSON line, without line break, for event `e` that arrived while
// `held` was its thread's activity, at `now`.
std::string reportLine(const kbsync::Event& e, const std::optional<base::Activity>& held,
                       std::chrono::steady_clock::time_point now);

class SyncReport {
 public:
  // Creates `path`, or empties it. Fails with "writing the report PATH: "
  // and the system's reason.
  static base::Result<SyncReport> Create(const std::filesystem::path& path);

  // Appends one line and hands it to the system at once, so that a run that
  // is killed leaves every line written before.
  base::Status Write(const kbsync::Event& e, const std::optional<base::Activity>& held,
                     std::chrono::steady_clock::time_point now);
  base::Status Close();

 private:
  SyncReport(std::filesystem::path path, std::ofstream out) : path_(std::move(path)), out_(std::move(out)) {}
  base::Error failed() const;

  std::filesystem::path path_;
  std::ofstream out_;
};

}  // namespace cli
