#include "kbsync/sync.h"

#include "base/paths.h"
#include "base/thread.h"
#include "kbsync/handoff.h"
#include "kbsync/ledger.h"
#include "kbsync/remote_docs.h"
#include "kbsync/row_writer.h"
#include "kbsync/syncer.h"
#include "kbsync/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <optional>
#include <thread>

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

rowState stateOf(std::string_view state) {
  if (state == kStateSent) return rowState::Sent;
  if (state == kStateSkipped) return rowState::Skipped;
  if (state == kStateFailed) return rowState::Failed;
  return rowState::None;
}

Entry entryOf(const EntryView& r, const std::string& gateway, const std::string& collection) {
  return Entry{gateway,
               collection,
               std::string(r.Name),
               std::string(r.File),
               r.Size,
               r.MTime,
               std::string(r.Digest),
               std::string(r.State),
               std::string(r.Reason),
               r.Chunks,
               r.At};
}

// The candidates by path, for the rows that are not a candidate's own:
// built only when such a row turns up.
class pathIndex {
 public:
  explicit pathIndex(const fileList& files) : files_(files) {}

  bool contains(std::string_view path) { return find(path).has_value(); }

  // The index of the candidate at `path`.
  std::optional<std::size_t> find(std::string_view path) {
    if (slots_.empty()) build();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = pathHash()(path) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) return std::nullopt;
      if (files_.at(slots_[s] - 1).abs == path) return slots_[s] - 1;
    }
  }

 private:
  void build() {
    const std::size_t n = std::bit_ceil(std::max<std::size_t>(2 * files_.size(), 8));
    slots_.assign(n, 0);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::size_t s = pathHash()(files_.at(i).abs) & (n - 1);
      while (slots_[s] != 0) s = (s + 1) & (n - 1);
      slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
  }

  const fileList& files_;
  std::vector<std::uint32_t> slots_;  // index into the list plus one; 0 is empty
};

// Reads this collection's rows, one at a time, into what the run needs of
// them: the own row of each candidate, the other rows of candidates' files
// by file (into `by_file`), and with `keep_gone` the rows in state "sent"
// of files under the roots that are no longer candidates. Rows of files
// outside the roots matter to no part of the run and are passed over.
base::Result<ownRows> loadRows(const base::Context& ctx, Ledger& ledger, syncer& s, const Walked& walked,
                               bool keep_gone) {
  ownRows out;
  const fileList& files = walked.files;
  pathIndex candidates(files);
  // The first candidate named as a sent row of another file: a name of
  // this collection that another file still holds.
  auto claim = [&](const EntryView& r) {
    const std::size_t k = files.lowerBound(r.Name);
    if (k == files.size() || files.at(k).name != r.Name) return;
    for (std::size_t j = k; j < files.size() && files.at(j).name == r.Name; ++j) {
      if (files.at(j).abs == r.File) return;
    }
    // A file of this run keeps the name by the rule for files of one name.
    if (candidates.contains(r.File)) return;
    // A file that is gone (its folder moved, say) leaves the name free.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(base::PathFromText(std::string(r.File)), ec)) return;
    out.claimed.emplace(static_cast<std::uint32_t>(k), std::string(r.File));
  };
  auto row = [&](const EntryView& r) {
    if (r.State == kStateSent) claim(r);
    if (!under(r.File, walked.roots)) return;
    bool candidate_file = false;
    for (std::size_t k = files.lowerBound(r.Name); k < files.size(); ++k) {
      const fileList::entry f = files.at(k);
      if (f.name != r.Name) break;
      if (f.abs != r.File) continue;
      candidate_file = true;
      digestBytes d;
      const rowState state = stateOf(r.State);
      if (state == rowState::None || !parseDigest(r.Digest, d)) break;
      if (out.rows.empty()) out.rows.resize(files.size());
      ownRow& o = out.rows[k];
      o = ownRow{d,
                 r.Size,
                 r.MTime.time_since_epoch().count(),
                 static_cast<std::uint32_t>(out.reasons.size()),
                 static_cast<std::uint32_t>(r.Reason.size()),
                 r.Chunks,
                 state};
      out.reasons.append(r.Reason);
      return;
    }
    if (candidate_file || candidates.contains(r.File)) {
      s.byFile[std::string(r.File)].push_back(entryOf(r, s.gw, s.coll.ID));
    } else if (keep_gone && r.State == kStateSent) {
      out.gone.push_back(entryOf(r, s.gw, s.coll.ID));
    }
  };
  TKB_TRY(ledger.EachEntry(ctx, s.gw, s.coll.ID, row));
  return out;
}

// Reads the ledger's digest cache for all candidates in one pass over its
// index on paths, root by root, instead of a statement per file: worth it
// for a run whose candidates have no rows of their own here (the first sync
// of a tree into a collection), where every file would otherwise ask.
base::Status readKnown(const base::Context& ctx, Ledger& ledger, const Walked& walked, ownRows& out) {
  const fileList& files = walked.files;
  pathIndex candidates(files);
  auto row = [&](std::string_view path, std::int64_t size, base::TimePoint mtime, std::string_view digest) {
    const auto i = candidates.find(path);
    if (!i) return;
    const fileList::entry f = files.at(*i);
    if (f.size != size || f.mtime != mtime) return;
    digestBytes d;
    if (parseDigest(digest, d)) {
      out.known.emplace_back(static_cast<std::uint32_t>(*i), d);
    } else {
      out.ask.push_back(static_cast<std::uint32_t>(*i));
    }
  };
  for (const auto& root : walked.roots) {
    // Every path under the root, and a few beside it that the lookup drops:
    // "/" + 1 is "0".
    std::string base = root;
    while (base.ends_with(std::filesystem::path::preferred_separator)) base.pop_back();
    TKB_TRY(ledger.EachFileDigest(
        ctx, base, base + static_cast<char>(std::filesystem::path::preferred_separator + 1), row));
  }
  auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(out.known.begin(), out.known.end(), byIndex);
  std::sort(out.ask.begin(), out.ask.end());
  out.known_read = true;
  return {};
}

// Removes documents this machine sent whose files are no longer candidates,
// but only under the roots of this run, and never under a folder the walk
// could not read: its files may all still be there.
void deletionPass(const base::Context& ctx, syncer& s, const std::vector<Entry>& gone, const Walked& walked) {
  std::vector<std::string> shielding;  // unread paths that kept a document, in the order met
  int kept = 0;
  for (const auto& e : gone) {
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

  remoteDocs listed;
  auto collection = client.ReadManifest(ctx, options.Collection, listed);
  if (!collection) {
    return {Report{}, base::Fail(base::Wrap(collection.error(), "reading collection " + options.Collection))};
  }
  listed.seal();
  report.Collection = *collection;
  if (!collection->Writable && !options.DryRun) {
    return done(
        base::Fail(base::Errorf("this key may read collection {} but not add to it", collection->Name)));
  }

  syncer s{client, ledger, options, client.Identity(), *collection, {}, {}, {}, funnel};
  s.listed = &listed;

  auto walked = walk(
      [&](const std::string& name, const std::string& detail) {
        funnel({std::string(kEventWarning), name, detail, 0, 0});
      },
      options.Roots, options.Include, options.Exclude, options.Hidden);
  if (!walked) return done(base::Fail(walked.error()));
  const fileList& candidates = walked->files;
  report.Files = static_cast<int>(candidates.size());
  report.PassedOver = walked->passedOver;
  if (candidates.empty()) return done(base::Fail(base::MakeError("no files to read under these paths")));
  if (options.Walked) options.Walked(report.Files);

  // Ledgers written while the identity still held the address's user
  // information keep this gateway's rows under it, the secret included.
  if (auto former = client.FormerIdentity(); !former.empty()) {
    if (auto moved = ledger.RenameGateway(ctx, former, s.gw); !moved) return done(base::Fail(moved.error()));
  }
  auto run_id = ledger.StartRun(ctx, s.gw, s.coll.ID);
  if (!run_id) return done(base::Fail(run_id.error()));
  auto rows = loadRows(ctx, ledger, s, *walked, options.Delete);
  if (!rows) return done(base::Fail(rows.error()));
  // A cache that cannot be read ahead is asked file by file instead.
  if (rows->rows.empty() && !readKnown(ctx, ledger, *walked, *rows)) {
    rows->known_read = false;
    rows->known.clear();
    rows->ask.clear();
  }
  s.files = &candidates;
  s.own = &*rows;
  std::optional<rowWriter> writer;
  if (!options.DryRun) {
    writer.emplace(ledger, base::WithoutCancel(ctx));
    s.writer = &*writer;
  }

  // Files whose names come out equal (folders with the same last element
  // given as PATHs, spellings that differ only in normalisation or in bytes
  // that are not UTF-8) would overwrite one document in turn on every run.
  // The first met is sent; each other fails, naming the one it yields to.
  // So does a file whose name was sent from another file that still
  // exists, in an earlier run: two folders synced in turn into one
  // collection would otherwise replace each other's documents on every
  // run. No row is written for such a file: the name's row is the other's.
  // Returns false for such a file.
  std::optional<std::size_t> holder;
  auto first_of_its_name = [&](std::size_t i) {
    const fileList::entry f = candidates.at(i);
    if (auto other = rows->claimed.find(static_cast<std::uint32_t>(i)); other != rows->claimed.end()) {
      funnel({std::string(kEventFailed), std::string(f.name),
              std::string(f.abs) + " has the same document name as " + other->second +
                  ", sent to this collection before",
              0, 0});
      holder = i;
      return false;
    }
    if (holder && candidates.at(*holder).name == f.name) {
      funnel(
          {std::string(kEventFailed), std::string(f.name),
           std::string(f.abs) + " has the same document name as " + std::string(candidates.at(*holder).abs),
           0, 0});
      return false;
    }
    holder = i;
    return true;
  };

  int workers = options.Workers < 1 ? kDefaultWorkers : options.Workers;
  base::Status started;
  if (workers == 1) {
    // One worker is this thread: files are then taken strictly in name
    // order, and nothing is handed from one thread to another.
    for (std::size_t i = 0; i < candidates.size() && !ctx.Done(); ++i) {
      if (!first_of_its_name(i)) continue;
      if (!s.quick(ctx, i)) s.one(ctx, i);
    }
  } else {
    Handoff<std::size_t> queue;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers && started; ++i) {
      auto t = base::StartThread([&] {
        while (auto f = queue.Receive()) s.one(ctx, *f);
      });
      if (t) {
        pool.push_back(std::move(*t));
      } else {
        started = base::Fail(
            base::Wrap(std::move(t.error()), fmt::format("starting worker {} of {}", i + 1, workers)));
      }
    }
    // A run short of workers stops before any file is handed out, so that it
    // does not look complete; the workers already started end at once.
    // Files that need nothing but a report are decided here: handing each
    // to a worker cost more than deciding it.
    if (started) {
      for (std::size_t i = 0; i < candidates.size() && !ctx.Done(); ++i) {
        if (!first_of_its_name(i) || s.quick(ctx, i)) continue;
        if (!queue.Send(ctx, i)) break;
      }
    }
    queue.Close();
    for (auto& t : pool) t.join();
  }

  // The rows of this run are written before the deletion pass forgets any.
  if (writer) writer->flush();
  if (started && options.Delete && !ctx.Done()) deletionPass(ctx, s, rows->gone, *walked);
  writer.reset();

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
