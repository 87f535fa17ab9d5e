// EUC-KR as the Encoding Standard decodes it, from its EUC-KR index (which
// is Windows code page 949, the Unified Hangul Code, not only KS X 1001).

#include "extract/charsets/charsets_internal.h"
#include "extract/charsets/charsets_tables.h"

#include <cstddef>

namespace extract {
namespace {

std::size_t eucKRStep(const unsigned char* p, std::size_t i, std::size_t n, char*& o) {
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
  const std::size_t pointer = static_cast<std::size_t>(lead - 0x81) * 190 + (t - 0x41);
  const char32_t cp =
      t >= 0x41 && t != 0xFF && pointer < static_cast<std::size_t>(tables::kEUCKRCount) ? tables::kEUCKR[pointer] : 0;
  if (cp == 0) {
    o = base::EncodeUTF8(o, base::kReplacementChar);
    return afterBrokenPair(i, t);
  }
  o = base::EncodeUTF8(o, cp);
  return i + 2;
}

}  // namespace

void appendEUCKR(std::string_view bytes, std::string& out) { appendDecoded(bytes, out, eucKRStep); }

}  // namespace extract
