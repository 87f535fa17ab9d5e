#include "base/interrupt.h"

#include "base/win32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {
namespace {

// The system calls the console handler on a thread of its own, so unlike a
// POSIX signal handler it may take locks and cancel the context directly.
std::mutex g_mu;
std::condition_variable g_scope_ended;  // signalled when g_on_interrupt is cleared
std::function<void()> g_on_interrupt;   // under g_mu

// Windows ends the process when the handler of these returns (and after
// about five seconds in any case): the handler waits for the run to close.
bool endsTheProcess(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !endsTheProcess(event)) return FALSE;
  std::unique_lock lock(g_mu);
  if (!g_on_interrupt) return FALSE;
  g_on_interrupt();
  if (endsTheProcess(event)) {
    g_scope_ended.wait_for(lock, std::chrono::seconds(4), [] { return !g_on_interrupt; });
  }
  return TRUE;
}

}  // namespace

struct InterruptScope::Impl {
  std::atomic<bool> interrupted{false};
  bool installed = false;
};

Result<std::unique_ptr<InterruptScope>> InterruptScope::Start(const Context& parent) {
  auto impl = std::make_unique<Impl>();
  auto [ctx, cancel] = WithCancel(parent);
  Impl* watched = impl.get();
  {
    std::scoped_lock lock(g_mu);
    g_on_interrupt = [watched, cancel = cancel] {
      if (!watched->interrupted.exchange(true)) cancel();
    };
  }
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    std::scoped_lock lock(g_mu);
    g_on_interrupt = nullptr;
    return Fail(LastWinError("watching for interrupts"));
  }
  impl->installed = true;
  return std::unique_ptr<InterruptScope>(new InterruptScope(ctx, std::move(impl)));
}

InterruptScope::InterruptScope(Context ctx, std::unique_ptr<Impl> impl)
    : ctx_(std::move(ctx)), impl_(std::move(impl)) {}

InterruptScope::~InterruptScope() {
  if (impl_->installed) ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  // A handler already running finishes under the lock before the scope's
  // state goes away.
  {
    std::scoped_lock lock(g_mu);
    g_on_interrupt = nullptr;
  }
  g_scope_ended.notify_all();
}

bool InterruptScope::Interrupted() const { return impl_->interrupted.load(); }

// Windows has no signal for a closed pipe: the write fails with an error.
void IgnoreBrokenPipe() {}

void NoCoreFiles() {}

}  // namespace base
