// Big5 and gb18030 as the Encoding Standard decodes them, from its indexes.
// Each sequence is judged by looking ahead at the bytes after its first one,
// which gives the same result as the standard's byte-at-a-time decoders: a
// byte the standard "prepends" to the stream is simply where the next
// sequence starts.

#include "extract/charsets/charsets_internal.h"
#include "extract/charsets/charsets_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace extract {
namespace {

char32_t big5CodePoint(std::size_t pointer) {
  if (pointer < tables::kBig5First) return 0;
  const std::size_t at = pointer - tables::kBig5First;
  const char32_t low = tables::kBig5[at];
  const bool plane2 = (tables::kBig5Plane2[at / 64] >> (at % 64)) & 1;
  return plane2 ? 0x20000 | low : low;
}

std::size_t big5Step(const unsigned char* p, std::size_t i, std::size_t n, char*& o) {
  const unsigned char lead = p[i];
  if (!inRange(lead, 0x81, 0xFE)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return i + 1;
  }
  if (i + 1 == n) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return n;
  }
  const unsigned char t = p[i + 1];
  if (!inRange(t, 0x40, 0x7E) && !inRange(t, 0xA1, 0xFE)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  const std::size_t pointer = (lead - 0x81) * 157 + (t - (t < 0x7F ? 0x40 : 0x62));
  // Four pairs stand for a letter and a combining mark, which no single code
  // point covers.
  switch (pointer) {
    case 1133:
      o = base::EncodeUTF8(base::EncodeUTF8(o, 0x00CA), 0x0304);
      return i + 2;
    case 1135:
      o = base::EncodeUTF8(base::EncodeUTF8(o, 0x00CA), 0x030C);
      return i + 2;
    case 1164:
      o = base::EncodeUTF8(base::EncodeUTF8(o, 0x00EA), 0x0304);
      return i + 2;
    case 1166:
      o = base::EncodeUTF8(base::EncodeUTF8(o, 0x00EA), 0x030C);
      return i + 2;
  }
  const char32_t cp = big5CodePoint(pointer);
  if (cp == 0) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  o = base::EncodeUTF8(o, cp);
  return i + 2;
}

// The standard's "index gb18030 ranges code point"; 0 for none.
char32_t gb18030RangesCodePoint(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  // GB 18030-2005 swapped this form's character with that of the pair A8 BC;
  // the ranges still count as before.
  if (pointer == 7457) return 0xE7C7;
  const auto* last =
      std::upper_bound(std::begin(tables::kGB18030Ranges), std::end(tables::kGB18030Ranges), pointer,
                       [](std::uint32_t p, const tables::GB18030Range& r) { return p < r.pointer; });
  const tables::GB18030Range& range = *std::prev(last);
  return range.cp + (pointer - range.pointer);
}

std::size_t gb18030Step(const unsigned char* p, std::size_t i, std::size_t n, char*& o) {
  const unsigned char first = p[i];
  if (first == 0x80) {
    o = base::EncodeUTF8(o, 0x20AC);
    return i + 1;
  }
  if (first == 0xFF) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return i + 1;
  }
  // An unfinished sequence at the end of the text is one error.
  if (i + 1 == n) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return n;
  }
  const unsigned char second = p[i + 1];
  if (!inRange(second, 0x30, 0x39)) {
    if (!inRange(second, 0x40, 0x7E) && !inRange(second, 0x80, 0xFE)) {
      o = base::EncodeUTF8(o, base::kReplacementChar);
      return afterBrokenPair(i, second);
    }
    // The index gives every two-byte pointer a code point.
    const std::size_t pointer = (first - 0x81) * 190 + (second - (second < 0x7F ? 0x40 : 0x41));
    o = base::EncodeUTF8(o, tables::kGB18030[pointer]);
    return i + 2;
  }
  // A four-byte form. When its third or fourth byte is wrong, only the first
  // byte is lost: the second, an ASCII digit, is read again.
  if (i + 2 == n) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return n;
  }
  const unsigned char third = p[i + 2];
  if (!inRange(third, 0x81, 0xFE)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return i + 1;
  }
  if (i + 3 == n) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return n;
  }
  const unsigned char fourth = p[i + 3];
  if (!inRange(fourth, 0x30, 0x39)) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return i + 1;
  }
  const auto pointer = static_cast<std::uint32_t>(
      (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + fourth - 0x30);
  // A whole form without a character is lost whole.
  const char32_t cp = gb18030RangesCodePoint(pointer);
  o = base::EncodeUTF8(o, cp == 0 ? base::kReplacementChar : cp);
  return i + 4;
}

}  // namespace

void appendBig5(std::string_view bytes, std::string& out) { appendDecoded(bytes, out, big5Step); }

void appendGB18030(std::string_view bytes, std::string& out) { appendDecoded(bytes, out, gb18030Step); }

}  // namespace extract
