#pragma once

// The file-system side of discovery, kept apart so that the walk itself has
// no system calls in it. Paths are UTF-8 text on this side too: they become
// the platform's form only in walk_dir_*.cc.

#include "base/error.h"
#include "base/time.h"
#include "base/handles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kbsync {

enum class EntryKind { Folder, Regular, Other };

// What tells one file from every other on this machine, whatever its path:
// device and inode number, or on Windows volume serial number and file
// index. All zero when not known.
struct fileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool known() const { return device != 0 || index != 0; }
  bool operator==(const fileIdentity&) const = default;
};

struct dirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;  // a link is Other, whatever it points to
  bool stat_ok = false;               // size and mtime were read (regular files)
  bool stat_failed = false;           // a status call on it failed: what it is stays unknown
  std::int64_t size = 0;
  base::TimePoint mtime{};
  fileIdentity id;  // of the regular files, where the listing tells it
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
  fileIdentity id;
};

// The status of `path`, following links; "stat PATH: ..." on failure.
base::Result<pathStat> statPath(const std::string& path);

// The absolute, lexically clean form of `path`, without a trailing
// separator unless it is a root: "t", "t/" and "./t" give one text. Fails
// with "PATH: ..." when there is no current folder to start from.
base::Result<std::string> absolutePath(const std::string& path);

// Whether `path` is a regular file, following links; false when that cannot
// be told.
bool isRegularFile(const std::string& path);

// Whether `path` itself is a link; false when that cannot be told.
bool isLink(const std::string& path);

// A regular file open for reading, with the size and modification time it
// had when it was opened. Closed when the owner ends.
class openFile {
 public:
  const std::string& path() const { return path_; }
  std::int64_t size() const { return size_; }
  base::TimePoint mtime() const { return mtime_; }
  const fileIdentity& id() const { return id_; }

  // Reads at most `n` bytes into `buf`; 0 at the end of the file. Errors:
  // "read PATH: ...".
  base::Result<std::size_t> read(char* buf, std::size_t n);

  // Whether the file still has the size and modification time it had when
  // opened, so that what was read is one version of it.
  base::Result<bool> unchanged() const;

 private:
  friend base::Result<openFile> openRegular(const std::string& path, bool follow_link);
  openFile(std::string path, base::Fd fd, std::int64_t size, base::TimePoint mtime, fileIdentity id)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size), mtime_(mtime), id_(id) {}

  std::string path_;
  base::Fd fd_;
  std::int64_t size_ = 0;
  base::TimePoint mtime_{};
  fileIdentity id_;
};

// Opens `path` for reading; through a link at its end only when
// `follow_link`. The open itself never waits, and only a regular file is
// kept: a FIFO or a device put where a file was found would block the
// reader or never end. Errors: "open PATH: ..." (Code::NotFound when it is
// gone), "open PATH: a link now, where a file was listed", "read PATH: Is a
// directory", "read PATH: not a regular file".
base::Result<openFile> openRegular(const std::string& path, bool follow_link = true);

}  // namespace kbsync
