#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <string>

#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);

}  // namespace extract
