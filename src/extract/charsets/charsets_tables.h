#pragma once

// The generated tables behind the character-set decoders, shared by
// charsets.cc and its tests only. charsets_tables.cc is written by
// tools/gen/gen_charsets.py; the sizes below must follow it.

#include "extract/charsets/charsets.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace extract::tables {

struct LabelEntry {
  std::string_view label;  // lower case, sorted by byte order
  Encoding encoding;
};

inline constexpr int kLabelCount = 228;
inline constexpr std::size_t kMaxLabelLength = 32;  // checked by the generator
inline constexpr int kEncodingCount = 40;
// One table per single-byte encoding, from Encoding::IBM866 to
// Encoding::XMacCyrillic in enum order; U+FFFD marks a byte with no character.
inline constexpr int kSingleByteCount = 28;
inline constexpr int kIBMCodePageCount = 2;

extern const LabelEntry kLabels[kLabelCount];
extern const std::string_view kEncodingNames[kEncodingCount];
extern const char16_t kSingleByte[kSingleByteCount][128];
// IBM code pages 437 and 850, which the standard does not have.
extern const char16_t kIBMCodePages[kIBMCodePageCount][128];
extern const int kIBMCodePageNumbers[kIBMCodePageCount];

// The standard's Big5 index from pointer kBig5First (below it the index has
// nothing) to the last pair, 0xFE 0xFE: the low 16 bits of each code point,
// 0 where the index has none. A pointer's bit in kBig5Plane2 (bit p % 64 of
// word p / 64, counting from kBig5First) puts its code point in plane 2.
inline constexpr int kBig5First = 942;
inline constexpr int kBig5Count = 126 * 157 - kBig5First;
extern const char16_t kBig5[kBig5Count];
extern const std::uint64_t kBig5Plane2[(kBig5Count + 63) / 64];

// The standard's gb18030 index, a code point for every two-byte pointer.
inline constexpr int kGB18030Count = 126 * 190;
extern const char16_t kGB18030[kGB18030Count];

// The standard's index gb18030 ranges, sorted by pointer: from each pointer
// on, the four-byte forms count up from its code point.
struct GB18030Range {
  std::uint32_t pointer;
  char32_t cp;
};
inline constexpr int kGB18030RangeCount = 207;
extern const GB18030Range kGB18030Ranges[kGB18030RangeCount];

// The standard's jis0208, jis0212 and EUC-KR indexes, one code point per
// pointer from 0 to the last the index has; 0 where it has none.
inline constexpr int kJIS0208Count = 11104;
inline constexpr int kJIS0212Count = 7211;
inline constexpr int kEUCKRCount = 23750;
extern const char16_t kJIS0208[kJIS0208Count];
extern const char16_t kJIS0212[kJIS0212Count];
extern const char16_t kEUCKR[kEUCKRCount];

// For the tests, which cannot count on having the index files: an FNV-1a
// digest of each double-byte index (and of every four-byte gb18030 pointer
// that maps, by the standard's ranges algorithm, to other than U+FFFD), taken
// over its pointers and code points in pointer order, each as 4 bytes
// little-endian.
struct IndexDigest {
  std::string_view index;  // the file's name between "index-" and ".txt"
  std::uint64_t fnv1a;
};
inline constexpr int kIndexDigestCount = 6;
extern const IndexDigest kIndexDigests[kIndexDigestCount];

}  // namespace extract::tables
