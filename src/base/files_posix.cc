/*
 * Reads files whole or up to a cap, creates and restricts owner-only files and finds the running
 * executable, through POSIX calls. Both reading functions share the loop in ReadFileUpTo. An Fd
 * holds the open descriptor, so an early return closes it too.
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/handles.h"

namespace base {

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  return ReadFileUpTo(path, std::string().max_size());
}

Result<std::string> ReadFileUpTo(const std::filesystem::path& path, std::size_t max) {
  std::string context = "open " + path.string();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(ErrnoError(context, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError(context, errno));
  // Opening a folder read-only succeeds, so it has to be refused here, before the first read.
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("read " + path.string(), EISDIR));
  std::string data;
  // The reported size only saves reallocations, and max caps it, so a huge file cannot reserve
  // more than was asked for.
  if (st.st_size > 0) data.reserve(std::min(static_cast<std::size_t>(st.st_size), max));
  char buf[65536];
  while (data.size() < max) {
    // With max 70000 the first read asks for 65536 bytes and, once those came in full, the next
    // for 4464.
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read " + path.string(), errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return Fail(ErrnoError("create " + path.string(), errno));
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + path.string(), errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close. Releasing first keeps the destructor
  // from closing the descriptor twice.
  if (::close(fd.release()) != 0) return Fail(ErrnoError("write " + path.string(), errno));
  return {};
}

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(MakeError("finding the program's own path: " + ec.message()));
  return path;
}

Status RestrictToOwner(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return Fail(ErrnoError("chmod " + path.native(), errno));
  return {};
}

}  // namespace base
