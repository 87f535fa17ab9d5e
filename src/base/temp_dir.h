#pragma once

// Private temporary folders for work that must leave nothing behind.

#include "base/error.h"

#include <filesystem>
#include <string_view>

namespace base {

// A new folder in the system's temporary folder, named `prefix`, then this
// process's id and start time, then a random suffix, readable by its owner
// only (0700). The owner removes it with everything in it when it goes out of
// scope, on every path. Move-only.
class TempDir {
 public:
  // Fails with the system's error when the folder cannot be made.
  static Result<TempDir> Make(std::string_view prefix);

  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempDir& operator=(TempDir&& o) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend void RemoveStaleTempDirs(std::string_view prefix);
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  void remove();
  std::filesystem::path path_;
};

// Removes the folders with `prefix` in the system's temporary folder that
// Make made for processes that no longer exist (killed, crashed): their id
// is free or names a process started at another time. Folders of another
// form or, elsewhere than Windows, of another user are never touched.
// Errors are passed over: what cannot be removed now may be next time.
void RemoveStaleTempDirs(std::string_view prefix);

}  // namespace base
