// The per-file pipeline: decide what the collection needs for one file,
// then read, cut, embed and send only when it needs the document.

#include "base/activity.h"
#include "base/paths.h"
#include "base/per_thread.h"
#include "base/text.h"
#include "chunk/chunk.h"
#include "extract/extract.h"
#include "kbsync/remote_docs.h"
#include "kbsync/row_writer.h"
#include "kbsync/syncer.h"
#include "kbsync/walk_dir.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>
#include <unordered_set>

namespace kbsync {
namespace {

// The gateway refuses single documents above this payload.
constexpr std::int64_t kMaxPayload = std::int64_t{60} << 20;
constexpr std::int64_t kBytesPerDimension = 10;
// The most storage a worker keeps for the next file after reading one.
constexpr std::size_t kKeptBuffer = std::size_t{16} << 20;

bool allOf(const std::vector<Entry>& entries, auto pred) {
  for (const auto& e : entries) {
    if (!pred(e)) return false;
  }
  return true;
}

bool anyOf(const std::vector<Entry>& entries, auto pred) { return !allOf(entries, [&](const Entry& e) { return !pred(e); }); }

bool alreadyRecorded(const std::vector<Entry>& entries, const std::string& doc, const std::string& digest, int n,
                     const file& f) {
  for (const auto& e : entries) {
    if (e.Name == doc) {
      return e.File == f.abs && e.Size == f.size && e.MTime == f.mtime && e.Digest == digest &&
             e.State == kStateSent && e.Reason.empty() && e.Chunks == n;
    }
  }
  return false;
}

}  // namespace

Verdict decide(const file& f, const std::string& digest, const std::vector<Entry>& entries,
               const ListedFunc& listed, int manifest_chunks, bool retry) {
  // Already there: the gateway holds this very content under this name,
  // whoever sent it. A row that already says exactly this is left as it
  // is: rewriting thousands of identical rows made every re-run pay for the
  // writes.
  if (listed(f.name, digest)) {
    return alreadyRecorded(entries, f.name, digest, manifest_chunks, f) ? Verdict::Unchanged : Verdict::Adopt;
  }

  // Nothing to do: the ledger and the manifest agree that every document of
  // this file is as it should be.
  bool nothing_to_do =
      !entries.empty() && allOf(entries, [&](const Entry& e) { return e.Digest == digest; }) &&
      !anyOf(entries, [](const Entry& e) { return e.State == kStateFailed; }) &&
      allOf(entries, [&](const Entry& e) { return e.State != kStateSent || listed(e.Name, digest); }) &&
      !(retry && anyOf(entries, [](const Entry& e) { return e.State == kStateSkipped; }));
  return nothing_to_do ? Verdict::AsBefore : Verdict::Read;
}

Verdict decide(const file& f, const std::string& digest, const std::vector<Entry>& entries,
               const std::unordered_map<std::string, std::string>& remote, int manifest_chunks, bool retry) {
  auto listed = [&](const std::string& name, const std::string& d) {
    auto r = remote.find(name);
    return r != remote.end() && r->second == d;
  };
  return decide(f, digest, entries, listed, manifest_chunks, retry);
}

bool syncer::listsMembers(const std::string& name) const {
  const std::string prefix = name + "!/";
  for (const auto& [doc, digest] : remote) {
    if (doc.starts_with(prefix)) return true;
  }
  return listed && listed->listsUnder(name);
}

void syncer::adoptMembers(const base::Context& ctx, const std::string& digest, const std::vector<Entry>& entries,
                          const file& f) {
  if (o.DryRun) return;
  std::vector<std::string> members;
  const std::string prefix = f.name + "!/";
  for (const auto& [doc, d] : remote) {
    if (doc.starts_with(prefix)) members.push_back(doc);
  }
  if (listed) {
    for (const std::string_view doc : listed->namesUnder(f.name)) members.emplace_back(doc);
  }
  for (const auto& m : members) {
    if (!lists(m, digest)) continue;
    const int n = manifestChunks(m);
    if (!alreadyRecorded(entries, m, digest, n, f)) record(ctx, m, digest, kStateSent, "", n, f);
  }
}

bool syncer::isListed(const std::string& name) const {
  return remote.contains(name) || (listed && listed->contains(name));
}

bool syncer::lists(const std::string& name, const std::string& digest) const {
  if (auto r = remote.find(name); r != remote.end()) return r->second == digest;
  return listed && listed->lists(name, digest);
}

int syncer::manifestChunks(const std::string& name) const {
  if (auto n = chunks.find(name); n != chunks.end()) return n->second;
  return listed ? listed->chunks(name) : 0;
}

void syncer::record(const base::Context& ctx, const std::string& doc, const std::string& digest,
                    std::string_view state, const std::string& reason, int n, const file& f) {
  if (o.DryRun) return;
  Entry e;
  e.Gateway = gw;
  e.Collection = coll.ID;
  e.Name = doc;
  e.File = f.abs;
  e.Size = f.size;
  e.MTime = f.mtime;
  e.Digest = digest;
  e.State = std::string(state);
  e.Reason = reason;
  e.Chunks = n;
  // A failed ledger write costs only a re-read next time: the manifest
  // still tells what the gateway holds.
  if (!writer) {
    (void)l.Put(ctx, e);
    return;
  }
  // Written later in a batch; what the context no longer allows is not
  // handed over, as a write under it would fail.
  if (ctx.Done()) return;
  e.At = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  writer->put(std::move(e));
}

void syncer::skip(const base::Context& ctx, const std::string& doc, const std::string& digest,
                  const base::Error& err, const file& f) {
  record(ctx, doc, digest, kStateSkipped, err.message, 0, f);
  emit({std::string(kEventSkipped), doc, err.message, 0, 0});
}

void syncer::fail(const base::Context& ctx, const std::string& doc, const std::string& digest,
                  const base::Error& err, const file& f) {
  record(ctx, doc, digest, kStateFailed, err.message, 0, f);
  emit({std::string(kEventFailed), doc, err.message, 0, 0});
}

void syncer::one(const base::Context& ctx, const file& f) {
  static const std::vector<Entry> kNone;
  auto by = byFile.find(f.abs);
  guarded(f, [&] { oneWith(ctx, f, by == byFile.end() ? kNone : by->second, std::string::npos); });
}

void syncer::guarded(const file& f, const std::function<void()>& work) {
  // Extraction turns its own allocation failures into the file's outcome;
  // this catches those of chunking and sending, so that a file too large
  // for the memory this process may take costs that file alone and the run
  // still closes. Nothing is recorded: the next run tries it again.
  try {
    work();
  } catch (const std::bad_alloc&) {
    emit({std::string(kEventFailed), f.name, "reading it ran out of memory", 0, 0});
  }
}

std::optional<std::string> syncer::known(const base::Context& ctx, const file& f, std::size_t i) const {
  if (own && own->known_read && i != std::string::npos &&
      !std::binary_search(own->ask.begin(), own->ask.end(), i)) {
    auto at = std::lower_bound(own->known.begin(), own->known.end(), i,
                               [](const auto& k, std::size_t idx) { return k.first < idx; });
    if (at == own->known.end() || at->first != i) return std::nullopt;
    return digestText(at->second);
  }
  return l.Known(ctx, base::PathFromText(f.abs), f.size, f.mtime);
}

std::vector<Entry> syncer::entriesOf(std::size_t i, const file& f) const {
  std::vector<Entry> out;
  if (auto by = byFile.find(f.abs); by != byFile.end()) out = by->second;
  if (!own || own->rows.empty() || own->rows[i].state == rowState::None) return out;
  const ownRow& r = own->rows[i];
  Entry e;
  e.Gateway = gw;
  e.Collection = coll.ID;
  e.Name = f.name;
  e.File = f.abs;
  e.Size = r.size;
  e.MTime = base::TimePoint(std::chrono::nanoseconds(r.mtime_ns));
  e.Digest = digestText(r.digest);
  e.State = std::string(r.state == rowState::Sent      ? kStateSent
                        : r.state == rowState::Skipped ? kStateSkipped
                                                       : kStateFailed);
  e.Reason = own->reasons.substr(r.reason_at, r.reason_len);
  e.Chunks = r.chunks;
  // In the ledger's order: by name.
  auto at = std::lower_bound(out.begin(), out.end(), e.Name,
                             [](const Entry& x, const std::string& name) { return x.Name < name; });
  out.insert(at, std::move(e));
  return out;
}

void syncer::one(const base::Context& ctx, std::size_t i) {
  const file f = (*files)[i];
  guarded(f, [&] { oneWith(ctx, f, entriesOf(i, f), i); });
}

bool syncer::quick(const base::Context& ctx, std::size_t i) {
  if (ctx.Done() || !own || own->rows.empty()) return false;
  const ownRow& r = own->rows[i];
  if (r.state == rowState::None) return false;
  const fileList::entry f = files->at(i);
  if (r.size != f.size || r.mtime_ns != f.mtime.time_since_epoch().count()) return false;
  if (!byFile.empty() && byFile.contains(f.abs)) return false;
  // Its events carry the file to the caller; nothing is read, so no bytes.
  base::ActivityScope busy(f.name, f.abs, 0);
  const std::string name(f.name);

  // As decide() judges a file whose only row is this one, whose digest the
  // row gives.
  bool listed_here;
  if (auto listing = remote.find(name); listing != remote.end()) {
    listed_here = listing->second == digestText(r.digest);
  } else {
    listed_here = listed && listed->lists(f.name, r.digest);
  }
  // A file whose members the manifest lists needs their rows too, and they
  // are not on the candidate.
  if (listed_here && listsMembers(name)) return false;
  if (listed_here) {
    const int n = manifestChunks(name);
    if (r.state != rowState::Sent || r.reason_len != 0 || r.chunks != n) {
      record(ctx, name, digestText(r.digest), kStateSent, "", n,
             file{std::string(f.abs), name, f.size, f.mtime});
    }
    emit({std::string(kEventUnchanged), name, "", 0, 0});
    return true;
  }
  if (r.state == rowState::Skipped && !o.Retry) {
    emit({std::string(kEventSkipped), name,
          own->reasons.substr(r.reason_at, r.reason_len) + " (as before; --retry reads it again)", 0, 0});
    return true;
  }
  return false;
}

void syncer::skipOversized(const base::Context& ctx, const file& f, const std::vector<Entry>& entries,
                           const base::Error& err, std::size_t i) {
  // The row carries a digest only when one is known without reading the
  // file; otherwise none, which no manifest lists. Either way a later run
  // finds the row by the file's size and time and reads nothing.
  std::string digest;
  const Entry* own = nullptr;
  for (const auto& e : entries) {
    if (e.Size == f.size && e.MTime == f.mtime) {
      if (digest.empty()) digest = e.Digest;
      if (e.Name == f.name) own = &e;
    }
  }
  if (digest.empty()) {
    if (auto remembered = known(ctx, f, i)) digest = *remembered;
  }
  if (own && own->State == kStateSkipped && own->Reason == err.message && own->Digest == digest && !o.Retry) {
    emit({std::string(kEventSkipped), f.name, err.message + " (as before; --retry reads it again)", 0, 0});
    return;
  }
  skip(ctx, f.name, digest, err, f);
}

void syncer::oneWith(const base::Context& ctx, const file& f, const std::vector<Entry>& entries,
                     std::size_t i) {
  if (ctx.Done()) return;
  // Tells a display what this worker holds, and the caller's event
  // consumer which file, since when, and which programs read it.
  base::ActivityScope busy(f.name, f.abs, f.size);
  const std::string& name = f.name;

  // A file over the size limit is skipped on the size the walk saw, before
  // it is hashed or read: hashing a 50 GB file only to skip it took a
  // minute.
  if (auto fits = extract::CheckSize(f.size, o.Extract); !fits) {
    skipOversized(ctx, f, entries, fits.error(), i);
    return;
  }

  // The digest cache: a row of this collection with the same path, size and
  // modification time answers without a statement; any other gateway or
  // collection through the ledger. A file with no row here and no document
  // on the gateway can only be read, so it is not hashed beforehand: its
  // digest comes from the one read that extraction needs.
  std::string digest;
  const Entry* cached = nullptr;
  for (const auto& e : entries) {
    if (e.Size == f.size && e.MTime == f.mtime) {
      cached = &e;
      break;
    }
  }
  if (cached) {
    digest = cached->Digest;
  } else if (auto remembered = known(ctx, f, i)) {
    digest = *remembered;
  } else if (!entries.empty() || isListed(name)) {
    auto hashed = hashFile(ctx, f);
    if (!hashed) {
      emit({std::string(kEventSkipped), name, hashed.error().message, 0, 0});
      return;
    }
    digest = *hashed;
  }

  if (!digest.empty()) {
    const ListedFunc listed_by = [this](const std::string& doc, const std::string& d) {
      return lists(doc, d);
    };
    switch (decide(f, digest, entries, listed_by, manifestChunks(name), o.Retry)) {
      case Verdict::Adopt:
        record(ctx, name, digest, kStateSent, "", manifestChunks(name), f);
        [[fallthrough]];
      case Verdict::Unchanged:
        adoptMembers(ctx, digest, entries, f);
        emit({std::string(kEventUnchanged), name, "", 0, 0});
        return;
      case Verdict::AsBefore:
        for (const auto& e : entries) {
          if (e.State == kStateSkipped) {
            emit({std::string(kEventSkipped), e.Name, e.Reason + " (as before; --retry reads it again)", 0, 0});
          } else {
            emit({std::string(kEventUnchanged), e.Name, "", 0, 0});
          }
        }
        return;
      case Verdict::Read:
        break;
    }
  }

  // One read gives both the text and the digest recorded with it: a file
  // rewritten after it was hashed is recorded under the digest of the bytes
  // its text came from, never under the earlier one.
  auto unreadable = [&](const base::Error& err) {
    // Without a digest no row can describe the file, as when hashing fails.
    if (digest.empty()) {
      emit({std::string(kEventSkipped), name, err.message, 0, 0});
    } else {
      skip(ctx, name, digest, err, f);
    }
  };
  bool replaced = false;
  auto opened = openCandidate(f, replaced);
  if (!opened) {
    // Another file or a link took its place since the walk: this run reads
    // nothing there and records nothing, the next one looks again.
    if (replaced) {
      emit({std::string(kEventSkipped), name, opened.error().message, 0, 0});
    } else {
      unreadable(opened.error());
    }
    return;
  }
  if (auto fits = extract::CheckSize(opened->size(), o.Extract); !fits) {
    // It grew past the limit since the walk: skipped as one found over it
    // then, without reading it, under the size and time it has now.
    file grown = f;
    grown.size = opened->size();
    grown.mtime = opened->mtime();
    skipOversized(ctx, grown, entries, fits.error(), std::string::npos);
    return;
  }
  // One buffer per thread carries each file from the read through decoding
  // and cleaning to the chunker, and comes back for the next file: a fresh
  // buffer of each file's size cost more in page faults than the work on it.
  std::string& buffer = base::PerThread<std::string, struct fileBuffer>();
  struct keepSmall {
    std::string& b;
    ~keepSmall() {
      // A large file's storage is not kept for the small ones after it.
      if (b.capacity() > kKeptBuffer) b = std::string();
    }
  } keep{buffer};
  // A dry run records and sends nothing, so the digest of what it reads
  // matters only where the manifest may list one of the file's documents.
  const bool needs_digest =
      !o.DryRun || isListed(name) || !remote.empty() || (listed && listed->listsUnder(name));
  std::string read_digest;
  if (needs_digest) {
    auto d = readHashedInto(ctx, *opened, buffer);
    if (!d) {
      unreadable(d.error());
      return;
    }
    read_digest = std::move(*d);
  } else if (auto st = readInto(ctx, *opened, buffer); !st) {
    unreadable(st.error());
    return;
  }
  // A file written to while it was read may mix two versions; nothing is
  // recorded, and the next run reads it again.
  if (auto steady = opened->unchanged(); !steady || !*steady) {
    emit({std::string(kEventSkipped), name, "changed while it was read; the next run reads it again", 0, 0});
    return;
  }
  if (needs_digest) digest = std::move(read_digest);
  // The row's size and time describe the bytes that were hashed.
  file read = f;
  read.size = opened->size();
  read.mtime = opened->mtime();

  auto parts = extract::BytesInPlace(ctx, base::PathText(base::PathFromText(f.abs).filename()), buffer, o.Extract);
  if (!parts) {
    skip(ctx, name, digest, parts.error(), read);
    return;
  }
  std::unordered_set<std::string> seen;
  for (const auto& part : *parts) {
    std::string doc = part.Name.empty() ? name : name + "!/" + part.Name;
    seen.insert(doc);
    if (part.Err) {
      skip(ctx, doc, digest, *part.Err, read);
    } else {
      send(ctx, doc, digest, part.Text, read);
    }
  }

  // Members that vanished from a container since it was last read.
  for (const auto& e : entries) {
    if (seen.count(e.Name) || e.Name == name) continue;
    if (o.DryRun) {
      emit({std::string(kEventWouldDelete), e.Name, "no longer in " + name, 0, 0});
      continue;
    }
    if (e.State == kStateSent) {
      auto st = c.Delete(ctx, coll.ID, e.Name);
      if (!st) {
        emit({std::string(kEventFailed), e.Name, "deleting: " + st.error().message, 0, 0});
        continue;
      }
      emit({std::string(kEventDeleted), e.Name, "no longer in " + name, 0, 0});
    }
    (void)l.Forget(ctx, gw, coll.ID, e.Name);
  }
  if (buffer.empty() && parts->size() == 1) buffer = std::move((*parts)[0].Text);
  buffer.clear();
}

void syncer::send(const base::Context& ctx, const std::string& doc, const std::string& digest,
                  std::string_view text, const file& f) {
  if (lists(doc, digest)) {
    record(ctx, doc, digest, kStateSent, "", manifestChunks(doc), f);
    emit({std::string(kEventUnchanged), doc, "", 0, 0});
    return;
  }
  // The chunks' texts are kept only while the document may still be sent:
  // a dry run needs their sizes alone, and a document past the gateway's
  // limit fails whatever they say, so a huge file never holds them all.
  const std::int64_t per_chunk = suppliesVectors() ? std::int64_t{coll.Dims} * kBytesPerDimension : 0;
  std::vector<std::string> texts;
  std::int64_t estimate = 0;
  int n = 0;
  bool keep = !o.DryRun;
  chunk::SplitEach(text, o.Chunk, [&](chunk::Chunk&& c) {
    ++n;
    estimate += static_cast<std::int64_t>(c.TextBytes()) + per_chunk;
    if (!keep) return;
    if (estimate > kMaxPayload) {
      keep = false;
      texts = {};
      return;
    }
    texts.push_back(c.Headings.empty() ? std::move(c.Body) : c.Text());
  });
  if (n == 0) {
    skip(ctx, doc, digest, extract::ErrNoText(), f);
    return;
  }
  if (estimate > kMaxPayload) {
    // Skipped, not failed: the same bytes are as large on every run, so
    // only a change of the file (or --retry) makes reading it again worth it.
    skip(ctx, doc, digest,
         base::Errorf("the document's payload is {}, over the {} MiB the gateway takes", base::FormatSize(estimate),
                      kMaxPayload >> 20),
         f);
    return;
  }
  if (o.DryRun) {
    emit({std::string(kEventWouldSend), doc, "", n, estimate});
    return;
  }
  std::vector<ChunkOut> records(texts.size());
  if (suppliesVectors()) {
    auto vectors = c.Embed(ctx, coll.EmbedModel, texts);
    if (!vectors) {
      fail(ctx, doc, digest, base::Wrap(vectors.error(), "embedding with " + coll.EmbedModel), f);
      return;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      static const std::vector<float> kEmpty;
      const auto& v = i < vectors->size() ? (*vectors)[i] : kEmpty;
      if (static_cast<int>(v.size()) != coll.Dims) {
        fail(ctx, doc, digest,
             base::Errorf("{} gave {} dimensions and the collection takes {}", coll.EmbedModel, v.size(), coll.Dims),
             f);
        return;
      }
      records[i].Embedding = v;
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) records[i].Text = std::move(texts[i]);
  put(ctx, doc, digest, n, estimate, f, records);
}

void syncer::put(const base::Context& ctx, const std::string& doc, const std::string& digest, int n,
                 std::int64_t estimate, const file& f, const std::vector<ChunkOut>& records) {
  auto changed = c.Put(ctx, coll.ID, doc, digest, f.size, records);
  if (!changed) {
    fail(ctx, doc, digest, changed.error(), f);
    return;
  }
  // The gateway holds the document now: that is written down even when the
  // run was stopped meanwhile.
  record(base::WithoutCancel(ctx), doc, digest, kStateSent, "", n, f);
  emit({std::string(kEventSent), doc, "", n, estimate});
}

}  // namespace kbsync
