#include "base/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/handles.h"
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
  Fd read_end, write_end;
  std::thread watcher;
  std::atomic<bool> interrupted{false};
  // A terminal that closes (SIGHUP) and a stop asked by `timeout`, a
  // service manager or kill (SIGTERM) end the run as Ctrl-C does, so that it
  // is closed with its counts and its helpers are stopped.
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old[std::size(kSignals)] {};
  bool installed[std::size(kSignals)] = {};
};

Result<std::unique_ptr<InterruptScope>> InterruptScope::Start(const Context& parent) {
  auto impl = std::make_unique<Impl>();
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe2", errno));
  impl->read_end.reset(fds[0]);
  impl->write_end.reset(fds[1]);

  auto [ctx, cancel] = WithCancel(parent);
  Impl* watched = impl.get();
  auto watcher = StartThread([watched, cancel = cancel] {
    char b = 0;
    for (;;) {
      ssize_t n = ::read(watched->read_end.get(), &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // b == 0: the scope is ending
      if (!watched->interrupted.exchange(true)) cancel();
    }
  });
  if (!watcher) return Fail(Wrap(std::move(watcher.error()), "watching for interrupts"));
  impl->watcher = std::move(*watcher);
  // The handler goes in only once the watcher runs, so a refused thread
  // leaves nothing installed.
  g_wake_fd.store(impl->write_end.get());
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(Impl::kSignals); ++i) {
    impl->installed[i] = ::sigaction(Impl::kSignals[i], &sa, &impl->old[i]) == 0;
  }
  return std::unique_ptr<InterruptScope>(new InterruptScope(ctx, std::move(impl)));
}

InterruptScope::InterruptScope(Context ctx, std::unique_ptr<Impl> impl)
    : ctx_(std::move(ctx)), impl_(std::move(impl)) {}

InterruptScope::~InterruptScope() {
  for (std::size_t i = 0; i < std::size(Impl::kSignals); ++i) {
    if (impl_->installed[i]) ::sigaction(Impl::kSignals[i], &impl_->old[i], nullptr);
  }
  g_wake_fd.store(-1);
  if (impl_->watcher.joinable()) {
    char stop = 0;
    [[maybe_unused]] auto n = ::write(impl_->write_end.get(), &stop, 1);
    impl_->watcher.join();
  }
}

bool InterruptScope::Interrupted() const { return impl_->interrupted.load(); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void NoCoreFiles() {
  const struct rlimit none {
    0, 0
  };
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace base
