/*
 * Reports what this machine's ledger records for one collection, as a table with totals or, with
 * --explain, as an account of one document. The gateway's manifest is fetched first, because it
 * supplies the collection ID by which the ledger's rows are looked up. Rows under the client's
 * present and former identities are then merged and sorted by name, and both forms of output work
 * from that list. The account of one document joins its row, the file as it is on disk now and the
 * gateway's entry.
 */
#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/tabwriter.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/explain.h"
#include "cli/show.h"
#include "kbsync/walk_dir.h"

namespace cli {
namespace {



struct StatusFlags {
  bool all = false;
  std::string explain;
};

// Read as the walk reads it, so that an unchanged file compares equal to
// its row.
std::optional<FileNow> fileNow(const std::string& file) {
  auto st = kbsync::statPath(file);
  // A path that cannot be looked up and one that is no longer a regular file, a folder say, both
  // give no value.
  if (!st || st->kind != kbsync::EntryKind::Regular) return std::nullopt;
  return FileNow{st->size, st->mtime};
}

// The one row of `name` among `entries`, explained, or an error that names
// the rows the user may have meant.
base::Status explainOne(std::ostream& out, const kbsync::Manifest& manifest, const std::vector<kbsync::Entry>& entries,
                        const std::string& name) {
  const auto row = std::find_if(entries.begin(), entries.end(), [&](const kbsync::Entry& e) { return e.Name == name; });
  const auto listed = std::find_if(manifest.Documents.begin(), manifest.Documents.end(),
                                   [&](const kbsync::RemoteDoc& d) { return d.Name == name; });
  // Points into the manifest, which must outlive it; null when the gateway lists no document of
  // this name.
  const kbsync::RemoteDoc* remote = listed == manifest.Documents.end() ? nullptr : &*listed;
  // Names must match exactly: `old.doc` does not find `notes/old.doc`, which is offered as a
  // suggestion instead.
  if (row == entries.end()) {
    std::string msg = fmt::format("this machine has no record of {} in {}", base::Quote(name),
                                  base::Printable(manifest.Collection.Name));
    if (remote) msg += " (the collection holds it: sent from elsewhere)";
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.Name);
    if (auto like = namesLike(names, name, 5); !like.empty()) {
      msg += "; did you mean ";
      for (std::size_t i = 0; i < like.size(); ++i) msg += (i > 0 ? ", " : "") + base::Quote(like[i]);
      msg += "?";
    }
    return base::Fail(base::MakeError(std::move(msg), base::Code::NotFound));
  }
  out << explanation(*row, fileNow(row->File), remote);
  return {};
}

base::Status runStatus(const base::Context& ctx, Command& self, const GlobalFlags& flags, const StatusFlags& f,
                       const std::string& collection) {
  const bool all = f.all;
  auto cl = client(flags);
  if (!cl) return base::Fail(cl.error());
  auto manifest = cl->GetManifest(ctx, collection);
  if (!manifest) return base::Fail(manifest.error());
  // Opened only after the gateway has answered, so the returns above have no ledger to close. Each
  // return after a successful opening closes it.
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
    // A name present under the current identity wins: with a.txt under both, the older row is
    // dropped, while a c.txt found only under the former one is added.
    std::set<std::string> have;
    for (const auto& e : *entries) have.insert(e.Name);
    for (auto& e : *older) {
      if (!have.contains(e.Name)) entries->push_back(std::move(e));
    }
    std::ranges::stable_sort(*entries, {}, &kbsync::Entry::Name);
  }
  auto& out = self.out();
  if (!f.explain.empty()) {
    auto explained = explainOne(out, *manifest, *entries, f.explain);
    // Closed before either return; an error from the explanation takes precedence over one from
    // closing.
    auto closed = (*ledger)->Close();
    if (!explained) return explained;
    return closed;
  }
  base::TabWriter tw(out);
  tw.Write("STATE\tDOCUMENT\tCHUNKS\tWHEN\tWHY\n");
  int sent = 0, skipped = 0, failed = 0;
  for (const auto& e : *entries) {
    if (e.State == kbsync::RowState::Sent) ++sent;
    if (e.State == kbsync::RowState::Skipped) ++skipped;
    if (e.State == kbsync::RowState::Failed) ++failed;
    // Left out only after counting, so the totals include sent rows that the table does not show.
    if (e.State == kbsync::RowState::Sent && !all) continue;
    tw.Write(fmt::format("{}\t{}\t{}\t{}\t{}\n", stateWord(e.State), base::Printable(e.Name), e.Chunks,
                         localTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(e.At)),
                         base::Printable(e.Reason)));
  }
  tw.Flush();
  // The first number counts the gateway's documents, the others this machine's rows, so they need
  // not add up: a collection of 3 can show 1 sent when two came from elsewhere.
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
  // The flags write through pointers into this object, and the closure reads it after this
  // function has returned; the closure's copy of the shared pointer keeps it alive.
  auto f = std::make_shared<StatusFlags>();
  cmd->use = "status COLLECTION";
  cmd->short_help = "Show what this machine has sent to a collection, and what it skipped";
  cmd->args = ExactArgs(1);
  cmd->flags.Bool("all", 0, &f->all, "list the documents sent too, not only those skipped or failed");
  cmd->flags.String("explain", &f->explain, "",
                    "tell all that is known of this document (its name as listed) and what to do about it");
  cmd->run = [&flags, f](const base::Context& ctx, Command& self, const std::vector<std::string>& args) {
    return runStatus(ctx, self, flags, *f, args[0]);
  };
  return cmd;
}

}  // namespace cli
