/*
 * Defines the readers that depend on helper programs as immediate refusals: they ignore the
 * document, the context and the options, and start no program.
 */
#include "extract/registry_readers.h"

// Stand-ins until this family's reader is built; see registry_readers.h.

namespace extract {

base::Result<std::string> viaOffice(const base::Context&, std::string_view, std::string_view,
                                    const Options&) {
  return base::Fail(notBuiltYet("office documents (office program)"));
}

base::Result<std::string> viaOCR(const base::Context&, std::string_view, std::string_view, const Options&) {
  return base::Fail(notBuiltYet("images (text recognition)"));
}

// build() lists this one in no table, since it serves files of no known format.
base::Result<std::string> officeToText(const base::Context&, std::string_view, std::string_view,
                                       const Options&) {
  return base::Fail(notBuiltYet("binary files (office program)"));
}

}  // namespace extract
