/*
 * Forks a child that runs the work and writes its string into a pipe, while the parent reads,
 * watches the deadline and finally reaps it. Reading comes before waiting, because a child blocked
 * on a full pipe could not exit. If the pipe or fork fails, the outcome stays unfinished and its
 * result holds the reason.
 */
#include "bounded.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace hostile {

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

std::size_t Outcome::allowed(const Limits& limits) {
  if (!Sanitized()) return limits.memory;
  // With the default 512 MiB this gives 3 * 512 + 256 = 1792 MiB.
  return 3 * limits.memory + (std::size_t{256} << 20);
}

Outcome RunBounded(const Limits& limits, const std::function<std::string()>& work) {
  Outcome out;
  int fds[2];
  if (::pipe(fds) != 0) {
    out.result = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    out.result = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Set after the fork, so the cap binds the child and leaves the parent's address space alone.
    if (!Sanitized()) {
      const rlimit cap{limits.memory, limits.memory};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const std::string result = work();
    std::string_view rest = result;
    // A write may take only part of the string, so the rest is offered again until none is left or
    // writing fails.
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);

  const auto deadline = started + limits.time;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      out.timed_out = true;
    }
    pollfd p{fds[0], POLLIN, 0};
    // After the kill `left` can be negative, which poll takes as no timeout at all, hence the
    // fixed second. Before it, 2500 ms left means waiting at most 1000 ms and then looking again.
    const int ready = ::poll(&p, 1, killed ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is gone, or closed its end
    out.result.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);

  int status = 0;
  rusage usage{};
  pid_t got;
  do {
    got = ::wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Linux reports ru_maxrss in KiB.
  out.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  if (got == pid && WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  // A child that exits cleanly just as the deadline passes still counts as timed out, not
  // finished.
  out.finished = got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.timed_out;
  return out;
}

}  // namespace hostile
