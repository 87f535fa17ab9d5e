/*
 * Builds the command that prints the latest runs recorded in the local ledger, one row for each.
 * The ledger is opened when the command runs and closed on both ways out after that.
 */
#include <fmt/format.h>

#include "base/tabwriter.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/show.h"

namespace cli {
namespace {

constexpr int kHistoryRuns = 20;

base::Status runHistory(const base::Context& ctx, Command& self, const GlobalFlags& flags) {
  auto ledger = flags.openLedger(ctx);
  if (!ledger) return base::Fail(ledger.error());
  auto runs = (*ledger)->Runs(ctx, kHistoryRuns);
  // The result of closing is dropped here so that the error from reading the runs is the one
  // reported.
  if (!runs) {
    (void)(*ledger)->Close();
    return base::Fail(runs.error());
  }
  base::TabWriter tw(self.out());
  tw.Write("STARTED\tTOOK\tCOLLECTION\tSENT\tUNCHANGED\tSKIPPED\tFAILED\tDELETED\n");
  for (const auto& r : *runs) {
    std::string took = "unfinished";
    // A finish time of zero marks a run without a recorded end; subtracting the start from it
    // would give a huge negative duration.
    if (r.Finished.time_since_epoch().count() != 0) {
      took = base::FormatDuration(base::RoundToSeconds(r.Finished - r.Started));
    }
    tw.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n",
                         localTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(r.Started)),
                         took, base::Printable(r.Collection), r.Sent, r.Unchanged, r.Skipped, r.Failed, r.Delete));
  }
  // A failed write is judged by cli::Main, which tells a reader that has
  // gone (`| head`) from a failure.
  tw.Flush();
  // The table is already written by now, but a failure to close the ledger still fails the
  // command.
  return (*ledger)->Close();
}

}  // namespace

std::unique_ptr<Command> historyCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  cmd->only_prints = true;
  cmd->use = "history";
  cmd->short_help = "List the latest syncs from this machine";
  cmd->args = NoArgs();
  cmd->run = [&flags](const base::Context& ctx, Command& self, const std::vector<std::string>&) {
    return runHistory(ctx, self, flags);
  };
  return cmd;
}

}  // namespace cli
