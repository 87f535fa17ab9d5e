#pragma once

// The file-system side of discovery, kept apart so that the walk itself has
// no system calls in it.

#include "base/error.h"
#include "base/time.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kbsync {

enum class EntryKind { Folder, Regular, Other };

struct dirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;  // a link is Other, whatever it points to
  bool stat_ok = false;               // size and mtime were read (regular files)
  std::int64_t size = 0;
  base::TimePoint mtime{};
};

// The entries of folder `dir` but "." and "..", sorted by name byte by byte,
// with size and modification time of the regular files. `dir` itself is
// opened through a link only when `follow_link`. Fails with "open DIR: ..."
// or "reading DIR: ..." when the folder cannot be listed.
base::Result<std::vector<dirEntry>> listDir(const std::string& dir, bool follow_link);

struct pathStat {
  EntryKind kind = EntryKind::Other;
  std::int64_t size = 0;
  base::TimePoint mtime{};
};

// The status of `path`, following links; "stat PATH: ..." on failure.
base::Result<pathStat> statPath(const std::string& path);

}  // namespace kbsync
