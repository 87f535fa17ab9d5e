#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// A path as UTF-8 text, for messages, the ledger and document names: its own
// bytes on POSIX systems, converted from UTF-16 on Windows (never through the
// user's ANSI code page). PathFromText is the way back.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(std::string_view text);

// The per-user configuration folder: %AppData% on Windows,
// ~/Library/Application Support on macOS, elsewhere $XDG_CONFIG_HOME when it
// is set to an absolute path, else ~/.config. An empty variable counts as
// unset. Fails only when the folder cannot be determined.
Result<std::filesystem::path> UserConfigDir();

// Creates `dir` and missing parents; the folders it creates get permission
// 0700 (on Windows an access list for the user alone). A folder that already
// exists is left as it is.
Status MakePrivateDirs(const std::filesystem::path& dir);

// Writes `data` to `path` atomically with permission 0600 (on Windows an
// access list for the user alone): a temporary file in the same folder,
// written and synced, then renamed over `path`. A crash leaves either the old
// file or the new one, never half of one.
Status WritePrivateFile(const std::filesystem::path& path, std::string_view data);

}  // namespace base
