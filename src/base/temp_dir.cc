/*
 * Moves and deletes temporary folders; an empty path means that the object owns nothing, so remove
 * does nothing.
 */
#include "base/temp_dir.h"

#include <system_error>

namespace base {

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    // A moved-from path need not be empty; left set, it could make both objects delete the same
    // folder.
    o.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) {
    // A helper may leave folders without write permission; give the owner
    // its rights back and try once more.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    // Rights are added to a folder before the increment that descends into it. Symlinks are
    // skipped because permissions would follow them and change their target.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  path_.clear();
}

}  // namespace base
