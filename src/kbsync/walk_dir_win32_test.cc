#include "kbsync/walk_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "base/paths.h"
#include "testing/temp_dir.h"

namespace kbsync {
namespace {

TEST(WalkDirWin32Test, NamesWindowsRefusesSayWhichCharacter) {
  // Such names come from shares and disks written on other systems; the
  // system's own answer was a bare "invalid name".
  testing_util::TempDir tmp;
  const std::string dir = base::PathText(std::filesystem::path(tmp.path()).make_preferred());
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {{"what?.txt", "?"}, {"all*.md", "*"}, {"a|b.txt", "|"}, {"tab\there.txt", "U+0009"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "\\" + c.name;
    auto opened = openRegular(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              "open " + path + ": Windows does not allow the character " + c.shown + " in a name");
    auto listed = listDir(path, false);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message,
              "open " + path + ": Windows does not allow the character " + c.shown + " in a name");
  }
  // The folder they were looked for in is listed as usual.
  EXPECT_TRUE(listDir(dir, false));
}

}  // namespace
}  // namespace kbsync
