#include "extract/package/package.h"

#include "extract/builder.h"
#include "extract/extract.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>

namespace extract {
namespace {

// libzip's messages start with a capital letter; ours are lower-case phrases.
std::string zipMessage(zip_error_t* err) {
  std::string msg = zip_error_strerror(err);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return msg;
}

base::Error openError(const std::string& name, zip_t* zip) {
  zip_error_t* err = zip_get_error(zip);
  std::string msg;
  switch (zip_error_code_zip(err)) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      msg = fmt::format("{} is encrypted", name);
      break;
    case ZIP_ER_COMPNOTSUPP:
      msg = fmt::format("{} uses an unsupported compression method", name);
      break;
    default:
      msg = fmt::format("{}: {}", name, zipMessage(err));
  }
  zip_error_clear(zip);
  return base::MakeError(std::move(msg));
}

std::string sizeText(std::int64_t bytes) {
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

// Readers give up on the whole document for this one, unlike for a broken
// member: nothing but a bomb inflates this far.
base::Error overBudget(std::string_view name, std::int64_t budget) {
  return unsupported(fmt::format("the package inflates past {} at {}", sizeText(budget), name));
}

base::Error fileOverBudget(std::string_view name) {
  return unsupported(fmt::format("the file inflates past {} GiB at {}", kMaxArchiveBytes >> 30, name));
}

// The value of the digit run before a final ".xml" in `rest`, as a string
// without leading zeros so that runs of any length compare by value: first
// by length, then as text. Nullopt when `rest` has no such run.
std::optional<std::string_view> trailingNumber(std::string_view rest) {
  if (!rest.ends_with(".xml")) return std::nullopt;
  rest.remove_suffix(4);
  std::size_t begin = rest.size();
  while (begin > 0 && rest[begin - 1] >= '0' && rest[begin - 1] <= '9') --begin;
  if (begin == rest.size()) return std::nullopt;
  std::string_view digits = rest.substr(begin);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The folder bit of the attributes as the archiving program wrote them: the
// MS-DOS one in the low byte, which writers on every system fill, or the file
// type of a Unix mode in the upper half.
bool isDirectory(zip_t* zip, zip_uint64_t index) {
  constexpr zip_uint32_t kDOSDirectory = 0x10;
  constexpr zip_uint32_t kUnixType = 0170000;
  constexpr zip_uint32_t kUnixDirectory = 0040000;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
  if ((attributes & kDOSDirectory) != 0) return true;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixType) == kUnixDirectory;
}

}  // namespace

std::optional<std::size_t> Package::find(std::string_view name) const {
  const auto it = first_.find(std::string(name));
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

base::Result<Package> openZip(const Input& in) { return openZip(in.data, kMaxPackageBytes, in.inflated); }

base::Result<Package> openZip(std::string_view data, std::int64_t budget, Inflated* shared) {
  // libzip takes empty data for an empty archive; nothing empty is a package.
  if (data.empty()) return base::Fail(base::MakeError("not a zip archive"));
  if (isEncryptedOfficeFile(data)) return base::Fail(base::MakeError(std::string(kNeedsPassword)));
  zip_error_t err;
  zip_error_init(&err);
  ZipSource source(zip_source_buffer_create(data.data(), data.size(), 0, &err));
  if (!source) {
    base::Error e = base::MakeError(zipMessage(&err));
    zip_error_fini(&err);
    return base::Fail(std::move(e));
  }
  Package pkg;
  pkg.budget_ = budget;
  pkg.shared_ = shared;
  pkg.zip_.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &err));
  if (!pkg.zip_) {
    base::Error e = base::MakeError(zipMessage(&err));
    zip_error_fini(&err);
    return base::Fail(std::move(e));
  }
  source.release();  // the archive owns it now
  zip_error_fini(&err);

  const zip_int64_t n = zip_get_num_entries(pkg.zip_.get(), 0);
  pkg.entries_.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    ZipEntry entry;
    if (const char* name = zip_get_name(pkg.zip_.get(), index, 0)) entry.name = name;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(pkg.zip_.get(), index, 0, &st) == 0) {
      if (st.valid & ZIP_STAT_SIZE) entry.size = st.size;
      if (st.valid & ZIP_STAT_COMP_SIZE) entry.compressed = st.comp_size;
    }
    entry.directory = isDirectory(pkg.zip_.get(), index);
    pkg.first_.emplace(entry.name, pkg.entries_.size());  // keeps the first of equal names
    pkg.entries_.push_back(std::move(entry));
  }
  zip_error_clear(pkg.zip_.get());
  return pkg;
}

base::Result<std::optional<std::string>> member(Package& pkg, std::string_view name) {
  const auto index = pkg.find(name);
  if (!index) return std::optional<std::string>{};
  auto content = readMember(pkg, *index);
  if (!content) return base::Fail(std::move(content.error()));
  return std::optional<std::string>(std::move(*content));
}

// Reads one byte past the bound, whatever size the entry declares: libzip
// goes on inflating past the declared size and reports the mismatch only at
// the end, so the declared size bounds nothing.
base::Result<std::string> readMember(Package& pkg, std::size_t index, std::int64_t limit) {
  const std::string& name = pkg.entries_.at(index).name;
  Inflated* shared = pkg.shared_;
  // A refused read counts too: otherwise a package naming one bomb member in
  // many places would inflate it up to the bound every time.
  const auto spend = [&](std::size_t bytes) {
    pkg.inflated_ += static_cast<std::int64_t>(bytes);
    if (shared != nullptr) shared->bytes += static_cast<std::int64_t>(bytes);
  };
  // Once spent, a budget refuses at once: a list naming one member a
  // million times must not inflate a chunk of it a million times.
  if (pkg.inflated_ >= pkg.budget_) return base::Fail(overBudget(name, pkg.budget_));
  if (shared != nullptr && shared->bytes > kMaxArchiveBytes) return base::Fail(fileOverBudget(name));
  ZipFile file(zip_fopen_index(pkg.zip_.get(), index, 0));
  if (!file) return base::Fail(openError(name, pkg.zip_.get()));

  const auto stop = static_cast<std::size_t>(limit);
  // Inflate straight into the content, sized by the declared size plus the
  // byte that shows the end, growing by doubling when the entry lied, but
  // never past the limit: one byte more is looked for apart, since growing
  // the content for it would double a full one (512 MiB into 1 GiB).
  constexpr std::size_t kMostReserved = std::size_t{64} << 20;
  const auto declared = static_cast<std::size_t>(std::min<std::uint64_t>(pkg.entries_[index].size, stop));
  std::string content;
  content.reserve(std::max<std::size_t>(std::min({declared + 1, stop, kMostReserved}), 64));
  while (content.size() < stop) {
    if (content.size() == content.capacity()) content.reserve(std::min(stop, content.capacity() * 2));
    const std::size_t had = content.size();
    const std::size_t want = std::min(content.capacity(), stop) - had;
    zip_int64_t got = 0;
    content.resize_and_overwrite(had + want, [&](char* p, std::size_t) {
      got = zip_fread(file.get(), p + had, want);
      return had + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0));
    });
    if (got < 0) {
      spend(content.size());
      return base::Fail(base::Errorf("{}: {}", name, zipMessage(zip_file_get_error(file.get()))));
    }
    if (got == 0) break;
    const auto size = static_cast<std::int64_t>(content.size());
    if (pkg.inflated_ + size > pkg.budget_) {
      spend(content.size());
      pkg.inflated_ = pkg.budget_;
      return base::Fail(overBudget(name, pkg.budget_));
    }
    if (shared != nullptr && shared->bytes + size > kMaxArchiveBytes) {
      spend(content.size());
      return base::Fail(fileOverBudget(name));
    }
  }
  if (content.size() == stop) {
    char more = 0;
    const zip_int64_t got = zip_fread(file.get(), &more, 1);
    if (got != 0) {
      spend(content.size() + (got > 0 ? 1 : 0));
      if (got < 0) return base::Fail(base::Errorf("{}: {}", name, zipMessage(zip_file_get_error(file.get()))));
      return base::Fail(base::Errorf("{} inflates past {}", name, sizeText(limit)));
    }
  }
  spend(content.size());
  return content;
}

std::vector<std::string> numbered(const Package& pkg, std::string_view prefix) {
  std::vector<std::pair<std::string_view, const std::string*>> found;
  for (const ZipEntry& e : pkg.entries()) {
    if (!e.name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(e.name).substr(prefix.size());
    if (rest.find('/') != std::string_view::npos) continue;
    if (const auto number = trailingNumber(rest)) found.emplace_back(*number, &e.name);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.first < b.first;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const auto& f : found) names.push_back(*f.second);
  return names;
}

std::string resolveTarget(std::string_view dir, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string_view> segments;
  const auto add = [&](std::string_view path) {
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view seg = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
      if (seg.empty() || seg == ".") continue;
      if (seg == ".." && !segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else {
        segments.push_back(seg);
      }
    }
  };
  add(dir);
  add(target);
  std::string out;
  for (std::string_view seg : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

Relationships rels(Package& pkg, std::string_view part) {
  Relationships r;
  const std::size_t slash = part.rfind('/');
  const std::string_view dir =
      slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
  const std::string_view base = part.substr(dir.size());
  auto content = member(pkg, fmt::format("{}_rels/{}.rels", dir, base));
  if (!content || !*content) return r;
  // A broken part keeps what was read before the break.
  (void)walkXML(**content, [&](const xmlEvent& ev) {
    if (!ev.start || ev.name != "Relationship" || ev.get("TargetMode") == "External") return;
    std::string target = resolveTarget(dir, ev.get("Target"));
    std::string_view type = ev.get("Type");
    if (const std::size_t s = type.rfind('/'); s != std::string_view::npos) type.remove_prefix(s + 1);
    r.byType.insert_or_assign(std::string(type), target);
    r.byID.insert_or_assign(std::string(ev.get("Id")), std::move(target));
  });
  return r;
}

TextGuard::TextGuard(const Input& in)
    : cancel_(in.ctx), limit_(static_cast<std::size_t>(maxBytes(in.options))) {}

base::Status TextGuard::check(const out& b) {
  TKB_TRY(cancel_.Now());
  if (b.size() > limit_) return base::Fail(textGrowsPast(static_cast<std::int64_t>(limit_)));
  return {};
}

base::Error textGrowsPast(std::int64_t limit) {
  return unsupported(fmt::format("the text grows past {}", sizeText(limit)));
}

bool stopsDocument(const base::Error& err) {
  return err.Is(base::Code::Canceled) || err.Is(base::Code::Deadline) || err.Is(base::Code::Unsupported);
}

}  // namespace extract
