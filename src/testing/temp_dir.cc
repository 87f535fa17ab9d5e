#include "testing/temp_dir.h"

#include "base/files.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_util {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tkb-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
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

ScopedTmpdir::ScopedTmpdir() {
  if (const char* old = std::getenv("TMPDIR")) {
    old_ = old;
    had_old_ = true;
  }
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir() {
  if (had_old_) {
    ::setenv("TMPDIR", old_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

std::vector<std::string> ScopedTmpdir::Entries(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

}  // namespace testing_util
