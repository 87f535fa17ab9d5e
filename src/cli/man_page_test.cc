/*
 * Checks ManPage on a small tree built by hand. trickyTree supplies help texts that reach the
 * branches of the escaping and of the paragraph layout, and a hidden command. The test looks for
 * fragments of the page, not the whole, so a change of wording elsewhere leaves it passing.
 */
#include "cli/man_page.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// A tree whose help texts hold what roff would take for its own syntax.
std::unique_ptr<Command> trickyTree() {
  auto root = std::make_unique<Command>();
  root->use = "tool";
  root->short_help = "Does things";
  root->long_help = "Reads C:\\Users and more.\n.starts with a dot\n'starts with a quote";
  root->version = "v1.2-rc.1";
  const Command::Action nothing = [](const base::Context&, Command&, const std::vector<std::string>&) -> base::Status {
    return {};
  };
  auto sub = std::make_unique<Command>();
  sub->use = "do THING";
  sub->short_help = "Does one thing";
  // The blank lines and the indented pair make helpText open and close one unfilled block between
  // two paragraphs.
  sub->long_help = "Does it.\n\n  --dry-run   says what\n              it would do\n\nAnd then.";
  sub->run = nothing;
  // Static because the flag set is given its address and the tree outlives this call.
  static bool flag;
  sub->flags.Bool("dry-run", 'n', &flag, "only say what would be done");
  root->Add(std::move(sub));
  auto hidden = std::make_unique<Command>();
  hidden->use = "__secret";
  hidden->hidden = true;
  hidden->run = nothing;
  root->Add(std::move(hidden));
  return root;
}

TEST(ManPageTest, EscapesWhatRoffWouldReadAsItsOwn) {
  auto tree = trickyTree();
  const std::string page = ManPage(*tree);
  const struct {
    const char* what;
    std::string want;
  } cases[] = {
      {"title", ".TH TOOL 1 \"\" \"tool v1.2\\-rc.1\" \"User Commands\"\n"},
      {"a backslash stays one", "Reads C:\\eUsers and more.\n"},
      {"a line's first dot is text", "\n\\&.starts with a dot\n"},
      {"so is its first quote", "\n\\&'starts with a quote\n"},
      {"indented lines keep their layout", ".nf\n  \\-\\-dry\\-run   says what\n              it would do\n.fi\n"},
      {"options with their one-letter form", ".TP\n\\fB\\-n\\fR, \\fB\\-\\-dry\\-run\\fR\nonly say what would be done\n"},
      {"the environment of the settings table", ".B TOLVO_API_KEY\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(page.find(c.want), std::string::npos) << page;
  }
  // Part of the name is enough: neither a heading nor an option list may mention the command.
  EXPECT_EQ(page.find("secret"), std::string::npos) << "hidden commands are not for users";
}

}  // namespace
}  // namespace cli
