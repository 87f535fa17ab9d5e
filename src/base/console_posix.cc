#include "base/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace base {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void UseUTF8Console() {}

bool StartedFromDesktop() { return false; }

bool StandardOutputReaderGone() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  // A pipe without a reader polls as an error, a socket whose peer has
  // gone as hung up; neither waits.
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  return (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace base
