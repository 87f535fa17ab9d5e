#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <string>

#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);

// RTF documents (rtf.cc): one forward scan of the raw bytes, no library.
// Fails only on a missing "{\rtf" header or a cancelled context; damaged
// groups, unknown words and stray bytes are passed over.
base::Result<std::string> rtfText(const Input& in);

}  // namespace extract
