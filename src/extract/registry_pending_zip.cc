#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::vector<Part>> zipParts(const base::Context&, std::string_view, std::string_view, int,
                                         const Options&) {
  return base::Fail(notBuiltYet("zip archives"));
}

}  // namespace extract
