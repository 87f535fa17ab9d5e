#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <string>

#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);

// Workbooks (xlsx.cc): every sheet under a heading of its name, one line per
// row, cells separated by tabs.
base::Result<std::string> xlsxText(const Input& in);

// OpenDocument files (odf.cc): the packaged forms by their content.xml, the
// flat forms whole.
base::Result<std::string> odfText(const Input& in);
base::Result<std::string> flatODFText(const Input& in);

}  // namespace extract
