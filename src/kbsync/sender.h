#pragma once

// The send stage of a sync: documents whose chunks are cut go out on many
// requests at once, while the extraction workers go on reading. Embedding
// requests gather the chunks of several documents, up to kEmbedBatch texts
// each; a document's put waits for its own vectors only. A gateway across a
// network then costs round trips in parallel, not one after another.
//
// With a cache, a document's texts whose vectors are kept go without a
// request: a document whose every vector is kept goes straight to its put,
// which carries the same vectors as one embedded in full. Vectors that come
// back are handed to the cache; a failed request hands it nothing.
//
// Each document ends exactly once, through its Done: with whether the
// gateway changed something, or with the error that ended it. An embedding
// request that fails ends every document with chunks in it, each with the
// same reason ("embedding with MODEL: ..."), and no other.
//
// Thread safety: Submit may be called from any number of threads at once.
// Done runs on one of the stage's own threads.

#include "base/context.h"
#include "base/error.h"
#include "kbsync/api.h"
#include "kbsync/embed_cache.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kbsync {

struct Outgoing {
  std::string Name, Digest;
  std::int64_t Bytes = 0;          // the file's size, as the put carries it
  std::vector<std::string> Texts;  // the chunks' texts, in order; at least one
  // What the document holds in memory until it is sent (texts and vectors):
  // what counts against SenderOptions::MaxBytesInFlight.
  std::int64_t Weight = 0;
  std::function<void(base::Result<bool> changed)> Done;
};

struct SenderOptions {
  // Requests under way at once at the most.
  int Requests = 64;
  // Documents held from Submit until their end, in Outgoing::Weight; a
  // Submit beyond it waits. One document is always let in, however large.
  std::int64_t MaxBytesInFlight = std::int64_t{256} << 20;
  // How long an embedding request not yet full waits for more texts.
  std::chrono::milliseconds Linger{10};
  // Vectors kept from earlier runs, asked and told only when this machine
  // embeds; none when null. It must outlive the stage.
  EmbedCache* Cache = nullptr;
};

class Sender {
 public:
  // Starts the stage's threads. Vectors are asked of `c` when `embed` is
  // true (this machine supplies the collection's vectors), with `coll`'s
  // model, and checked against its dimensions. Every request runs under
  // `ctx`. Fails when the system refuses a thread ("starting sender 3 of
  // 64: ..."); the threads already started are ended.
  static base::Result<std::unique_ptr<Sender>> Start(const base::Context& ctx, const Client& c,
                                                     const Collection& coll, bool embed, SenderOptions options);
  // Flushes, then ends the threads.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Takes a document; waits while too much is in flight.
  void Submit(Outgoing doc);
  // Sends what waits for more texts and returns once every document taken
  // so far has ended. Submit may be called again afterwards.
  void Flush();

 private:
  Sender(const base::Context& ctx, const Client& c, const Collection& coll, bool embed, SenderOptions options);
  void stop();

  struct Doc;
  struct Slice {
    std::shared_ptr<Doc> doc;
    std::size_t first = 0, count = 0;
  };
  using Batch = std::vector<Slice>;

  void run();
  // Takes the next piece of work under `lock`; false when the stage ends.
  bool next(std::unique_lock<std::mutex>& lock, Batch& batch, std::shared_ptr<Doc>& put);
  void embed(Batch batch);
  void put(const std::shared_ptr<Doc>& doc);
  // Ends `doc` once: releases its weight and calls its Done.
  void end(const std::shared_ptr<Doc>& doc, base::Result<bool> result);
  void closeBatch();
  // Whether a document of `weight` may be taken now.
  bool fits(std::int64_t weight) const;
  // Fills the vectors of `doc` that the cache keeps.
  void fromCache(Doc& doc);

  const base::Context ctx_;
  const Client& client_;
  const Collection coll_;
  const bool embed_;
  const SenderOptions options_;

  std::mutex mu_;
  std::condition_variable work_, room_, idle_;
  Batch open_;  // gathering texts
  std::size_t open_texts_ = 0;
  std::chrono::steady_clock::time_point opened_at_;
  std::deque<Batch> batches_;              // full, waiting for a thread
  std::deque<std::shared_ptr<Doc>> puts_;  // every vector there
  std::int64_t in_flight_ = 0;
  std::size_t open_docs_ = 0;
  int flushing_ = 0;      // callers of Flush waiting: batches go without lingering
  int room_waiting_ = 0;  // callers of Submit waiting for room
  bool lingering_ = false;  // a thread times the open batch
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kbsync
