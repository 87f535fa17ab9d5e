#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> xlsxText(std::string_view) { return base::Fail(notBuiltYet("workbooks")); }

}  // namespace extract
