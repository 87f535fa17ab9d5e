// The XML pull tokenizer. Whatever the input, starts and ends come out
// balanced: an end never closes more than was opened, and input that ends
// without an error has closed everything it opened.

#include "extract/package/package.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  extract::XMLReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  extract::xmlEvent ev;
  long depth = 0;
  for (;;) {
    auto more = reader.next(ev);
    if (!more) return 0;
    if (!*more) break;
    if (ev.start) ++depth;
    if (ev.end && --depth < 0) std::abort();
    if ((ev.start || ev.end) && ev.name.empty()) std::abort();
  }
  if (depth != 0) std::abort();
  return 0;
}
