/*
 * Catches the std::system_error a refused thread throws and returns its message as an error.
 */
#include "base/thread.h"

#include <system_error>

namespace base {

Result<std::thread> StartThread(std::function<void()> fn) {
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    return Fail(MakeError(e.code().message()));
  }
}

}  // namespace base
