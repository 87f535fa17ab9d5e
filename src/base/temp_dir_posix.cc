#include "base/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace base {

Result<TempDir> TempDir::Make(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(MakeError("finding the temporary folder: " + ec.message()));
  std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp picks a name nobody holds and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(ErrnoError("mkdtemp " + pattern, errno));
  return TempDir(std::filesystem::path(pattern));
}

}  // namespace base
