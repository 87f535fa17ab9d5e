#pragma once

// What the deletion pass of a run deletes, and what it leaves alone and
// why. Documents whose files look gone may only look so: under a folder the
// walk could not read, under a root that holds no files now (a disk not
// mounted, a share not connected) or that lies on another file system than
// when a run last walked it (another disk mounted in its place). And a pass
// that would delete more than --max-delete allows deletes nothing. Only
// sync.cc and its tests use this.

#include "kbsync/delete_limit.h"
#include "kbsync/ledger.h"
#include "kbsync/walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kbsync {

struct deleteGuards {
  // Of each of the walk's roots, in their order: the device it lay on when
  // a run last walked it, nullopt for a root never walked before.
  std::vector<std::optional<std::uint64_t>> last_devices;
  std::optional<DeleteLimit> limit;
  std::int64_t documents = 0;  // this machine's sent documents in the collection, the base of a share
  bool dry_run = false;
  std::string collection;  // names the line of a pass over the limit
};

struct deletePlan {
  struct warning {
    std::string name, detail;
  };
  std::vector<const Entry*> doomed;  // rows of `gone` to delete, in their order
  // One per reason something was left alone, to be emitted as warnings
  // after the deletions.
  std::vector<warning> warnings;
};

// Plans the pass over `gone` (rows in state Sent of files under the roots
// that are no longer candidates). The plan points into `gone`.
deletePlan planDeletes(const std::vector<Entry>& gone, const Walked& walked, const deleteGuards& guards);

}  // namespace kbsync
