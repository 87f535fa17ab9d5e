#pragma once

// Writes the ledger rows of a sync run in batches, one transaction each:
// a transaction per row made the ledger a large part of a first sync of
// many small files. The vectors the run keeps, and their uses, go the same
// way.
//
// A row handed over reaches the database within about kMaxDelay, or sooner
// when a batch is full, and every row handed over is written before flush or
// close returns; the run calls close before it records its end. What a
// process that is killed had not written yet is what the next run finds on
// the gateway and adopts, or reads again: the ledger only remembers work, it
// never vouches for it.
//
// Thread safety: put may be called from any number of threads at once.

#include "base/context.h"
#include "kbsync/ledger.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace kbsync {

class rowWriter {
 public:
  static constexpr std::size_t kBatch = 512;
  static constexpr std::chrono::milliseconds kMaxDelay{500};

  // Rows are written under `ctx`, which should not be cancelled by an
  // interrupt: a row handed over describes work already done.
  rowWriter(Ledger& ledger, base::Context ctx);
  ~rowWriter();
  rowWriter(const rowWriter&) = delete;
  rowWriter& operator=(const rowWriter&) = delete;

  // Hands a row over. Without a thread of its own (the system refused one),
  // the row is written at once.
  void put(Entry e);
  // Hands a kept vector, or the use of one, over; written like the rows.
  void put(KeptVector v);

  // Returns once every row handed over so far is written (or its batch
  // failed: a failed write, like Ledger::Put's, costs a re-read later).
  void flush();

 private:
  struct batch {
    std::vector<Entry> rows;
    std::vector<KeptVector> vectors;
    std::size_t size() const { return rows.size() + vectors.size(); }
  };
  // Appends `add` to what the thread is to write.
  template <class Row>
  void hand(std::vector<Row> batch::*list, Row&& add);
  void run();
  void writeBatch(batch& b);

  Ledger& ledger_;
  base::Context ctx_;
  std::mutex mu_;
  std::condition_variable wake_;  // rows waiting, a flush asked for, or closing
  std::condition_variable done_;  // a batch was written
  batch pending_;
  std::chrono::steady_clock::time_point oldest_{};
  std::size_t handed_ = 0;   // rows and vectors handed over so far
  std::size_t written_ = 0;  // rows and vectors whose batch has been written
  bool flushing_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kbsync
