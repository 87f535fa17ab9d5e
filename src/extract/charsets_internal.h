#pragma once

// Pieces shared by the decoders in charsets.cc and charsets_iconv.cc.

#include "base/error.h"
#include "base/utf8.h"
#include "extract/charsets.h"

#include <string>
#include <string_view>

namespace extract {

// The encodings decoded through the C library's converters.
enum class Converted {
  GB18030,  // also GBK: browsers decode both alike
  Big5,
  ShiftJIS,
  // Shift_JIS rewritten from the other Japanese encodings: every pair came
  // from one character, so a pair that maps to nothing is lost whole.
  ShiftJISPairs,
  EUCKR,
  EUCJP0212,  // only the JIS X 0212 characters of EUC-JP
};

// Appends `bytes` decoded as `which` to `out`, with U+FFFD for what does not
// decode. Fails only when the C library has no such converter.
base::Status appendConverted(Converted which, std::string_view bytes, std::string& out);

// The Japanese encodings whose double-byte characters share the JIS X 0208
// table with Shift_JIS: they are rewritten to Shift_JIS and converted as such.
base::Status appendEUCJP(std::string_view bytes, std::string& out);
base::Status appendISO2022JP(std::string_view bytes, std::string& out);

}  // namespace extract
