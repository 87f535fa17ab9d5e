#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> notebookText(std::string_view) { return base::Fail(notBuiltYet("notebooks")); }

base::Result<std::string> subtitleText(std::string_view) { return base::Fail(notBuiltYet("subtitles")); }

}  // namespace extract
