// The PDF text layer as the reader program reads it, in this process: the
// library is not instrumented, so what is explored is our side, the page
// rows and the conversion of the library's words to UTF-8.

#include "base/utf8.h"
#include "extract/pdf/pdf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto text = extract::pdfLayerText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (text && !base::ValidUTF8(*text)) std::abort();
  } catch (const std::bad_alloc&) {
    // The reader program turns this into a refusal of the document.
  }
  return 0;
}
