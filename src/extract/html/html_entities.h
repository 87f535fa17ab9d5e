#pragma once

// The HTML standard's named character references, generated into
// html_entities.cc by tools/gen/gen_html_entities.py. Only the HTML tokenizer
// reads them.

#include <cstddef>
#include <string_view>

namespace extract {

struct NamedReference {
  // Without the leading "&"; the legacy names that may end without ";" appear
  // twice, with and without it.
  std::string_view name;
  char32_t first;
  char32_t second;  // 0 when the reference gives one character
};

// Sorted by name in byte order.
extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;

}  // namespace extract
