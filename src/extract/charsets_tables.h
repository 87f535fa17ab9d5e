#pragma once

// The generated tables behind the character-set decoders, shared by
// charsets.cc and its tests only. charsets_tables.cc is written by
// tools/gen/gen_charsets.py; the sizes below must follow it.

#include "extract/charsets.h"

#include <cstddef>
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

}  // namespace extract::tables
