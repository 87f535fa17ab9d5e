// The change watch on Windows: one ReadDirectoryChangesW over each root's
// whole subtree, overlapped, so that one thread waits on all of them and
// on the wake event at once.

#include "kbsync/change_watch.h"

#include "base/win32.h"
#include "kbsync/walk.h"
#include "kbsync/walk_dir.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kbsync {
namespace {

// One wait takes at most MAXIMUM_WAIT_OBJECTS handles, the wake event
// among them.
constexpr std::size_t kMaxRoots = MAXIMUM_WAIT_OBJECTS - 1;

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

std::string parentOf(const std::string& path) {
  auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (p.empty() || (p.back() != '\\' && p.back() != '/')) p += '\\';
  p += name;
  return p;
}

// The watch of one root: its folder open for listing changes, and the
// buffer the system fills while a read is under way.
class rootWatch {
 public:
  explicit rootWatch(std::string path) : path_(std::move(path)) {}
  rootWatch(const rootWatch&) = delete;
  rootWatch& operator=(const rootWatch&) = delete;
  ~rootWatch() { stop(); }

  const std::string& path() const { return path_; }
  bool watching() const { return static_cast<bool>(dir_); }
  HANDLE event() const { return event_.get(); }

  // Opens the root (or a file root's folder) and starts the first read.
  // Nothing when the root does not exist; an error when it cannot be
  // watched.
  base::Status start() {
    auto st = statPath(path_);
    if (!st) return {};
    file_ = st->kind != EntryKind::Folder;
    folder_ = file_ ? parentOf(path_) : path_;
    only_ = file_ ? path_.substr(path_.find_last_of("\\/") + 1) : std::string();
    base::Handle dir(::CreateFileW(base::WidePath(folder_).c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                   nullptr));
    if (!dir) return base::Fail(base::LastWinError("watching " + folder_));
    if (!event_) {
      event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!event_) return base::Fail(base::LastWinError("watching " + folder_));
    }
    dir_ = std::move(dir);
    if (!arm()) {
      auto err = base::LastWinError("watching " + folder_);
      dir_.reset();
      return base::Fail(std::move(err));
    }
    return {};
  }

  // Takes what a finished read reported and starts the next. A root that
  // can no longer be read (removed, its drive gone) is closed.
  void collect(bool hidden, Changes& out) {
    DWORD bytes = 0;
    if (!::GetOverlappedResult(dir_.get(), &ov_, &bytes, FALSE)) {
      stop();
      out.roots_changed = true;
      return;
    }
    if (bytes == 0) {
      // The system's buffer overflowed: the changes are lost.
      out.rescan = true;
    } else {
      parse(bytes, hidden, out);
    }
    if (!arm()) {
      stop();
      out.roots_changed = true;
    }
  }

  // Whether a watched folder root is no longer at its path: renaming the
  // folder a read is open on reports nothing to that read.
  bool gone() const { return watching() && !file_ && !statPath(path_); }

  void stop() {
    if (!dir_) return;
    if (armed_) {
      // The system writes into buf_ until the read is cancelled for sure.
      DWORD ignored = 0;
      ::CancelIoEx(dir_.get(), &ov_);
      ::GetOverlappedResult(dir_.get(), &ov_, &ignored, TRUE);
      armed_ = false;
    }
    dir_.reset();
  }

 private:
  bool arm() {
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    ::ResetEvent(event_.get());
    armed_ = ::ReadDirectoryChangesW(dir_.get(), buf_.data(), static_cast<DWORD>(buf_.size() * sizeof(DWORD)),
                                     file_ ? FALSE : TRUE, kFilter, nullptr, &ov_, nullptr) != 0;
    return armed_;
  }

  void parse(DWORD bytes, bool hidden, Changes& out) {
    const auto* base = reinterpret_cast<const char*>(buf_.data());
    for (DWORD at = 0; at < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
      const std::string rel =
          base::Narrow(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
      if (wanted(rel, hidden)) out.paths.push_back(join(folder_, rel));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  // Whether a change to `rel` (under the watched folder) can matter to a
  // sync: not inside a folder the walk never enters, not a name that is
  // never a candidate. The report does not tell files from folders, so the
  // last element must pass as both.
  bool wanted(std::string_view rel, bool hidden) const {
    if (file_) return rel == only_;
    std::size_t start = 0;
    for (;;) {
      auto sep = rel.find('\\', start);
      if (sep == std::string_view::npos) break;
      if (!entered(rel.substr(start, sep - start), hidden)) return false;
      start = sep + 1;
    }
    const std::string_view last = rel.substr(start);
    return entered(last, hidden) && !neverCandidate(last, hidden);
  }

  std::string path_, folder_, only_;
  bool file_ = false;
  base::Handle dir_, event_;
  OVERLAPPED ov_{};
  bool armed_ = false;
  // DWORD-aligned, as the call requires; 64 KiB, the most a read over a
  // network share may ask for.
  std::vector<DWORD> buf_ = std::vector<DWORD>(64 * 1024 / sizeof(DWORD));
};

class windowsWatch final : public ChangeWatch {
 public:
  windowsWatch(base::Handle wake, bool hidden) : wake_(std::move(wake)), hidden_(hidden) {}

  base::Status start(const std::vector<std::string>& roots) {
    if (roots.size() > kMaxRoots) {
      return base::Fail(
          base::Errorf("{} paths are too many to watch at once; at most {}", roots.size(), kMaxRoots));
    }
    for (const auto& r : roots) roots_.push_back(std::make_unique<rootWatch>(r));
    for (auto& r : roots_) TKB_TRY(r->start());
    return {};
  }

  base::Result<Changes> Wait(std::chrono::milliseconds timeout) override {
    Changes out;
    out.warnings = std::move(pending_warnings_);
    pending_warnings_.clear();
    std::vector<HANDLE> handles{wake_.get()};
    std::vector<rootWatch*> owners{nullptr};
    for (auto& r : roots_) {
      if (!r->watching()) continue;
      handles.push_back(r->event());
      owners.push_back(r.get());
    }
    const auto ms = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, 24 * 3600 * 1000));
    DWORD got = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                         out.warnings.empty() ? ms : 0);
    if (got == WAIT_FAILED) return base::Fail(base::LastWinError("waiting for changes"));
    if (got == WAIT_TIMEOUT || got == WAIT_OBJECT_0) return out;
    // The others that finished too are taken now rather than on the next
    // call, which would return at once anyway.
    for (std::size_t i = got - WAIT_OBJECT_0; i < handles.size(); ++i) {
      if (i == 0 || ::WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) continue;
      owners[i]->collect(hidden_, out);
    }
    return out;
  }

  void Wake() override { ::SetEvent(wake_.get()); }

  int Folders() const override { return -1; }

  bool RetryMissingRoots() override {
    bool back = false;
    for (auto& r : roots_) {
      if (r->gone()) {
        r->stop();
        back = true;
        continue;
      }
      if (r->watching()) continue;
      if (auto st = r->start(); !st) {
        pending_warnings_.push_back(st.error().message);
      } else if (r->watching()) {
        back = true;
      }
    }
    return back;
  }

 private:
  base::Handle wake_;
  bool hidden_;
  std::vector<std::unique_ptr<rootWatch>> roots_;
  std::vector<std::string> pending_warnings_;
};

}  // namespace

std::chrono::nanoseconds AwakeTime() {
  // Unlike the performance counter, this one stands still while the
  // machine sleeps or hibernates. In units of 100 ns.
  ULONGLONG t = 0;
  ::QueryUnbiasedInterruptTime(&t);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(t) * 100);
}

base::Result<std::unique_ptr<ChangeWatch>> ChangeWatch::Open(const std::vector<std::string>& roots,
                                                             bool hidden) {
  base::Handle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake) return base::Fail(base::LastWinError("watching for changes"));
  auto w = std::make_unique<windowsWatch>(std::move(wake), hidden);
  if (auto st = w->start(roots); !st) return base::Fail(std::move(st.error()));
  return std::unique_ptr<ChangeWatch>(std::move(w));
}

}  // namespace kbsync
