#pragma once

// Sniffing and decoding of text whose character set nobody declared, and
// Clean, the last step of every extracted text. Only extract's own code,
// tests and benchmarks include this header.

#include <cstddef>
#include <string>
#include <string_view>

namespace extract {

// At least two bytes, and they are FF FE or FE FF.
bool hasUTF16BOM(std::string_view data);

// Whether bytes of an unknown format are text: a UTF-16 byte-order mark, or
// no zero byte in the first 8 KiB and either valid UTF-8 there or fewer than
// 1 % control bytes (bytes of 0x80 and above pass, so single-byte code pages
// count as text). Empty data is text.
bool looksLikeText(std::string_view data);

// Whether bytes named as plain text are binary instead: looksLikeText
// refuses them, and they are neither valid UTF-8 (zero bytes and all) nor
// UTF-16 without a byte-order mark (zero bytes all on one side of the
// pairs, as the high bytes of ASCII are), both of which read as text.
bool binaryUnderTextName(std::string_view data);

// Bytes to UTF-8 when no character set is declared: a UTF-8 byte-order mark
// means UTF-8 (taken as it is), a UTF-16 one picks the byte order, valid
// UTF-8 stays, and anything else is read as Windows-1254. The result has LF
// line ends and is in normalisation form C. Never fails.
std::string decodeText(std::string_view data);
// The same, turning `data` into the text in its own storage where it can
// (UTF-8 that is already in NFC, the most common case, needs no second
// buffer).
void decodeTextInPlace(std::string& data);

// decodeText and then Clean, in `data`'s own storage; UTF-8 already in NFC
// is cleaned in the same pass that drops its CRs before LFs.
void decodeAndCleanInPlace(std::string& data);

// Bytes in a declared character set (a MIME part's charset, an XML
// declaration's encoding): any label of the WHATWG Encoding Standard, with
// white space around it and any letter case. No label, UTF-8, US-ASCII, an
// unknown label or a failed decoder fall back on decodeText. Never fails.
std::string decodeCharset(std::string_view data, std::string_view label);

// The last step of every decoder: CR LF pairs become LF, then normalisation
// form C. Bytes that are not valid UTF-8 pass through unchanged.
std::string toLFAndNFC(std::string text);

// The final normalisation of every extracted text: LF line ends, no control
// characters but TAB and LF, no blanks at line ends, at most one blank line in
// a row, no white space at the start, and exactly one LF at the end. Bytes
// that are not valid UTF-8 are dropped. All-white-space input gives "\n".
std::string Clean(std::string_view text);
// The same in the text's own storage: cleaning never makes a text longer.
void CleanInPlace(std::string& text);

}  // namespace extract
