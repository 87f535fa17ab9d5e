// Telling a password-protected office file from a damaged one. Office Open
// XML files saved with a password are not zip archives at all but compound
// files holding the encrypted package; OpenDocument packages stay zip
// archives whose manifest says which members are encrypted.

#include "extract/package/package.h"

#include <cstring>

namespace extract {
namespace {

constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// A directory entry of a compound file: 128 bytes, the name in UTF-16LE at
// its start, the name's length in bytes (with its terminating zero) at 64,
// the object type at 66 (2: a stream).
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kNameLengthAt = 64;
constexpr std::size_t kTypeAt = 66;
constexpr unsigned char kStream = 2;
// Directory sectors start after the 512-byte header, at multiples of the
// sector size (512 or 4096), so every entry starts at a multiple of 128.
constexpr std::size_t kHeaderSize = 512;

std::string utf16Name(std::string_view ascii) {
  std::string name;
  for (char c : ascii) {
    name.push_back(c);
    name.push_back('\0');
  }
  name.append(2, '\0');
  return name;
}

bool hasStream(std::string_view data, const std::string& name) {
  for (std::size_t at = kHeaderSize; at + kEntrySize <= data.size(); at += kEntrySize) {
    const auto* entry = reinterpret_cast<const unsigned char*>(data.data() + at);
    const std::size_t length = entry[kNameLengthAt] | std::size_t{entry[kNameLengthAt + 1]} << 8;
    if (length == name.size() && entry[kTypeAt] == kStream &&
        std::memcmp(entry, name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool isEncryptedOfficeFile(std::string_view data) {
  if (!data.starts_with(kCompoundFileMagic)) return false;
  // The encrypted package and the description of its encryption are two
  // streams of the root storage. Every 128-byte slot is looked at, not only
  // those the directory chain names: a bounded linear scan, and a stray
  // match needs both names in the place of directory entries.
  static const std::string package = utf16Name("EncryptedPackage");
  static const std::string info = utf16Name("EncryptionInfo");
  return hasStream(data, package) && hasStream(data, info);
}

base::Result<bool> hasEncryptedMembers(Package& pkg) {
  auto manifest = member(pkg, "META-INF/manifest.xml");
  if (!manifest) return base::Fail(std::move(manifest.error()));
  if (!*manifest) return false;
  bool encrypted = false;
  // A broken manifest tells what it told before the break.
  (void)walkXML(**manifest, [&](const xmlEvent& ev) {
    if (ev.start && ev.name == "encryption-data") encrypted = true;
  });
  return encrypted;
}

}  // namespace extract
