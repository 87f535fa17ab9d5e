#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);

// HTML pages, web archives and e-mail (html.cc, mhtml.cc, mail.cc).
//
// htmlText: a page's bytes, its character set sniffed as the HTML standard
// does for text/html (html_sniff.h), read by htmlFrom.
base::Result<std::string> htmlText(const Input& in);
// Text of HTML whose character set is decoded already: headings, paragraphs,
// list items and table rows in the light markup; scripts, styles, navigation,
// forms and the head left out. Fails only when `ctx` ends.
base::Result<std::string> htmlFrom(const base::Context& ctx, std::string_view html);
// Web archives: the text of the first HTML part that has any. A damaged
// multipart structure or transfer encoding fails the whole file.
base::Result<std::string> mhtmlText(const Input& in);
// E-mail: the message's own part (empty Name: subject as a heading, the
// From, To, Cc and Date lines, then the plain-text bodies, or the HTML ones
// when there is no plain text) followed by one or more parts per attachment
// of a known format and per forwarded message ("message").
base::Result<std::vector<Part>> mailParts(const Input& in);
// A container member's path as its parts are named: backslashes become "/",
// "." and ".." elements are resolved without ever climbing above the top,
// and no "/" is left at either end. "../../etc/x.txt" gives "etc/x.txt".
std::string memberName(std::string_view name);

}  // namespace extract
