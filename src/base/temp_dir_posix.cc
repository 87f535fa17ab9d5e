#include "base/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace base {
namespace {

// When a process started, in clock ticks since boot: with its id, a name for
// it that no later process can take.
std::optional<unsigned long long> startTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command's name, in parentheses, may hold blanks and parentheses;
  // the fields after the last ')' are plain. The start time is field 22,
  // the 20th after the name.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 0; field < 19; ++field) {
    at = line.find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  unsigned long long ticks = 0;
  const char* begin = line.data() + at + 1;
  const auto [end, ec] = std::from_chars(begin, line.data() + line.size(), ticks);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return ticks;
}

const std::string& selfTag() {
  static const std::string tag = [] {
    const long pid = static_cast<long>(::getpid());
    return std::to_string(pid) + "-" + std::to_string(startTime(pid).value_or(0)) + "-";
  }();
  return tag;
}

// The id and start time a folder name after `prefix` carries: "PID-START-"
// and six characters of mkdtemp.
bool parseTag(std::string_view rest, long& pid, unsigned long long& start) {
  const char* p = rest.data();
  const char* end = p + rest.size();
  auto r = std::from_chars(p, end, pid);
  if (r.ec != std::errc() || r.ptr == p || r.ptr == end || *r.ptr != '-' || pid <= 0) return false;
  p = r.ptr + 1;
  r = std::from_chars(p, end, start);
  if (r.ec != std::errc() || r.ptr == p || r.ptr == end || *r.ptr != '-') return false;
  return end - (r.ptr + 1) == 6;
}

}  // namespace

Result<TempDir> TempDir::Make(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(MakeError("finding the temporary folder: " + ec.message()));
  // The process's id and start time in the name let a later run tell a
  // folder left by a killed process from one still in use.
  std::string pattern = (root / (std::string(prefix) + selfTag() + "XXXXXX")).string();
  // mkdtemp picks a name nobody holds and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(ErrnoError("mkdtemp " + pattern, errno));
  return TempDir(std::filesystem::path(pattern));
}

void RemoveStaleTempDirs(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  const uid_t self = ::geteuid();
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    long pid = 0;
    unsigned long long start = 0;
    if (!name.starts_with(prefix) || !parseTag(std::string_view(name).substr(prefix.size()), pid, start)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self) continue;
    // Alive with that start time: in use. A process whose start time cannot
    // be read while it exists is taken for the owner, to be safe.
    const auto now = startTime(pid);
    const bool alive = now ? *now == start : ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    if (alive) continue;
    TempDir stale(it->path());  // removed with everything in it, as its owner would have
  }
}

}  // namespace base
