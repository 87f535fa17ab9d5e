#pragma once

// A context cancelled by the first console interrupt (SIGINT elsewhere than
// Windows, Ctrl-C or Ctrl-Break there). While the scope lives, later
// interrupts do nothing; when it ends, the platform's default handling is back.
// One scope at a time per process.

#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace base {

class InterruptScope {
 public:
  // Starts watching for interrupts. Fails, with nothing installed, when the
  // system refuses what it needs (a pipe, a watcher thread).
  static Result<std::unique_ptr<InterruptScope>> Start(const Context& parent);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  const Context& ctx() const { return ctx_; }
  // True when an interrupt arrived while the scope lived.
  bool Interrupted() const;

 private:
  struct Impl;
  InterruptScope(Context ctx, std::unique_ptr<Impl> impl);
  Context ctx_;
  std::unique_ptr<Impl> impl_;
};

// Makes a write to a closed pipe fail with an error (EPIPE) instead of ending
// the process by a signal, so that a caller whose output went away can still
// finish its work and say so. For the whole process, for good; a process
// runner must give its children the default handling back.
void IgnoreBrokenPipe();

}  // namespace base
