#pragma once

// Starting threads without exceptions: the system may refuse a thread (too
// many of them, no memory for a stack), and that must end as an error value,
// not as an uncaught std::system_error that aborts the process.

#include <functional>
#include <thread>

#include "base/error.h"

namespace base {

// Runs `fn` on a new thread and returns it for the caller to join. When the
// system refuses, `fn` does not run and the error is the system's message.
Result<std::thread> StartThread(std::function<void()> fn);

}  // namespace base
