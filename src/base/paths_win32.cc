#include "base/paths.h"

#include "base/hex.h"
#include "base/win32.h"

#include <random>

namespace base {

std::string PathText(const std::filesystem::path& path) { return Narrow(WithoutLongPrefix(path.native())); }

std::filesystem::path PathFromText(std::string_view text) { return std::filesystem::path(WidePath(text)); }

Result<std::filesystem::path> UserConfigDir() {
  // The roaming application-data folder, as the environment names it; an
  // empty value counts as unset.
  const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (n <= 1) return Fail(MakeError("%AppData% is not defined"));
  std::wstring dir(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(L"APPDATA", dir.data(), n);
  if (got == 0 || got >= n) return Fail(MakeError("%AppData% is not defined"));
  dir.resize(got);
  return std::filesystem::path(dir);
}

Status MakePrivateDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  const DWORD attrs = ::GetFileAttributesW(dir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(MakeError("mkdir " + PathText(dir) + ": not a directory"));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    TKB_TRY(MakePrivateDirs(dir.parent_path()));
  }
  auto owner_only = OwnerOnly::Make();
  if (!owner_only) return Fail(Wrap(std::move(owner_only.error()), "mkdir " + PathText(dir)));
  if (!::CreateDirectoryW(dir.c_str(), owner_only->attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(LastWinError("mkdir " + PathText(dir)));
  }
  return {};
}

Status WritePrivateFile(const std::filesystem::path& path, std::string_view data) {
  const std::string name = PathText(path);
  auto owner_only = OwnerOnly::Make();
  if (!owner_only) return Fail(Wrap(std::move(owner_only.error()), "creating " + name));
  // A name nobody holds, in the same folder, so that the rename below stays
  // on one volume and can replace the file in one step.
  std::random_device random;
  std::filesystem::path tmp;
  Handle file;
  for (int attempt = 0; !file; ++attempt) {
    tmp = path;
    std::string suffix = ".tmp-";
    AppendHexDigits(suffix, random(), 8);
    tmp += Widen(suffix);
    file.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, owner_only->attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100)) {
      return Fail(LastWinError("creating " + name));
    }
  }
  const auto failed = [&](std::string_view what) {
    Error e = LastWinError(what);
    file.reset();
    ::DeleteFileW(tmp.c_str());
    return Fail(std::move(e));
  };
  while (!data.empty()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
    if (!::WriteFile(file.get(), data.data(), chunk, &n, nullptr)) return failed("writing " + name);
    data.remove_prefix(n);
  }
  if (!::FlushFileBuffers(file.get())) return failed("writing " + name);
  file.reset();
  // The replaced file's own access list goes with it: the new file keeps the
  // owner-only list it was created with.
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed("writing " + name);
  }
  return {};
}

}  // namespace base
