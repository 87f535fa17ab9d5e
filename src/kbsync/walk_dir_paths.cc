#include "kbsync/walk_dir.h"

#include "base/paths.h"

#include <filesystem>
#include <system_error>

// The questions about paths the standard library answers alike on every
// system; the paths come and go as text (base::PathFromText, PathText).

namespace kbsync {

namespace fs = std::filesystem;

base::Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(base::PathFromText(path), ec);
  if (ec) return base::Fail(base::Errorf("{}: {}", path, ec.message()));
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
  return base::PathText(abs);
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(base::PathFromText(path), ec);
}

bool isLink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(base::PathFromText(path), ec));
}

}  // namespace kbsync
