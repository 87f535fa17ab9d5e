#include "kbsync/sync.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/thread.h"
#include "kbsync/handoff.h"
#include "kbsync/ledger.h"
#include "kbsync/syncer.h"
#include "kbsync/walk.h"

namespace kbsync {
namespace {

constexpr int kDefaultWorkers = 4;

void count(Report& r, const Event& e) {
  if (e.Kind == kEventSent || e.Kind == kEventWouldSend) {
    ++r.Sent;
    r.Chunks += e.Chunks;
    r.Bytes += e.Bytes;
  } else if (e.Kind == kEventUnchanged) {
    ++r.Unchanged;
  } else if (e.Kind == kEventSkipped) {
    ++r.Skipped;
  } else if (e.Kind == kEventFailed) {
    ++r.Failed;
  } else if (e.Kind == kEventDeleted || e.Kind == kEventWouldDelete) {
    ++r.Deleted;
  }
}

// Removes documents this machine sent whose files are no longer candidates,
// but only under the roots of this run, and never under a folder the walk
// could not read: its files may all still be there.
void deletionPass(const base::Context& ctx, syncer& s, const std::vector<Entry>& entries, const Walked& walked) {
  std::unordered_set<std::string> present;
  for (const auto& f : walked.files) present.insert(f.abs);
  std::vector<std::string> shielding;  // unread paths that kept a document, in the order met
  int kept = 0;
  for (const auto& e : entries) {
    if (e.State != kStateSent || present.count(e.File) || !under(e.File, walked.roots)) continue;
    if (under(e.File, walked.unread)) {
      ++kept;
      for (const auto& u : walked.unread) {
        if (under(e.File, {u}) && std::find(shielding.begin(), shielding.end(), u) == shielding.end()) {
          shielding.push_back(u);
        }
      }
      continue;
    }
    if (s.o.DryRun) {
      s.emit({std::string(kEventWouldDelete), e.Name, "", 0, 0});
      continue;
    }
    auto st = s.c.Delete(ctx, s.coll.ID, e.Name);
    if (!st) {
      s.emit({std::string(kEventFailed), e.Name, "deleting: " + st.error().message, 0, 0});
      continue;
    }
    (void)s.l.Forget(ctx, s.gw, s.coll.ID, e.Name);
    s.emit({std::string(kEventDeleted), e.Name, "", 0, 0});
  }
  if (kept == 0) return;
  std::string detail = "could not be read";
  if (const auto others = shielding.size() - 1; others > 0) {
    detail += fmt::format(", nor could {} other {}", others, others == 1 ? "path" : "paths");
  }
  detail += ", so --delete leaves ";
  detail += kept == 1 ? std::string("the document") : fmt::format("the {} documents", kept);
  detail += shielding.size() > 1 ? " under them alone" : " under it alone";
  s.emit({std::string(kEventWarning), shielding.front(), detail, 0, 0});
}

}  // namespace

void Funnel::operator()(Event e) {
  std::scoped_lock lock(mu_);
  count(report_, e);
  if (emit_) emit_(e);
}

Report Funnel::snapshot() {
  std::scoped_lock lock(mu_);
  return report_;
}

std::pair<Report, base::Status> Sync(const base::Context& ctx, const Client& client, Ledger& ledger,
                                     const EmitFunc& emit, const Options& options) {
  Report report;
  Funnel funnel(report, emit);
  auto done = [&](base::Status st) { return std::make_pair(funnel.snapshot(), std::move(st)); };
  if (options.Workers > kMaxWorkers) {
    return {Report{}, base::Fail(base::Errorf("{} workers are too many; at most {}", options.Workers, kMaxWorkers))};
  }

  auto manifest = client.GetManifest(ctx, options.Collection);
  if (!manifest) return {Report{}, base::Fail(base::Wrap(manifest.error(), "reading collection " + options.Collection))};
  report.Collection = manifest->Collection;
  if (!manifest->Collection.Writable && !options.DryRun) {
    return done(base::Fail(base::Errorf("this key may read collection {} but not add to it", manifest->Collection.Name)));
  }

  syncer s{client, ledger, options, client.Identity(), manifest->Collection, {}, {}, {}, funnel};
  for (const auto& d : manifest->Documents) {
    s.remote[d.Name] = d.Digest;  // a name listed twice: the later listing wins
    s.chunks[d.Name] = d.Chunks;
  }

  auto walked = walk(
      [&](const std::string& name, const std::string& detail) {
        funnel({std::string(kEventWarning), name, detail, 0, 0});
      },
      options.Roots, options.Include, options.Exclude, options.Hidden);
  if (!walked) return done(base::Fail(walked.error()));
  const std::vector<file>& candidates = walked->files;
  report.Files = static_cast<int>(candidates.size());
  if (candidates.empty()) return done(base::Fail(base::MakeError("no files to read under these paths")));

  // Ledgers written while the identity still held the address's user
  // information keep this gateway's rows under it, the secret included.
  if (auto former = client.FormerIdentity(); !former.empty()) {
    if (auto moved = ledger.RenameGateway(ctx, former, s.gw); !moved) return done(base::Fail(moved.error()));
  }
  auto run_id = ledger.StartRun(ctx, s.gw, s.coll.ID);
  if (!run_id) return done(base::Fail(run_id.error()));
  auto entries = ledger.Entries(ctx, s.gw, s.coll.ID);
  if (!entries) return done(base::Fail(entries.error()));
  for (const auto& e : *entries) s.byFile[e.File].push_back(e);

  int workers = options.Workers < 1 ? kDefaultWorkers : options.Workers;
  Handoff<const file*> queue;
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  base::Status started;
  for (int i = 0; i < workers && started; ++i) {
    auto t = base::StartThread([&] {
      while (auto f = queue.Receive()) s.one(ctx, **f);
    });
    if (t) {
      pool.push_back(std::move(*t));
    } else {
      started = base::Fail(base::Wrap(std::move(t.error()), fmt::format("starting worker {} of {}", i + 1, workers)));
    }
  }
  // A run short of workers stops before any file is handed out, so that it
  // does not look complete; the workers already started end at once.
  // Files whose names come out equal (folders with the same last element
  // given as PATHs, spellings that differ only in normalisation or in bytes
  // that are not UTF-8) would overwrite one document in turn on every run.
  // The first met is sent; each other fails, naming the one it yields to.
  if (started) {
    const file* holder = nullptr;
    for (const auto& f : candidates) {
      if (holder && holder->name == f.name) {
        if (ctx.Done()) break;
        funnel({std::string(kEventFailed), f.name, f.abs + " has the same document name as " + holder->abs, 0, 0});
        continue;
      }
      holder = &f;
      if (!queue.Send(ctx, &f) || ctx.Done()) break;
    }
  }
  queue.Close();
  for (auto& t : pool) t.join();

  if (started && options.Delete && !ctx.Done()) deletionPass(ctx, s, *entries, *walked);

  // The run record is closed even after an interruption.
  Report counts = funnel.snapshot();
  Run closing;
  closing.Sent = counts.Sent;
  closing.Unchanged = counts.Unchanged;
  closing.Skipped = counts.Skipped;
  closing.Failed = counts.Failed;
  closing.Delete = counts.Deleted;
  (void)ledger.EndRun(base::WithoutCancel(ctx), *run_id, closing);
  if (!started) return done(std::move(started));
  return done(ctx.Err());
}

}  // namespace kbsync
