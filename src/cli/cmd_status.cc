#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/tabwriter.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/show.h"

namespace cli {
namespace {

std::string_view stateWord(kbsync::RowState state) {
  switch (state) {
    case kbsync::RowState::Sent:
      return "sent";
    case kbsync::RowState::Skipped:
      return "skipped";
    case kbsync::RowState::Failed:
      break;
  }
  return "failed";
}

base::Status runStatus(const base::Context& ctx, Command& self, const GlobalFlags& flags, bool all,
                       const std::string& collection) {
  auto cl = client(flags);
  if (!cl) return base::Fail(cl.error());
  auto manifest = cl->GetManifest(ctx, collection);
  if (!manifest) return base::Fail(manifest.error());
  auto ledger = flags.openLedger(ctx);
  if (!ledger) return base::Fail(ledger.error());
  auto entries = (*ledger)->Entries(ctx, cl->Identity(), manifest->Collection.ID);
  if (!entries) {
    (void)(*ledger)->Close();
    return base::Fail(entries.error());
  }
  // Rows written while the identity held the address's user information
  // stay under it until the next sync moves them; status changes nothing,
  // so it reads both.
  if (auto former = cl->FormerIdentity(); !former.empty()) {
    auto older = (*ledger)->Entries(ctx, former, manifest->Collection.ID);
    if (!older) {
      (void)(*ledger)->Close();
      return base::Fail(older.error());
    }
    std::set<std::string> have;
    for (const auto& e : *entries) have.insert(e.Name);
    for (auto& e : *older) {
      if (!have.contains(e.Name)) entries->push_back(std::move(e));
    }
    std::ranges::stable_sort(*entries, {}, &kbsync::Entry::Name);
  }
  auto& out = self.out();
  base::TabWriter tw(out);
  tw.Write("STATE\tDOCUMENT\tCHUNKS\tWHEN\tWHY\n");
  int sent = 0, skipped = 0, failed = 0;
  for (const auto& e : *entries) {
    if (e.State == kbsync::RowState::Sent) ++sent;
    if (e.State == kbsync::RowState::Skipped) ++skipped;
    if (e.State == kbsync::RowState::Failed) ++failed;
    if (e.State == kbsync::RowState::Sent && !all) continue;
    tw.Write(fmt::format("{}\t{}\t{}\t{}\t{}\n", stateWord(e.State), base::Printable(e.Name), e.Chunks,
                         localTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(e.At)),
                         base::Printable(e.Reason)));
  }
  tw.Flush();
  out << fmt::format("\n{} holds {} documents; from this machine {} sent, {} skipped, {} failed.",
                     base::Printable(manifest->Collection.Name), manifest->Documents.size(), sent, skipped, failed);
  if (!all) out << " (--all lists the sent ones too)";
  out << '\n';
  return (*ledger)->Close();
}

}  // namespace

std::unique_ptr<Command> statusCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  cmd->only_prints = true;
  auto all = std::make_shared<bool>(false);
  cmd->use = "status COLLECTION";
  cmd->short_help = "Show what this machine has sent to a collection, and what it skipped";
  cmd->args = ExactArgs(1);
  cmd->flags.Bool("all", 0, all.get(), "list the documents sent too, not only those skipped or failed");
  cmd->run = [&flags, all](const base::Context& ctx, Command& self, const std::vector<std::string>& args) {
    return runStatus(ctx, self, flags, *all, args[0]);
  };
  return cmd;
}

}  // namespace cli
