#include "base/activity.h"
#include "base/handles.h"
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace base {
namespace {

using std::chrono::milliseconds;

// The watchdog: one small process per process of ours that kills the
// groups of our helpers when we end without doing it ourselves (kill -9, a
// crash). It holds one end of a socket pair whose other end only we hold,
// so our end of any kind is its end of file. Each record is one int: a
// group's id to watch, or its negation once the group is killed. A socket
// rather than a pipe: a watchdog that died (killed by someone) then costs
// an error, not a SIGPIPE.
std::atomic<int> g_watchdog_fd{-1};
constexpr int kMaxWatched = 4096;

// Async-signal-safe: the forked child registers itself with it.
void watchdogWrite(int record) {
  const int fd = g_watchdog_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  while (::send(fd, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void watchdogAdd(int pid) { watchdogWrite(pid); }
void watchdogRemove(int pid) { watchdogWrite(-pid); }

// Runs in the forked watchdog, on system calls and static storage alone.
[[noreturn]] void watchdogMain(int fd) {
  // Out of our group and deaf to the console and to service stops: it must
  // outlive us to do its work, and ends by itself right after.
  ::setpgid(0, 0);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ign, nullptr);
  ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  static int groups[kMaxWatched];
  int count = 0;
  for (;;) {
    // A sequenced-packet socket hands over one whole record per call.
    int r = 0;
    const ssize_t got = ::recv(fd, &r, sizeof r, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (got != sizeof r || r == 0) continue;
    if (r > 0) {
      if (count < kMaxWatched) groups[count++] = r;
      continue;
    }
    for (int k = 0; k < count; ++k) {
      if (groups[k] == -r) {
        groups[k] = groups[--count];
        break;
      }
    }
  }
  for (int k = 0; k < count; ++k) ::kill(-groups[k], SIGKILL);
  ::_exit(0);
}

// Starts the watchdog of this process unless it runs; without it (the
// system refused a socket or a process) helpers still run, only without that
// guard. A process forked from ours without exec (tests do that) inherits
// our watchdog's socket, whose end would never come while we live: it gets
// a watchdog of its own.
void ensureWatchdog() {
  static std::mutex mu;
  static pid_t guarded = 0;  // under mu: the process whose watchdog runs
  const pid_t self = ::getpid();
  std::scoped_lock lock(mu);
  if (guarded == self) return;
  guarded = self;
  if (const int inherited = g_watchdog_fd.exchange(-1); inherited >= 0) ::close(inherited);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) watchdogMain(fds[0]);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  g_watchdog_fd.store(fds[1]);
}

// The environment a helper gets: ours without any TOLVO_ variable, so that
// the gateway key, which may come from the environment, never reaches a
// program that has no use for it (and may write its environment into a
// crash report or pass it on to programs of its own).
std::vector<char*> helperEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "TOLVO_", 6) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Everything the child needs, made before fork: after it, only
// async-signal-safe calls may run there, since another thread may have held
// any lock (malloc's among them) at the moment of the fork.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null: ours
  int in, out, err;  // -1: the null device
  int report;        // the child writes errno here when it cannot exec
  std::size_t memory_limit;
};

[[noreturn]] void childFails(int report) {
  const int e = errno;
  [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

int nullDevice(int target, int mode) {
  const int fd = ::open("/dev/null", mode | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0);
  const int rc = ::dup2(fd, target);
  ::close(fd);
  return rc;
}

// Runs in the forked child. Signals are all blocked on entry.
[[noreturn]] void becomeChild(const ChildPlan& p) {
  // The watchdog learns of the group before the program runs, so that a
  // parent killed at any moment from here on takes the group with it.
  watchdogAdd(static_cast<int>(::getpid()));
  // Handlers of ours mean nothing in the program; ignored signals (SIGPIPE)
  // would stay ignored across exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  // A group of its own: the console's Ctrl-C reaches us, not the helper, and
  // we decide; and the helper's own children can be killed with it.
  if (::setpgid(0, 0) != 0) childFails(p.report);
  const auto stream = [&](int target, int fd, int mode) {
    return fd >= 0 ? ::dup2(fd, target) : nullDevice(target, mode);
  };
  if (stream(0, p.in, O_RDONLY) < 0 || stream(1, p.out, O_WRONLY) < 0 || stream(2, p.err, O_WRONLY) < 0) {
    childFails(p.report);
  }
  if (p.dir && ::chdir(p.dir) != 0) childFails(p.report);
  // Descriptors inherited by accident keep pipes of ours open (a reader
  // then never sees its end of file) and hand files to programs that have
  // no business with them; other threads may be opening some right now.
  ::close_range(3, static_cast<unsigned>(p.report) - 1, 0);
  ::close_range(static_cast<unsigned>(p.report) + 1, ~0U, 0);
  if (p.memory_limit > 0) {
    const struct rlimit lim {
      static_cast<rlim_t>(p.memory_limit), static_cast<rlim_t>(p.memory_limit)
    };
    if (::setrlimit(RLIMIT_AS, &lim) != 0) childFails(p.report);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.program, p.argv, p.envp);
  childFails(p.report);
}

// Starts the child with the given descriptors as its standard streams; -1
// means the null device. fork rather than posix_spawn, because the memory
// limit has to be in place before the program runs its first instruction,
// and posix_spawn has no way to set it; the child runs nothing but system
// calls until exec. A failed exec comes back here as an error through a
// pipe that exec closes.
Result<int> spawn(const Command& cmd, int in, int out, int err) {
  const std::string context = "start " + cmd.program.string();
  std::vector<std::string> args;
  args.reserve(cmd.args.size() + 1);
  args.push_back(cmd.program.string());
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::vector<char*> envp = helperEnvironment();
  const std::string dir = cmd.dir.string();

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return Fail(ErrnoError(context + ": pipe", errno));
  Fd report_r(report_fds[0]);
  Fd report_w(report_fds[1]);
  ensureWatchdog();

  const ChildPlan plan{args[0].c_str(), argv.data(), envp.data(), dir.empty() ? nullptr : dir.c_str(),
                       in, out, err, report_w.get(), cmd.memory_limit};
  // No handler of ours may run in the child before its handlers are reset.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(plan);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return Fail(ErrnoError(context, fork_errno));
  report_w.reset();

  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report_r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    watchdogRemove(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail(ErrnoError(context, child_errno));
  }
  return static_cast<int>(pid);
}

ExitStatus reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ExitStatus{.code = -1};
  }
  if (WIFSIGNALED(status)) return ExitStatus{.signal = WTERMSIG(status)};
  return ExitStatus{.code = WEXITSTATUS(status)};
}

// Whether the child has ended, without reaping it: while it is a zombie its
// process id, and so its group's id, cannot be given to anyone else, so the
// group can still be killed safely.
bool ended(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

// While the child is unreaped its id cannot name another group, so the
// watchdog lets go of it between the kill and the reaping.
void killGroup(int pid) {
  ::kill(-pid, SIGKILL);
  watchdogRemove(pid);
}

// Kills and reaps a child on every path out of a function that started it.
class ChildGuard {
 public:
  explicit ChildGuard(int pid) : pid_(pid) {}
  ~ChildGuard() { finish(); }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Kills what is left of the group and reaps the child.
  ExitStatus finish() {
    if (pid_ < 0) return status_;
    killGroup(pid_);
    status_ = reap(pid_);
    pid_ = -1;
    return status_;
  }

 private:
  int pid_;
  ExitStatus status_;
};

// A descriptor that becomes readable when the context is cancelled, so a
// poll can wait for the child and the cancellation together. A deadline is
// not signalled: waiters turn it into their poll's timeout.
class Waker {
 public:
  explicit Waker(const Context& ctx) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_) {
      const int fd = fd_.get();
      sub_ = ctx.OnCancel([fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
      });
    }
  }
  // -1 when no descriptor could be made; waiters then poll in short steps.
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  CancelSubscription sub_;  // dropped before fd_ closes
};

// Milliseconds until the context's deadline, rounded up; -1 for none.
int msUntilDeadline(const Context& ctx) {
  const auto deadline = ctx.Deadline();
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

int shorter(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

int pollRetry(pollfd* fds, nfds_t n, int timeout) {
  int rc = ::poll(fds, n, timeout);
  if (rc < 0 && errno == EINTR) return 0;
  return rc;
}

Status setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Fail(ErrnoError("fcntl", errno));
  return {};
}

// Reads what is there without blocking. False at end of file or on error.
bool readAvailable(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// After the child ended, output of its escaped descendants (those that left
// its group and so could not be killed) is awaited only this long.
constexpr milliseconds kDrainAfterExit{2000};
// Without a process descriptor, the child's end is looked for this often.
constexpr int kTickMs = 50;

}  // namespace

std::string ExitStatus::Text() const {
  if (signal != 0) {
    const char* name = ::sigdescr_np(signal);
    return fmt::format("signal {} ({})", signal, name ? name : "unknown");
  }
  return fmt::format("exit status {}", code);
}

Result<Output> RunCommand(const Context& ctx, const Command& cmd, std::size_t max_output) {
  TKB_TRY(ctx.Err());
  // A display on another thread names the program a worker waits for.
  ProgramScope running(cmd.program);
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", errno));
  Fd out_r(out_fds[0]);
  Fd out_w(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", errno));
  Fd err_r(err_fds[0]);
  Fd err_w(err_fds[1]);
  TKB_TRY(setNonBlocking(out_r.get()));
  TKB_TRY(setNonBlocking(err_r.get()));

  auto pid = spawn(cmd, -1, out_w.get(), err_w.get());
  if (!pid) return Fail(std::move(pid.error()));
  ChildGuard child(*pid);
  out_w.reset();
  err_w.reset();

  const Waker waker(ctx);
  // A process descriptor turns the child's end into a poll event; kernels
  // before 5.3 lack it, and then the end is looked for every tick.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));

  Output result;
  bool exited = false;
  Clock::time_point drain_until{};
  for (;;) {
    if (ctx.Done()) {
      child.finish();
      return Fail(ctx.Err().error());
    }
    if (exited && !out_r && !err_r) break;
    if (exited && Clock::now() >= drain_until) break;

    pollfd fds[4];
    nfds_t n = 0;
    const auto watch = [&](int fd) {
      if (fd >= 0) fds[n++] = pollfd{.fd = fd, .events = POLLIN, .revents = 0};
    };
    watch(out_r.get());
    watch(err_r.get());
    watch(waker.fd());
    if (!exited) watch(pidfd.get());
    int timeout = msUntilDeadline(ctx);
    if (exited) {
      const auto left = std::chrono::ceil<milliseconds>(drain_until - Clock::now()).count();
      timeout = shorter(timeout, static_cast<int>(std::max<long long>(left, 0)));
    } else if (!pidfd || waker.fd() < 0) {
      timeout = shorter(timeout, kTickMs);
    }
    if (pollRetry(fds, n, timeout) < 0) return Fail(ErrnoError("poll", errno));

    if (out_r && !readAvailable(out_r.get(), result.out)) out_r.reset();
    if (max_output > 0 && result.out.size() > max_output) {
      child.finish();
      return Fail(Errorf("{} wrote more than {} MiB", cmd.program.filename().string(), max_output >> 20));
    }
    if (err_r && !readAvailable(err_r.get(), result.err)) err_r.reset();
    if (result.err.size() > 2 * kKeptErrorBytes) result.err.erase(0, result.err.size() - kKeptErrorBytes);

    if (!exited && ended(*pid)) {
      // The program is done; anything it left running in its group goes too.
      result.status = child.finish();
      exited = true;
      drain_until = Clock::now() + kDrainAfterExit;
    }
  }
  if (result.err.size() > kKeptErrorBytes) result.err.erase(0, result.err.size() - kKeptErrorBytes);
  return result;
}

Result<Coprocess> Coprocess::Start(const Command& cmd, std::uint64_t memory_limit) {
  if (memory_limit > 0) {
    return Fail(MakeError("start " + cmd.program.string() + ": no memory limit can be set for it here",
                          Code::Unsupported));
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return Fail(ErrnoError("socketpair", errno));
  }
  Fd ours(sv[0]);
  Fd theirs(sv[1]);
  TKB_TRY(setNonBlocking(ours.get()));
  auto pid = spawn(cmd, theirs.get(), theirs.get(), -1);
  if (!pid) return Fail(std::move(pid.error()));
  return Coprocess(*pid, ours.release());
}

Coprocess::Coprocess(Coprocess&& o) noexcept : pid_(o.pid_), fd_(o.fd_), ended_(o.ended_) {
  o.pid_ = -1;
  o.fd_ = -1;
}

Coprocess& Coprocess::operator=(Coprocess&& o) noexcept {
  if (this != &o) {
    reset();
    pid_ = std::exchange(o.pid_, -1);
    fd_ = std::exchange(o.fd_, -1);
    ended_ = o.ended_;
  }
  return *this;
}

Coprocess::~Coprocess() { reset(); }

void Coprocess::reset() {
  Kill();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ExitStatus Coprocess::Kill() {
  if (pid_ > 0) {
    killGroup(pid_);
    ended_ = reap(pid_);
    pid_ = -1;
  }
  return ended_;
}

namespace {

// Waits until `fd` is ready for `events`, the context ends or the child
// hangs up. Returns the context's error when it ended.
Status waitFor(const Context& ctx, const Waker& waker, int fd, short events) {
  for (;;) {
    TKB_TRY(ctx.Err());
    pollfd fds[2] = {{.fd = fd, .events = events, .revents = 0},
                     {.fd = waker.fd(), .events = POLLIN, .revents = 0}};
    int timeout = msUntilDeadline(ctx);
    if (waker.fd() < 0) timeout = shorter(timeout, kTickMs);
    const int rc = pollRetry(fds, waker.fd() >= 0 ? 2 : 1, timeout);
    if (rc < 0) return Fail(ErrnoError("poll", errno));
    TKB_TRY(ctx.Err());
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace

Status Coprocess::Send(const Context& ctx, std::string_view data) {
  if (fd_ < 0) return Fail(MakeError("the program has ended", Code::NotFound));
  const Waker waker(ctx);
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto st = waitFor(ctx, waker, fd_, POLLOUT); !st) {
        Kill();
        return st;
      }
      continue;
    }
    return Fail(MakeError("the program stopped reading", Code::NotFound));
  }
  return {};
}

Status Coprocess::Receive(const Context& ctx, char* buf, std::size_t n) {
  if (fd_ < 0) return Fail(MakeError("the program has ended", Code::NotFound));
  const Waker waker(ctx);
  while (n > 0) {
    const ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got > 0) {
      buf += got;
      n -= static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto st = waitFor(ctx, waker, fd_, POLLIN); !st) {
        Kill();
        return st;
      }
      continue;
    }
    return Fail(MakeError("the program closed its output", Code::NotFound));
  }
  return {};
}

}  // namespace base
