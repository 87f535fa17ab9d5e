/*
 * Runs a pool of threads that carry documents from Submit through embedding to their put, with the
 * queues and counters they share under one mutex. Submit cuts a document's texts without vectors
 * into slices of the open batch; a full, overdue or flushed batch is embedded by a thread, and the
 * batch that brings a document's last vector queues its put. Documents with no vector to fetch go
 * straight to that queue. Whatever the path, end() calls Done and gives the weight back, which
 * lets blocked callers of Submit go on. Requests, cache calls and Done run without the mutex held.
 */
#include "kbsync/sender.h"

#include "base/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

namespace kbsync {

// A document from Submit to its end. chunks[i] belongs to out.Texts[i], and an empty Embedding
// marks a vector not there yet. Once threads can reach the document, missing and ended change only
// under mu_.
struct Sender::Doc {
  Outgoing out;
  std::vector<ChunkOut> chunks;
  std::size_t missing = 0;  // vectors still to come
  bool ended = false;
};

Sender::Sender(const base::Context& ctx, const Client& c, const Collection& coll, bool embed,
               SenderOptions options)
    : ctx_(ctx), client_(c), coll_(coll), embed_(embed), options_(options) {}

base::Result<std::unique_ptr<Sender>> Sender::Start(const base::Context& ctx, const Client& c,
                                                    const Collection& coll, bool embed, SenderOptions options) {
  std::unique_ptr<Sender> s(new Sender(ctx, c, coll, embed, options));
  const int n = std::max(1, options.Requests);
  s->threads_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t = base::StartThread([self = s.get()] { self->run(); });
    // Returning destroys `s`, whose destructor finds no open document to wait for and joins the
    // threads already started.
    if (!t) return base::Fail(base::Wrap(std::move(t.error()), fmt::format("starting sender {} of {}", i + 1, n)));
    s->threads_.push_back(std::move(*t));
  }
  return s;
}

Sender::~Sender() {
  // Flushing comes first so that every Done has run before the threads are told to stop.
  Flush();
  stop();
}

void Sender::stop() {
  {
    std::scoped_lock lock(mu_);
    // Set under the mutex: a thread that has just read false in next() is then already waiting
    // when the notice comes, and cannot miss it.
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void Sender::Submit(Outgoing out) {
  auto doc = std::make_shared<Doc>();
  doc->out = std::move(out);
  doc->chunks.resize(doc->out.Texts.size());
  if (embed_) fromCache(*doc);
  std::unique_lock lock(mu_);
  if (!fits(doc->out.Weight)) {
    ++room_waiting_;
    room_.wait(lock, [&] { return fits(doc->out.Weight); });
    --room_waiting_;
  }
  in_flight_ += doc->out.Weight;
  ++open_docs_;
  if (!embed_) {
    puts_.push_back(std::move(doc));
    lock.unlock();
    work_.notify_one();
    return;
  }
  // Only the texts still without a vector are queued, each run of them in
  // order.
  const auto& chunks = doc->chunks;
  doc->missing = static_cast<std::size_t>(
      std::ranges::count_if(chunks, [](const ChunkOut& c) { return c.Embedding.empty(); }));
  if (doc->missing == 0) {
    puts_.push_back(std::move(doc));
    lock.unlock();
    work_.notify_one();
    return;
  }
  std::size_t closed = 0;
  for (std::size_t first = 0; first < chunks.size();) {
    if (!chunks[first].Embedding.empty()) {
      ++first;
      continue;
    }
    if (open_.empty()) opened_at_ = std::chrono::steady_clock::now();
    std::size_t count = 0;
    // A slice is a run of consecutive texts, cut off where the batch is full: with 30 of 32 places
    // taken, a document of 5 texts leaves 2 here and 3 in the next batch. open_texts_ is below the
    // limit at this point, so each slice holds at least one text.
    while (first + count < chunks.size() && count < kEmbedBatch - open_texts_ &&
           chunks[first + count].Embedding.empty()) {
      ++count;
    }
    open_.push_back(Slice{doc, first, count});
    open_texts_ += count;
    first += count;
    if (open_texts_ == kEmbedBatch) {
      closeBatch();
      ++closed;
    }
  }
  // A thread for each full batch, and one to time the open batch's linger
  // when none does yet. Waking more would only have them wait again.
  const std::size_t wakes = closed + (!open_.empty() && !lingering_ ? 1 : 0);
  lock.unlock();
  for (std::size_t i = 0; i < wakes; ++i) work_.notify_one();
}

// Called with mu_ held. Under a limit of 25, documents of weight 10 are let in while the sum is 10
// or 20; a third would make 30 and waits.
bool Sender::fits(std::int64_t weight) const {
  return in_flight_ == 0 || in_flight_ + weight <= options_.MaxBytesInFlight;
}

void Sender::fromCache(Doc& doc) {
  if (!options_.Cache) return;
  std::vector<std::vector<float>> kept = options_.Cache->Lookup(doc.out.Texts);
  for (std::size_t i = 0; i < kept.size() && i < doc.chunks.size(); ++i) {
    // A kept vector of another length is dropped, so its text is embedded afresh like one the
    // cache lacks.
    if (static_cast<int>(kept[i].size()) == coll_.Dims) doc.chunks[i].Embedding = std::move(kept[i]);
  }
}

void Sender::closeBatch() {
  batches_.push_back(std::move(open_));
  open_ = {};
  open_texts_ = 0;
}

void Sender::Flush() {
  std::unique_lock lock(mu_);
  ++flushing_;
  work_.notify_all();
  idle_.wait(lock, [&] { return open_docs_ == 0; });
  --flushing_;
}

// On true just one of `batch` and `put` is filled. Waiting releases the lock, so every wake starts
// the checks over. stopping_ is looked at only when both queues are empty, so queued work is still
// done.
bool Sender::next(std::unique_lock<std::mutex>& lock, Batch& batch, std::shared_ptr<Doc>& put) {
  // A thread that takes work while a batch is open and untimed hands the
  // timing on to an idle one.
  auto passLinger = [&] {
    if (!open_.empty() && !lingering_) work_.notify_one();
  };
  for (;;) {
    // Puts first: each one ends a document and frees what it holds.
    if (!puts_.empty()) {
      put = std::move(puts_.front());
      puts_.pop_front();
      passLinger();
      return true;
    }
    if (!batches_.empty()) {
      batch = std::move(batches_.front());
      batches_.pop_front();
      passLinger();
      return true;
    }
    if (!open_.empty()) {
      const auto due = opened_at_ + options_.Linger;
      if (flushing_ > 0 || std::chrono::steady_clock::now() >= due) {
        closeBatch();
        continue;
      }
      // One thread times the open batch; the others wait for work.
      if (!lingering_) {
        lingering_ = true;
        work_.wait_until(lock, due);
        lingering_ = false;
        continue;
      }
    }
    if (stopping_) return false;
    work_.wait(lock);
  }
}

void Sender::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    Batch batch;
    std::shared_ptr<Doc> doc;
    if (!next(lock, batch, doc)) return;
    lock.unlock();
    if (doc) {
      put(doc);
    } else {
      embed(std::move(batch));
    }
    lock.lock();
  }
}

void Sender::embed(Batch batch) {
  std::vector<std::string> texts;
  base::Result<std::vector<std::vector<float>>> vectors;
  try {
    // The texts stay where they are until every vector of their document
    // has come: nothing writes them meanwhile.
    for (const Slice& s : batch) {
      for (std::size_t i = 0; i < s.count; ++i) texts.push_back(s.doc->out.Texts[s.first + i]);
    }
    vectors = client_.Embed(ctx_, coll_.EmbedModel, texts);
    // Done before the vectors are moved into the chunks below, which would leave nothing to store.
    if (vectors && options_.Cache) options_.Cache->Store(texts, *vectors);
  } catch (const std::bad_alloc&) {
    vectors = base::Fail(base::MakeError("sending it ran out of memory"));
  }
  texts = {};
  std::vector<std::shared_ptr<Doc>> ready, failed;
  std::vector<base::Error> reasons;
  {
    std::scoped_lock lock(mu_);
    std::size_t at = 0;
    for (const Slice& s : batch) {
      Doc& d = *s.doc;
      const std::size_t from = at;
      // Advances even past documents that have ended, so that each later slice still reads its own
      // vectors.
      at += s.count;
      // Another batch with part of this document failed first; ending it again would call Done
      // twice.
      if (d.ended) continue;
      if (!vectors) {
        d.ended = true;
        failed.push_back(s.doc);
        reasons.push_back(base::Wrap(vectors.error(), "embedding with " + coll_.EmbedModel));
        continue;
      }
      bool fits = true;
      for (std::size_t i = 0; i < s.count; ++i) {
        // A position the gateway left out counts as a vector of no dimensions.
        const std::size_t dims = from + i < vectors->size() ? (*vectors)[from + i].size() : 0;
        if (static_cast<int>(dims) != coll_.Dims) {
          d.ended = true;
          failed.push_back(s.doc);
          reasons.push_back(base::Errorf("{} gave {} dimensions and the collection takes {}", coll_.EmbedModel,
                                         dims, coll_.Dims));
          fits = false;
          break;
        }
        d.chunks[s.first + i].Embedding = std::move((*vectors)[from + i]);
      }
      if (!fits) continue;
      d.missing -= s.count;
      if (d.missing == 0) ready.push_back(s.doc);
    }
    for (auto& r : ready) puts_.push_back(std::move(r));
  }
  // This thread takes one of them itself.
  for (std::size_t i = 1; i < ready.size(); ++i) work_.notify_one();
  for (std::size_t i = 0; i < failed.size(); ++i) end(failed[i], base::Fail(std::move(reasons[i])));
}

void Sender::put(const std::shared_ptr<Doc>& doc) {
  Doc& d = *doc;
  base::Result<bool> changed;
  try {
    // No batch needs the texts any more: a document is queued for its put only when no vector is
    // left to fetch.
    for (std::size_t i = 0; i < d.chunks.size(); ++i) d.chunks[i].Text = std::move(d.out.Texts[i]);
    d.out.Texts = {};
    changed = client_.Put(ctx_, coll_.ID, d.out.Name, d.out.Digest, d.out.Bytes, d.chunks);
  } catch (const std::bad_alloc&) {
    changed = base::Fail(base::MakeError("sending it ran out of memory"));
  }
  {
    std::scoped_lock lock(mu_);
    d.ended = true;
  }
  end(doc, std::move(changed));
}

// What the document holds goes with the last batch that refers to it: a
// request still under way may be reading its texts.
void Sender::end(const std::shared_ptr<Doc>& doc, base::Result<bool> result) {
  Doc& d = *doc;
  // Done runs before the document is counted as ended, so when Flush returns every Done has
  // returned too.
  if (d.out.Done) d.out.Done(std::move(result));
  bool wake_room = false, wake_idle = false;
  {
    std::scoped_lock lock(mu_);
    in_flight_ -= d.out.Weight;
    --open_docs_;
    wake_room = room_waiting_ > 0;
    wake_idle = open_docs_ == 0 && flushing_ > 0;
  }
  if (wake_room) room_.notify_all();
  if (wake_idle) idle_.notify_all();
}

}  // namespace kbsync
