#pragma once

// Runs a piece of work in a forked child under a memory and a time limit,
// so that a hostile input that blows up costs the child, not the test run,
// and the limits are checked from outside.
//
// Without a sanitizer the child's address space is capped (RLIMIT_AS), so
// going over the limit fails inside it. Sanitizers reserve terabytes of
// address space up front and cannot run under such a cap; there the child's
// peak resident memory, which the parent reads when it reaps it, is checked
// against the limit with room for the sanitizer's own overhead.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace hostile {

struct Limits {
  std::size_t memory = std::size_t{512} << 20;  // bytes
  std::chrono::seconds time{30};
};

struct Outcome {
  // The child returned from `work` and exited by itself.
  bool finished = false;
  // Killed for running past the time limit.
  bool timed_out = false;
  // The signal that ended it (a crash, or SIGKILL at the time limit); 0 if none.
  int signal = 0;
  // What `work` returned.
  std::string result;
  std::size_t peak_bytes = 0;  // peak resident memory of the child
  std::chrono::milliseconds took{0};

  // The memory the check allows: the limit itself, or with a sanitizer the
  // limit three times over plus its quarantine.
  static std::size_t allowed(const Limits& limits);
};

// Runs `work` in a child process and waits for it at most limits.time. The
// child must not start threads that outlive `work`.
Outcome RunBounded(const Limits& limits, const std::function<std::string()>& work);

// Whether this build runs under AddressSanitizer or ThreadSanitizer.
bool Sanitized();

}  // namespace hostile
