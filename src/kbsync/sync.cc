#include "kbsync/sync.h"

#include "base/thread.h"
#include "kbsync/delete_plan.h"
#include "kbsync/embed_cache.h"
#include "kbsync/handoff.h"
#include "kbsync/ledger.h"
#include "kbsync/remote_docs.h"
#include "kbsync/row_writer.h"
#include "kbsync/sender.h"
#include "kbsync/run_rows.h"
#include "kbsync/syncer.h"
#include "kbsync/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace kbsync {
namespace {

constexpr int kDefaultWorkers = 4;

void count(Report& r, const Event& e) {
  switch (e.Kind) {
    case EventKind::Sent:
    case EventKind::WouldSend:
      ++r.Sent;
      r.Chunks += e.Chunks;
      r.Bytes += e.Bytes;
      break;
    case EventKind::Unchanged:
      ++r.Unchanged;
      break;
    case EventKind::Skipped:
      ++r.Skipped;
      break;
    case EventKind::Failed:
      ++r.Failed;
      break;
    case EventKind::Deleted:
    case EventKind::WouldDelete:
      ++r.Deleted;
      break;
    case EventKind::Warning:
      break;
  }
}

// One run, step by step: prepare (the manifest, the walk, the run record and
// the ledger's rows), feed (every candidate decided or handed to a worker),
// delete (with --delete) and close (the run record).
class syncRun {
 public:
  syncRun(const base::Context& ctx, const Client& client, Ledger& ledger, const EmitFunc& emit,
          const Options& options)
      : ctx_(ctx), client_(client), ledger_(ledger), options_(options), funnel_(report_, emit) {}

  // An error ends the run; one after the run record was started leaves it
  // open.
  base::Status prepare() {
    TKB_TRY(readManifest());
    TKB_TRY(walkRoots());
    // Ledgers written while the identity still held the address's user
    // information keep this gateway's rows under it, the secret included.
    if (auto former = client_.FormerIdentity(); !former.empty()) {
      TKB_TRY(ledger_.RenameGateway(ctx_, former, gateway_));
    }
    auto run_id = ledger_.StartRun(ctx_, gateway_, collection_.ID);
    if (!run_id) return base::Fail(std::move(run_id.error()));
    run_id_ = *run_id;
    auto rows = loadRows(ctx_, ledger_, gateway_, collection_.ID, walked_, options_.Delete);
    if (!rows) return base::Fail(std::move(rows.error()));
    rows_ = std::move(*rows);
    if (options_.Delete) TKB_TRY(readRootDevices());
    // A cache that cannot be read ahead is asked file by file instead.
    if (rows_.own.empty()) (void)readKnown(ctx_, ledger_, walked_, rows_);
    if (!options_.DryRun) writer_.emplace(ledger_, base::WithoutCancel(ctx_));
    return {};
  }

  // Decides on this thread the files that need no reading and hands the
  // others to the workers. Fails when a worker could not be started.
  base::Status feed() {
    syncer s{.c = client_,
             .l = ledger_,
             .o = options_,
             .gw = gateway_,
             .coll = collection_,
             .emit = funnel_,
             .listed = listed_,
             .files = walked_.files,
             .rows = rows_,
             .writer = writer_ ? &*writer_ : nullptr};
    const int workers = options_.Workers < 1 ? kDefaultWorkers : options_.Workers;
    s.ordered = workers == 1;
    // Sending runs beside reading: the workers hand their documents over
    // and go on. It ends, every document written down, before the deletion
    // pass and the run's close.
    // The cache outlives the sender that asks it.
    std::unique_ptr<EmbedCache> cache;
    std::unique_ptr<Sender> sender;
    auto startSending = [&]() -> base::Status {
      if (options_.DryRun) return {};
      const bool embed = !collection_.ServerEmbeds || options_.EmbedHere;
      if (embed && cacheWritable()) {
        cache =
            LedgerEmbedCache(ledger_, *writer_, ctx_,
                             VectorScope{gateway_, collection_.ID, collection_.EmbedModel, collection_.Dims});
      }
      auto started = Sender::Start(
          ctx_, client_, collection_, embed,
          SenderOptions{.Requests = options_.Requests > 0 ? options_.Requests : kDefaultRequests,
                        .MaxBytesInFlight =
                            options_.MaxBytesInFlight > 0 ? options_.MaxBytesInFlight : kDefaultBytesInFlight,
                        .Cache = cache.get()});
      if (!started) return base::Fail(std::move(started.error()));
      sender = std::move(*started);
      s.sender = sender.get();
      return {};
    };
    base::Status fed;
    if (workers > 1) {
      fed = feedWorkers(s, workers, startSending);
    } else {
      // One worker is this thread: files are then taken strictly in name
      // order, each sent before the next is read, and nothing is handed
      // from one thread to another.
      fed = startSending();
      for (std::size_t i = 0; fed && i < walked_.files.size() && !ctx_.Done(); ++i) {
        if (firstOfItsName(i) && !s.quick(ctx_, i)) s.one(ctx_, i);
      }
    }
    // While `s` lives: the documents' ends are written through it.
    sender.reset();
    return fed;
  }

  // Removes documents this machine sent whose files are no longer
  // candidates, but only under the roots of this run, and never where they
  // may only look gone (see delete_plan.h), nor any when more would go than
  // --max-delete allows. The rows of this run are written first, so that
  // none is forgotten before it is written.
  void deleteGone() {
    if (writer_) writer_->flush();
    if (!options_.Delete || ctx_.Done()) return;
    const deletePlan plan = planDeletes(rows_.gone, walked_,
                                        deleteGuards{.last_devices = last_devices_,
                                                     .limit = options_.MaxDelete,
                                                     .documents = rows_.sent,
                                                     .dry_run = options_.DryRun,
                                                     .collection = collection_.Name});
    for (const Entry* e : plan.doomed) {
      if (options_.DryRun) {
        funnel_(EventKind::WouldDelete, e->Name);
        continue;
      }
      auto st = client_.Delete(ctx_, collection_.ID, e->Name);
      if (!st) {
        funnel_(EventKind::Failed, e->Name, "deleting: " + st.error().message);
        continue;
      }
      (void)ledger_.Forget(ctx_, gateway_, collection_.ID, e->Name);
      funnel_(EventKind::Deleted, e->Name);
    }
    for (const auto& w : plan.warnings) funnel_(EventKind::Warning, w.name, w.detail);
  }

  // Records the file system each root lay on, for the next run's deletion
  // pass to compare with. Only a run that went through to its end does: an
  // interrupted one may not have looked at everything, and a dry run
  // changes nothing the next run goes by.
  void rememberRoots() {
    if (options_.DryRun || ctx_.Done()) return;
    for (std::size_t i = 0; i < walked_.roots.size() && i < walked_.seen.size(); ++i) {
      // Without it the next run has nothing to compare with, and deletes
      // as runs did before roots were remembered.
      (void)ledger_.SetRootDevice(ctx_, gateway_, collection_.ID, walked_.roots[i], walked_.seen[i].device);
    }
  }

  // Writes what the row writer still holds and closes the run record, even
  // after an interruption.
  void close() {
    const bool prune = cacheWritable();
    if (writer_) writer_->flush();
    writer_.reset();
    // Every run that may write the cache ages it, also one whose collection
    // has its vectors made elsewhere: the vectors of a collection no longer
    // synced would never go otherwise. Not after an interrupt: the user
    // wants the run to end.
    if (prune && !ctx_.Done()) (void)PruneEmbedCache(ctx_, ledger_);
    Report counts = funnel_.snapshot();
    Run closing;
    closing.Sent = counts.Sent;
    closing.Unchanged = counts.Unchanged;
    closing.Skipped = counts.Skipped;
    closing.Failed = counts.Failed;
    closing.Delete = counts.Deleted;
    (void)ledger_.EndRun(base::WithoutCancel(ctx_), run_id_, closing);
  }

  Report report() { return funnel_.snapshot(); }

 private:
  // A dry run writes nothing, and --no-cache leaves the cache alone.
  bool cacheWritable() const { return writer_ && !options_.NoCache; }

  base::Status readManifest() {
    auto collection = client_.ReadManifest(ctx_, options_.Collection, listed_);
    if (!collection) {
      return base::Fail(base::Wrap(collection.error(), "reading collection " + options_.Collection));
    }
    listed_.seal();
    collection_ = *collection;
    report_.Collection = collection_;
    if (!collection_.Writable && !options_.DryRun) {
      return base::Fail(base::Errorf("this key may read collection {} but not add to it", collection_.Name));
    }
    return {};
  }

  base::Status readRootDevices() {
    last_devices_.clear();
    for (const auto& root : walked_.roots) {
      auto device = ledger_.RootDevice(ctx_, gateway_, collection_.ID, root);
      if (!device) return base::Fail(std::move(device.error()));
      last_devices_.push_back(*device);
    }
    return {};
  }

  base::Status walkRoots() {
    const WarnFunc warn = [&](const std::string& name, const std::string& detail) {
      funnel_(EventKind::Warning, name, detail);
    };
    auto walked = walk(warn, options_.Roots, options_.Include, options_.Exclude, options_.Hidden);
    if (!walked) return base::Fail(std::move(walked.error()));
    walked_ = std::move(*walked);
    report_.Files = static_cast<int>(walked_.files.size());
    report_.PassedOver = walked_.passedOver;
    if (walked_.files.empty()) return base::Fail(base::MakeError("no files to read under these paths", base::Code::NotFound));
    if (options_.Walked) options_.Walked(report_.Files);
    return {};
  }

  base::Status feedWorkers(syncer& s, int workers, const std::function<base::Status()>& startSending) {
    // Room for one waiting file a worker: a worker that ends a file finds
    // the next without waiting for this thread.
    Handoff<std::size_t> queue(static_cast<std::size_t>(workers));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    base::Status started;
    for (int w = 0; w < workers && started; ++w) {
      auto t = base::StartThread([&] {
        while (auto i = queue.Receive()) s.one(ctx_, *i);
      });
      if (t) {
        pool.push_back(std::move(*t));
      } else {
        started = base::Fail(
            base::Wrap(std::move(t.error()), fmt::format("starting worker {} of {}", w + 1, workers)));
      }
    }
    // A run short of workers stops before any file is handed out, so that it
    // does not look complete; the workers already started end at once.
    // Files that need nothing but a report are decided here: handing each
    // to a worker cost more than deciding it.
    if (started) started = startSending();
    if (started) {
      for (std::size_t i = 0; i < walked_.files.size() && !ctx_.Done(); ++i) {
        if (!firstOfItsName(i) || s.quick(ctx_, i)) continue;
        if (!queue.Send(ctx_, i)) break;
      }
    }
    queue.Close();
    for (auto& t : pool) t.join();
    return started;
  }

  // Files whose names come out equal (folders with the same last element
  // given as PATHs, spellings that differ only in normalisation or in bytes
  // that are not UTF-8) would overwrite one document in turn on every run.
  // The first met is sent; each other fails, naming the one it yields to.
  // So does a file whose name was sent from another file that still
  // exists, in an earlier run: two folders synced in turn into one
  // collection would otherwise replace each other's documents on every
  // run. No row is written for such a file: the name's row is the other's.
  // Returns false for such a file. Called in name order, on one thread.
  bool firstOfItsName(std::size_t i) {
    const fileList& candidates = walked_.files;
    const fileList::entry f = candidates.at(i);
    if (auto other = rows_.claimed.find(static_cast<std::uint32_t>(i)); other != rows_.claimed.end()) {
      funnel_(EventKind::Failed, f.name,
              std::string(f.abs) + " has the same document name as " + other->second +
                  ", sent to this collection before");
      holder_ = i;
      return false;
    }
    if (holder_ && candidates.at(*holder_).name == f.name) {
      funnel_(
          EventKind::Failed, f.name,
          std::string(f.abs) + " has the same document name as " + std::string(candidates.at(*holder_).abs));
      return false;
    }
    holder_ = i;
    return true;
  }

  const base::Context& ctx_;
  const Client& client_;
  Ledger& ledger_;
  const Options& options_;
  Report report_;
  Funnel funnel_;
  const std::string gateway_ = client_.Identity();
  remoteDocs listed_;
  Collection collection_;
  Walked walked_;
  std::int64_t run_id_ = 0;
  runRows rows_;
  std::vector<std::optional<std::uint64_t>> last_devices_;  // of each root, with --delete
  std::optional<rowWriter> writer_;
  std::optional<std::size_t> holder_;  // the candidate that holds the name being fed
};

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
  if (options.Workers > kMaxWorkers) {
    return {Report{},
            base::Fail(base::Errorf("{} workers are too many; at most {}", options.Workers, kMaxWorkers))};
  }
  syncRun run(ctx, client, ledger, emit, options);
  if (auto prepared = run.prepare(); !prepared) return {run.report(), std::move(prepared)};
  base::Status fed = run.feed();
  if (fed) {
    run.deleteGone();
    run.rememberRoots();
  }
  run.close();
  if (!fed) return {run.report(), std::move(fed)};
  return {run.report(), ctx.Err()};
}

}  // namespace kbsync
