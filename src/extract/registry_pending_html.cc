#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> htmlText(std::string_view) { return base::Fail(notBuiltYet("HTML files")); }

base::Result<std::string> mhtmlText(std::string_view) { return base::Fail(notBuiltYet("web archives")); }

base::Result<std::vector<Part>> mailParts(const base::Context&, std::string_view, std::string_view, int,
                                          const Options&) {
  return base::Fail(notBuiltYet("e-mail messages"));
}

}  // namespace extract
