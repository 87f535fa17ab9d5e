#pragma once

// The stream formats of single compressed files, decoded in memory. Only
// code in this folder includes this header.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace extract {

enum class Codec { Gzip, Bzip2, XZ, Zstd };

// The codec a file name's last extension names: gz, bz2, xz, zst and the
// tar shorthands tgz, tbz, tbz2, txz, tzst. False for any other name.
bool codecOf(std::string_view ext, Codec& codec);

// What `data` decodes to, every concatenated stream of it in turn, as the
// command-line tools read such files. At most `limit` bytes come out: past
// that the call fails with Code::Unsupported and "it inflates past N MiB".
// Damaged or cut-short data fails with the codec's own words, and the
// context is checked between blocks.
base::Result<std::string> decompress(Codec codec, const base::Context& ctx, std::string_view data,
                                     std::int64_t limit);

}  // namespace extract
