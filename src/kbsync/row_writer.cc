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
  std::unique_lock lock(mu_);
  if (pending_.empty()) oldest_ = std::chrono::steady_clock::now();
  pending_.push_back(std::move(e));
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
  std::vector<Entry> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    if (pending_.empty()) {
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
    batch.swap(pending_);
    const std::size_t n = batch.size();
    lock.unlock();
    writeBatch(batch);
    batch.clear();
    lock.lock();
    written_ += n;
    done_.notify_all();
  }
}

void rowWriter::writeBatch(std::vector<Entry>& batch) { (void)ledger_.PutAll(ctx_, batch); }

}  // namespace kbsync
