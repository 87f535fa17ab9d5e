/*
 * Builds zip archives in a string without a zip library. RawZip passes over the members once,
 * appending local headers and data to the archive while the central directory grows in a second
 * string, which goes behind them together with the end record. StoredZip works out CRCs and sizes
 * and hands over to RawZip. MembersFromText turns text into the pairs that StoredZip takes.
 */
#include "testing/stored_zip.h"

#include <array>
#include <cstdint>

namespace testing_util {
namespace {

// Appends the low `bytes` bytes of `v`, least significant first, as zip stores its integers: 0x800
// in two bytes becomes 00 08.
void put(std::string& out, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// The fields that the local and the central header share, from the version
// needed to the extra field's length; `data` is the member whose bytes the
// entry stands for (itself, or the one it shares).
void common(std::string& out, const RawZipMember& m, const RawZipMember& data) {
  put(out, 20, 2);     // version needed: 2.0
  put(out, 0x800, 2);  // the name is UTF-8
  put(out, data.deflated ? 8 : 0, 2);
  put(out, 0, 2);     // time
  put(out, 0x21, 2);  // date: 1980-01-01
  put(out, data.crc, 4);
  // The compressed size is counted from the bytes, while the uncompressed size below is whatever
  // the member declares, true or not.
  put(out, static_cast<std::uint32_t>(data.bytes.size()), 4);
  put(out, data.size, 4);
  put(out, static_cast<std::uint32_t>(m.name.size()), 2);
  put(out, 0, 2);
}

}  // namespace

std::uint32_t Crc32(std::string_view data, std::uint32_t crc) {
  static const auto kTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Undoes the final inversion of an earlier call, so that Crc32(b, Crc32(a)) equals the CRC of a
  // followed by b.
  std::uint32_t c = crc ^ 0xFFFFFFFFu;
  for (const char ch : data) c = kTable[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string RawZip(const std::vector<RawZipMember>& members) {
  std::string zip, central;
  std::vector<std::uint32_t> offsets;
  for (const RawZipMember& m : members) {
    // Only an earlier member has its offset in `offsets` by now; for -1, its own index or a later
    // one the entry gets its own header and data.
    const bool shared = m.shares >= 0 && static_cast<std::size_t>(m.shares) < offsets.size();
    const RawZipMember& data = shared ? members[static_cast<std::size_t>(m.shares)] : m;
    if (shared) {
      offsets.push_back(offsets[static_cast<std::size_t>(m.shares)]);
    } else {
      offsets.push_back(static_cast<std::uint32_t>(zip.size()));
      put(zip, 0x04034B50, 4);
      common(zip, m, m);
      zip += m.name;
      zip += m.bytes;
    }
    put(central, 0x02014B50, 4);
    put(central, 20, 2);  // made by: 2.0
    common(central, m, data);
    put(central, 0, 2);  // comment
    put(central, 0, 2);  // disk
    put(central, 0, 2);  // internal attributes
    put(central, 0, 4);  // external attributes
    put(central, offsets.back(), 4);
    central += m.name;
  }
  // Taken before `central` is appended, because this is where the directory begins.
  const auto cd_offset = static_cast<std::uint32_t>(zip.size());
  const auto count = static_cast<std::uint32_t>(members.size());
  zip += central;
  put(zip, 0x06054B50, 4);
  put(zip, 0, 2);
  put(zip, 0, 2);
  put(zip, count, 2);
  put(zip, count, 2);
  put(zip, static_cast<std::uint32_t>(central.size()), 4);
  put(zip, cd_offset, 4);
  put(zip, 0, 2);
  return zip;
}

std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<RawZipMember> raw;
  raw.reserve(members.size());
  for (const auto& [name, data] : members) {
    raw.push_back({.name = name, .bytes = data, .crc = Crc32(data), .size = static_cast<std::uint32_t>(data.size())});
  }
  return RawZip(raw);
}

std::vector<std::pair<std::string, std::string>> MembersFromText(std::string_view text) {
  constexpr std::string_view kMark = "@@ ";
  std::vector<std::pair<std::string, std::string>> members;
  // `at` is where a mark begins a line.
  std::size_t at = text.starts_with(kMark) ? 0 : text.find("\n@@ ");
  // The search stops at the line feed before the mark, so the mark itself is one further on.
  if (at != 0 && at != std::string_view::npos) ++at;
  while (at != std::string_view::npos) {
    const std::size_t name_end = text.find('\n', at);
    if (name_end == std::string_view::npos) {
      members.emplace_back(std::string(text.substr(at + kMark.size())), std::string());
      break;
    }
    std::string name(text.substr(at + kMark.size(), name_end - at - kMark.size()));
    const std::size_t body = name_end + 1;
    // The line feed before this mark is the one that ended the name line, so a search from `body`
    // would miss it and take the next member for content.
    if (text.substr(body).starts_with(kMark)) {
      members.emplace_back(std::move(name), std::string());
      at = body;
      continue;
    }
    // In "@@ a\nx\n@@ b\ny" the search from 5 finds the line feed at 6, so `a` gets "x" and the
    // next mark is at 7.
    const std::size_t next = text.find("\n@@ ", body);
    const std::size_t end = next == std::string_view::npos ? text.size() : next;
    members.emplace_back(std::move(name), std::string(text.substr(body, end - body)));
    at = next == std::string_view::npos ? next : next + 1;
  }
  return members;
}

}  // namespace testing_util
