#include "kbsync/walk_dir.h"

#include "base/paths.h"
#include "base/win32.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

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

// Opens `path` for reading its status and, when `data`, its content;
// directories open too. A link at its end is followed only when
// `follow_link`; otherwise the link itself is opened.
base::Handle openPath(const std::wstring& path, bool data, bool follow_link = true) {
  return base::Handle(::CreateFileW(path.c_str(), data ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | (data ? FILE_FLAG_SEQUENTIAL_SCAN : 0) |
                                        (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                    nullptr));
}

fileIdentity idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return fileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Whether the open handle is a link itself (opened without following it).
bool handleIsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return isLink(tag.FileAttributes, tag.ReparseTag);
}

FILETIME fileTime(const LARGE_INTEGER& t) {
  return FILETIME{static_cast<DWORD>(t.QuadPart & 0xFFFFFFFF), static_cast<DWORD>(t.QuadPart >> 32)};
}

// A file written on another system (a share, a copied disk) may have a name
// that Windows refuses to open; the system's own "invalid name" does not say
// why, so the character is named. Only the last element is looked at: a
// folder above it would have failed the same way when it was listed.
std::optional<base::Error> refusedName(std::string_view verb, const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (last.size() == 2 && last[1] == ':') return std::nullopt;  // a drive, "D:"
  for (const char c : last) {
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos || (c >= 0 && c < 0x20)) {
      const std::string shown = c >= 0x20 ? std::string(1, c) : fmt::format("U+{:04X}", static_cast<int>(c));
      return base::MakeError(fmt::format("{} {}: Windows does not allow the character {} in a name", verb, path, shown));
    }
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::vector<dirEntry>> listDir(const std::string& dir, bool follow_link) {
  if (auto refused = refusedName("open", dir)) return base::Fail(std::move(*refused));
  const std::wstring wdir = base::WidePath(dir);
  // The folder is opened once and listed through its handle: the listing
  // then carries every entry's kind, size, time and file index, so no
  // status call per file is needed, and no link is followed to get them.
  const base::Handle h(::CreateFileW(wdir.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                     nullptr));
  if (!h) return base::Fail(base::LastWinError("open " + dir));
  BY_HANDLE_FILE_INFORMATION self{};
  if (!::GetFileInformationByHandle(h.get(), &self)) return base::Fail(base::LastWinError("open " + dir));
  if (!follow_link && (self.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && handleIsLink(h.get())) {
    return base::Fail(base::MakeError("open " + dir + ": is a link"));
  }
  if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return base::Fail(base::ErrnoError("open " + dir, ENOTDIR));
  }
  std::vector<dirEntry> out;
  constexpr DWORD kBuffer = 64 << 10;
  const auto buf = std::make_unique_for_overwrite<std::uint64_t[]>(kBuffer / sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(h.get(), cls, buf.get(), kBuffer)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND) break;  // the end; an empty volume root
      return base::Fail(base::WinError("reading " + dir, code));
    }
    cls = FileIdBothDirectoryInfo;
    const auto* p = reinterpret_cast<const unsigned char*>(buf.get());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(p);
      const std::wstring_view n(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (n != L"." && n != L"..") {
        dirEntry e;
        e.name = base::Narrow(n);
        // For a reparse point the listing gives its tag in place of the
        // size of extended attributes.
        if (isLink(info->FileAttributes, info->EaSize)) {
          e.kind = EntryKind::Other;
        } else {
          e.kind = kindOf(info->FileAttributes);
        }
        if (e.kind == EntryKind::Regular) {
          e.stat_ok = true;
          e.size = info->EndOfFile.QuadPart;
          e.mtime = timeOf(fileTime(info->LastWriteTime));
          e.id = fileIdentity{self.dwVolumeSerialNumber, static_cast<std::uint64_t>(info->FileId.QuadPart)};
        }
        out.push_back(std::move(e));
      }
      if (info->NextEntryOffset == 0) break;
      p += info->NextEntryOffset;
    }
  }
  std::sort(out.begin(), out.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  return out;
}

base::Result<openFile> openRegular(const std::string& path, bool follow_link) {
  if (auto refused = refusedName("open", path)) return base::Fail(std::move(*refused));
  base::Handle h = openPath(base::WidePath(path), true, follow_link);
  if (!h) return base::Fail(base::LastWinError("open " + path));
  if (!follow_link && handleIsLink(h.get())) {
    return base::Fail(base::MakeError("open " + path + ": a link now, where a file was listed"));
  }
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
  return openFile(path, base::Fd(fd), sizeOf(info.nFileSizeHigh, info.nFileSizeLow), timeOf(info.ftLastWriteTime),
                  idOf(info));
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
  if (auto refused = refusedName("stat", path)) return base::Fail(std::move(*refused));
  const base::Handle h = openPath(base::WidePath(path), false);
  if (!h) return base::Fail(base::LastWinError("stat " + path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return base::Fail(base::LastWinError("stat " + path));
  const EntryKind kind = ::GetFileType(h.get()) != FILE_TYPE_DISK ? EntryKind::Other : kindOf(info.dwFileAttributes);
  return pathStat{kind, sizeOf(info.nFileSizeHigh, info.nFileSizeLow), timeOf(info.ftLastWriteTime), idOf(info)};
}

}  // namespace kbsync
