#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace base {

// The whole content of a regular file. A missing file gives Code::NotFound;
// a folder or an unreadable file gives the system's error, with the path.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace base
