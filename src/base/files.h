#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The whole content of a regular file. A missing file gives Code::NotFound;
// a folder or an unreadable file gives the system's error, with the path.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// The same, but never more than the first `max` bytes, however large the
// file is or grows while it is read. Callers that refuse files over a limit
// ask for one byte more than the limit: the size a file reports is no bound
// (one may grow after it was looked at; /proc files report none).
Result<std::string> ReadFileUpTo(const std::filesystem::path& path, std::size_t max);

// Creates `path`, which must not exist yet, readable and writable by its
// owner only (0600), and writes `data` into it. Nothing is synced: this is for
// scratch files that live no longer than the program.
Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data);

// Makes an existing file readable and writable by its owner only: 0600, or
// on Windows the access list for the user alone, inherited from nowhere.
Status RestrictToOwner(const std::filesystem::path& path);

// The path of the running program's own executable.
Result<std::filesystem::path> ExecutablePath();

}  // namespace base
