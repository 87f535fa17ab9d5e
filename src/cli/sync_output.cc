/*
 * Prints a sync's lines from several threads and, when live, keeps a status line below them.
 * Print, the counting calls and the ticker thread share the stream, the tally and the first error
 * under mu_. After a failed write, printing and redrawing cease, and stop_ is called with the lock
 * released. EndStatusLine joins the ticker before it erases the line, and the destructor calls it
 * too.
 */
#include "cli/sync_output.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/console.h"
#include "base/terminal.h"
#include "base/thread.h"

namespace cli {

bool StatusLineWanted(const std::ostream& out) {
  if (&out != &std::cout || !base::StdoutIsTerminal()) return false;
  const auto term = base::EnvironmentVariable("TERM");
  if (term && *term == "dumb") return false;
#ifndef _WIN32
  // A terminal that names no kind is not trusted with escape sequences;
  // Windows consoles name none.
  if (!term || term->empty()) return false;
#endif
  return base::EnableTerminalSequences();
}

SyncOutput::SyncOutput(std::ostream& out, bool live, bool dry_run, std::function<void()> stop)
    : out_(out), dry_run_(dry_run), stop_(std::move(stop)) {
  if (!live) return;
  // The line must exist before the thread starts, because tick uses it without checking.
  status_.emplace(out_);
  auto t = base::StartThread([this] { tick(); });
  // Without its thread the run goes on without the line.
  if (t) {
    ticker_.emplace(std::move(*t));
  } else {
    status_.reset();
  }
}

SyncOutput::~SyncOutput() { EndStatusLine(); }

void SyncOutput::Print(const std::string& text) {
  if (text.empty()) return;
  {
    std::scoped_lock lock(mu_);
    if (!error_.empty()) return;
    // Cleared so that written() cannot report an error left by some earlier call.
    errno = 0;
    if (status_) {
      status_->Above(text, std::chrono::steady_clock::now());
    } else {
      out_ << text;
      out_.flush();
    }
    if (written()) return;
  }
  // Reached just by the call whose write failed; later ones return early. The lock is released
  // first, so stop_ may call Error() without deadlock.
  stop_();
}

void SyncOutput::Walked(int files) {
  std::scoped_lock lock(mu_);
  tally_.Walked(files);
}

void SyncOutput::Count(const kbsync::Event& e, const std::optional<base::Activity>& held) {
  std::scoped_lock lock(mu_);
  if (status_) tally_.Count(e, held, std::this_thread::get_id());
}

void SyncOutput::EndStatusLine() {
  // Makes a second call do nothing, such as the destructor's after an explicit one.
  if (!ticker_) return;
  {
    std::scoped_lock lock(mu_);
    // Set under the lock so that tick cannot miss it between its check and its wait. The join then
    // runs unlocked, since tick needs mu_ to finish.
    ending_ = true;
  }
  wake_.notify_all();
  ticker_->join();
  ticker_.reset();
  std::scoped_lock lock(mu_);
  if (error_.empty()) {
    errno = 0;
    status_->Clear();
    written();
  }
  status_.reset();
}

std::string SyncOutput::Error() {
  std::scoped_lock lock(mu_);
  return error_;
}

void SyncOutput::tick() {
  std::unique_lock lock(mu_);
  while (!ending_) {
    wake_.wait_for(lock, std::chrono::milliseconds(100));
    // After an error the thread idles here until EndStatusLine ends it.
    if (ending_ || !error_.empty()) continue;
    const auto now = std::chrono::steady_clock::now();
    errno = 0;
    status_->Draw(progressLine(tally_.counts(), dry_run_, now - started_, base::Activities(), now,
                               base::TerminalColumns()),
                  now);
    if (!written()) {
      lock.unlock();
      stop_();
      lock.lock();
    }
  }
}

bool SyncOutput::written() {
  if (out_) return true;
  // The first reason is kept, with a general text when errno was not set.
  if (error_.empty()) error_ = errno != 0 ? std::strerror(errno) : "write failed";
  return false;
}

}  // namespace cli
