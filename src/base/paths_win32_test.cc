#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/win32.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Wine never enforces the 260-character limit, so a deep tree alone would
// pass there with or without the prefix: the paths themselves are checked.
TEST(LongPathsWin32Test, LongAbsolutePathsGetThePrefixAndLoseItAsText) {
  const std::string deep(300, 'a');
  struct Case {
    std::string text;   // as the walk or the user gives it
    std::wstring wide;  // what the system calls get
    std::string back;   // PathText of the path made from it
  } cases[] = {
      {"C:\\short\\file.txt", L"C:\\short\\file.txt", "C:\\short\\file.txt"},
      {"relative\\" + deep, Widen("relative\\" + deep), "relative\\" + deep},
      {"C:\\docs\\" + deep + "\\x.txt", Widen("\\\\?\\C:\\docs\\" + deep + "\\x.txt"),
       "C:\\docs\\" + deep + "\\x.txt"},
      {"C:/docs/./old/../" + deep, Widen("\\\\?\\C:\\docs\\" + deep), "C:\\docs\\" + deep},
      {"\\\\server\\share\\" + deep, Widen("\\\\?\\UNC\\server\\share\\" + deep), "\\\\server\\share\\" + deep},
      {"\\\\?\\C:\\" + deep, Widen("\\\\?\\C:\\" + deep), "C:\\" + deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(WidePath(c.text), c.wide);
    EXPECT_EQ(PathFromText(c.text).native(), c.wide);
    EXPECT_EQ(PathText(PathFromText(c.text)), c.back);
  }
}

TEST(LongPathsWin32Test, FilesDeeperThanTheOldLimitAreWrittenAndRead) {
  testing_util::TempDir tmp;
  std::string dir = PathText(fs::path(tmp.path()).make_preferred());
  while (dir.size() < 400) dir += "\\" + std::string(40, 'd');
  const std::string file = dir + "\\ş.txt";
  ASSERT_TRUE(MakePrivateDirs(PathFromText(dir)));
  ASSERT_TRUE(WritePrivateFile(PathFromText(file), "deep"));
  auto back = ReadWholeFile(PathFromText(file));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, "deep");
}

}  // namespace
}  // namespace base
