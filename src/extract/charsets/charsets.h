#pragma once

// Character-set decoders: every encoding that the WHATWG Encoding Standard
// names (looked up by any of its labels), the Microsoft code pages that RTF
// documents declare, and UTF-16. Every decoder yields UTF-8 and replaces bytes
// it cannot map by U+FFFD instead of failing, the way browsers do, so that one
// bad byte never costs a document its text.
//
// All functions may be called from any thread at the same time: the tables are
// constant.

#include "base/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace extract {

// The encodings of the WHATWG Encoding Standard, in its order.
enum class Encoding : std::uint8_t {
  UTF8,
  IBM866,
  ISO8859_2,
  ISO8859_3,
  ISO8859_4,
  ISO8859_5,
  ISO8859_6,
  ISO8859_7,
  ISO8859_8,
  ISO8859_8I,
  ISO8859_10,
  ISO8859_13,
  ISO8859_14,
  ISO8859_15,
  ISO8859_16,
  KOI8R,
  KOI8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  GBK,
  GB18030,
  Big5,
  EUCJP,
  ISO2022JP,
  ShiftJIS,
  EUCKR,
  Replacement,
  UTF16BE,
  UTF16LE,
  XUserDefined,
};

// The encoding that `label` names: any label of the standard, compared without
// regard to ASCII case after leading and trailing ASCII white space (tab, line
// feed, form feed, carriage return, space) is dropped. "latin1", "iso-8859-1"
// and "us-ascii" name windows-1252; "iso-8859-9" and "latin5" name
// windows-1254. nullopt when no encoding has that label.
std::optional<Encoding> encodingForLabel(std::string_view label);

// The encoding's name as the standard spells it ("UTF-8", "windows-1252",
// "Shift_JIS").
std::string_view encodingName(Encoding encoding);

// Decodes `bytes` in `encoding` to UTF-8 as the standard's "decode" does: a
// byte-order mark at the start (UTF-8, UTF-16BE or UTF-16LE) wins over
// `encoding` and is dropped; bytes that do not form a character become U+FFFD;
// the "replacement" encoding gives one U+FFFD for any non-empty input.
// Every encoding is decoded from tables built in, so the result is the same on
// every platform; the Result stays for callers that pass the encoding on.
base::Result<std::string> decodeEncoding(Encoding encoding, std::string_view bytes);

// Appends `bytes` decoded in `encoding` to `out` without looking for a
// byte-order mark: for bytes whose encoding a format declared and that may
// begin with what looks like one (a run of RTF text in a code page).
base::Status appendEncoded(Encoding encoding, std::string_view bytes, std::string& out);

// decodeEncoding with the encoding that `label` names. A label that names no
// encoding fails with Code::Unsupported: "unknown character set %q".
base::Result<std::string> decodeLabel(std::string_view label, std::string_view bytes);

// UTF-16 in the given byte order to UTF-8. A byte-order mark is not looked at
// (a caller that found one drops it first); unpaired surrogates and an odd
// final byte become U+FFFD.
std::string decodeUTF16(std::string_view bytes, bool big_endian);

// A single-byte code page: bytes below 0x80 are ASCII, `high[b - 0x80]` gives
// the character of byte b, and U+FFFD marks a byte the code page leaves
// unassigned.
struct CodePage {
  int number;
  const char16_t* high;  // 128 entries
};

// The code page that an RTF `ansicpg` number names, when it is one of IBM 437
// and 850 and Windows 1250 to 1258; nullptr for any other number. Unlike the
// standard's windows-125x encodings, which pass the bytes that Microsoft left
// unassigned through as C1 controls, these give U+FFFD for them (in 1252:
// 0x81, 0x8D, 0x8F, 0x90, 0x9D).
const CodePage* codePageFor(int number);

// Appends the UTF-8 of `bytes` decoded with `page` to `out`.
void appendCodePage(const CodePage& page, std::string_view bytes, std::string& out);
std::string decodeCodePage(const CodePage& page, std::string_view bytes);

// Windows code page 1254 (Turkish), the guess for undeclared text that is not
// UTF-8. Its unassigned bytes 0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D and 0x9E give
// U+FFFD.
std::string decodeWindows1254(std::string_view bytes);

}  // namespace extract
