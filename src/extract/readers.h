#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <string>
#include <string_view>

#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);

// Word documents (docx.cc).
base::Result<std::string> docxText(const Input& in);
// The heading level, 1 to 6, of a paragraph style id, or 0: "Heading 2" and
// "heading2" give 2, "Title" 1, "Heading 7" 6, "Heading10" 0.
int headingLevel(std::string_view style);

// Presentations (pptx.cc).
base::Result<std::string> pptxText(const Input& in);

}  // namespace extract
