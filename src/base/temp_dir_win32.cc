#include "base/temp_dir.h"

#include "base/paths.h"
#include "base/win32.h"

#include <charconv>
#include <random>
#include <string>
#include <system_error>

namespace base {
namespace {

// Whether the process `pid` that started at `start` (a FILETIME count) still
// runs: with its id, its start time is a name no later process can take.
enum class Liveness { Gone, Alive, Unknown };

Liveness processStartedAt(unsigned long pid, unsigned long long start) {
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER ? Liveness::Gone : Liveness::Unknown;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return Liveness::Unknown;
  DWORD code = 0;
  if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return Liveness::Gone;
  const unsigned long long at = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return at == start ? Liveness::Alive : Liveness::Gone;
}

const std::string& selfTag() {
  static const std::string tag = [] {
    FILETIME created{}, exited{}, kernel{}, user{};
    unsigned long long at = 0;
    if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
      at = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }
    return std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(at) + "-";
  }();
  return tag;
}

// The id and start time a folder name after the prefix carries: "PID-START-"
// and eight hexadecimal digits.
bool parseTag(std::string_view rest, unsigned long& pid, unsigned long long& start) {
  const char* p = rest.data();
  const char* end = p + rest.size();
  auto r = std::from_chars(p, end, pid);
  if (r.ec != std::errc() || r.ptr == p || r.ptr == end || *r.ptr != '-') return false;
  p = r.ptr + 1;
  r = std::from_chars(p, end, start);
  if (r.ec != std::errc() || r.ptr == p || r.ptr == end || *r.ptr != '-') return false;
  return end - (r.ptr + 1) == 8;
}

}  // namespace

Result<TempDir> TempDir::Make(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(MakeError("finding the temporary folder: " + ec.message()));
  auto owner_only = OwnerOnly::Make();
  if (!owner_only) return Fail(Wrap(std::move(owner_only.error()), "making a temporary folder"));
  // The process's id and start time in the name let a later run tell a
  // folder left by a killed process from one still in use.
  // CreateDirectoryW fails on a name that exists, so a name someone else
  // took first (or planted) is never used: another is drawn.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path dir = root / PathFromText(fmt::format("{}{}{:08x}", prefix, selfTag(), random()));
    if (::CreateDirectoryW(dir.c_str(), owner_only->attributes())) return TempDir(dir);
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
      return Fail(LastWinError("mkdir " + PathText(dir)));
    }
  }
}

void RemoveStaleTempDirs(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  // The temporary folder is the user's own here: other users' folders are
  // not in it.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathText(it->path().filename());
    unsigned long pid = 0;
    unsigned long long start = 0;
    if (!name.starts_with(prefix) || !parseTag(std::string_view(name).substr(prefix.size()), pid, start)) continue;
    const DWORD attrs = ::GetFileAttributesW(it->path().c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    if (processStartedAt(pid, start) != Liveness::Gone) continue;
    TempDir stale(it->path());  // removed with everything in it, as its owner would have
  }
}

}  // namespace base
