#pragma once

// A context cancelled by the first interrupt: SIGINT, SIGTERM or SIGHUP
// elsewhere than Windows; there Ctrl-C, Ctrl-Break, and the console window
// closing, the user logging off or the system shutting down (for those
// three, the handler holds the process, which Windows ends when the handler
// returns, until the scope ends or about four seconds have passed, so
// that the run can be closed). While the scope lives, later interrupts do
// nothing; when it ends, the platform's default handling is back.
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

// Keeps the process from writing a core file when it crashes, for good; the
// programs it starts inherit that. Nothing to do on Windows, which writes
// no dump of a crashed program unless an administrator asked for it.
void NoCoreFiles();

}  // namespace base
