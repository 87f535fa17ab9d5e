#pragma once

#include <filesystem>

#include "base/error.h"

namespace base {

// The per-user configuration folder: %AppData% on Windows,
// ~/Library/Application Support on macOS, elsewhere $XDG_CONFIG_HOME when it
// is set to an absolute path, else ~/.config. An empty variable counts as
// unset. Fails only when the folder cannot be determined.
Result<std::filesystem::path> UserConfigDir();

// Creates `dir` and missing parents; the folders it creates get permission
// 0700 (owner only). A folder that already exists is left as it is.
Status MakePrivateDirs(const std::filesystem::path& dir);

// Writes `data` to `path` atomically with permission 0600: a temporary file
// in the same folder, written and synced, then renamed over `path`. A crash
// leaves either the old file or the new one, never half of one.
Status WritePrivateFile(const std::filesystem::path& path, std::string_view data);

}  // namespace base
