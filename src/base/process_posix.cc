#include "base/handles.h"
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace base {
namespace {

using std::chrono::milliseconds;

// posix_spawn's two argument records come in init/destroy pairs.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { ::posix_spawn_file_actions_init(&fa); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t at;
  SpawnAttr() { ::posix_spawnattr_init(&at); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&at); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Starts the child with the given descriptors as its standard streams; -1
// means the null device. posix_spawn is used rather than fork because the
// workers are threads: glibc's version runs nothing in the child but the
// descriptor actions and exec, so no lock held by another thread can
// deadlock it, and it reports a failed exec as an error here.
Result<int> spawn(const Command& cmd, int in, int out, int err) {
  FileActions actions;
  auto* fa = &actions.fa;
  const auto stream = [&](int target, int fd, int null_mode) {
    return fd >= 0 ? ::posix_spawn_file_actions_adddup2(fa, fd, target)
                   : ::posix_spawn_file_actions_addopen(fa, target, "/dev/null", null_mode, 0);
  };
  int rc = stream(0, in, O_RDONLY);
  if (rc == 0) rc = stream(1, out, O_WRONLY);
  if (rc == 0) rc = stream(2, err, O_WRONLY);
  if (rc == 0 && !cmd.dir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(fa, cmd.dir.c_str());
  // Descriptors inherited by accident keep pipes of ours open (a reader
  // then never sees its end of file) and hand files to programs that have
  // no business with them; other threads may be opening some right now.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
  if (rc != 0) return Fail(ErrnoError("start " + cmd.program.string(), rc));

  SpawnAttr attr;
  // A group of its own: the console's Ctrl-C reaches us, not the helper, and
  // we decide; and the helper's own children can be killed with it.
  ::posix_spawnattr_setpgroup(&attr.at, 0);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr.at, &none);
  // Signals we ignore (SIGPIPE) would stay ignored in the child.
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigdefault(&attr.at, &all);
  ::posix_spawnattr_setflags(&attr.at,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args;
  args.reserve(cmd.args.size() + 1);
  args.push_back(cmd.program.string());
  args.insert(args.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, args[0].c_str(), fa, &attr.at, argv.data(), environ);
  if (rc != 0) return Fail(ErrnoError("start " + cmd.program.string(), rc));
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

void killGroup(int pid) { ::kill(-pid, SIGKILL); }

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

Result<Coprocess> Coprocess::Start(const Command& cmd) {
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
