// The character-set decoders. The first line of the input is a label as a
// MIME part or an XML declaration would give it, the rest the bytes: they go
// through decodeCharset, and through the decoder of the encoding that the
// first byte picks, so that every decoder is reached without its label.
// The decoders of the standard and of the code pages must give valid UTF-8
// (bad bytes become U+FFFD); decodeCharset may pass bytes through that a
// byte-order mark declared UTF-8, which Clean drops later.

#include "base/utf8.h"
#include "extract/charsets/charsets.h"
#include "extract/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view label = eol == std::string_view::npos ? std::string_view() : input.substr(0, eol);
  const std::string_view bytes = eol == std::string_view::npos ? input : input.substr(eol + 1);
  (void)extract::decodeCharset(bytes, label);

  constexpr int kEncodings = static_cast<int>(extract::Encoding::XUserDefined) + 1;
  const auto encoding = static_cast<extract::Encoding>(data[0] % kEncodings);
  auto decoded = extract::decodeEncoding(encoding, input.substr(1));
  if (decoded && !base::ValidUTF8(*decoded)) std::abort();
  if (const extract::CodePage* page = extract::codePageFor(1250 + data[0] % 9)) {
    if (!base::ValidUTF8(extract::decodeCodePage(*page, input.substr(1)))) std::abort();
  }
  return 0;
}
