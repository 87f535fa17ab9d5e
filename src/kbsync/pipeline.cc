// The per-file pipeline: decide what the collection needs for one file,
// then read, cut, embed and send only when it needs the document.

#include "base/activity.h"
#include "base/doc_name.h"
#include "base/per_thread.h"
#include "base/text.h"
#include "chunk/chunk.h"
#include "extract/extract.h"
#include "kbsync/remote_docs.h"
#include "kbsync/row_writer.h"
#include "kbsync/sender.h"
#include "kbsync/syncer.h"
#include "kbsync/walk_dir.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace kbsync {
namespace {

// The gateway refuses single documents above this payload.
constexpr std::int64_t kMaxPayload = std::int64_t{60} << 20;
constexpr std::int64_t kBytesPerDimension = 10;
// The most storage a worker keeps for the next file after reading one.
constexpr std::size_t kKeptBuffer = std::size_t{16} << 20;

constexpr std::string_view kAsBefore = " (as before; --retry reads it again)";

bool allOf(std::span<const EntryView> rows, auto pred) { return std::all_of(rows.begin(), rows.end(), pred); }
bool anyOf(std::span<const EntryView> rows, auto pred) { return std::any_of(rows.begin(), rows.end(), pred); }

bool alreadyRecorded(std::span<const EntryView> rows, std::string_view doc, const digestValue& digest, int n,
                     const fileList::entry& f) {
  for (const auto& e : rows) {
    if (e.Name == doc) {
      return e.File == f.abs && e.Size == f.size && e.MTime == f.mtime && e.Digest == digest &&
             e.State == RowState::Sent && e.Reason.empty() && e.Chunks == n;
    }
  }
  return false;
}

// One buffer per thread carries each file from the read through decoding
// and cleaning to the chunker, and comes back for the next file: a fresh
// buffer of each file's size cost more in page faults than the work on it.
class fileBuffer {
 public:
  fileBuffer() : bytes_(base::PerThread<std::string, fileBuffer>()) {}
  ~fileBuffer() {
    // A large file's storage is not kept for the small ones after it.
    if (bytes_.capacity() > kKeptBuffer) bytes_ = std::string();
  }
  fileBuffer(const fileBuffer&) = delete;
  fileBuffer& operator=(const fileBuffer&) = delete;

  std::string& bytes() { return bytes_; }

  // Takes back the storage extraction took over with the text of a file of
  // one document, and empties it for the next file.
  void takeBack(std::vector<extract::Part>& parts) {
    if (bytes_.empty() && parts.size() == 1) bytes_ = std::move(parts[0].Text);
    bytes_.clear();
  }

 private:
  std::string& bytes_;
};

}  // namespace

Verdict decide(const fileList::entry& f, const digestValue& digest, std::span<const EntryView> rows,
               const remoteDocs& listed, bool retry) {
  // Already there: the gateway holds this very content under this name,
  // whoever sent it. A row that already says exactly this is left as it
  // is: rewriting thousands of identical rows made every re-run pay for the
  // writes.
  if (listed.lists(f.name, digest)) {
    return alreadyRecorded(rows, f.name, digest, listed.chunks(f.name), f) ? Verdict::Unchanged
                                                                           : Verdict::Adopt;
  }

  // Nothing to do: the ledger and the manifest agree that every document of
  // this file is as it should be.
  bool nothing_to_do =
      !rows.empty() && allOf(rows, [&](const EntryView& e) { return e.Digest == digest; }) &&
      !anyOf(rows, [](const EntryView& e) { return e.State == RowState::Failed; }) &&
      allOf(rows,
            [&](const EntryView& e) { return e.State != RowState::Sent || listed.lists(e.Name, digest); }) &&
      !(retry && anyOf(rows, [](const EntryView& e) { return e.State == RowState::Skipped; }));
  return nothing_to_do ? Verdict::AsBefore : Verdict::Read;
}

bool syncer::quick(const base::Context& ctx, std::size_t i) {
  if (ctx.Done()) return false;
  const ownRow* r = rows.ownOf(i);
  if (!r) return false;
  const fileList::entry f = files.at(i);
  if (r->size != f.size || r->mtime_ns != f.mtime.time_since_epoch().count()) return false;
  if (rows.hasOthers(f.abs)) return false;
  // Its events carry the file to the caller; nothing is read, so no bytes.
  base::ActivityScope busy(f.name, f.abs, 0);
  const EntryView own = rows.view(*r, f);
  // A file whose members the manifest lists needs their rows too, and they
  // are not on the candidate.
  if (listed.lists(f.name, own.Digest) && listed.listsUnder(f.name)) return false;
  return settled(ctx, f, own.Digest, std::span(&own, 1));
}

void syncer::one(const base::Context& ctx, std::size_t i) {
  const fileList::entry f = files.at(i);
  // Extraction turns its own allocation failures into the file's outcome;
  // this catches those of chunking and sending, so that a file too large
  // for the memory this process may take costs that file alone and the run
  // still closes. Nothing is recorded: the next run tries it again.
  try {
    steps(ctx, f, i);
  } catch (const std::bad_alloc&) {
    emit(EventKind::Failed, f.name, "reading it ran out of memory");
  }
}

void syncer::steps(const base::Context& ctx, const fileList::entry& f, std::size_t i) {
  if (ctx.Done()) return;
  // Tells a display what this worker holds, and the caller's event
  // consumer which file, since when, and which programs read it.
  base::ActivityScope busy(f.name, f.abs, f.size);
  const std::vector<EntryView> file_rows = rows.of(i, f);
  // A file over the size limit is skipped on the size the walk saw, before
  // it is hashed or read: hashing a 50 GB file only to skip it took a
  // minute.
  if (auto fits = extract::CheckSize(f.size, o.Extract); !fits) {
    skipOversized(ctx, f, file_rows, fits.error(), i);
    return;
  }
  const std::optional<digestValue> before = digestBefore(ctx, f, file_rows, i);
  if (!before) return;
  if (!before->empty() && settled(ctx, f, *before, file_rows)) return;

  fileBuffer buffer;
  const std::optional<readFile> r = read(ctx, f, file_rows, *before, buffer.bytes());
  if (!r) return;
  std::optional<std::vector<extract::Part>> parts = extractFrom(ctx, *r, buffer.bytes());
  if (!parts) return;
  prune(ctx, f.name, file_rows, sendAll(ctx, *r, *parts));
  buffer.takeBack(*parts);
}

std::optional<digestValue> syncer::digestBefore(const base::Context& ctx, const fileList::entry& f,
                                                std::span<const EntryView> file_rows, std::size_t i) {
  // A row of this collection with the same path, size and modification
  // time answers without a statement; the ledger's cache answers for any
  // other gateway or collection. A file with no row here and no document
  // on the gateway can only be read, so it is not hashed beforehand: its
  // digest comes from the one read that extraction needs.
  for (const auto& e : file_rows) {
    if (e.Size == f.size && e.MTime == f.mtime) return e.Digest;
  }
  if (auto remembered = known(ctx, f, i)) return remembered;
  if (file_rows.empty() && !listed.contains(f.name)) return digestValue();
  auto hashed = hashFile(ctx, f);
  if (!hashed) {
    emit(EventKind::Skipped, f.name, hashed.error().message);
    return std::nullopt;
  }
  return digestValue::of(*hashed);
}

std::optional<digestValue> syncer::known(const base::Context& ctx, const fileList::entry& f,
                                         std::size_t i) const {
  if (i != std::string::npos && rows.readAhead(i)) return rows.knownAhead(i);
  auto text = l.Known(ctx, f.abs, f.size, f.mtime);
  if (!text) return std::nullopt;
  return digestValue::of(*text);
}

bool syncer::settled(const base::Context& ctx, const fileList::entry& f, const digestValue& digest,
                     std::span<const EntryView> file_rows) {
  switch (decide(f, digest, file_rows, listed, o.Retry)) {
    case Verdict::Adopt:
      record(ctx, f.name, digest, RowState::Sent, "", listed.chunks(f.name), f);
      [[fallthrough]];
    case Verdict::Unchanged:
      adoptMembers(ctx, f, digest, file_rows);
      emit(EventKind::Unchanged, f.name);
      return true;
    case Verdict::AsBefore:
      for (const auto& e : file_rows) {
        if (e.State == RowState::Skipped) {
          emit(EventKind::Skipped, e.Name, std::string(e.Reason) + std::string(kAsBefore));
        } else {
          emit(EventKind::Unchanged, e.Name);
        }
      }
      return true;
    case Verdict::Read:
      break;
  }
  return false;
}

void syncer::adoptMembers(const base::Context& ctx, const fileList::entry& f, const digestValue& digest,
                          std::span<const EntryView> file_rows) {
  if (o.DryRun) return;
  for (const std::string_view m : listed.namesUnder(f.name)) {
    if (!listed.lists(m, digest)) continue;
    const int n = listed.chunks(m);
    if (!alreadyRecorded(file_rows, m, digest, n, f)) record(ctx, m, digest, RowState::Sent, "", n, f);
  }
}

void syncer::unreadable(const base::Context& ctx, const fileList::entry& f, const digestValue& before,
                        const base::Error& err) {
  // Without a digest no row can describe the file, as when hashing fails.
  if (before.empty()) {
    emit(EventKind::Skipped, f.name, err.message);
  } else {
    skip(ctx, f.name, before, err, f);
  }
}

std::optional<openFile> syncer::openToRead(const base::Context& ctx, const fileList::entry& f,
                                           std::span<const EntryView> file_rows, const digestValue& before) {
  bool replaced = false;
  auto opened = openCandidate(f, replaced);
  if (!opened) {
    // Another file or a link took its place since the walk: this run reads
    // nothing there and records nothing, the next one looks again.
    if (replaced) {
      emit(EventKind::Skipped, f.name, opened.error().message);
    } else {
      unreadable(ctx, f, before, opened.error());
    }
    return std::nullopt;
  }
  if (auto fits = extract::CheckSize(opened->size(), o.Extract); !fits) {
    // It grew past the limit since the walk: skipped as one found over it
    // then, without reading it, under the size and time it has now.
    fileList::entry grown = f;
    grown.size = opened->size();
    grown.mtime = opened->mtime();
    skipOversized(ctx, grown, file_rows, fits.error(), std::string::npos);
    return std::nullopt;
  }
  return std::move(*opened);
}

std::optional<readFile> syncer::read(const base::Context& ctx, const fileList::entry& f,
                                     std::span<const EntryView> file_rows, const digestValue& before,
                                     std::string& bytes) {
  auto opened = openToRead(ctx, f, file_rows, before);
  if (!opened) return std::nullopt;
  // One read gives both the text and the digest recorded with it: a file
  // rewritten after it was hashed is recorded under the digest of the bytes
  // its text came from, never under the earlier one. A dry run records and
  // sends nothing, so there the digest matters only where the manifest may
  // list one of the file's documents.
  const bool needs_digest = !o.DryRun || listed.contains(f.name) || listed.listsUnder(f.name);
  std::optional<digestValue> read_digest;
  if (needs_digest) {
    auto d = readHashedInto(ctx, *opened, bytes);
    if (!d) {
      unreadable(ctx, f, before, d.error());
      return std::nullopt;
    }
    read_digest = digestValue::of(*d);
  } else if (auto st = readInto(ctx, *opened, bytes); !st) {
    unreadable(ctx, f, before, st.error());
    return std::nullopt;
  }
  // A file written to while it was read may mix two versions; nothing is
  // recorded, and the next run reads it again.
  if (auto steady = opened->unchanged(); !steady || !*steady) {
    emit(EventKind::Skipped, f.name, "changed while it was read; the next run reads it again");
    return std::nullopt;
  }
  // The row's size and time describe the bytes that were read.
  readFile out{f, read_digest ? std::move(*read_digest) : before};
  out.file.size = opened->size();
  out.file.mtime = opened->mtime();
  return out;
}

std::optional<std::vector<extract::Part>> syncer::extractFrom(const base::Context& ctx, const readFile& r,
                                                              std::string& bytes) {
  auto parts = extract::BytesInPlace(ctx, baseName(r.file.abs), bytes, o.Extract);
  if (!parts) {
    skip(ctx, r.file.name, r.digest, parts.error(), r.file);
    return std::nullopt;
  }
  return std::move(*parts);
}

docNames syncer::sendAll(const base::Context& ctx, const readFile& r,
                         const std::vector<extract::Part>& parts) {
  docNames docs;
  for (const auto& part : parts) {
    std::string doc = base::MemberDocName(r.file.name, part.Name);
    if (part.Err) {
      skip(ctx, doc, r.digest, *part.Err, r.file);
    } else {
      send(ctx, r, doc, part.Text);
    }
    docs.insert(std::move(doc));
  }
  return docs;
}

void syncer::send(const base::Context& ctx, const readFile& r, const std::string& doc,
                  std::string_view text) {
  if (listed.lists(doc, r.digest)) {
    record(ctx, doc, r.digest, RowState::Sent, "", listed.chunks(doc), r.file);
    emit(EventKind::Unchanged, doc);
    return;
  }
  cutDoc c = cut(text);
  if (c.chunks == 0) {
    skip(ctx, doc, r.digest, extract::ErrNoText(), r.file);
    return;
  }
  if (c.bytes > kMaxPayload) {
    // Skipped, not failed: the same bytes are as large on every run, so
    // only a change of the file (or --retry) makes reading it again worth it.
    skip(ctx, doc, r.digest,
         base::Errorf("the document's payload is {}, over the {} MiB the gateway takes",
                      base::FormatSize(c.bytes), kMaxPayload >> 20),
         r.file);
    return;
  }
  if (o.DryRun) {
    emit(Event{EventKind::WouldSend, doc, "", c.chunks, c.bytes});
    return;
  }
  submit(ctx, r, doc, std::move(c));
}

void syncer::submit(const base::Context& ctx, const readFile& r, const std::string& doc, cutDoc c) {
  // The worker goes on to its next file; the document's end is written
  // down from the send stage.
  sender->Submit(Outgoing{
      .Name = doc,
      .Digest = r.digest.text(),
      .Bytes = r.file.size,
      .Texts = std::move(c.texts),
      .Weight = c.bytes,
      .Done = [this, ctx, file = r.file, digest = r.digest, doc, chunks = c.chunks, bytes = c.bytes,
               held = base::CurrentActivity()](base::Result<bool> changed) {
        // The events of the document name the file that gave it, as the
        // worker's would have.
        std::optional<base::ActivityScope> busy;
        if (held) busy.emplace(*held);
        if (!changed) {
          fail(ctx, doc, digest, changed.error(), file);
          return;
        }
        // The gateway holds the document now: that is written down even
        // when the run was stopped meanwhile.
        record(base::WithoutCancel(ctx), doc, digest, RowState::Sent, "", chunks, file);
        emit(Event{EventKind::Sent, doc, "", chunks, bytes});
      }});
  if (ordered) sender->Flush();
}

cutDoc syncer::cut(std::string_view text) const {
  // The chunks' texts are kept only while the document may still be sent:
  // a dry run needs their sizes alone, and a document past the gateway's
  // limit fails whatever they say, so a huge file never holds them all.
  const std::int64_t per_chunk = suppliesVectors() ? std::int64_t{coll.Dims} * kBytesPerDimension : 0;
  cutDoc out;
  bool keep = !o.DryRun;
  chunk::SplitEach(text, o.Chunk, [&](chunk::Chunk&& ch) {
    ++out.chunks;
    out.bytes += static_cast<std::int64_t>(ch.TextBytes()) + per_chunk;
    if (!keep) return;
    if (out.bytes > kMaxPayload) {
      keep = false;
      out.texts = {};
      return;
    }
    out.texts.push_back(ch.Headings.empty() ? std::move(ch.Body) : ch.Text());
  });
  return out;
}

void syncer::prune(const base::Context& ctx, std::string_view name, std::span<const EntryView> file_rows,
                   const docNames& docs) {
  for (const auto& e : file_rows) {
    if (e.Name == name || docs.contains(e.Name)) continue;
    const std::string doc(e.Name);
    const std::string why = "no longer in " + std::string(name);
    if (o.DryRun) {
      emit(EventKind::WouldDelete, doc, why);
      continue;
    }
    if (e.State == RowState::Sent) {
      auto st = c.Delete(ctx, coll.ID, doc);
      if (!st) {
        emit(EventKind::Failed, doc, "deleting: " + st.error().message);
        continue;
      }
      emit(EventKind::Deleted, doc, why);
    }
    (void)l.Forget(ctx, gw, coll.ID, doc);
  }
}

void syncer::skipOversized(const base::Context& ctx, const fileList::entry& f,
                           std::span<const EntryView> file_rows, const base::Error& err, std::size_t i) {
  // The row carries a digest only when one is known without reading the
  // file; otherwise none, which no manifest lists. Either way a later run
  // finds the row by the file's size and time and reads nothing.
  digestValue digest;
  const EntryView* own = nullptr;
  for (const auto& e : file_rows) {
    if (e.Size == f.size && e.MTime == f.mtime) {
      if (digest.empty()) digest = e.Digest;
      if (e.Name == f.name) own = &e;
    }
  }
  if (digest.empty()) {
    if (auto remembered = known(ctx, f, i)) digest = std::move(*remembered);
  }
  if (own && own->State == RowState::Skipped && own->Reason == err.message && own->Digest == digest &&
      !o.Retry) {
    emit(EventKind::Skipped, f.name, err.message + std::string(kAsBefore));
    return;
  }
  skip(ctx, f.name, digest, err, f);
}

void syncer::skip(const base::Context& ctx, std::string_view doc, const digestValue& digest,
                  const base::Error& err, const fileList::entry& f) {
  record(ctx, doc, digest, RowState::Skipped, err.message, 0, f);
  emit(EventKind::Skipped, doc, err.message);
}

void syncer::fail(const base::Context& ctx, std::string_view doc, const digestValue& digest,
                  const base::Error& err, const fileList::entry& f) {
  record(ctx, doc, digest, RowState::Failed, err.message, 0, f);
  emit(EventKind::Failed, doc, err.message);
}

void syncer::record(const base::Context& ctx, std::string_view doc, const digestValue& digest, RowState state,
                    const std::string& reason, int n, const fileList::entry& f) {
  if (o.DryRun) return;
  Entry e;
  e.Gateway = gw;
  e.Collection = coll.ID;
  e.Name = doc;
  e.File = f.abs;
  e.Size = f.size;
  e.MTime = f.mtime;
  e.Digest = digest.text();
  e.State = state;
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

}  // namespace kbsync
