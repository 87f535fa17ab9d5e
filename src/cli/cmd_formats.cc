#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"
#include "cli/show.h"
#include "extract/extract.h"
#include "extract/helpers.h"

namespace cli {

std::unique_ptr<Command> formatsCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "formats";
  cmd->short_help = "List the formats read, and the helpers found on this machine";
  cmd->args = NoArgs();
  cmd->run = [](const base::Context&, Command& self, const std::vector<std::string>&) -> base::Status {
    auto& out = self.out();
    auto formats = extract::Supported();
    out << fmt::format("Read here:\n{}\n\n", wrap(formats.Builtin));
    out << fmt::format("Read with a helper program:\n{}\n\n", wrap(formats.WithHelper));
    out << "Helpers:\n";
    // The lines name paths found on this machine.
    for (const auto& line : extract::FindHelpers().Describe()) out << "  " << base::Printable(line) << '\n';
    return {};
  };
  return cmd;
}

}  // namespace cli
