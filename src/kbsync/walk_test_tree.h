#pragma once

// A chain of folders whose full path is longer than the system allows, for
// tests of what cannot be read: a folder deep in it cannot be opened by
// path, whoever runs the test, root included.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kbsync_test {

class DeepTree {
 public:
  // Makes `top` and folders of 200 characters below it until the path is
  // longer than `length`. ok() tells whether that worked.
  explicit DeepTree(std::filesystem::path top, std::size_t length = 4200) : top_(std::move(top)) {
    std::filesystem::create_directories(top_);
    path_ = top_.string();
    const std::string segment(200, 'd');
    int dfd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    while (path_.size() < length) {
      int next = -1;
      if (::mkdirat(dfd, segment.c_str(), 0700) == 0) {
        next = ::openat(dfd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      ::close(dfd);
      if (next < 0) return;
      dfd = next;
      path_ += "/" + segment;
    }
    ::close(dfd);
    ok_ = true;
  }
  ~DeepTree() {
    int fd = ::open(top_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    removeTree(fd, top_.filename().c_str());
    ::close(fd);
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  bool ok() const { return ok_; }
  // The full path of the deepest folder, as text: too long to open.
  const std::string& path() const { return path_; }

 private:
  // Removes `name` under the open folder `dirfd` without ever spelling a
  // long path, which the standard library's removal would need.
  static void removeTree(int dirfd, const char* name) {
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* d = ::fdopendir(fd);
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      for (const auto& n : names) {
        if (::unlinkat(::dirfd(d), n.c_str(), 0) != 0) removeTree(::dirfd(d), n.c_str());
      }
      ::closedir(d);
    }
    ::unlinkat(dirfd, name, AT_REMOVEDIR);
  }

  std::filesystem::path top_;
  std::string path_;
  bool ok_ = false;
};

}  // namespace kbsync_test
