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
// A container member's path as its parts are named: backslashes become "/",
// "." and ".." elements are resolved without ever climbing above the top,
// and no "/" is left at either end. "../../etc/x.txt" gives "etc/x.txt".
std::string memberName(std::string_view name);

}  // namespace extract
