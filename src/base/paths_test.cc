/*
 * Exercises the path and file functions together against real temporary folders: text conversion,
 * private folders, atomic replacement, the configuration folder, exact reads and the executable's
 * own path. Most checks write with one function and look at the result through another or through
 * a directory listing, so a mistake shared by a reader and a writer has less room to hide.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Names the walk, the ledger and the gateway must see as the same UTF-8 on
// every platform; on Windows any of them passed through the ANSI code page
// comes back as other letters or as question marks.
const char* const kNames[] = {
    "Zürich",                    // German, in the ANSI code page of Western Windows
    "İstanbul ığüşöç",           // Turkish, outside that code page
    "資料",                       // CJK
    "emoji 😀 beyond the BMP",  // a surrogate pair in UTF-16
};

TEST(PathsTest, TextRoundTripsThroughTheFileSystem) {
  testing_util::TempDir tmp;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const fs::path dir = tmp.path() / PathFromText(name);
    // Neither dir nor the folder below it exists yet, so this call also creates a parent with a
    // name from the table.
    ASSERT_TRUE(MakePrivateDirs(dir / PathFromText(std::string(name) + ".d")));
    const std::string file = std::string(name) + ".md";
    ASSERT_TRUE(WritePrivateFile(dir / PathFromText(file), name));

    bool listed = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // The listing gives the name as the file system stored it, which a mere conversion there and
      // back would not test.
      if (PathText(entry.path().filename()) == file) listed = true;
    }
    EXPECT_TRUE(listed) << "the file's name came back as other text";
    const std::string text = PathText(dir / PathFromText(file));
    EXPECT_TRUE(text.ends_with(file)) << text;
    // The full path went to text and back before this read, so finding the content proves that the
    // text still leads to the same file.
    auto back = ReadWholeFile(PathFromText(text));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, name);
  }
}

TEST(PathsTest, WritePrivateFileReplacesWholeAndLeavesNothingBeside) {
  testing_util::TempDir tmp;
  const fs::path path = tmp.path() / "config.json";
  ASSERT_TRUE(WritePrivateFile(path, std::string(100000, 'a')));
  // The second text is far shorter on purpose: overwriting in place without truncation would leave
  // 99995 old letters behind it.
  ASSERT_TRUE(WritePrivateFile(path, "short"));
  EXPECT_EQ(testing_util::ReadFile(path), "short");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left beside the configuration";
}

TEST(PathsTest, WritePrivateFileIntoAMissingFolderFails) {
  testing_util::TempDir tmp;
  auto st = WritePrivateFile(tmp.path() / "missing" / "config.json", "x");
  ASSERT_FALSE(st);
  // The message must name the file the caller asked for.
  EXPECT_NE(st.error().message.find("config.json"), std::string::npos) << st.error().message;
}

TEST(PathsTest, MakePrivateDirsRefusesAFileInTheWay) {
  testing_util::TempDir tmp;
  const fs::path file = tmp.Write("plain", "x");
  EXPECT_TRUE(MakePrivateDirs(tmp.path()));  // there already: nothing to do
  // The folder sub cannot be looked up below a plain file, so the call moves on to the parent and
  // there meets the file itself.
  auto st = MakePrivateDirs(file / "sub");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("not a directory"), std::string::npos) << st.error().message;
}

TEST(PathsTest, ConfigFolderComesFromTheEnvironment) {
  testing_util::TempDir tmp;
  {
    // The inner block ends this override before the Windows part below removes APPDATA.
    testing_util::ScopedEnv home(testing_util::kConfigHomeVar, PathText(tmp.path()));
    auto dir = UserConfigDir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, tmp.path());
  }
#ifdef _WIN32
  testing_util::ScopedEnv gone("APPDATA", std::nullopt);
  EXPECT_FALSE(UserConfigDir()) << "%AppData% unset must be an error";
#endif
}

TEST(FilesTest, ReadWholeFileTellsMissingFromBroken) {
  testing_util::TempDir tmp;
  auto missing = ReadWholeFile(tmp.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotFound) << missing.error().message;
  auto folder = ReadWholeFile(tmp.path());
  ASSERT_FALSE(folder);
  // A folder exists but cannot be read as a file, so callers that treat NotFound as an absent file
  // must not see that code here.
  EXPECT_NE(folder.error().code, Code::NotFound) << folder.error().message;

  // The length 7 is given because the NUL would otherwise end the text after one byte. The literal
  // is split before the c, which is a hexadecimal digit and would be taken into the escape.
  const std::string binary("a\0b\r\n\x1A" "c", 7);  // NUL, CR LF and Ctrl-Z come back as they are
  auto read = ReadWholeFile(tmp.Write("bin", binary));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, binary);
}

TEST(FilesTest, WriteNewPrivateFileNeverOverwrites) {
  testing_util::TempDir tmp;
  const fs::path path = tmp.path() / "input.pdf";
  ASSERT_TRUE(WriteNewPrivateFile(path, "first"));
  EXPECT_FALSE(WriteNewPrivateFile(path, "second"));
  // A failed second write must also leave the first content untouched, not merely return an error.
  EXPECT_EQ(testing_util::ReadFile(path), "first");
}

TEST(FilesTest, ExecutablePathIsThisTest) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self) << self.error().message;
  // Comparing only the start of the name lets a suffix such as .exe pass.
  EXPECT_TRUE(PathText(self->filename()).starts_with("base_test")) << PathText(*self);
}

}  // namespace
}  // namespace base
