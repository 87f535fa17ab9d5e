// The chunker on any text, with sizes picked by the first two bytes (small
// ones included, where the cutting by sentences and characters does most).

#include "chunk/chunk.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  chunk::Options opts;
  opts.MaxChars = data[0] < 16 ? 0 : data[0] * 8 - 120;
  opts.Overlap = data[1] < 8 ? -1 : data[1] - 8;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  for (const chunk::Chunk& c : chunk::Split(text, opts)) (void)c.Text();
  return 0;
}
