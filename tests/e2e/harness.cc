#include "harness.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

std::vector<std::string> environment(const RunOptions& opts) {
  std::vector<std::string> env;
  // The sanitizers' settings pass, so that sanitized programs report the
  // way the test run asked.
  for (const char* keep : {"PATH", "HOME", "TMPDIR", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep); v && !opts.env.count(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  for (auto& [k, v] : opts.env) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int spawn(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts, int* in_fd,
          int* out_fd, int* err_fd) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  if (opts.terminal) {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    // out[0] is the side we read, as for a pipe.
    if (::openpty(&out[0], &out[1], nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(out, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  if (opts.output_closed) {
    ::close(out[0]);
    out[0] = -1;
  }
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  auto env_s = environment(opts);
  auto argv = pointers(argv_s);
  auto envp = pointers(env_s);
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  *in_fd = in[1];
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Drains both pipes until both close; a pipe already closed (-1) is skipped.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = (out_fd >= 0) + (err_fd >= 0);
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

int reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Output RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  int in_fd, out_fd, err_fd;
  int pid = spawn(program, args, opts, &in_fd, &out_fd, &err_fd);
  std::thread feeder([&] {
    writeAll(in_fd, opts.stdin_data);
    ::close(in_fd);
  });
  Output o;
  drain(out_fd, err_fd, o.out, o.err);
  feeder.join();
  o.exit_code = reap(pid);
  return o;
}

Background::Background(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  int in_fd;
  pid_ = spawn(program, args, opts, &in_fd, &out_fd_, &err_fd_);
  writeAll(in_fd, opts.stdin_data);
  ::close(in_fd);
}

Background::~Background() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

std::optional<std::string> Background::WaitForLine(const std::string& marker) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    std::size_t start = 0;
    for (auto nl = out_.find('\n', start); nl != std::string::npos; nl = out_.find('\n', start)) {
      std::string line = out_.substr(start, nl - start);
      start = nl + 1;
      if (line.find(marker) != std::string::npos) {
        out_.erase(0, start);
        return line;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    out_.append(buf, static_cast<std::size_t>(n));
  }
}

void Background::Signal(int sig) { ::kill(pid_, sig); }

void Background::CloseOutput() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

Output Background::Wait() {
  Output o;
  o.out = out_;
  drain(out_fd_, err_fd_, o.out, o.err);
  out_fd_ = err_fd_ = -1;
  o.exit_code = reap(pid_);
  pid_ = -1;
  return o;
}

std::string Tool() { return TKB_TOOL; }
std::string Gateway() { return TKB_GATEWAY; }

}  // namespace e2e
