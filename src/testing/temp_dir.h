#pragma once

// Test helpers shared by every test binary.

#include "base/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_util {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the owner goes out of scope, also after a failed assertion.
class TempDir {
 public:
  TempDir();

  const std::filesystem::path& path() const { return dir_.path(); }
  // Writes `data` to `rel` under the folder, making parent folders.
  std::filesystem::path Write(std::string_view rel, std::string_view data) const;

 private:
  base::TempDir dir_;
};

// The content of the file at `p`, or empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

// The system's own words for a missing file, as the program's messages end
// in them: "No such file or directory" on POSIX systems, the message for
// ERROR_FILE_NOT_FOUND on Windows.
std::string MissingFileText();

// Sets or removes an environment variable, on every platform. Call before
// any thread starts: the environment is not thread-safe.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// The variable that names the per-user configuration folder: APPDATA on
// Windows, XDG_CONFIG_HOME elsewhere.
#ifdef _WIN32
inline constexpr const char* kConfigHomeVar = "APPDATA";
#else
inline constexpr const char* kConfigHomeVar = "XDG_CONFIG_HOME";
#endif

// Sets an environment variable (nullopt: removes it) while it lives. Make it
// before any thread starts: the environment is not thread-safe.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(ScopedEnv&&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value);
  std::string name_;
  std::optional<std::string> old_;
};

// Points TMPDIR (on Windows TMP and TEMP) at a fresh folder of its own while it lives, so a test can
// see exactly what code under test left in "the system's temporary folder";
// other programs using /tmp at the same time do not disturb it. Make it
// before any thread starts: the environment is not thread-safe.
class ScopedTmpdir {
 public:
  ScopedTmpdir();
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  // Names of the entries in the folder that begin with `prefix`.
  std::vector<std::string> Entries(std::string_view prefix) const;

 private:
  TempDir dir_;
  std::optional<ScopedEnv> var_, second_var_;
};

}  // namespace testing_util
