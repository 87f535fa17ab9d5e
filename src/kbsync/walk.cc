#include "kbsync/walk.h"

#include "base/paths.h"
#include "base/utf8.h"
#include "extract/extract.h"
#include "kbsync/api_json.h"
#include "kbsync/sync.h"
#include "kbsync/walk_dir.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace kbsync {
namespace {

namespace fs = std::filesystem;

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

// Appends the file name `s` as a document name: bytes that are not valid
// UTF-8 become U+FFFD, as they do on the way to the gateway, so that the
// name kept in the ledger and asked for later is the one the gateway
// stores; then normalisation form C.
void appendDocName(std::string& out, std::string_view s) {
  if (base::SkipASCII(s, 0) == s.size()) {
    out.append(s);
    return;
  }
  out.append(base::TakeNFC(asSent(s)));
}

std::string docName(std::string_view s) {
  std::string out;
  appendDocName(out, s);
  return out;
}

// With the platform's separator: the result is what the ledger keeps as the
// file's path and what `under` compares with the roots.
std::string joinPath(const std::string& dir, std::string_view name) {
  constexpr char kSep = fs::path::preferred_separator;
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != kSep) out += kSep;
  out.append(name);
  return out;
}

// The absolute, lexically clean form of a PATH, without a trailing separator
// unless it is a root.
base::Result<fs::path> absolute(const std::string& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(base::PathFromText(root), ec);
  if (ec) return base::Fail(base::Errorf("{}: {}", root, ec.message()));
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
  return abs;
}

class walker {
 public:
  walker(const WarnFunc& warn, const std::vector<glob>& include, const std::vector<glob>& exclude,
         bool hidden)
      : warn_(warn), include_(include), exclude_(exclude), hidden_(hidden) {}

  // Walks folder `dir`; `prefix` is the document name of the folder followed
  // by "/", or empty for the PATH itself.
  void tree(const std::string& dir, const std::string& prefix, bool is_root) {
    auto entries = listDir(dir, is_root);
    if (!entries) {
      if (warn_) warn_(dir, entries.error().message);
      unread_.push_back(dir);
      return;
    }
    std::string name = prefix;
    for (const auto& e : *entries) {
      if (e.stat_failed) {
        unread_.push_back(joinPath(dir, e.name));
        continue;
      }
      if (e.kind == EntryKind::Other) continue;
      if (e.kind == EntryKind::Folder && (neverEntered(e.name) || (!hidden_ && e.name.starts_with('.')))) {
        continue;
      }
      if (e.kind == EntryKind::Regular && !e.stat_ok) continue;
      name.resize(prefix.size());
      appendDocName(name, e.name);
      if (e.kind == EntryKind::Folder) {
        name += '/';
        tree(joinPath(dir, e.name), name, false);
      } else if (wanted(name, include_, exclude_, hidden_)) {
        keep(joinPath(dir, e.name), name, e.size, e.mtime);
      }
    }
  }

  // Considers a single file named as a PATH.
  void consider(std::string abs, const std::string& name, std::int64_t size, base::TimePoint mtime) {
    if (wanted(name, include_, exclude_, hidden_)) keep(std::move(abs), name, size, mtime);
  }

  std::vector<file> take() { return std::move(files_); }
  std::vector<std::string> takeUnread() { return std::move(unread_); }

 private:
  void keep(std::string abs, const std::string& name, std::int64_t size, base::TimePoint mtime) {
    auto [it, inserted] = by_lower_.try_emplace(base::ToLower(name), files_.size());
    if (!inserted) {
      const std::string& earlier = files_[it->second].name;
      if (earlier != name && warn_) {
        warn_(name, "differs from " + earlier + " only in case; on Windows and macOS they are one file");
      }
      it->second = files_.size();
    }
    files_.push_back(file{std::move(abs), name, size, mtime});
  }

  const WarnFunc& warn_;
  const std::vector<glob>& include_;
  const std::vector<glob>& exclude_;
  bool hidden_;
  std::vector<file> files_;
  std::vector<std::string> unread_;
  std::unordered_map<std::string, std::size_t> by_lower_;  // lower-case name -> latest in files_
};

}  // namespace

bool wanted(std::string_view name, const std::vector<glob>& include, const std::vector<glob>& exclude,
            bool hidden) {
  std::string_view base = name;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);

  if (!hidden && base.starts_with('.')) return false;
  if (lockOrSystemFile(base)) return false;
  if (matchesAny(exclude, name) || matchesAny(exclude, base)) return false;
  if (include.empty()) return extract::Known(base);
  return matchesAny(include, name) || matchesAny(include, base);
}

base::Result<Walked> walk(const WarnFunc& warn, const std::vector<std::string>& roots,
                          const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                          bool hidden) {
  auto inc = globs(include);
  if (!inc) return base::Fail(std::move(inc.error()));
  auto exc = globs(exclude);
  if (!exc) return base::Fail(std::move(exc.error()));

  Walked out;
  walker w(warn, *inc, *exc, hidden);
  for (const auto& root : roots) {
    auto abs = absolute(root);
    if (!abs) return base::Fail(std::move(abs.error()));
    std::string abs_text = base::PathText(*abs);
    auto st = statPath(abs_text);
    if (!st) return base::Fail(std::move(st.error()));
    out.roots.push_back(abs_text);

    std::string base_name = docName(base::PathText(abs->filename()));
    if (st->kind == EntryKind::Folder) {
      std::string prefix = roots.size() > 1 && !base_name.empty() ? base_name + "/" : "";
      w.tree(abs_text, prefix, true);
    } else if (st->kind == EntryKind::Regular) {
      w.consider(abs_text, base_name, st->size, st->mtime);
    }
    // Anything else named as a PATH (a device, a pipe) has no content to read.
  }
  out.files = w.take();
  out.unread = w.takeUnread();
  // Stable, so that files of one name stay in the order they were met.
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const file& a, const file& b) { return a.name < b.name; });
  return out;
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
