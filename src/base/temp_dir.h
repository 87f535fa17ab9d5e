#pragma once

// Private temporary folders for work that must leave nothing behind.

#include "base/error.h"

#include <filesystem>
#include <string_view>

namespace base {

// A new folder in the system's temporary folder, named `prefix` and a random
// suffix, readable by its owner only (0700). The owner removes it with
// everything in it when it goes out of scope, on every path. Move-only.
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
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  void remove();
  std::filesystem::path path_;
};

}  // namespace base
