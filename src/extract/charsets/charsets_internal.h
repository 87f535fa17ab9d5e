#pragma once

// Pieces shared by the decoders in charsets.cc, charsets_chinese.cc,
// charsets_jis.cc and charsets_korean.cc.

#include "base/error.h"
#include "base/utf8.h"
#include "extract/charsets/charsets.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace extract {

// Whether byte `b` lies in [lo, hi], as the decoders' byte ranges are written.
constexpr bool inRange(int b, int lo, int hi) { return b >= lo && b <= hi; }

// Where decoding goes on after a lead byte at `i` whose trail `t` (at i + 1)
// does not complete a character: an ASCII trail is read again on its own,
// any other byte is lost with the lead.
constexpr std::size_t afterBrokenPair(std::size_t i, unsigned char t) { return t < 0x80 ? i + 1 : i + 2; }

// Runs a table-driven decoder over `bytes`, appending UTF-8 to `out`. Runs of
// ASCII are copied here. For any other byte p[i], `step(p, i, n, o)` decodes
// the sequence it starts, writes the result at `o`, and returns the index of
// the first byte it did not consume (more than i). It may read any of the n
// bytes, consumes at most 4, and writes at most 3 bytes of UTF-8 for each byte
// it consumes.
//
// The output grows a block at a time rather than by the worst case for the
// whole input, which for a large text would reserve three times its size.
template <class Step>
void appendDecoded(std::string_view bytes, std::string& out, Step step) {
  constexpr std::size_t kBlock = 64 * 1024;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t used = out.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t limit = std::min(n, i + kBlock);
    // A step that starts before `limit` may run up to 3 bytes past it.
    out.resize(used + (limit - i + 3) * 3);
    char* const start = out.data() + used;
    char* o = start;
    while (i < limit) {
      if (p[i] < 0x80) {
        std::size_t j = i + 1;
        while (j < limit && p[j] < 0x80) ++j;
        std::memcpy(o, p + i, j - i);
        o += j - i;
        i = j;
        continue;
      }
      i = step(p, i, n, o);
    }
    used += static_cast<std::size_t>(o - start);
  }
  out.resize(used);
}

// The double-byte encodings, decoded by the standard's own algorithms from
// its indexes. gb18030 also decodes GBK: browsers decode both alike.
void appendBig5(std::string_view bytes, std::string& out);
void appendGB18030(std::string_view bytes, std::string& out);
void appendShiftJIS(std::string_view bytes, std::string& out);
void appendEUCJP(std::string_view bytes, std::string& out);
void appendISO2022JP(std::string_view bytes, std::string& out);
void appendEUCKR(std::string_view bytes, std::string& out);

}  // namespace extract
