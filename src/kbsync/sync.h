#pragma once

// One synchronisation run: brings a collection on the gateway up to date
// with what lies under a set of local roots. The engine prints nothing;
// progress reaches the caller as Events, one at a time, and the outcome as a
// Report.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "chunk/chunk.h"
#include "extract/extract.h"
#include "kbsync/api.h"
#include "kbsync/delete_limit.h"

namespace kbsync {

class Ledger;

struct Options {
  std::string Collection;          // as the user named it
  std::vector<std::string> Roots;  // files and folders, as the user wrote them
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  bool Hidden = false;
  bool DryRun = false;
  bool Delete = false;
  // The most documents the deletion pass may delete; when it would delete
  // more, it deletes none and says so in a warning. Unset: no limit.
  std::optional<DeleteLimit> MaxDelete;
  bool Retry = false;
  int Workers = 0;  // below 1 means 4; above kMaxWorkers is refused
  bool EmbedHere = false;
  // Neither reuse the vectors the ledger keeps for chunk texts embedded
  // before nor keep new ones.
  bool NoCache = false;
  // Requests to the gateway under way at once, and what documents waiting
  // to be sent may hold in memory; 0 means the defaults below.
  int Requests = 0;
  std::int64_t MaxBytesInFlight = 0;
  extract::Options Extract;
  chunk::Options Chunk;
  // Called once, on the calling thread, with the number of candidate files
  // when the walk has found them and before any is read; may be empty.
  std::function<void(int files)> Walked;
};

inline constexpr int kDefaultRequests = 64;
inline constexpr std::int64_t kDefaultBytesInFlight = std::int64_t{256} << 20;

// The most workers a run starts. More would not read or send faster (the
// gateway and the disk are the limits) and would cost a thread each.
inline constexpr int kMaxWorkers = 64;

// What an Event tells. The engine hands kinds over as they are; the caller
// gives them their words.
enum class EventKind : std::uint8_t {
  Sent,         // the document was put; Chunks and Bytes say how much
  WouldSend,    // a dry run's Sent
  Unchanged,    // the gateway already holds the document as it is
  Skipped,      // not sent, for the reason in Detail; not read again unless it changes or --retry
  Failed,       // not sent, for the reason in Detail; tried again next run
  Deleted,      // removed from the gateway (--delete, or a member gone from its container)
  WouldDelete,  // a dry run's Deleted
  Warning,      // about a path or the run, not one document: Name is a path, a document name or the collection's
};

struct Event {
  EventKind Kind = EventKind::Warning;
  std::string Name;
  std::string Detail;
  int Chunks = 0;
  std::int64_t Bytes = 0;
};

struct Report {
  ::kbsync::Collection Collection;  // empty Name: no manifest was obtained
  int Files = 0;
  int Sent = 0;
  int Unchanged = 0;
  int Skipped = 0;
  int Failed = 0;
  int Deleted = 0;
  int Chunks = 0;
  std::int64_t Bytes = 0;
  // Files under the roots that no format here reads, by extension in lower
  // case ("" for none); empty when include patterns chose the files.
  std::map<std::string, std::int64_t> PassedOver;
};

// Called for every event, never by two threads at once, on the thread the
// event arose on: a worker's events come while base::CurrentActivity names
// the candidate file it holds. It must not call back into the engine.
using EmitFunc = std::function<void(const Event&)>;

// Runs the sync. The Report comes back on every path, also with an error;
// documents that failed are counted in it, not returned as an error. After an
// interruption the error is the context's. Roots that hold no candidate
// fail with Code::NotFound, before a run is started. More than kMaxWorkers workers, or
// a worker the system refuses to start, is an error (the run record, if one
// was started, is closed).
std::pair<Report, base::Status> Sync(const base::Context& ctx, const Client& client, Ledger& ledger,
                                     const EmitFunc& emit, const Options& options);

}  // namespace kbsync
