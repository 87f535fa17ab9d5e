/*
 * Runs find against real files in a temporary folder, with PATH replaced for each case. The
 * fixture keeps the PATH it met and puts it back afterwards, since the environment is shared by
 * the whole process.
 */
#include "extract/helpers/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.h"

namespace extract {
namespace {

std::filesystem::path executable(const testing_util::TempDir& dir, std::string_view rel) {
  auto p = dir.Write(rel, "#!/bin/sh\n");
  // searchPath skips files without execute permission, so the script needs it to be found at all.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p;
}

class HelperSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string saved_path_;
  testing_util::TempDir dir_;
};

TEST_F(HelperSearchTest, SearchPathWinsThenTheLastInstallFolderInByteOrder) {
  auto on_path = executable(dir_, "bin/soffice");
  executable(dir_, "opt/office7.4/program/soffice");
  auto newest = executable(dir_, "opt/office7.6/program/soffice");
  executable(dir_, "opt/office7.10/program/soffice");  // "7.10" sorts before "7.6" in byte order
  std::vector<std::string> patterns = {(dir_.path() / "nowhere*/soffice").string(),
                                       (dir_.path() / "opt/office*/program/soffice").string()};

  ::setenv("PATH", ("/nonexistent:" + (dir_.path() / "bin").string()).c_str(), 1);
  // The second pattern matches too, so this shows that the search path goes first.
  EXPECT_EQ(find("soffice", patterns), on_path.string());

  ::setenv("PATH", "/nonexistent", 1);
  // The first pattern matches nothing and is passed over; the second matches three folders, and
  // 7.6 is the largest as text.
  EXPECT_EQ(find("soffice", patterns), newest.string());
  EXPECT_EQ(find("soffice", {}), "");
}

TEST_F(HelperSearchTest, RelativeSearchPathEntriesNeverCount) {
  executable(dir_, "pdftotext");
  std::filesystem::path cwd = std::filesystem::current_path();
  // The program lies in the current folder, so following a relative entry would find it and fail
  // the test.
  std::filesystem::current_path(dir_.path());
  for (const char* path : {".", "", ":", "./"}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path, 1);
    EXPECT_EQ(find("pdftotext", {}), "");
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace extract
