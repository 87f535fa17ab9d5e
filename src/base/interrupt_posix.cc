#include "base/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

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

InterruptScope::InterruptScope(const Context& parent) : ctx_(parent), impl_(std::make_unique<Impl>()) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = ctx;
  if (::pipe2(impl_->pipe_fds, O_CLOEXEC) != 0) return;
  g_wake_fd.store(impl_->pipe_fds[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  impl_->installed = ::sigaction(SIGINT, &sa, &impl_->old_int) == 0;
  Impl* impl = impl_.get();
  impl_->watcher = std::thread([impl, cancel = cancel] {
    char b = 0;
    for (;;) {
      ssize_t n = ::read(impl->pipe_fds[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // b == 0: the scope is ending
      if (!impl->interrupted.exchange(true)) cancel();
    }
  });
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

}  // namespace base
