#include "testing/temp_dir.h"

#include "base/files.h"
#ifdef _WIN32
#include "base/win32.h"
#endif

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testing_util {

TempDir::TempDir() {
  // create_directory says false for a name that exists, so a name another
  // test process drew first is never shared.
  const auto root = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = root / ("tkb-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(std::string_view rel, std::string_view data) const {
  auto p = path_ / std::filesystem::path(std::string(rel));
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return p;
}

std::string ReadFile(const std::filesystem::path& p) {
  auto data = base::ReadWholeFile(p);
  return data ? std::move(*data) : std::string();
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
