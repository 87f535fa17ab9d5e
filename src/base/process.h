#pragma once

// Running other programs. A program is started from a path and a vector of
// arguments, never through a shell, so no file name can change the command.
// Every child starts in a process group of its own with standard input from
// the null device, no descriptor of ours but the ones named here, and our
// environment without the variables whose names begin with TOLVO_ (the
// gateway key may be one of them); when it has to be stopped (its context
// ended), the whole group is killed, so programs that start programs of
// their own leave nothing running. No call returns while a process it
// started is still alive, and should our process end without stopping them
// (killed, crashed), a watchdog process kills their groups.
//
// On Windows the group is a job object, the arguments are quoted by the rules
// the C runtime reads them back with, the child has no console (Ctrl-C and
// Ctrl-Break reach us alone), and batch files are refused, since cmd.exe
// would read their arguments by rules no quoting survives. ExitStatus::signal
// is always 0 there; a crash shows as an exit status such as 0xC0000005.
//
// All functions may be called from any number of threads at once.

#include "base/context.h"
#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct Command {
  // Run as given: a name without a folder is not looked up on the search path.
  std::filesystem::path program = {};
  // The arguments after the program's own name.
  std::vector<std::string> args = {};
  // The working folder; empty keeps ours.
  std::filesystem::path dir = {};
  // The most memory the program may take, in bytes; 0 for no limit. On
  // Linux it bounds the address space (what the program reserves, not only
  // what it touches); on Windows the memory each process of the job commits.
  // A program over it sees its allocations fail and usually ends with a
  // complaint about memory.
  std::size_t memory_limit = 0;
};

// How a child ended.
struct ExitStatus {
  int code = 0;    // its exit code, when it exited
  int signal = 0;  // the signal that ended it, or 0

  bool Success() const { return code == 0 && signal == 0; }
  // "exit status 3" or "signal 9 (Killed)".
  std::string Text() const;
};

struct Output {
  std::string out;  // everything written to standard output
  std::string err;  // the last kKeptErrorBytes written to standard error
  ExitStatus status;
};

// Standard error is wanted for its last complaint; a chatty program must not
// fill our memory with it.
inline constexpr std::size_t kKeptErrorBytes = 64 << 10;

// Runs `cmd` to its end and collects what it writes; an exit with a failure
// status is not an error here, it is in Output::status. Errors: the program
// could not be started (the system's error, "start PROGRAM: ..."); the context
// ended first (the context's error, with its code, after the group was killed
// and reaped); more than `max_output` bytes on standard output when
// `max_output` is above 0 (after the group was killed). When the program
// itself has ended, whatever is left of its process group is killed too.
Result<Output> RunCommand(const Context& ctx, const Command& cmd, std::size_t max_output = 0);

// A long-lived child we exchange messages with: its standard input and
// output are one end of a local socket (on Windows a local named pipe), its
// standard error is discarded. Destroying it kills its process group (on
// Windows its job, which also ends it when we end) and reaps it. Move-only;
// one thread at a time.
class Coprocess {
 public:
  // `memory_limit` above 0 bounds the memory the child may commit, so that
  // an allocation beyond it fails in the child: Windows only, through the
  // job. POSIX systems have no such bound a parent can set before the child
  // runs, and there Start refuses one with Code::Unsupported.
  static Result<Coprocess> Start(const Command& cmd, std::uint64_t memory_limit = 0);

  Coprocess(Coprocess&& o) noexcept;
  Coprocess& operator=(Coprocess&& o) noexcept;
  Coprocess(const Coprocess&) = delete;
  Coprocess& operator=(const Coprocess&) = delete;
  ~Coprocess();

  // Writes all of `data`. Errors: the context ended (its error; the child is
  // then killed, as a half-sent message cannot be taken back), or the child
  // stopped reading.
  Status Send(const Context& ctx, std::string_view data);
  // Reads exactly `n` bytes into `buf`. Errors: the context ended (its error;
  // the child is killed), or the child closed its end before `n` bytes
  // (Code::NotFound, so a caller can ask Kill how it ended).
  Status Receive(const Context& ctx, char* buf, std::size_t n);
  // Kills the group if it still runs, reaps the child and says how it ended.
  // Later calls give the same answer.
  ExitStatus Kill();
#ifdef _WIN32
  bool Running() const { return process_ != nullptr; }

 private:
  // HANDLEs, kept as void* so that no system header is needed here.
  Coprocess(void* process, void* job, void* pipe) : process_(process), job_(job), pipe_(pipe) {}
  void reset();
  void* process_ = nullptr;
  void* job_ = nullptr;
  void* pipe_ = nullptr;  // our end, opened for overlapped I/O
  ExitStatus ended_;
#else
  bool Running() const { return pid_ > 0; }

 private:
  Coprocess(int pid, int fd) : pid_(pid), fd_(fd) {}
  void reset();
  int pid_ = -1;
  int fd_ = -1;
  ExitStatus ended_;
#endif
};

}  // namespace base
