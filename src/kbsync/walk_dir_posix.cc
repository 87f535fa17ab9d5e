#include "base/handles.h"
#include "kbsync/walk_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kbsync {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

base::TimePoint mtimeOf(const struct stat& st) {
  return base::TimePoint(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

EntryKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::Regular;
  return EntryKind::Other;
}

}  // namespace

base::Result<std::vector<dirEntry>> listDir(const std::string& dir, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  base::Fd fd(::open(dir.c_str(), flags));
  if (!fd) return base::Fail(base::ErrnoError("open " + dir, errno));
  DirPtr d(::fdopendir(fd.get()));
  if (!d) return base::Fail(base::ErrnoError("open " + dir, errno));
  int dfd = fd.release();  // now owned by d

  std::vector<dirEntry> out;
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(d.get());
    if (!de) {
      if (errno != 0) return base::Fail(base::ErrnoError("reading " + dir, errno));
      break;
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    dirEntry e;
    e.name = n;
    switch (de->d_type) {
      case DT_DIR:
        e.kind = EntryKind::Folder;
        break;
      case DT_REG:
        e.kind = EntryKind::Regular;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type to a status call.
        struct stat st {};
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) e.kind = kindOf(st.st_mode);
        break;
      }
      default:
        e.kind = EntryKind::Other;
        break;
    }
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });

  // Status relative to the open folder: no path lookup per file, and an entry
  // replaced by a link since the listing is not followed.
  for (auto& e : out) {
    if (e.kind != EntryKind::Regular) continue;
    struct stat st {};
    if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    e.kind = kindOf(st.st_mode);
    if (e.kind != EntryKind::Regular) continue;
    e.stat_ok = true;
    e.size = st.st_size;
    e.mtime = mtimeOf(st);
  }
  return out;
}

base::Result<pathStat> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
  return pathStat{kindOf(st.st_mode), st.st_size, mtimeOf(st)};
}

}  // namespace kbsync
