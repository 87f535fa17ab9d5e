/*
 * Pins down which text counts as a heading and how a text is cut into blocks, by running tables of
 * small inputs through heading() and blocks(). A failure is labelled with the input or a short
 * case name, and one failing case does not stop the others. The last test drives BlockScanner
 * directly, because the plain strings compared for blocks() carry no heading level.
 */
#include "chunk/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace chunk {
namespace {

TEST(HeadingTest, RecognisesOnlyHashRunsFollowedBySpace) {
  struct Case {
    std::string text;
    int level;
    std::string title;
  };
  const Case cases[] = {
      {"# Title", 1, "Title"},
      {"###### Six", 6, "Six"},
      {"## Costs ##", 2, "Costs"},
      {"# #", 1, ""},                      // a title may come out empty
      {"#   Spaced  title \t ", 1, "Spaced  title"},
      {"# C#", 1, "C"},                    // trailing "#" always goes
      {"# x\u3000", 1, "x"},               // Unicode white space is trimmed
      {"# ", 1, ""},
      {"####### Seven", 0, ""},            // more than six
      {"#x", 0, ""},                       // no space after the run
      {"#\tx", 0, ""},                     // a tab does not do
      {"#\u00a0x", 0, ""},                 // nor a no-break space
      {"#", 0, ""},                        // nothing after the run
      {"# a\nb", 0, ""},                   // a line break: never a heading
      {" # indented", 0, ""},              // callers trim; the text itself must start with "#"
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.text));
    const head h = heading(c.text);
    // Level 0 is how heading() says no, and the title has to be empty then as well.
    EXPECT_EQ(h.level, c.level);
    EXPECT_EQ(h.title, c.title);
  }
}

TEST(BlocksTest, CutsAtBlankLinesHeadingsAndFences) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  // Text with nothing visible in it must give an empty list, not a list holding an empty string.
  // The expected strings also fix the trimming: spaces and tabs leave the end of a line, while a
  // later line of a block keeps its indent.
  const Case cases[] = {
      {"paragraphs", "a\nb\n\n\nc", {"a\nb", "c"}},
      {"white space only", "\n \n\t\u00a0\n", {}},
      {"empty", "", {}},
      {"blank line of Unicode spaces", "a\n\u3000\u2028\nb", {"a", "b"}},
      {"heading ends and starts blocks", "para\n# H\nnext", {"para", "# H", "next"}},
      {"indented heading is trimmed", "   ## T  \nx", {"## T", "x"}},
      {"headings only", "# A\n## B", {"# A", "## B"}},
      {"fence keeps blank lines and headings", "```\ncode\n\n# not\n```\nafter\n\nx",
       {"```\ncode\n\n# not\n```\nafter", "x"}},
      {"fence joins the paragraph above", "para\n```\nx\n```", {"para\n```\nx\n```"}},
      {"tilde closes a backtick fence", "```\na\n~~~\n\nb", {"```\na\n~~~", "b"}},
      {"unterminated fence swallows the rest", "x\n\n```\na\n\n# h\n\nb", {"x", "```\na\n\n# h\n\nb"}},
      {"unterminated fence loses trailing blanks", "```\ncode\n\n\u3000\n", {"```\ncode"}},
      {"trailing blanks leave every line", "a  \t\nb \nc\n\nd", {"a\nb\nc", "d"}},
      {"leading blanks stay inside a block", "a\n  b", {"a\n  b"}},
      {"CR stays on joined lines", "a\r\nb\r\n\r\nc", {"a\r\nb", "c"}},
      {"seven hashes are text", "x\n####### y\nz", {"x\n####### y\nz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(blocks(c.text), c.want);
  }
}

TEST(BlocksTest, ScannerMarksHeadingBlocks) {
  // The heading block's text is trimmed but keeps its closing hashes; only the title in b.h loses
  // them.
  BlockScanner scanner("intro\n  ## Costs ##\nbody");
  std::vector<std::pair<std::string, int>> got;
  Block b;
  while (scanner.next(b)) got.emplace_back(std::string(b.text), b.h.level);
  // One Block serves for all calls, so next() has to set the level back to 0 for the text after a
  // heading.
  const std::vector<std::pair<std::string, int>> want = {{"intro", 0}, {"## Costs ##", 2}, {"body", 0}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace chunk
