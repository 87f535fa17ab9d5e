#include "kbsync/walk_dir.h"

#include "base/paths.h"
#include "base/win32.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

namespace kbsync {
namespace {

// FILETIME counts 100 ns from 1601-01-01; the ledger counts from 1970.
constexpr std::int64_t kEpochDifference = 116444736000000000;

base::TimePoint timeOf(FILETIME ft) {
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return base::TimePoint(std::chrono::nanoseconds((ticks - kEpochDifference) * 100));
}

std::int64_t sizeOf(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// A reparse point (a symbolic link, a junction, a mount point) is never
// entered or read through, as links are not on other systems; other kinds
// of reparse point (cloud placeholders, deduplicated files) are files of
// their own and read as such.
bool isLink(DWORD attrs, DWORD reparse_tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

EntryKind kindOf(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::Regular; }

struct FindCloser {
  HANDLE h;
  ~FindCloser() {
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};

// Opens `path` for reading its status and, when `data`, its content;
// directories open too. Links are followed.
base::Handle openPath(const std::wstring& path, bool data) {
  return base::Handle(::CreateFileW(path.c_str(), data ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | (data ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr));
}

}  // namespace

base::Result<std::vector<dirEntry>> listDir(const std::string& dir, bool follow_link) {
  const std::wstring wdir = base::Widen(dir);
  WIN32_FILE_ATTRIBUTE_DATA self{};
  if (!::GetFileAttributesExW(wdir.c_str(), GetFileExInfoStandard, &self)) {
    return base::Fail(base::LastWinError("open " + dir));
  }
  if (!follow_link && (self.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return base::Fail(base::MakeError("open " + dir + ": is a link"));
  }
  if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return base::Fail(base::ErrnoError("open " + dir, ENOTDIR));
  }
  std::wstring pattern = wdir;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd{};
  const FindCloser find{::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH)};
  std::vector<dirEntry> out;
  if (find.h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;  // not even "." : an empty volume root
    return base::Fail(base::LastWinError("reading " + dir));
  }
  // The listing itself carries every entry's kind, size and time, so no
  // status call per file is needed, and no link is followed to get them.
  do {
    const std::wstring_view n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    dirEntry e;
    e.name = base::Narrow(n);
    if (isLink(fd.dwFileAttributes, fd.dwReserved0)) {
      e.kind = EntryKind::Other;
    } else {
      e.kind = kindOf(fd.dwFileAttributes);
    }
    if (e.kind == EntryKind::Regular) {
      e.stat_ok = true;
      e.size = sizeOf(fd.nFileSizeHigh, fd.nFileSizeLow);
      e.mtime = timeOf(fd.ftLastWriteTime);
    }
    out.push_back(std::move(e));
  } while (::FindNextFileW(find.h, &fd));
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    return base::Fail(base::WinError("reading " + dir, code));
  }
  std::sort(out.begin(), out.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  return out;
}

base::Result<openFile> openRegular(const std::string& path) {
  base::Handle h = openPath(base::Widen(path), true);
  if (!h) return base::Fail(base::LastWinError("open " + path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::Fail(base::LastWinError("stat " + path));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return base::Fail(base::ErrnoError("read " + path, EISDIR));
  // Named pipes and devices would block the reader or never end.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return base::Fail(base::MakeError("read " + path + ": not a regular file"));
  }
  // The C runtime's descriptor owns the handle from here on and closes it.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + path, errno));
  h.release();
  return openFile(path, base::Fd(fd), sizeOf(info.nFileSizeHigh, info.nFileSizeLow), timeOf(info.ftLastWriteTime));
}

base::Result<std::size_t> openFile::read(char* buf, std::size_t n) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_.get())), buf, want, &got, nullptr)) {
    return base::Fail(base::LastWinError("read " + path_));
  }
  return static_cast<std::size_t>(got);
}

base::Result<bool> openFile::unchanged() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_.get())), &info)) {
    return base::Fail(base::LastWinError("stat " + path_));
  }
  return sizeOf(info.nFileSizeHigh, info.nFileSizeLow) == size_ && timeOf(info.ftLastWriteTime) == mtime_;
}

base::Result<pathStat> statPath(const std::string& path) {
  const base::Handle h = openPath(base::Widen(path), false);
  if (!h) return base::Fail(base::LastWinError("stat " + path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::Fail(base::LastWinError("stat " + path));
  const EntryKind kind = ::GetFileType(h.get()) != FILE_TYPE_DISK ? EntryKind::Other : kindOf(info.dwFileAttributes);
  return pathStat{kind, sizeOf(info.nFileSizeHigh, info.nFileSizeLow), timeOf(info.ftLastWriteTime)};
}

}  // namespace kbsync
