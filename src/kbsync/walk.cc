#include "kbsync/walk.h"

#include "base/handles.h"
#include "extract/extract.h"
#include "kbsync/walk_dir.h"

#include <utf8proc.h>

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

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Normalisation form C; a name that is not valid UTF-8 stays as its bytes.
std::string nfc(std::string_view s) {
  if (isASCII(s)) return std::string(s);
  std::string z(s);
  base::MallocPtr<utf8proc_uint8_t> out(utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(z.c_str())));
  if (!out) return z;
  return std::string(reinterpret_cast<const char*>(out.get()));
}

// Simple lower-case mapping code point by code point; bytes that are not
// valid UTF-8 are kept.
std::string lowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {
      char c = static_cast<char>(*p);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      p++;
      left--;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += static_cast<char>(*p);
      p++;
      left--;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The absolute, lexically clean form of a PATH, without a trailing separator
// unless it is a root.
base::Result<fs::path> absolute(const std::string& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(root), ec);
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
      return;
    }
    for (const auto& e : *entries) {
      switch (e.kind) {
        case EntryKind::Folder:
          if (neverEntered(e.name) || (!hidden_ && e.name.starts_with('.'))) break;
          tree(joinPath(dir, e.name), prefix + nfc(e.name) + "/", false);
          break;
        case EntryKind::Regular:
          if (e.stat_ok) consider(joinPath(dir, e.name), prefix + nfc(e.name), e.size, e.mtime);
          break;
        case EntryKind::Other:
          break;
      }
    }
  }

  void consider(std::string abs, std::string name, std::int64_t size, TimePoint mtime) {
    if (!wanted(name, include_, exclude_, hidden_)) return;
    std::string lower = lowerCase(name);
    auto [it, inserted] = by_lower_.try_emplace(std::move(lower), name);
    if (!inserted) {
      if (it->second != name && warn_) {
        warn_(name, "differs from " + it->second + " only in case; on Windows and macOS they are one file");
      }
      it->second = name;
    }
    files_.push_back(file{std::move(abs), std::move(name), size, mtime});
  }

  std::vector<file> take() { return std::move(files_); }

 private:
  const WarnFunc& warn_;
  const std::vector<glob>& include_;
  const std::vector<glob>& exclude_;
  bool hidden_;
  std::vector<file> files_;
  std::unordered_map<std::string, std::string> by_lower_;  // lower-case name -> latest spelling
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
    std::string abs_text = abs->string();
    auto st = statPath(abs_text);
    if (!st) return base::Fail(std::move(st.error()));
    out.roots.push_back(abs_text);

    std::string base_name = nfc(abs->filename().string());
    if (st->kind == EntryKind::Folder) {
      std::string prefix = roots.size() > 1 && !base_name.empty() ? base_name + "/" : "";
      w.tree(abs_text, prefix, true);
    } else if (st->kind == EntryKind::Regular) {
      w.consider(abs_text, base_name, st->size, st->mtime);
    }
    // Anything else named as a PATH (a device, a pipe) has no content to read.
  }
  out.files = w.take();
  std::sort(out.files.begin(), out.files.end(), [](const file& a, const file& b) { return a.name < b.name; });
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
