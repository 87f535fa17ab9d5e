/*
 * Runs the Windows search on files in a temporary folder, with PATH and the install-folder
 * variables pointed there. Paths are compared as UTF-8 text, and several folder names hold letters
 * outside ASCII, so a lossy conversion anywhere between the variables and the result would show up
 * as a mismatch.
 */
#include "extract/helpers/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/paths.h"
#include "extract/helpers/helpers_places.h"
#include "testing/temp_dir.h"

namespace extract {
namespace {

namespace fs = std::filesystem;

class HelperSearchWin32Test : public ::testing::Test {
 protected:
  // An empty file is enough: the search looks for the name, it runs nothing.
  fs::path program(const fs::path& rel) {
    // Backslashes throughout, because the search joins its paths with them and the results are
    // compared as text.
    fs::path p = (dir_.path() / rel).make_preferred();
    fs::create_directories(p.parent_path());
    std::ofstream(p).close();
    return p;
  }
  testing_util::TempDir dir_;
  testing_util::ScopedEnv path_{"PATH", std::nullopt};
};

TEST_F(HelperSearchWin32Test, SearchPathWinsThenTheLastInstallFolderInByteOrder) {
  // A folder name outside the ANSI code page: the search must not lose it.
  const fs::path programs = base::PathFromText("Program Files Ğ");
  const fs::path on_path = program(base::PathFromText("bin ş/soffice.exe"));
  program(programs / "LibreOffice 7.4/program/soffice.exe");
  const fs::path newest = program(programs / "LibreOffice 7.6/program/soffice.exe");
  program(programs / "LibreOffice 7.10/program/soffice.exe");  // "7.10" sorts before "7.6"
  const std::string root = base::PathText(fs::path(dir_.path()).make_preferred());
  const std::vector<std::string> patterns = {root + "\\nowhere*\\soffice.exe",
                                             root + "\\Program Files Ğ\\LibreOffice*\\program\\soffice.exe"};

  testing_util::SetEnv("PATH", "C:\\nonexistent;" + base::PathText(on_path.parent_path()));
  // The program is in the second entry, so the walk must go on past a folder that does not exist.
  EXPECT_EQ(find("soffice", patterns), base::PathText(on_path));

  testing_util::SetEnv("PATH", "C:\\nonexistent");
  // With PATH of no use, the first pattern matches nothing and the second decides: 7.6 is the
  // largest of the three names as text.
  EXPECT_EQ(find("soffice", patterns), base::PathText(newest));
  EXPECT_EQ(find("soffice", {}), "");
}

TEST_F(HelperSearchWin32Test, OnlyExeFilesInAbsoluteFoldersCount) {
  program("pdftotext.exe");
  program("bin/pdftotext");  // no .exe: not a program to run here
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  // "\bin" starts with a backslash but names no drive, so it depends on the current one and is
  // refused like the rest.
  for (const char* path : {".", "", ";", ".\\", "bin", "\\bin", "..\\" }) {
    SCOPED_TRACE(path);
    testing_util::SetEnv("PATH", path);
    EXPECT_EQ(find("pdftotext", {}), "");
  }
  // Now the folder is absolute, but the search appends ".exe" to the name and the file there has
  // no such ending.
  testing_util::SetEnv("PATH", base::PathText(dir_.path() / "bin"));
  EXPECT_EQ(find("pdftotext", {}), "");
  fs::current_path(cwd);
}

TEST_F(HelperSearchWin32Test, InstallFoldersAreTheOnesThisMachineNames) {
  // The system drive need not be C:, and per-user installs live under
  // %LOCALAPPDATA%\Programs; a relative value must never be searched.
  const std::string root = base::PathText(fs::path(dir_.path()).make_preferred());
  // The trailing backslash must be dropped before the pattern is joined on, or the path found
  // would hold a double one and differ from the expected text.
  testing_util::ScopedEnv program_files("ProgramFiles", root + "\\Programme Ğ\\");
  testing_util::ScopedEnv program_files_x86("ProgramFiles(x86)", "x86");
  testing_util::ScopedEnv local("LOCALAPPDATA", root + "\\local");
  const fs::path office = program(base::PathFromText("Programme Ğ/LibreOffice 24.2/program/soffice.exe"));
  // "Programs" is added to LOCALAPPDATA only. The place under ProgramFiles comes earlier in the
  // list but holds no Tesseract, so the search moves on to this one.
  const fs::path tesseract = program("local/Programs/Tesseract-OCR/tesseract.exe");
  program("x86/Tesseract-OCR/tesseract.exe");

  testing_util::SetEnv("PATH", "C:\\nonexistent");
  EXPECT_EQ(find("soffice", officePlaces()), base::PathText(office));
  EXPECT_EQ(find("tesseract", tesseractPlaces()), base::PathText(tesseract));
  // The relative "x86" must give no place at all, so each place left starts with the temporary
  // root.
  for (const std::string& place : tesseractPlaces()) EXPECT_TRUE(place.starts_with(root)) << place;
}

}  // namespace
}  // namespace extract
