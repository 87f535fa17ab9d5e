// The HTML tokenizer, from any of the states a caller may start in and with
// either choice of options (both picked by the first byte). It must reach the
// end and stay there.

#include "extract/html/html_tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  extract::HTMLTokenizer::Options options;
  options.raw_text_elements = (pick & 1) != 0;
  options.attributes = (pick & 2) != 0;
  extract::HTMLTokenizer tokenizer(text, options);
  const auto state = static_cast<extract::HTMLTokenizer::State>((pick >> 2) % 6);
  if (state != extract::HTMLTokenizer::State::Data) tokenizer.setState(state, "script");
  for (;;) {
    const extract::HTMLToken token = tokenizer.next();
    if (token.kind == extract::HTMLTokenKind::End) break;
  }
  if (tokenizer.next().kind != extract::HTMLTokenKind::End) std::abort();
  return 0;
}
