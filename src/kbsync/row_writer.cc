#include "kbsync/row_writer.h"

#include "base/thread.h"

#include <utility>

namespace kbsync {

rowWriter::rowWriter(Ledger& ledger, base::Context ctx) : ledger_(ledger), ctx_(std::move(ctx)) {
  auto t = base::StartThread([this] { run(); });
  if (t) thread_ = std::move(*t);
}

rowWriter::~rowWriter() {
  {
    std::scoped_lock lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void rowWriter::put(Entry e) {
  if (!thread_.joinable()) {
    (void)ledger_.Put(ctx_, e);
    return;
  }
  hand(&batch::rows, std::move(e));
}

void rowWriter::put(KeptVector v) {
  if (!thread_.joinable()) {
    (void)ledger_.PutVectors(ctx_, std::span(&v, 1));
    return;
  }
  hand(&batch::vectors, std::move(v));
}

template <class Row>
void rowWriter::hand(std::vector<Row> batch::*list, Row&& add) {
  std::unique_lock lock(mu_);
  if (pending_.size() == 0) oldest_ = std::chrono::steady_clock::now();
  (pending_.*list).push_back(std::move(add));
  ++handed_;
  // The first row starts the delay; a full batch is written at once.
  if (pending_.size() == 1 || pending_.size() >= kBatch) {
    lock.unlock();
    wake_.notify_one();
  }
}

void rowWriter::flush() {
  std::unique_lock lock(mu_);
  if (!thread_.joinable()) return;
  const std::size_t target = handed_;
  flushing_ = true;
  wake_.notify_one();
  done_.wait(lock, [&] { return written_ >= target; });
  flushing_ = false;
}

void rowWriter::run() {
  batch taken;
  std::unique_lock lock(mu_);
  for (;;) {
    if (pending_.size() == 0) {
      if (closing_) return;
      done_.notify_all();
      wake_.wait(lock);
      continue;
    }
    // A batch that is not full waits for more rows until its oldest row
    // has waited long enough, unless a flush or the end asks for it.
    if (!closing_ && !flushing_ && pending_.size() < kBatch &&
        wake_.wait_until(lock, oldest_ + kMaxDelay) == std::cv_status::no_timeout) {
      continue;
    }
    std::swap(taken, pending_);
    const std::size_t n = taken.size();
    lock.unlock();
    writeBatch(taken);
    taken.rows.clear();
    taken.vectors.clear();
    lock.lock();
    written_ += n;
    done_.notify_all();
  }
}

void rowWriter::writeBatch(batch& b) {
  (void)ledger_.PutAll(ctx_, b.rows);
  (void)ledger_.PutVectors(ctx_, b.vectors);
}

}  // namespace kbsync
