#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> pdfText(std::string_view) { return base::Fail(notBuiltYet("PDF files")); }

base::Result<std::string> pdfWithHelpers(const base::Context&, std::string_view, std::string_view,
                                         const Options&) {
  return base::Fail(notBuiltYet("PDF files without a text layer"));
}

}  // namespace extract
