#include "kbsync/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "testing/temp_dir.h"

// The walk on every platform: what the tree's names become as document
// names and as the paths the ledger keeps. The system-specific cases
// (unreadable folders, names that are not UTF-8) are in walk_posix_test.cc.

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

void write(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(WalkNamesTest, NonASCIINamesBecomeTheSameDocumentNamesEverywhere) {
  testing_util::TempDir tmp;
  const fs::path root = tmp.path() / base::PathFromText("kök");
  for (const char* rel : {"Zürich/café.md", "İstanbul/ığdır şehri.txt", "資料/報告/第一.md",
                          "Cafe\xcc\x81.txt" /* decomposed: sent composed */, "plain.txt"}) {
    write(root / base::PathFromText(rel));
  }
  auto r = walk(nullptr, {base::PathText(root)}, {}, {}, false);
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> names;
  for (const auto& f : r->files) names.push_back(f.name);
  // Sorted byte by byte, as UTF-8.
  EXPECT_THAT(names, ElementsAre("Caf\xc3\xa9.txt", "Z\xc3\xbcrich/caf\xc3\xa9.md", "plain.txt",
                                 "\xc4\xb0stanbul/\xc4\xb1\xc4\x9f" "d\xc4\xb1r \xc5\x9f" "ehri.txt",
                                 "\xe8\xb3\x87\xe6\x96\x99/\xe5\xa0\xb1\xe5\x91\x8a/\xe7\xac\xac\xe4\xb8\x80.md"));

  ASSERT_EQ(r->roots.size(), 1u);
  for (const auto& f : r->files) {
    SCOPED_TRACE(f.name);
    // The ledger's path: the platform's form, under its root by the
    // platform's separator, and a path that opens the file.
    EXPECT_TRUE(under(f.abs, r->roots)) << f.abs;
    EXPECT_TRUE(fs::is_regular_file(base::PathFromText(f.abs))) << f.abs;
    EXPECT_EQ(f.abs.find(fs::path::preferred_separator == '/' ? '\\' : '/'), std::string::npos) << f.abs;
    auto digest = hashFile(base::Context::Background(), f.abs);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, "sha256:2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
  }
}

TEST(WalkNamesTest, BaseNameIsTheLastElementOfAPath) {
  // What extraction is told a file is called: its extension picks the reader.
  const std::string sep(1, fs::path::preferred_separator);
  struct Case {
    std::string path, want;
  } cases[] = {
      {sep + "d" + sep + "a.txt", "a.txt"},
      {"a.txt", "a.txt"},
      {sep, ""},
      {sep + "d.x" + sep + "noext", "noext"},
      {"/d/a.md", "a.md"},  // "/" separates on every system
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(baseName(c.path), c.want);
  }
}

TEST(WalkNamesTest, LinkedFoldersAreNotEntered) {
  testing_util::TempDir tmp;
  write(tmp.path() / "outside" / "secret.txt");
  write(tmp.path() / "root" / "real.txt");
  std::error_code ec;
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "root" / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto r = walk(nullptr, {base::PathText(tmp.path() / "root")}, {}, {}, false);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files[0].name, "real.txt");
}

}  // namespace
}  // namespace kbsync
