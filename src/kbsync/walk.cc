#include "kbsync/walk.h"

#include "base/doc_name.h"
#include "base/text.h"
#include "base/utf8.h"
#include "extract/extract.h"
#include "kbsync/walk_dir.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kbsync {
namespace {

namespace fs = std::filesystem;

// What ends an element of a path here: "/", and on Windows "\\" too.
constexpr char kSeparators[] = {'/', fs::path::preferred_separator, '\0'};

// Folders that hold tools' state, caches or the system's own files: never
// documents, and often huge.
constexpr std::array<std::string_view, 14> kNeverEntered = {
    ".git",
    ".svn",
    ".hg",
    "node_modules",
    ".venv",
    "venv",
    "__pycache__",
    ".idea",
    ".vscode",
    "$RECYCLE.BIN",
    "System Volume Information",
    ".Trash",
    ".Trashes",
    ".cache",
};

constexpr std::array<std::string_view, 3> kSystemFiles = {"Thumbs.db", "desktop.ini", ".DS_Store"};

bool neverEntered(std::string_view name) {
  return std::find(kNeverEntered.begin(), kNeverEntered.end(), name) != kNeverEntered.end();
}

// Office owner files, LibreOffice locks, editor backups and the system's
// thumbnail and folder-settings files.
bool lockOrSystemFile(std::string_view base) {
  if (base.starts_with("~$") || base.starts_with(".~lock.") || base.ends_with("~")) return true;
  return std::find(kSystemFiles.begin(), kSystemFiles.end(), base) != kSystemFiles.end();
}

// The names kept so far under their lower-case form, for the warning about
// names that differ only in case: an open-addressing table of hashes and
// indices into the list, so that a million names cost 32 bytes each and no
// allocation.
class caseIndex {
 public:
  explicit caseIndex(const fileList& files) : files_(files) {}

  // Remembers file `i` under its lower-case name and returns the index of
  // the latest earlier file with the same lower-case name, if any.
  std::optional<std::size_t> remember(std::size_t i) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    lower(files_.at(i).name, key_);
    const std::uint64_t h = std::hash<std::string_view>()(key_);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      slot& sl = slots_[s];
      if (sl.at == 0) {
        sl = {h, static_cast<std::uint32_t>(i + 1)};
        ++count_;
        return std::nullopt;
      }
      if (sl.hash != h) continue;
      lower(files_.at(sl.at - 1).name, other_);
      if (other_ != key_) continue;
      const std::size_t earlier = sl.at - 1;
      sl.at = static_cast<std::uint32_t>(i + 1);  // a later spelling replaces an earlier one
      return earlier;
    }
  }

 private:
  struct slot {
    std::uint64_t hash = 0;
    std::uint32_t at = 0;  // index into the list plus one; 0 is empty
  };

  static void lower(std::string_view name, std::string& out) {
    if (base::SkipASCII(name, 0) == name.size()) {
      out.assign(name);
      for (char& c : out) c = base::AsciiLower(c);
    } else {
      out = base::ToLower(name);
    }
  }

  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, 2 * old.size()), slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const slot& o : old) {
      if (o.at == 0) continue;
      std::size_t s = o.hash & mask;
      while (slots_[s].at != 0) s = (s + 1) & mask;
      slots_[s] = o;
    }
  }

  const fileList& files_;
  std::vector<slot> slots_;
  std::size_t count_ = 0;
  std::string key_, other_;
};

class walker {
 public:
  walker(const WarnFunc& warn, const std::vector<glob>& include, const std::vector<glob>& exclude,
         bool hidden)
      : warn_(warn), include_(include), exclude_(exclude), hidden_(hidden) {}

  // Walks folder `dir`; `prefix` is the document name of the folder followed
  // by "/", or empty for the PATH itself.
  void tree(const std::string& dir, const std::string& prefix) {
    path_ = dir;
    tree(prefix, true);
  }

  // Considers a single file named as a PATH.
  // It was found through any link `abs` names, and is opened that way.
  void consider(const std::string& abs, const std::string& name, const pathStat& st) {
    const verdict v = judge(name, include_, exclude_, hidden_);
    if (v == verdict::wanted) keep(abs, name, st.size, st.mtime, st.id, true);
    if (v == verdict::unknownFormat) ++passed_over_[extract::Ext(name)];
  }

  std::size_t count() const { return files_.size(); }
  fileList take() { return std::move(files_); }
  std::map<std::string, std::int64_t> takePassedOver() { return std::move(passed_over_); }
  std::vector<std::string> takeUnread() { return std::move(unread_); }

 private:
  // Walks the folder at path_, which it leaves as it found it.
  void tree(const std::string& prefix, bool is_root) {
    auto entries = listDir(path_, is_root);
    if (!entries) {
      if (warn_) warn_(path_, entries.error().message);
      unread_.push_back(path_);
      return;
    }
    const std::size_t dir_len = path_.size();
    // With the platform's separator: the result is what the ledger keeps as
    // the file's path and what `under` compares with the roots.
    constexpr char kSep = fs::path::preferred_separator;
    const bool slash = path_.empty() || path_.back() != kSep;
    std::string name = prefix;
    for (const auto& e : *entries) {
      path_.resize(dir_len);
      if (slash) path_ += kSep;
      path_ += e.name;
      if (e.stat_failed) {
        unread_.push_back(path_);
        continue;
      }
      if (e.kind == EntryKind::Other) continue;
      if (e.kind == EntryKind::Folder && !entered(e.name, hidden_)) {
        continue;
      }
      if (e.kind == EntryKind::Regular && !e.stat_ok) continue;
      name.resize(prefix.size());
      base::AppendDocName(name, e.name);
      if (e.kind == EntryKind::Folder) {
        name += '/';
        tree(name, false);
      } else if (const verdict v = judge(name, include_, exclude_, hidden_); v == verdict::wanted) {
        keep(path_, name, e.size, e.mtime, e.id, false);
      } else if (v == verdict::unknownFormat) {
        ++passed_over_[extract::Ext(e.name)];
      }
    }
    path_.resize(dir_len);
  }

  void keep(std::string_view abs, std::string_view name, std::int64_t size, base::TimePoint mtime,
            const fileIdentity& id, bool follow_link) {
    files_.add(abs, name, size, mtime, id, follow_link);
    if (auto earlier = by_lower_.remember(files_.size() - 1)) {
      const std::string_view before = files_.at(*earlier).name;
      if (before != name && warn_) {
        warn_(std::string(name), "differs from " + std::string(before) +
                                     " only in case; on Windows and macOS they are one file");
      }
    }
  }

  const WarnFunc& warn_;
  const std::vector<glob>& include_;
  const std::vector<glob>& exclude_;
  bool hidden_;
  std::string path_;  // the folder being walked, then each entry's path in turn
  fileList files_;
  caseIndex by_lower_{files_};
  std::vector<std::string> unread_;
  std::map<std::string, std::int64_t> passed_over_;
};

}  // namespace

bool wanted(std::string_view name, const std::vector<glob>& include, const std::vector<glob>& exclude,
            bool hidden) {
  return judge(name, include, exclude, hidden) == verdict::wanted;
}

bool entered(std::string_view name, bool hidden) {
  return !neverEntered(name) && (hidden || !name.starts_with('.'));
}

bool neverCandidate(std::string_view base, bool hidden) {
  return (!hidden && base.starts_with('.')) || lockOrSystemFile(base);
}

verdict judge(std::string_view name, const std::vector<glob>& include, const std::vector<glob>& exclude,
              bool hidden) {
  std::string_view base = name;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);

  if (!hidden && base.starts_with('.')) return verdict::unwanted;
  if (lockOrSystemFile(base)) return verdict::unwanted;
  if (matchesAny(exclude, name) || matchesAny(exclude, base)) return verdict::unwanted;
  if (include.empty()) return extract::Known(base) ? verdict::wanted : verdict::unknownFormat;
  return matchesAny(include, name) || matchesAny(include, base) ? verdict::wanted : verdict::unwanted;
}

base::Result<Walked> walk(const WarnFunc& warn, const std::vector<std::string>& roots,
                          const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                          bool hidden) {
  auto inc = globs(include);
  if (!inc) return base::Fail(std::move(inc.error()));
  auto exc = globs(exclude);
  if (!exc) return base::Fail(std::move(exc.error()));

  Walked out;
  // Each PATH once, in its clean absolute form: "t", "t/" and "./t" are
  // one. A PATH inside another would have its files sent twice, under two
  // names, so that is refused before anything is read.
  struct given {
    const std::string* text;
    std::string abs;
  };
  std::vector<given> distinct;
  for (const auto& root : roots) {
    auto abs = absolutePath(root);
    if (!abs) return base::Fail(std::move(abs.error()));
    if (std::find(out.roots.begin(), out.roots.end(), *abs) != out.roots.end()) continue;
    for (const auto& earlier : distinct) {
      const bool inside = under(*abs, {earlier.abs});
      if (inside || under(earlier.abs, {*abs})) {
        const std::string& outer = inside ? *earlier.text : root;
        const std::string& inner = inside ? root : *earlier.text;
        return base::Fail(base::Errorf("{} lies inside {}: give only one of them, or its files are sent twice",
                                       inner, outer));
      }
    }
    out.roots.push_back(*abs);
    distinct.push_back({&root, std::move(*abs)});
  }

  walker w(warn, *inc, *exc, hidden);
  for (const auto& g : distinct) {
    auto st = statPath(g.abs);
    if (!st) return base::Fail(std::move(st.error()));

    std::string base_name = base::DocName(baseName(g.abs));
    const std::size_t before = w.count();
    if (st->kind == EntryKind::Folder) {
      std::string prefix = distinct.size() > 1 && !base_name.empty() ? base_name + "/" : "";
      w.tree(g.abs, prefix);
    } else if (st->kind == EntryKind::Regular) {
      w.consider(g.abs, base_name, *st);
    }
    // Anything else named as a PATH (a device, a pipe) has no content to read.
    out.seen.push_back({st->id.device, st->kind == EntryKind::Folder, w.count() - before});
  }
  out.files = w.take();
  out.unread = w.takeUnread();
  out.passedOver = w.takePassedOver();
  out.files.sortByName();
  return out;
}

std::string_view fileList::nameOf(const rec& r) const {
  const std::uint32_t len = r.name_len & ~kNameApart;
  const std::uint32_t abs_len = r.abs_len & ~kFollowLink;
  if (r.name_len & kNameApart) return std::string_view(r.abs + abs_len, len);
  return std::string_view(r.abs + abs_len - len, len);
}

fileList::entry fileList::at(std::size_t i) const {
  const rec& r = recs_[i];
  return entry{std::string_view(r.abs, r.abs_len & ~kFollowLink),
               nameOf(r),
               r.size,
               base::TimePoint(std::chrono::nanoseconds(r.mtime_ns)),
               r.id,
               (r.abs_len & kFollowLink) != 0};
}

file fileList::operator[](std::size_t i) const {
  const entry e = at(i);
  return file{std::string(e.abs), std::string(e.name), e.size, e.mtime, e.id, e.follow_link};
}

char* fileList::room(std::size_t n) {
  // Blocks are never moved, so views into them stay valid while the list
  // grows.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  if (n > left_) {
    const std::size_t size = std::max(kBlock, n);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* p = free_;
  free_ += n;
  left_ -= n;
  return p;
}

void fileList::add(std::string_view abs, std::string_view name, std::int64_t size, base::TimePoint mtime,
                   fileIdentity id, bool follow_link) {
  // Most names are the end of their path; only a name that differs (a
  // normalised or repaired spelling, a single file's) is stored apart.
  const bool apart = !abs.ends_with(name);
  char* p = room(abs.size() + (apart ? name.size() : 0));
  std::copy(abs.begin(), abs.end(), p);
  if (apart) std::copy(name.begin(), name.end(), p + abs.size());
  recs_.push_back(rec{p, static_cast<std::uint32_t>(abs.size()) | (follow_link ? kFollowLink : 0),
                      static_cast<std::uint32_t>(name.size()) | (apart ? kNameApart : 0), size,
                      mtime.time_since_epoch().count(), id});
}

void fileList::sortByName() {
  std::stable_sort(recs_.begin(), recs_.end(),
                   [this](const rec& a, const rec& b) { return nameOf(a) < nameOf(b); });
}

std::size_t fileList::lowerBound(std::string_view name) const {
  auto it = std::lower_bound(recs_.begin(), recs_.end(), name,
                             [this](const rec& r, std::string_view n) { return nameOf(r) < n; });
  return static_cast<std::size_t>(it - recs_.begin());
}

std::string_view baseName(std::string_view path) {
  const std::size_t sep = path.find_last_of(kSeparators);
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool under(std::string_view path, const std::vector<std::string>& roots) {
  constexpr char kSep = fs::path::preferred_separator;
  for (std::string_view root : roots) {
    if (path == root) return true;
    while (root.ends_with(kSep)) root.remove_suffix(1);
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == kSep) return true;
  }
  return false;
}

}  // namespace kbsync
