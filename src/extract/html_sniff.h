#pragma once

// The HTML standard's sniffing of a text/html document's character set. Only
// code in this folder includes this header.

#include "extract/charsets.h"

#include <optional>
#include <string_view>

namespace extract {

// How many leading bytes the sniffing looks at.
inline constexpr std::size_t kHTMLSniffBytes = 1024;

// The encoding of a page from its first kHTMLSniffBytes bytes: a byte-order
// mark (UTF-8, UTF-16BE, UTF-16LE); else what a meta element declares there
// (prescanHTMLEncoding); else UTF-8 when those bytes hold a byte of 0x80 or
// above and are valid UTF-8, ignoring a character cut at the limit; else
// windows-1252.
Encoding sniffHTMLEncoding(std::string_view data);

// The standard's prescan for a meta element that declares a character set,
// in `data` up to `limit` bytes: a charset attribute, or a content
// attribute with "charset=" next to http-equiv="content-type". Comments and
// other tags are stepped over. A declared UTF-16 means UTF-8 and
// x-user-defined means windows-1252, as in the standard. nullopt when no
// meta element names a known encoding.
std::optional<Encoding> prescanHTMLEncoding(std::string_view data, std::size_t limit = kHTMLSniffBytes);

}  // namespace extract
