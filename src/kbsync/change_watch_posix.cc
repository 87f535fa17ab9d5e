// The change watch on Linux, through inotify: one watch per folder, since
// inotify watches no subtree.

#include "kbsync/change_watch.h"

#include "base/handles.h"
#include "kbsync/walk.h"
#include "kbsync/walk_dir.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kbsync {
namespace {

// What makes a file differ for a sync: its bytes and its name. Not
// IN_ATTRIB: the sync's own reading of a file just written moves its access
// time, which would bring another cycle after every cycle; a time or a
// permission changed alone waits for the hourly rescan.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                        IN_EXCL_UNLINK;

std::string join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool within(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  return path.size() > folder.size() && path.starts_with(folder) &&
         (folder.ends_with('/') || path[folder.size()] == '/');
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string userWatchLimit() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string limit;
  if (!(in >> limit)) return "";
  return limit;
}

base::Error outOfWatches(const std::string& folder) {
  const std::string limit = userWatchLimit();
  return base::Errorf(
      "watching {}: the system's limit on watched folders is reached (fs.inotify.max_user_watches{}); "
      "raise it with \"sudo sysctl fs.inotify.max_user_watches=1048576\", and keep it with a line "
      "\"fs.inotify.max_user_watches=1048576\" in /etc/sysctl.d/90-inotify.conf",
      folder, limit.empty() ? "" : " is " + limit);
}

class inotifyWatch final : public ChangeWatch {
 public:
  inotifyWatch(base::Fd in, base::Fd wake, bool hidden)
      : in_(std::move(in)), wake_(std::move(wake)), hidden_(hidden) {}

  // Adds the roots; an error only for a root the system refuses to watch.
  base::Status start(const std::vector<std::string>& roots) {
    for (const auto& r : roots) roots_.push_back({.path = r});
    for (auto& r : roots_) {
      std::vector<std::string> warnings;
      auto added = addRoot(r, warnings);
      if (!added) return base::Fail(std::move(added.error()));
      for (auto& w : warnings) pending_warnings_.push_back(std::move(w));
    }
    return {};
  }

  base::Result<Changes> Wait(std::chrono::milliseconds timeout) override {
    Changes out;
    out.warnings = std::move(pending_warnings_);
    pending_warnings_.clear();
    pollfd fds[2] = {{in_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 24 * 3600 * 1000));
    int n = ::poll(fds, 2, out.warnings.empty() ? ms : 0);
    if (n < 0) {
      if (errno == EINTR) return out;
      return base::Fail(base::ErrnoError("waiting for changes", errno));
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto r = ::read(wake_.get(), &count, sizeof count);
    }
    if (fds[0].revents & POLLIN) {
      if (auto st = drain(out); !st) return base::Fail(std::move(st.error()));
    }
    return out;
  }

  void Wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake_.get(), &one, sizeof one);
  }

  int Folders() const override { return static_cast<int>(wds_.size()); }

  bool RetryMissingRoots() override {
    bool back = false;
    for (auto& r : roots_) {
      if (r.wd >= 0) continue;
      std::vector<std::string> warnings;
      auto added = addRoot(r, warnings);
      for (auto& w : warnings) pending_warnings_.push_back(std::move(w));
      if (!added) {
        pending_warnings_.push_back(added.error().message);
        continue;
      }
      if (r.wd >= 0) back = true;
    }
    return back;
  }

 private:
  struct root {
    std::string path;
    int wd = -1;  // the watch of the root folder, or of a file root's folder; -1 while missing
  };
  struct folder {
    std::string path;
    std::vector<std::string> only;  // for a file root's folder: the names of those files
    root* of = nullptr;             // the root whose own watch this is
  };

  // Watches root `r` if it exists; it stays missing otherwise.
  base::Status addRoot(root& r, std::vector<std::string>& warnings) {
    auto st = statPath(r.path);
    if (!st) return {};
    if (st->kind == EntryKind::Folder) {
      auto wd = addFolder(r.path, true, warnings);
      if (!wd) return base::Fail(std::move(wd.error()));
      if (*wd < 0) return {};
      r.wd = *wd;
      wds_[r.wd].of = &r;
      addSubfolders(r.path, warnings);
      return {};
    }
    const std::string dir = parentOf(r.path);
    int wd = ::inotify_add_watch(in_.get(), dir.c_str(), kFolderEvents);
    if (wd < 0) {
      if (errno == ENOSPC) return base::Fail(outOfWatches(dir));
      return base::Fail(base::ErrnoError("watching " + dir, errno));
    }
    auto& f = wds_[wd];
    f.path = dir;
    f.of = &r;
    f.only.push_back(r.path.substr(r.path.rfind('/') + 1));
    r.wd = wd;
    return {};
  }

  // The watch of one folder: its descriptor, or -1 when the folder is gone
  // or cannot be watched (a warning, unless it is a root). Running out of
  // watches is an error.
  base::Result<int> addFolder(const std::string& path, bool is_root, std::vector<std::string>& warnings) {
    // Links inside a tree are not followed, as the walk does not; a root
    // that is a link is.
    const std::uint32_t mask = kFolderEvents | (is_root ? 0 : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(in_.get(), path.c_str(), mask);
    if (wd < 0) {
      const int err = errno;
      if (err == ENOSPC) return base::Fail(outOfWatches(path));
      if (err == ENOENT || err == ENOTDIR) return -1;
      if (is_root) return base::Fail(base::ErrnoError("watching " + path, err));
      warnings.push_back(base::ErrnoError("watching " + path, err).message);
      return -1;
    }
    wds_[wd].path = path;
    return wd;
  }

  // Watches every folder the walk enters under `top`, without recursion:
  // trees can be deeper than a thread's stack. Running out of watches
  // leaves the rest unwatched, with one warning; the hourly rescan still
  // sees what changes there.
  void addSubfolders(const std::string& top, std::vector<std::string>& warnings) {
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
      std::string dir = std::move(todo.back());
      todo.pop_back();
      auto entries = listDir(dir, dir == top);
      if (!entries) continue;  // the sync's walk says why
      for (const auto& e : *entries) {
        if (e.kind != EntryKind::Folder || !entered(e.name, hidden_)) continue;
        std::string child = join(dir, e.name);
        auto wd = addFolder(child, false, warnings);
        if (!wd) {
          warnings.push_back(wd.error().message);
          return;
        }
        if (*wd >= 0) todo.push_back(std::move(child));
      }
    }
  }

  // Stops watching `path` and everything under it (a folder moved away).
  void dropTree(const std::string& path) {
    for (auto it = wds_.begin(); it != wds_.end();) {
      if (within(it->second.path, path) && it->second.of == nullptr) {
        ::inotify_rm_watch(in_.get(), it->first);
        it = wds_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A root gone (removed or moved away): nothing under it is watched until
  // it is back, and only a walk can tell what that means.
  void lose(root& r, int wd) {
    const std::string path = wds_[wd].path;
    ::inotify_rm_watch(in_.get(), wd);
    wds_.erase(wd);
    dropTree(path);
    // Two file roots in one folder share its watch.
    for (auto& other : roots_) {
      if (other.wd == wd) other.wd = -1;
    }
    r.wd = -1;
  }

  base::Status drain(Changes& out) {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(in_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return {};
        return base::Fail(base::ErrnoError("reading changes", errno));
      }
      if (n == 0) return {};
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        take(*ev, out);
      }
    }
  }

  void take(const inotify_event& ev, Changes& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      out.rescan = true;
      return;
    }
    auto it = wds_.find(ev.wd);
    if (it == wds_.end()) return;
    folder& f = it->second;
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
      if (f.of) {
        out.roots_changed = true;
        lose(*f.of, ev.wd);
      } else if (ev.mask & IN_IGNORED) {
        wds_.erase(it);
      }
      return;
    }
    const std::string_view name = ev.len > 0 ? std::string_view(ev.name) : std::string_view();
    if (name.empty()) return;
    if (!f.only.empty()) {
      if (std::find(f.only.begin(), f.only.end(), name) != f.only.end())
        out.paths.push_back(join(f.path, name));
      return;
    }
    std::string path = join(f.path, name);
    if (ev.mask & IN_ISDIR) {
      if (!entered(name, hidden_)) return;
      if (ev.mask & IN_MOVED_FROM) dropTree(path);
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        // Files written into it before its watch was added are seen by the
        // sync's walk, which comes after.
        auto wd = addFolder(path, false, out.warnings);
        if (!wd) {
          out.warnings.push_back(wd.error().message);
        } else if (*wd >= 0) {
          addSubfolders(path, out.warnings);
        }
      }
      out.paths.push_back(std::move(path));
      return;
    }
    if (neverCandidate(name, hidden_)) return;
    out.paths.push_back(std::move(path));
  }

  base::Fd in_, wake_;
  bool hidden_;
  std::vector<root> roots_;  // never resized after start: folders point into it
  std::unordered_map<int, folder> wds_;
  std::vector<std::string> pending_warnings_;
};

}  // namespace

std::chrono::nanoseconds AwakeTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

base::Result<std::unique_ptr<ChangeWatch>> ChangeWatch::Open(const std::vector<std::string>& roots,
                                                             bool hidden) {
  base::Fd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in) {
    if (errno == EMFILE) {
      return base::Fail(
          base::MakeError("watching for changes: the system's limit on inotify instances is reached "
                          "(fs.inotify.max_user_instances); raise it with \"sudo sysctl "
                          "fs.inotify.max_user_instances=1024\""));
    }
    return base::Fail(base::ErrnoError("inotify_init1", errno));
  }
  base::Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return base::Fail(base::ErrnoError("eventfd", errno));
  auto w = std::make_unique<inotifyWatch>(std::move(in), std::move(wake), hidden);
  if (auto st = w->start(roots); !st) return base::Fail(std::move(st.error()));
  return std::unique_ptr<ChangeWatch>(std::move(w));
}

}  // namespace kbsync
