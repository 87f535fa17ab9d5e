#include "testing/temp_dir.h"

#include "base/files.h"
#include "base/paths.h"
#ifdef _WIN32
#include "base/win32.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_util {

namespace {

base::TempDir madeOrThrown() {
  auto dir = base::TempDir::Make("tkb-test-");
  if (!dir) throw std::runtime_error("no temporary folder could be made: " + dir.error().message);
  return std::move(*dir);
}

}  // namespace

TempDir::TempDir() : dir_(madeOrThrown()) {}

std::filesystem::path TempDir::Write(std::string_view rel, std::string_view data) const {
  // The name is UTF-8 on every platform; a path made from a plain string
  // would read it in the ANSI code page on Windows.
  auto p = path() / base::PathFromText(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return p;
}

std::string ReadFile(const std::filesystem::path& p) {
  auto data = base::ReadWholeFile(p);
  return data ? std::move(*data) : std::string();
}

std::string MissingFileText() {
#ifdef _WIN32
  const base::Error e = base::WinError("x", ERROR_FILE_NOT_FOUND);
#else
  const base::Error e = base::ErrnoError("x", ENOENT);
#endif
  return e.message.substr(3);  // after "x: "
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set(value);
}

ScopedEnv::~ScopedEnv() { set(old_); }

void ScopedEnv::set(const std::optional<std::string>& value) {
  if (value) {
    SetEnv(name_, *value);
  } else {
    UnsetEnv(name_);
  }
}

#ifdef _WIN32
// The C runtime's _wputenv_s also sets the variable in the system's copy of
// the environment, which is what the wide calls and child processes see; in
// UTF-16, so that a value outside the ANSI code page arrives whole. An empty
// value removes the variable: Windows has no empty variables.
void SetEnv(const std::string& name, const std::string& value) {
  ::_wputenv_s(base::Widen(name).c_str(), base::Widen(value).c_str());
}
void UnsetEnv(const std::string& name) { ::_wputenv_s(base::Widen(name).c_str(), L""); }
#else
void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

// The system's temporary folder comes from TMPDIR on POSIX systems, and
// from TMP, else TEMP, on Windows.
ScopedTmpdir::ScopedTmpdir() {
#ifdef _WIN32
  var_.emplace("TMP", dir_.path().string());
  second_var_.emplace("TEMP", dir_.path().string());
#else
  var_.emplace("TMPDIR", dir_.path().string());
#endif
}

ScopedTmpdir::~ScopedTmpdir() = default;

std::vector<std::string> ScopedTmpdir::Entries(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

}  // namespace testing_util
