/*
 * Finds the user's configuration folder, creates private folders and replaces files atomically on
 * POSIX systems. Paths and text share the same bytes, so converting between them is a plain copy.
 * WritePrivateFile does not create the folder it writes into, so a caller that needs one calls
 * MakePrivateDirs first.
 */
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/handles.h"

namespace base {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as an empty one, so callers test for both with empty().
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string PathText(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromText(std::string_view text) { return std::filesystem::path(std::string(text)); }

Result<std::filesystem::path> UserConfigDir() {
#ifdef __APPLE__
  std::string home = env("HOME");
  if (home.empty()) return Fail(MakeError("$HOME is not defined"));
  return std::filesystem::path(home) / "Library" / "Application Support";
#else
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative value ends in an error; $HOME is not tried after it.
    if (xdg.front() != '/') return Fail(MakeError("path in $XDG_CONFIG_HOME is relative"));
    return std::filesystem::path(xdg);
  }
  std::string home = env("HOME");
  if (home.empty()) return Fail(MakeError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return std::filesystem::path(home) / ".config";
#endif
}

Status MakePrivateDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(MakeError("mkdir " + dir.string() + ": not a directory"));
  }
  // Parents come first: when only /a exists, /a/b/c makes /a/b and then itself. The root is its
  // own parent, so the comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    TKB_TRY(MakePrivateDirs(dir.parent_path()));
  }
  // EEXIST is no failure, since another process may have made the folder after the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(ErrnoError("mkdir " + dir.string(), errno));
  }
  return {};
}

Status WritePrivateFile(const std::filesystem::path& path, std::string_view data) {
  // The temporary file lies in the target's folder because rename cannot cross file systems.
  // mkstemp fills in the X's in place, so tmpl then holds the real name for cleanup and rename.
  std::string tmpl = path.string() + ".tmp-XXXXXX";
  Fd fd(::mkstemp(tmpl.data()));
  if (!fd) return Fail(ErrnoError("creating " + path.string(), errno));
  // mkstemp already makes the file 0600; say so anyway in case umask rules differ.
  ::fchmod(fd.get(), 0600);
  auto cleanup = [&] { ::unlink(tmpl.c_str()); };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The unlink in cleanup may overwrite errno, so it is saved first.
      int e = errno;
      cleanup();
      return Fail(ErrnoError("writing " + path.string(), e));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) {
    int e = errno;
    cleanup();
    return Fail(ErrnoError("writing " + path.string(), e));
  }
  fd.reset();
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    cleanup();
    return Fail(ErrnoError("writing " + path.string(), e));
  }
  return {};
}

}  // namespace base
