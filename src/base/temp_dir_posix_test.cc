#include "base/temp_dir.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A process killed while a helper ran left its folder, holding a copy of a
// user's document, in the temporary folder for good.
TEST(TempDirTest, StaleFoldersOfEndedProcessesGo) {
  testing_util::ScopedTmpdir tmp;
  const std::string prefix = "tkb-stale-test-";
  auto live = TempDir::Make(prefix);
  ASSERT_TRUE(live) << live.error().message;
  const std::string own = live->path().filename().string().substr(prefix.size());  // "PID-START-XXXXXX"
  const std::string pid = own.substr(0, own.find('-'));
  const std::string start = own.substr(pid.size() + 1, own.rfind('-') - pid.size() - 1);

  // A process that has ended: its id is free.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);

  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {prefix + std::to_string(ended) + "-" + start + "-aaaaaa", false},
      {prefix + pid + "-" + std::to_string(std::stoull(start) + 1) + "-bbbbbb", false},  // id taken by another
      {prefix + pid + "-" + start + "-cccccc", true},                                    // ours, alive
      {prefix + "notapid-cccccc", true},
      {prefix + std::to_string(ended) + "-" + start + "-toolong", true},
      {"other-" + std::to_string(ended) + "-" + start + "-dddddd", true},
  };
  for (const auto& c : cases) {
    fs::create_directories(tmp.path() / c.name / "lu1234.tmp");
    std::ofstream(tmp.path() / c.name / "input.doc") << "copy of a document";
  }
  // A file, not a folder, of the right form stays too.
  std::ofstream(tmp.path() / (prefix + std::to_string(ended) + "-" + start + "-eeeeee")) << "x";

  RemoveStaleTempDirs(prefix);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(tmp.path() / c.name), c.kept);
  }
  EXPECT_TRUE(fs::exists(live->path()));
  EXPECT_TRUE(fs::exists(tmp.path() / (prefix + std::to_string(ended) + "-" + start + "-eeeeee")));
}

}  // namespace
}  // namespace base
