#pragma once

// The HTML standard's sniffing of a text/html document's character set. Only
// code in this folder includes this header.

#include "extract/charsets/charsets.h"
#include "extract/html/html_tokenizer.h"

#include <optional>
#include <span>
#include <string_view>

namespace extract {

// How many leading bytes the sniffing looks at.
inline constexpr std::size_t kHTMLSniffBytes = 1024;

// The encoding chosen for a page, and whether it was only guessed (no
// byte-order mark, no declaration in the first kHTMLSniffBytes bytes): a
// guess gives way to a meta element that declares otherwise further on.
struct HTMLSniff {
  Encoding encoding;
  bool tentative = false;
};
HTMLSniff sniffHTML(std::string_view data);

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

// The encoding that a meta start tag's attributes (as the tokenizer gives
// them) declare: a charset attribute naming a known encoding, or else
// http-equiv="content-type" with "charset=" in its content attribute, read as
// prescanHTMLEncoding reads them (UTF-16 as UTF-8, x-user-defined as
// windows-1252). nullopt when the tag declares no known encoding.
std::optional<Encoding> metaTagEncoding(std::span<const HTMLAttribute> attributes);

}  // namespace extract
