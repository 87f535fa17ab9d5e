/*
 * Makes zip archives in memory with libzip and then edits their bytes. MakeZip writes the members
 * into a buffer source, reads the finished archive back and lets patch overwrite the header fields
 * that members ask for. OverlappingZip takes a MakeZip archive of one member and rebuilds its
 * central directory with an entry for each name. Both find the directory through the end record,
 * which has to be the last 22 bytes.
 */
#include "testing/zip_fixture.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <memory>

namespace testing_util {
namespace {

// Goes from the highest byte down, so that the first byte ends up least significant; at() throws
// on an offset past the end.
std::uint32_t get32(const std::string& z, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | static_cast<unsigned char>(z.at(at + static_cast<std::size_t>(k)));
  return v;
}

std::uint16_t get16(const std::string& z, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(z.at(at)) |
                                    static_cast<unsigned char>(z.at(at + 1)) << 8);
}

void put(std::string& z, std::size_t at, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) z.at(at + static_cast<std::size_t>(k)) = static_cast<char>(v >> (8 * k));
}

// Rewrites the fields a member asks for in its central and local headers.
void patch(std::string& z, const std::vector<ZipMember>& members) {
  const std::size_t eocd = z.size() - 22;  // written without an archive comment
  std::size_t cd = get32(z, eocd + 16);
  for (const ZipMember& m : members) {
    // The local header holds the same fields at other offsets: the method at 8 instead of 10, the
    // uncompressed size at 22 instead of 24, the name at 30 instead of 46.
    const std::size_t local = get32(z, cd + 42);
    const std::size_t name_len = get16(z, cd + 28);
    if (m.method) {
      put(z, cd + 10, *m.method, 2);
      put(z, local + 8, *m.method, 2);
    }
    if (m.declaredSize) {
      put(z, cd + 24, *m.declaredSize, 4);
      put(z, local + 22, *m.declaredSize, 4);
    }
    if (m.attributes) put(z, cd + 38, *m.attributes, 4);
    if (m.storedName) {
      // The name is overwritten in place; another length would shift everything behind it away
      // from the recorded offsets.
      EXPECT_EQ(m.storedName->size(), name_len);
      z.replace(cd + 46, name_len, *m.storedName, 0, name_len);
      z.replace(local + 30, name_len, *m.storedName, 0, name_len);
    }
    // Steps over the fixed part, name, extra field and comment to the next entry, relying on the
    // directory having the order of `members`.
    cd += 46 + name_len + get16(z, cd + 30) + get16(z, cd + 32);
  }
}

}  // namespace

std::string MakeZip(const std::vector<ZipMember>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (buf == nullptr) {
    ADD_FAILURE() << "zip_source_buffer_create: " << zip_error_strerror(&err);
    return {};
  }
  // Closing the archive gives up its reference to the source; this extra one, released by `owner`,
  // keeps the buffer readable afterwards.
  zip_source_keep(buf);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> owner(buf, &zip_source_free);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    ADD_FAILURE() << "zip_open_from_source: " << zip_error_strerror(&err);
    return {};
  }
  for (const ZipMember& m : members) {
    // With 0 as the last argument libzip does not free the data, which must stay in place until
    // zip_close reads it.
    zip_source_t* s = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    const zip_int64_t idx = s == nullptr ? -1 : zip_file_add(za, m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds.
      if (s != nullptr) zip_source_free(s);
      ADD_FAILURE() << "adding " << m.name << ": " << zip_strerror(za);
      zip_discard(za);
      return {};
    }
    const auto index = static_cast<zip_uint64_t>(idx);
    zip_set_file_compression(za, index, m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (m.encrypted) zip_file_set_encryption(za, index, ZIP_EM_TRAD_PKWARE, "secret");
  }
  if (zip_close(za) != 0) {
    ADD_FAILURE() << "zip_close: " << zip_strerror(za);
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(za);
    return {};
  }
  std::string out;
  if (zip_source_open(buf) != 0) {
    ADD_FAILURE() << "zip_source_open failed";
    return {};
  }
  zip_source_seek(buf, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(buf)));
  zip_source_seek(buf, 0, SEEK_SET);
  zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  patch(out, members);
  return out;
}

std::string OverlappingZip(const std::vector<std::string>& names, const std::string& data) {
  if (names.empty()) {
    ADD_FAILURE() << "OverlappingZip needs a name";
    return {};
  }
  const std::string one = MakeZip({{names.front(), data}});
  if (one.empty()) return {};
  const std::size_t eocd = one.size() - 22;
  const std::size_t cd = get32(one, eocd + 16);
  // The one central header's fixed part, without its name and extra fields.
  std::string fixed = one.substr(cd, 46);
  put(fixed, 30, 0, 2);  // extra field length
  put(fixed, 32, 0, 2);  // comment length
  std::string out = one.substr(0, cd);
  for (const std::string& name : names) {
    // Only the name and its length differ between entries; the local header offset at 42 stays, so
    // all lead to the one member.
    put(fixed, 28, static_cast<std::uint32_t>(name.size()), 2);
    out += fixed;
    out += name;
  }
  std::string end = one.substr(eocd);
  const auto count = static_cast<std::uint32_t>(names.size());
  put(end, 8, count, 2);
  put(end, 10, count, 2);
  // The directory still begins at `cd`, so only the counts and its size change in the end record.
  put(end, 12, static_cast<std::uint32_t>(out.size() - cd), 4);
  return out + end;
}

}  // namespace testing_util
