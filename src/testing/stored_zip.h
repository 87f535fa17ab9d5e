#pragma once

// Zip archives written byte by byte, for inputs that libzip would not write
// or that would not fit in memory uncompressed: the fuzz targets of packaged
// formats (every member stored, so that mutations land in the XML inside
// instead of in deflated bytes) and zip bombs (a deflate stream made
// elsewhere, with whatever sizes the member declares). Plain C++, no
// library, so that it builds wherever the fuzz targets do.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_util {

struct RawZipMember {
  std::string name;
  // The member's bytes as written: the data itself when stored, a raw
  // deflate stream when deflated.
  std::string bytes;
  bool deflated = false;
  std::uint32_t crc = 0;   // CRC-32 of the uncompressed data
  std::uint32_t size = 0;  // the uncompressed size declared
  // An index of an earlier member whose local header and data this entry
  // points at instead of its own (overlapping entries), taking its method,
  // sizes and CRC too; -1: its own.
  int shares = -1;
};

// The archive of `members` in this order, without zip64 and without
// comments.
std::string RawZip(const std::vector<RawZipMember>& members);

// The CRC-32 of zip (and zlib), continuing from `crc`.
std::uint32_t Crc32(std::string_view data, std::uint32_t crc = 0);

// A zip holding `members` (name, content) in this order, each stored as it
// is with its right CRC-32 and sizes.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members);

// Members written as text: a line "@@ NAME" starts a member, and everything
// up to the next such line (its line feed dropped) is its content. Text
// before the first such line is ignored.
std::vector<std::pair<std::string, std::string>> MembersFromText(std::string_view text);

}  // namespace testing_util
