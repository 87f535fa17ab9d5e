#pragma once

// Test helpers shared by every test binary.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_util {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the owner goes out of scope, also after a failed assertion.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `data` to `rel` under the folder, making parent folders.
  std::filesystem::path Write(std::string_view rel, std::string_view data) const;

 private:
  std::filesystem::path path_;
};

// The content of the file at `p`, or empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

}  // namespace testing_util
