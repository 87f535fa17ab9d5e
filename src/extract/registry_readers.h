#pragma once

// The format readers that the registry routes to. Each family's own source
// file defines its readers; until it exists, a registry_pending_<family>.cc
// file defines them as refusals ("unsupported: no reader for ... yet") so the
// extensions stay known. Whoever adds a family's real readers deletes its
// pending file in the same change; the linker reports any reader left defined
// twice.

#include "base/context.h"
#include "base/error.h"
#include "extract/extract.h"

#include <string>
#include <string_view>
#include <vector>

namespace extract {

// Built-in readers: bytes to text in the light markup (see builder.h).
base::Result<std::string> pdfText(std::string_view data);
base::Result<std::string> htmlText(std::string_view data);
base::Result<std::string> mhtmlText(std::string_view data);
base::Result<std::string> docxText(std::string_view data);
base::Result<std::string> xlsxText(std::string_view data);
base::Result<std::string> pptxText(std::string_view data);
base::Result<std::string> odfText(std::string_view data);
base::Result<std::string> flatODFText(std::string_view data);
base::Result<std::string> rtfText(std::string_view data);
base::Result<std::string> epubText(std::string_view data);
base::Result<std::string> notebookText(std::string_view data);
base::Result<std::string> subtitleText(std::string_view data);

// Container readers: one Part per member, members read with extractNested.
base::Result<std::vector<Part>> zipParts(const base::Context& ctx, std::string_view name,
                                         std::string_view data, int depth, const Options& options);
base::Result<std::vector<Part>> mailParts(const base::Context& ctx, std::string_view name,
                                          std::string_view data, int depth, const Options& options);

// Readers that run an external program. pdfWithHelpers and viaOffice are
// also the fallbacks of the PDF and RTF readers; officeToText is tried on
// binary files of no known format when the office program is available.
base::Result<std::string> pdfWithHelpers(const base::Context& ctx, std::string_view name,
                                         std::string_view data, const Options& options);
base::Result<std::string> viaOffice(const base::Context& ctx, std::string_view name, std::string_view data,
                                    const Options& options);
base::Result<std::string> viaOCR(const base::Context& ctx, std::string_view name, std::string_view data,
                                 const Options& options);
base::Result<std::string> officeToText(const base::Context& ctx, std::string_view name, std::string_view data,
                                       const Options& options);

// The refusal of a reader that is not built yet; `what` names the format.
base::Error notBuiltYet(std::string_view what);

}  // namespace extract
