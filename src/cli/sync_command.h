#pragma once

// What `sync` shares with `watch`, which runs the same engine again and
// again: the options both take, the Options they make, and the lines the
// events and a run's summary print as.

#include "base/error.h"
#include "cli/command.h"
#include "cli/extract_options.h"
#include "kbsync/sync.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The option values of one sync (or watch) invocation.
struct SyncFlags {
  std::vector<std::string> include, exclude;
  bool hidden = false, dry_run = false, del = false, retry = false, embed_here = false, no_cache = false,
       verbose = false;
  int workers = 4;
  std::string ocr_languages;
  std::int64_t max_size_mib = kMaxSizeDefault;
  std::string report;
  std::string max_delete;  // empty: no limit
};

// Binds sync's options to `f`; for a watch (`watch`), only those that make
// sense for it: no --dry-run, --retry or --report.
void AddSyncFlags(Command& cmd, SyncFlags& f, bool watch);

// The engine's options for collection args[0] and the PATHs after it;
// "--workers N is too many" when above the engine's limit.
base::Result<kbsync::Options> SyncOptions(const SyncFlags& f, const std::vector<std::string>& args);

// The line an event prints as; empty for an unchanged file without
// `verbose`.
std::string EventLine(const kbsync::Event& e, bool verbose);

// "NAME: 12 files; sent 3 (...), 9 unchanged, ..., in 2s", the form scripts
// rely on.
std::string SummaryLine(const kbsync::Report& report, bool dry_run, std::chrono::seconds took);

}  // namespace cli
