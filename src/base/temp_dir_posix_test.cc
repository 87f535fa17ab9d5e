#include "base/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, PrivateAndRemovedWithEverythingInIt) {
  fs::path kept;
  {
    auto dir = TempDir::Make("tkb-tempdir-test-");
    ASSERT_TRUE(dir) << dir.error().message;
    kept = dir->path();
    EXPECT_EQ(kept.parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(kept.filename().string().starts_with("tkb-tempdir-test-"));
    EXPECT_GT(kept.filename().string().size(), std::string("tkb-tempdir-test-").size());
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder its owner may not write into, as helpers sometimes leave.
    fs::create_directories(kept / "locked" / "deep");
    std::ofstream(kept / "locked" / "deep" / "f") << "x";
    fs::permissions(kept / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), kept);
    EXPECT_TRUE(dir->path().empty());
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDirTest, TwoAreNeverTheSame) {
  auto a = TempDir::Make("tkb-tempdir-test-");
  auto b = TempDir::Make("tkb-tempdir-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
}

}  // namespace
}  // namespace base
