/*
 * Does the file work of base through the Windows API: capped and whole reads, creation of
 * owner-only files, narrowing of existing ones and the lookup of the running executable. Both
 * reading functions share the loop in ReadFileUpTo. OwnerOnly supplies the access list, to
 * CreateFileW for a new file and to SetNamedSecurityInfoW for an existing one.
 */
#include "base/files.h"

#include "base/paths.h"
#include "base/win32.h"

#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace base {

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  return ReadFileUpTo(path, std::string().max_size());
}

Result<std::string> ReadFileUpTo(const std::filesystem::path& path, std::size_t max) {
  const std::string name = PathText(path);
  // Others may go on reading, writing, renaming or deleting the file while
  // it is read, as they could on POSIX systems.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return Fail(LastWinError("open " + name));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return Fail(LastWinError("open " + name));
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well, so a folder gets this far
  // and is reported as one instead of as a denied access.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ErrnoError("read " + name, EISDIR));
  std::string data;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The minimum is taken in 64 bits before the cast, so a size beyond size_t is capped, not cut.
  if (size > 0) data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, max)));
  char buf[65536];
  while (data.size() < max) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(sizeof buf, max - data.size()));
    if (!::ReadFile(file.get(), buf, want, &n, nullptr)) return Fail(LastWinError("read " + name));
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  auto owner_only = OwnerOnly::Make();
  if (!owner_only) return Fail(Wrap(std::move(owner_only.error()), "create " + PathText(path)));
  // The access list is in place from the file's creation, so there is no moment with inherited
  // rights. CREATE_NEW fails when the name is taken, and share mode 0 keeps others from opening
  // the file until the handle closes.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, owner_only->attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(LastWinError("create " + PathText(path)));
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile counts in 32 bits, so longer data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
    if (!::WriteFile(file.get(), data.data(), chunk, &n, nullptr)) return Fail(LastWinError("write " + PathText(path)));
    data.remove_prefix(n);
  }
  return {};
}

Status RestrictToOwner(const std::filesystem::path& path) {
  auto owner_only = OwnerOnly::Make();
  if (!owner_only) return Fail(Wrap(std::move(owner_only.error()), "restricting " + PathText(path)));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // The list returned here points into the descriptor that owner_only holds, so owner_only must
  // outlive the call that applies it.
  if (!::GetSecurityDescriptorDacl(owner_only->attributes()->lpSecurityDescriptor, &present, &dacl, &defaulted)) {
    return Fail(LastWinError("restricting " + PathText(path)));
  }
  // Protected: what the folder above allows is no longer inherited.
  std::wstring name = path.native();
  // This call wants a writable name, hence the copy, and returns its error code instead of setting
  // the last error.
  const DWORD code = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr);
  if (code != ERROR_SUCCESS) return Fail(WinError("restricting " + PathText(path), code));
  return {};
}

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(LastWinError("finding the program's own path"));
    // A full buffer means the path may have been cut, so only a shorter result counts. Otherwise
    // the buffer doubles, from 260 to 520 to 1040 characters, and the call is repeated.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace base
