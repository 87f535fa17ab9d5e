/*
 * Turns an errno value into an Error: "open a" becomes "open a: " plus the system's text.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace base {

Error ErrnoError(std::string_view context, int errnum) {
  std::string msg(context);
  msg += ": ";
  msg += std::strerror(errnum);
  return MakeError(std::move(msg), errnum == ENOENT ? Code::NotFound : Code::Other);
}

}  // namespace base
