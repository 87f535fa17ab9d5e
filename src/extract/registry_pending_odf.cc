#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> odfText(std::string_view) { return base::Fail(notBuiltYet("OpenDocument files")); }

base::Result<std::string> flatODFText(std::string_view) {
  return base::Fail(notBuiltYet("flat OpenDocument files"));
}

}  // namespace extract
