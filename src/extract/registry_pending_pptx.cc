#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> pptxText(std::string_view) { return base::Fail(notBuiltYet("presentations")); }

}  // namespace extract
