/*
 * Frees malloc buffers, and closes an Fd's old descriptor before storing the next.
 */
#include "base/handles.h"

#include <cstdlib>

#include <unistd.h>

namespace base {

void FreeDeleter::operator()(void* p) const { std::free(p); }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace base
