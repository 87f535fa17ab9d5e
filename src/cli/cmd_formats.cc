/*
 * Builds the command that reports which formats can be read here, which need a helper program, and
 * what was found on this machine. It takes no global flags, so it needs neither a gateway nor a
 * ledger.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/show.h"
#include "extract/extract.h"
#include "extract/helpers/helpers.h"

namespace cli {

std::unique_ptr<Command> formatsCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->only_prints = true;
  cmd->use = "formats";
  cmd->short_help = "List the formats read, and the helpers found on this machine";
  cmd->args = NoArgs();
  cmd->run = [](const base::Context&, Command& self, const std::vector<std::string>&) -> base::Status {
    auto& out = self.out();
    // This is a copy, because the lists may be edited below before they are printed.
    auto formats = extract::Supported();
    const auto pdf_reader = extract::PdfReaderProgram();
    if (pdf_reader.empty()) {
      // The table reads PDFs here first; this build only passes them on.
      std::erase(formats.Builtin, "pdf");
      // Inserting at the upper bound keeps the list in order, provided it was sorted already:
      // between "doc" and "ppt", for example.
      formats.WithHelper.insert(std::upper_bound(formats.WithHelper.begin(), formats.WithHelper.end(), "pdf"), "pdf");
    }
    out << fmt::format("Read here:\n{}\n\n", wrap(formats.Builtin));
    out << fmt::format("Read with a helper program:\n{}\n\n", wrap(formats.WithHelper));
    out << "PDF reader:\n  ";
    if (pdf_reader.empty()) {
      out << "not in this build \u2014 PDFs are read by pdftotext, or by pdftoppm with Tesseract\n\n";
    } else {
      // With an error code the check does not throw; a path that cannot be examined counts as not
      // found.
      std::error_code ec;
      const bool there = std::filesystem::is_regular_file(pdf_reader, ec);
      const std::string path = base::Printable(base::PathText(pdf_reader));
      if (there) {
        out << path << "\n\n";
      } else {
        out << "not found at " << path << " \u2014 PDFs are read by pdftotext, or by pdftoppm with Tesseract\n\n";
      }
    }
    out << "Helpers:\n";
    // The lines name paths found on this machine.
    for (const auto& line : extract::FindHelpers().Describe()) out << "  " << base::Printable(line) << '\n';
    return {};
  };
  return cmd;
}

}  // namespace cli
