/*
 * Lists folders and opens and reads files through POSIX calls, turning each failed call that ends
 * a function into an error that names the path. Listing takes two passes over one open folder:
 * names and types first, then, once sorted, the status of the regular files. An opened file keeps
 * its descriptor together with the size, time and identity taken from it, so later reads and the
 * check for changes concern that same file even if its path has since been given to another.
 */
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

// An inode number is unique only within its file system, so the device goes with it.
fileIdentity idOf(const struct stat& st) {
  return fileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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
  // Until here fd closes the descriptor if fdopendir fails; from here closedir does. Without the
  // release it would be closed twice. dfd stays usable only as long as d lives.
  int dfd = fd.release();  // now owned by d

  std::vector<dirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    struct dirent* de = ::readdir(d.get());
    if (!de) {
      if (errno != 0) return base::Fail(base::ErrnoError("reading " + dir, errno));
      break;
    }
    const char* n = de->d_name;
    // Skips exactly "." and ".."; names such as ".a" or "..a" stay in the list.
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
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          e.kind = kindOf(st.st_mode);
        } else {
          // The kind stays Other, so the status pass below skips this entry.
          e.stat_failed = true;
        }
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
    if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry stays in the list as Regular, with stat_ok false and size, time and identity
      // unset.
      e.stat_failed = true;
      continue;
    }
    // The entry may have been replaced since readdir; if it is no longer regular, it keeps its new
    // kind and gets no size or time.
    e.kind = kindOf(st.st_mode);
    if (e.kind != EntryKind::Regular) continue;
    e.stat_ok = true;
    e.size = st.st_size;
    e.mtime = mtimeOf(st);
    e.id = idOf(st);
  }
  return out;
}

base::Result<openFile> openRegular(const std::string& path, bool follow_link) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, forever and past
  // any interrupt. On a regular file the flag changes nothing.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (!fd && errno == ELOOP && !follow_link) {
    return base::Fail(base::MakeError("open " + path + ": a link now, where a file was listed"));
  }
  if (!fd) return base::Fail(base::ErrnoError("open " + path, errno));
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file examined is the one that will be
  // read.
  if (::fstat(fd.get(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::ErrnoError("read " + path, EISDIR));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::MakeError("read " + path + ": not a regular file"));
  return openFile(path, std::move(fd), st.st_size, mtimeOf(st), idOf(st));
}

base::Result<std::size_t> openFile::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buf, n);
    // May be fewer than n bytes before the end of the file; only 0 means the end, when n is not 0.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return base::Fail(base::ErrnoError("read " + path_, errno));
  }
}

base::Result<bool> openFile::unchanged() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path_, errno));
  return st.st_size == size_ && mtimeOf(st) == mtime_;
}

base::Result<pathStat> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat " + path, errno));
  return pathStat{kindOf(st.st_mode), st.st_size, mtimeOf(st), idOf(st)};
}

}  // namespace kbsync
