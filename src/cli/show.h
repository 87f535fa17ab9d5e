#pragma once

// How the front end writes sizes, times and durations.

#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>
#include <string>
#include <vector>

#include "kbsync/ledger.h"
#include "kbsync/sync.h"

namespace cli {

// "%d B" below 1 KiB, "%.0f KiB" below 1 MiB, else "%.1f MiB"; halves round to even.
std::string size(std::int64_t bytes);

// The words in lines that begin with two spaces, separated by one space; a
// word that would make its line longer than 78 bytes starts the next one.
// No line ends with a space and there is no final line break.
std::string wrap(const std::vector<std::string>& words);

// Local time as "2025-03-07 14:05".
std::string localTime(std::chrono::system_clock::time_point t);

// The line after a sync's summary for files no format here reads, by
// extension ("" for none), the most common first and the fourth kind on
// summed up: "passed over 2,252 .gz and 1,196 files without an extension
// (not formats read here; see tolvo-kb formats)". Empty when there are none.
std::string passedOverLine(const std::map<std::string, std::int64_t>& by_extension);

// An event's kind as scripts read it in a report: "sent", "would-send",
// "unchanged", "skipped", "failed", "deleted", "would-delete", "warning".
std::string_view kindWord(kbsync::EventKind kind);

// A ledger row's state as the ledger and the status table word it.
std::string_view stateWord(kbsync::RowState state);

}  // namespace cli
