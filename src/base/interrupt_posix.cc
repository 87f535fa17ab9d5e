#include "base/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/thread.h"

namespace base {
namespace {

// The handler may only do async-signal-safe work, so it writes one byte to a
// pipe; a watcher thread turns that into a cancellation.
std::atomic<int> g_wake_fd{-1};

void onSignal(int) {
  int saved = errno;
  int fd = g_wake_fd.load();
  if (fd >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

struct InterruptScope::Impl {
  int pipe_fds[2] = {-1, -1};
  std::thread watcher;
  std::atomic<bool> interrupted{false};
  struct sigaction old_int {};
  bool installed = false;
};

InterruptScope::InterruptScope(const Context& parent) : ctx_(parent), impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<InterruptScope>> InterruptScope::Start(const Context& parent) {
  std::unique_ptr<InterruptScope> scope(new InterruptScope(parent));
  Impl* impl = scope->impl_.get();
  auto [ctx, cancel] = WithCancel(parent);
  scope->ctx_ = ctx;
  if (::pipe2(impl->pipe_fds, O_CLOEXEC) != 0) {
    return Fail(MakeError(std::string("watching for interrupts: pipe2: ") + std::strerror(errno)));
  }
  auto watcher = StartThread([impl, cancel = cancel] {
    char b = 0;
    for (;;) {
      ssize_t n = ::read(impl->pipe_fds[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // b == 0: the scope is ending
      if (!impl->interrupted.exchange(true)) cancel();
    }
  });
  if (!watcher) return Fail(Wrap(std::move(watcher.error()), "watching for interrupts"));
  impl->watcher = std::move(*watcher);
  g_wake_fd.store(impl->pipe_fds[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  impl->installed = ::sigaction(SIGINT, &sa, &impl->old_int) == 0;
  return scope;
}

InterruptScope::~InterruptScope() {
  if (impl_->installed) ::sigaction(SIGINT, &impl_->old_int, nullptr);
  g_wake_fd.store(-1);
  if (impl_->watcher.joinable()) {
    char stop = 0;
    [[maybe_unused]] auto n = ::write(impl_->pipe_fds[1], &stop, 1);
    impl_->watcher.join();
  }
  for (int fd : impl_->pipe_fds) {
    if (fd >= 0) ::close(fd);
  }
}

bool InterruptScope::Interrupted() const { return impl_->interrupted.load(); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace base
