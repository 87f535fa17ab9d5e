// Zip archives: every member of a known format becomes a document of its
// own, named by its cleaned path inside the archive. Limits on the number of
// entries, on each entry and on what the archive inflates to in all keep a
// hostile archive from exhausting the machine; a member that breaks one
// becomes a part carrying the refusal, and the rest of the archive is read.

#include "base/text.h"
#include "extract/extract.h"
#include "extract/package/package.h"
#include "extract/part_names.h"
#include "extract/readers.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace extract {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A refused member: one part under its name, no text.
Part refused(std::string name, base::Error err) {
  return Part{.Name = std::move(name), .Text = {}, .Err = std::move(err)};
}

base::Error pastTheLimit() {
  return unsupported(fmt::format("the archive inflates past {} GiB", kMaxArchiveBytes >> 30));
}

base::Error pastTheEntryCap(std::size_t entries) {
  return unsupported(fmt::format("read the first {} of {} entries", base::Grouped(kMaxArchiveEntries), base::Grouped(entries)));
}

// Whether the entries claim more compressed data than the archive holds.
// Honest entries each have their own bytes; entries that share one stream
// (the overlapping zip bomb) let a small file inflate without bound.
bool overlapping(const Package& pkg, std::size_t archive_size) {
  std::uint64_t sum = 0;
  for (const ZipEntry& e : pkg.entries()) {
    if (e.compressed > archive_size - sum) return true;
    sum += e.compressed;
  }
  return false;
}

}  // namespace

bool skipName(std::string_view name) {
  if (name.starts_with("__MACOSX/")) return true;
  std::size_t last = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/' || name[i] == '\\') last = i + 1;
  }
  const std::string_view base = name.substr(last);
  return base.starts_with("._") || base.starts_with("~$") || base == ".DS_Store" || base == "Thumbs.db" ||
         base == "desktop.ini";
}

base::Result<std::vector<Part>> zipParts(const Input& in) {
  TKB_TRY(in.ctx.Err());
  Inflated own;
  Inflated& inflated = in.inflated != nullptr ? *in.inflated : own;
  // Declared sizes can lie and entries can share data: what members
  // actually inflate to counts with the file, across nested archives and
  // packages too. That count bounds the archive, so the package's own
  // budget stays out of the way.
  auto pkg = openZip(in.data, std::numeric_limits<std::int64_t>::max(), &inflated);
  if (!pkg) return base::Fail(std::move(pkg.error()));
  if (overlapping(*pkg, in.data.size())) {
    return base::Fail(unsupported("the archive's members overlap one another, as in a zip bomb"));
  }
  const Input self{.ctx = in.ctx,
                   .name = in.name,
                   .data = in.data,
                   .options = in.options,
                   .depth = in.depth,
                   .inflated = &inflated};
  const std::int64_t max_member = maxBytes(in.options);
  const std::int64_t read_limit = std::min(max_member, kMaxMemberBytes);

  std::vector<Part> parts;
  PartNames names;
  std::int64_t declared = 0;
  const std::vector<ZipEntry>& entries = pkg->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TKB_TRY(in.ctx.Err());
    const ZipEntry& entry = entries[i];
    if (entry.directory || entry.name.ends_with('/') || skipName(entry.name)) continue;
    std::string name = memberName(entry.name);
    if (i >= kMaxArchiveEntries) {
      // One outcome for all the rest, under the first of them: a part each
      // made an archive of a million empty entries a million ledger rows on
      // every run.
      parts.push_back(refused(names.claim(std::move(name)), pastTheEntryCap(entries.size())));
      break;
    }
    if (!Known(name)) continue;
    name = names.claim(std::move(name));
    // Sizes beyond what a signed count holds are over every limit anyway.
    const auto size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(entry.size, std::numeric_limits<std::int64_t>::max() / 2));
    if (size > max_member) {
      parts.push_back(
          refused(std::move(name), unsupported(fmt::format("{} MiB is over the limit", size / kMiB))));
      continue;
    }
    declared += size;
    if (declared > kMaxArchiveBytes) {
      parts.push_back(refused(std::move(name), pastTheLimit()));
      break;
    }
    auto content = readMember(*pkg, i, read_limit);
    if (!content) {
      // The file's count is spent: nothing more is read.
      if (content.error().Is(base::Code::Unsupported)) {
        parts.push_back(refused(std::move(name), pastTheLimit()));
        break;
      }
      parts.push_back(refused(std::move(name), std::move(content.error())));
      continue;
    }
    for (Part& p : extractNested(self, name, *content)) parts.push_back(std::move(p));
    // What the member held may have spent the rest of the count.
    if (inflated.bytes > kMaxArchiveBytes) break;
  }
  // A member cut short by cancellation is no refusal of that member.
  TKB_TRY(in.ctx.Err());
  if (parts.empty()) return base::Fail(ErrNoText());
  return parts;
}

}  // namespace extract
