/*
 * Runs `show` through the whole command tree on files in a temporary folder and checks its text
 * form, its JSON form and its refusal of bad arguments. The fixture's show() builds a fresh tree
 * for each call and catches the output in out_, which the tests read once the call has returned;
 * path() turns a name in that folder into the argument to pass.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "base/paths.h"
#include "cli/app.h"
#include "testing/temp_dir.h"
#include "testing/zip_fixture.h"

namespace cli {
namespace {

const base::Context& bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

class ShowCommandTest : public ::testing::Test {
 protected:
  base::Status show(std::vector<std::string> args) {
    args.insert(args.begin(), "show");
    // Emptied first, so that a test with several calls sees the output of the last one alone.
    out_.str("");
    // Declared before the tree that is built on it, so that it is destroyed after it.
    GlobalFlags flags;
    auto tree = root(flags);
    tree->SetOutput(&out_);
    return Execute(bg(), *tree, args);
  }
  std::string path(const std::string& rel) const { return base::PathText(dir_.path() / base::PathFromText(rel)); }

  testing_util::TempDir dir_;
  std::ostringstream out_;
};

TEST_F(ShowCommandTest, MarksEachDocumentAndChunk) {
  std::string body;
  // 54 characters taken 50 times make 2,700, enough for the section to be cut in two.
  for (int i = 0; i < 50; ++i) body += "Prune the roses in late winter, above an outward bud. ";
  dir_.Write("notes.md", "# Roses\n\n## Pruning\n\n" + body + "\n");
  dir_.Write("box.zip", testing_util::MakeZip({{"a.txt", "first member\n"}, {"empty.txt", "  \n"}}));
  auto st = show({path("notes.md"), path("box.zip")});
  ASSERT_TRUE(st) << st.error().message;
  const std::string text = out_.str();
  // The count is compared only up to its comma: the first chunk has 1,000 to 1,999 characters, and
  // the exact place of the cut stays open.
  const std::string want_start =
      "=== " + path("notes.md") + ": 1 document\n"
      "== notes.md: reader built-in, 2 chunks\n"
      "-- chunk 1 of 2: 1,";
  EXPECT_TRUE(text.starts_with(want_start)) << text;
  // The trail of headings is named on the mark and begins the text sent.
  EXPECT_NE(text.find(", under Roses \u203a Pruning\nRoses \u203a Pruning\n\nPrune the roses"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n-- chunk 2 of 2: "), std::string::npos) << text;
  // The first member is 13 bytes with its newline, but its chunk has 12: the final newline is not
  // part of the text, and printing adds one. The second holds only white space, so it is listed as
  // skipped.
  EXPECT_NE(text.find("\n=== " + path("box.zip") + ": 2 documents\n"
                      "== box.zip!/a.txt: reader built-in, 1 chunk\n"
                      "-- chunk 1 of 1: 12 characters, 12 B\n"
                      "first member\n"
                      "== box.zip!/empty.txt: reader built-in, skipped: no text in it\n"),
            std::string::npos)
      << text;
}

TEST_F(ShowCommandTest, JsonGivesOneObjectPerChunk) {
  dir_.Write("a.md", "# Soup\n\nLentils and cumin.\n");
  dir_.Write("b.txt", "");
  auto st = show({"--json", path("a.md"), path("b.txt")});
  ASSERT_TRUE(st) << st.error().message;
  std::istringstream lines(out_.str());
  std::vector<nlohmann::json> got;
  for (std::string line; std::getline(lines, line);) got.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(got.size(), 2u) << out_.str();
  // "Soup" is 4 characters, the two newlines 2 and the sentence 18, which gives 24; all are ASCII,
  // so the bytes agree.
  auto want = nlohmann::json::parse(R"({"document": "a.md", "reader": "built-in", "chunk": 1, "chunks": 1,
      "headings": ["Soup"], "characters": 24, "bytes": 24, "text": "Soup\n\nLentils and cumin."})");
  want["file"] = path("a.md");
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1]["document"], "b.txt");
  EXPECT_EQ(got[1]["skipped"], "no text in it");
}

TEST_F(ShowCommandTest, RefusesWhatIsNoFileBeforeReadingAny) {
  dir_.Write("a.md", "text\n");
  dir_.Write("folder/b.md", "text\n");
  const struct {
    std::string arg, want;
  } cases[] = {
      {path("missing.md"), path("missing.md") + ": no such file"},
      {path("folder"), path("folder") + ": not a file (show reads files; sync reads folders)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // The good file comes first, so empty output shows that nothing of it was printed before the
    // bad argument was found.
    auto st = show({path("a.md"), c.arg});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.want);
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_FALSE(show({}));
}

}  // namespace
}  // namespace cli
