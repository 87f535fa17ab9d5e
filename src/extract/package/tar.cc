// Tar archives, as GNU tar, pax and plain ustar write them: every regular
// file member of a known format becomes a document, named and limited as
// zip members are. Links, devices and folders are passed over; a link is
// never followed to a member it names.

#include "base/numbers.h"
#include "base/text.h"
#include "extract/extract.h"
#include "extract/package/package.h"
#include "extract/part_names.h"
#include "extract/readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace extract {
namespace {

constexpr std::size_t kBlock = 512;

struct TarEntry {
  std::string name;
  char type = '0';
  std::string_view data;
  // Whether the archive ends before the member's last byte.
  bool cut = false;
};

std::string_view field(std::string_view header, std::size_t at, std::size_t size) {
  std::string_view f = header.substr(at, size);
  return f.substr(0, f.find('\0'));
}

// Sizes are octal text, or a big-endian binary number when the first byte's
// top bit is set (GNU tar's form for members of 8 GiB and more).
std::optional<std::uint64_t> sizeOf(std::string_view header) {
  const std::string_view f = header.substr(124, 12);
  if (static_cast<unsigned char>(f[0]) & 0x80) {
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < f.size(); ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(f[i]);
    }
    return v;
  }
  std::uint64_t v = 0;
  bool digits = false;
  for (char c : f) {
    if (c == ' ' || c == '\0') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7' || (v >> 60)) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return v;
}

// The header's checksum: the sum of its bytes with the checksum field read
// as spaces. Old writers summed signed bytes, so either sum is accepted.
bool checksumHolds(std::string_view header) {
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  std::uint64_t stored = 0;
  for (char c : header.substr(148, 8)) {
    if (c >= '0' && c <= '7') stored = stored * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return stored == unsigned_sum || static_cast<std::int64_t>(stored) == signed_sum;
}

// The "path" record of a pax extended header ("<length> path=<name>\n").
std::optional<std::string> paxPath(std::string_view records) {
  while (!records.empty()) {
    const std::size_t space = records.find(' ');
    if (space == std::string_view::npos) break;
    const auto length = base::ParseInteger<std::size_t>(records.substr(0, space));
    if (!length || *length <= space || *length > records.size()) break;
    std::string_view record = records.substr(space + 1, *length - space - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(*length);
  }
  return std::nullopt;
}

// Reads the archive's headers in order; a header whose checksum fails is an
// error.
class TarReader {
 public:
  explicit TarReader(std::string_view data) : data_(data) {}

  // The next entry, nullopt at the end.
  base::Result<std::optional<TarEntry>> next() {
    std::optional<std::string> long_name;
    for (;;) {
      if (at_ + kBlock > data_.size()) return std::optional<TarEntry>{};
      const std::string_view header = data_.substr(at_, kBlock);
      if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) {
        return std::optional<TarEntry>{};
      }
      if (!checksumHolds(header)) {
        return base::Fail(base::Errorf("the tar archive is damaged at byte {}", base::Grouped(at_)));
      }
      const auto size = sizeOf(header);
      if (!size) return base::Fail(base::Errorf("the tar archive is damaged at byte {}", base::Grouped(at_)));
      at_ += kBlock;
      const std::size_t available = data_.size() - at_;
      TarEntry entry;
      entry.type = header[156] == '\0' ? '0' : header[156];
      entry.cut = *size > available;
      entry.data = data_.substr(at_, static_cast<std::size_t>(std::min<std::uint64_t>(*size, available)));
      const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
      at_ = padded > available ? data_.size() : at_ + static_cast<std::size_t>(padded);
      if (entry.type == 'L' || entry.type == 'x') {
        // The real name of the entry that follows.
        std::optional<std::string> named =
            entry.type == 'L' ? std::optional<std::string>(std::string(field(entry.data, 0, entry.data.size())))
                              : paxPath(entry.data);
        if (named) long_name = std::move(named);
        continue;
      }
      if (long_name) {
        entry.name = std::move(*long_name);
      } else {
        const std::string_view name = field(header, 0, 100);
        const std::string_view prefix = field(header, 345, 155);
        const bool ustar = header.substr(257, 5) == "ustar";
        entry.name = ustar && !prefix.empty() ? fmt::format("{}/{}", prefix, name) : std::string(name);
      }
      return std::optional<TarEntry>(std::move(entry));
    }
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

Part refused(std::string name, base::Error err) {
  return Part{.Name = std::move(name), .Text = {}, .Err = std::move(err)};
}

}  // namespace

base::Result<std::vector<Part>> tarParts(const Input& in) {
  TKB_TRY(in.ctx.Err());
  const std::int64_t max_member = maxBytes(in.options);
  std::vector<Part> parts;
  PartNames names;
  TarReader reader(in.data);
  for (std::size_t seen = 0;; ++seen) {
    TKB_TRY(in.ctx.Err());
    auto entry = reader.next();
    // Nothing after damage can be trusted to start where it seems to, and
    // sending what came before it would pass the damage over in silence.
    if (!entry) return base::Fail(std::move(entry.error()));
    if (!*entry) break;
    TarEntry& e = **entry;
    // Regular files only: '7' is a contiguous file, the rest are links,
    // devices, folders and GNU tar's bookkeeping.
    if (e.type != '0' && e.type != '7') continue;
    if (e.name.ends_with('/') || skipName(e.name)) continue;
    std::string name = memberName(e.name);
    if (seen >= kMaxArchiveEntries) {
      parts.push_back(refused(names.claim(std::move(name)),
                              unsupported(fmt::format("read the first {} entries", base::Grouped(kMaxArchiveEntries)))));
      break;
    }
    if (!Known(name)) continue;
    name = names.claim(std::move(name));
    if (e.cut) {
      parts.push_back(refused(std::move(name), base::MakeError("the archive ends inside it")));
      continue;
    }
    if (static_cast<std::int64_t>(e.data.size()) > max_member) {
      parts.push_back(refused(
          std::move(name), unsupported(fmt::format("{} MiB is over the limit", e.data.size() >> 20))));
      continue;
    }
    for (Part& p : extractNested(in, name, e.data)) parts.push_back(std::move(p));
  }
  TKB_TRY(in.ctx.Err());
  if (parts.empty()) return base::Fail(ErrNoText());
  return parts;
}

}  // namespace extract
