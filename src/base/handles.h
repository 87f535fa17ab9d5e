#pragma once

// Owners for the C handles base itself deals in: file descriptors and
// buffers that C code allocates with malloc (utf8proc's). Each folder that
// uses a third-party C library keeps that library's owners beside its code
// (kbsync/http_handles.h, kbsync/openssl_handles.h, sqlite/stmt.h), so base
// pulls in no library but its own.

#include <memory>

namespace base {

struct FreeDeleter {
  void operator()(void* p) const;  // std::free
};

template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace base
