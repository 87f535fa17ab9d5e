#include "base/temp_dir.h"

#include "base/paths.h"
#include "base/win32.h"

#include <random>
#include <system_error>

namespace base {

Result<TempDir> TempDir::Make(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(MakeError("finding the temporary folder: " + ec.message()));
  auto owner_only = OwnerOnly::Make();
  if (!owner_only) return Fail(Wrap(std::move(owner_only.error()), "making a temporary folder"));
  // CreateDirectoryW fails on a name that exists, so a name someone else
  // took first (or planted) is never used: another is drawn.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path dir = root / PathFromText(fmt::format("{}{:08x}", prefix, random()));
    if (::CreateDirectoryW(dir.c_str(), owner_only->attributes())) return TempDir(dir);
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
      return Fail(LastWinError("mkdir " + PathText(dir)));
    }
  }
}

}  // namespace base
