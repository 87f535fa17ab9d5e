/*
 * Builds the command that asks the gateway for the collections a key can see and prints them as a
 * table. Nothing is contacted while the command tree is built; the client is made and queried only
 * when the command runs.
 */
#include <iostream>

#include <fmt/format.h>

#include "base/tabwriter.h"
#include "base/text.h"
#include "cli/app.h"

namespace cli {

std::unique_ptr<Command> collectionsCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  cmd->only_prints = true;
  cmd->use = "collections";
  cmd->short_help = "List the collections your key may read, and which it may add to";
  cmd->args = NoArgs();
  cmd->run = [&flags](const base::Context& ctx, Command& self, const std::vector<std::string>&) -> base::Status {
    auto cl = client(flags);
    if (!cl) return base::Fail(cl.error());
    auto list = cl->Collections(ctx);
    if (!list) return base::Fail(list.error());
    auto& out = self.out();
    // An empty list is a success: the hint replaces the table, so no lone header is printed.
    if (list->empty()) {
      out << "No collections. An administrator creates them and grants access (tolvo ctl kb).\n";
      return {};
    }
    base::TabWriter tw(out);
    tw.Write("NAME\tACCESS\tOWNER\tEMBEDDED BY\n");
    for (const auto& c : *list) {
      // A writable collection with model "m" and 768 dimensions ends its row with "m (768)" and
      // shows "read, write".
      tw.Write(fmt::format("{}\t{}\t{}\t{} ({})\n", base::Printable(c.Name), c.Writable ? "read, write" : "read",
                           base::Printable(orElse(c.OwnerName, c.Owner)), base::Printable(c.EmbedModel), c.Dims));
    }
    // A failed write is judged by cli::Main, which tells a reader that has
    // gone (`| head`) from a failure.
    tw.Flush();
    return {};
  };
  return cmd;
}

}  // namespace cli
