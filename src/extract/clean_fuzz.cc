// Clean: the last step of every text, whatever bytes reach it. Its output
// is valid UTF-8, ends in exactly one line feed, and cleaning it again
// changes nothing.

#include "base/utf8.h"
#include "extract/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string once = extract::Clean(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!base::ValidUTF8(once) || !once.ends_with('\n') || (once.ends_with("\n\n") && once != "\n"))
    std::abort();
  if (extract::Clean(once) != once) std::abort();
  return 0;
}
