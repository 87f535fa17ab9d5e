#pragma once

// A file digest in its usual form, "sha256:" and 64 lower-case hexadecimal
// digits, held as its 32 bytes: a run over a million files keeps one per
// file twice over (manifest and ledger), and the text would take 71 bytes
// and an allocation each. Digests are compared as texts everywhere, so a
// text of any other form is never turned into bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kbsync {

using digestBytes = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kDigestPrefix = "sha256:";

// The bytes of `text` when it has the usual form; false (and `out` left
// alone) for any other text, upper-case digits included.
bool parseDigest(std::string_view text, digestBytes& out);

// "sha256:" and the bytes in lower-case hexadecimal.
std::string digestText(const digestBytes& d);

}  // namespace kbsync
