#pragma once

// Zip archives built in memory for tests of packaged formats, so that a
// fixture is a few lines of XML in the test itself. Damage that libzip would
// refuse to write (lying sizes, unknown methods, repeated names) is patched
// into the headers afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_util {

struct ZipMember {
  std::string name;
  std::string data;
  bool stored = false;     // stored as it is instead of deflated
  bool encrypted = false;  // traditional PKWARE encryption, password "secret"
  // Patched into the local and central headers after writing:
  std::optional<std::uint16_t> method = {};        // a compression method number
  std::optional<std::uint32_t> declaredSize = {};  // the uncompressed size
  std::optional<std::string> storedName = {};      // same length as `name`
  // The external attributes of the central header (0x10: an MS-DOS folder).
  std::optional<std::uint32_t> attributes = {};
};

// The archive holding `members` in this order ({{"a.xml", "<a/>"}} for a
// plain deflated one). A failure of libzip fails the calling test and gives
// an empty string.
std::string MakeZip(const std::vector<ZipMember>& members);

// An archive whose central directory lists every one of `names`, all
// pointing at the data of one member holding `data`: the overlapping zip
// bomb, in which a few compressed bytes stand for many large members.
std::string OverlappingZip(const std::vector<std::string>& names, const std::string& data);

}  // namespace testing_util
