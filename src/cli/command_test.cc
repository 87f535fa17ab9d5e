/*
 * Runs the command tree in the test process and checks the error, the printed text and the option
 * values that come out. A plain case goes through execute, which builds a new tree, captures its
 * output and hands back both results. Tests that must see which action ran, or with which options,
 * build a tree themselves, swap a command's run action for a recorder and then call Execute.
 * Option values land in a GlobalFlags or in locals of the test, so those have to outlive the calls
 * that parse into them. The last test skips parsing and asks Complete directly for its candidates.
 */
#include "cli/command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/app.h"

namespace cli {
namespace {

// What one call left behind. The text is a copy of the stream's contents, so it stays valid after
// the tree and the stream are gone.
struct Run {
  base::Status status;
  std::string out;
};

// Builds a new tree for each call, so no option set by one case can reach the next. The flags are
// declared before the tree and therefore destroyed after it, as the tree is built on them.
// Commands keep their real actions here: a test that wants history or sync to succeed without
// doing its work replaces the action on a tree of its own.
Run execute(std::vector<std::string> args) {
  GlobalFlags flags;
  auto tree = root(flags);
  std::ostringstream out;
  tree->SetOutput(&out);
  auto st = Execute(base::Context::Background(), *tree, args);
  return {st, out.str()};
}

// Puts the given text between the quotes unchanged, so an empty value is expected to show as
// --rescan "" followed by the hint.
std::string rescanRefused(const std::string& given) {
  return "--rescan \"" + given + "\": give a duration such as 90s, 30m or 2h (a number alone is minutes; 0 never)";
}

// Every case must fail, and its message is compared in full, including the blank line and the tab
// of a suggestion. A near miss such as "synk" or "stat" gets a suggestion, while "bogus" gets the
// bare message. The history --version case pins that --version belongs to the root command and is
// not inherited.
TEST(CommandTreeTest, ArgumentRulesGiveTheParserMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"status"}, "accepts 1 arg(s), received 0"},
      {{"status", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"history", "extra"}, R"(unknown command "extra" for "tolvo-kb history")"},
      {{"login", "x"}, R"(unknown command "x" for "tolvo-kb login")"},
      {{"collections", "x", "y"}, R"(unknown command "x" for "tolvo-kb collections")"},
      {{"formats", "x"}, R"(unknown command "x" for "tolvo-kb formats")"},
      {{"sync"}, "requires at least 2 arg(s), only received 0"},
      {{"sync", "docs"}, "requires at least 2 arg(s), only received 1"},
      {{"bogus"}, R"(unknown command "bogus" for "tolvo-kb")"},
      {{"synk"}, "unknown command \"synk\" for \"tolvo-kb\"\n\nDid you mean this?\n\tsync\n"},
      {{"stat"}, "unknown command \"stat\" for \"tolvo-kb\"\n\nDid you mean this?\n\tstatus\n"},
      {{"history", "--bogus"}, "unknown flag: --bogus"},
      {{"history", "--version"}, "unknown flag: --version"},
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"sync", "c", "p", "--worker", "4"}, "unknown flag: --worker\n\nDid you mean this?\n\t--workers\n"},
      {{"status", "c", "--ledgr", "x"}, "unknown flag: --ledgr\n\nDid you mean this?\n\t--ledger\n"},
      {{"status", "-x", "c"}, "unknown shorthand flag: 'x' in -x"},
      {{"sync", "c", "p", "--workers"}, "flag needs an argument: --workers"},
      {{"sync", "c", "p", "--workers", "many"},
       R"(invalid argument "many" for "--workers" flag: parsing "many": invalid syntax)"},
      {{"sync", "c", "p", "--hidden=maybe"},
       R"(invalid argument "maybe" for "--hidden" flag: parsing "maybe": invalid syntax)"},
      {{"completion", "tcsh"}, R"(unsupported shell "tcsh" (bash, zsh or fish))"},
      {{"watch", "docs"}, "requires at least 2 arg(s), only received 1"},
      // What makes no sense for a watch is not taken.
      {{"watch", "c", "p", "--dry-run"}, "unknown flag: --dry-run"},
      {{"watch", "c", "p", "--report", "r.jsonl"}, "unknown flag: --report"},
      {{"watch", "c", "p", "--workers", "65"}, "--workers 65 is too many: at most 64 files are read at once"},
      // A unit without a number, a unit not known, a fraction, a negative
      // duration, and more than a week.
      {{"watch", "c", "p", "--rescan", "h"}, rescanRefused("h")},
      {{"watch", "c", "p", "--rescan", "5d"}, rescanRefused("5d")},
      {{"watch", "c", "p", "--rescan", "1.5h"}, rescanRefused("1.5h")},
      {{"watch", "c", "p", "--rescan", "-10"}, rescanRefused("-10")},
      {{"watch", "c", "p", "--rescan", "169h"}, rescanRefused("169h")},
      {{"watch", "c", "p", "--rescan", ""}, rescanRefused("")},
  };
  for (const auto& c : cases) {
    // The cases share the same assertion lines, so the trace is what tells which argument list
    // failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = execute(c.args);
    // Has to stop the test rather than go on: a call that succeeded has no error for the next line
    // to read.
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, c.want);
  }
}

// Requests that mean the same must print the same text, so they are compared with each other: -v
// with --version, and no arguments with --help and help. Only selected parts of the help text are
// fixed word for word, which leaves the rest free to change.
TEST(CommandTreeTest, VersionAndHelp) {
  auto v = execute({"--version"});
  ASSERT_TRUE(v.status);
  EXPECT_EQ(v.out, "tolvo-kb version v0.16.6-rc.1\n");
  EXPECT_EQ(execute({"-v"}).out, v.out);

  // Calling the program without arguments counts as a success that prints the help, not as a usage
  // error.
  auto bare = execute({});
  ASSERT_TRUE(bare.status);
  EXPECT_EQ(bare.out, execute({"--help"}).out);
  EXPECT_EQ(bare.out, execute({"help"}).out);
  EXPECT_TRUE(bare.out.starts_with("tolvo-kb reads documents on this machine, cuts them into chunks, has the\n"));
  // Subcommands are listed in alphabetical order with the built-in ones.
  auto cols = bare.out.find("  collections ");
  // The two leading spaces and the trailing one tie each search to a row of the command list, so
  // the same word in the running text above is not found instead.
  auto comp = bare.out.find("  completion ");
  auto fmts = bare.out.find("  formats ");
  auto help = bare.out.find("  help ");
  auto sync = bare.out.find("  sync ");
  ASSERT_NE(cols, std::string::npos);
  EXPECT_LT(cols, comp);
  EXPECT_LT(comp, fmts);
  EXPECT_LT(fmts, help);
  EXPECT_LT(help, sync);
  // The completion request is a working command, as CompletionTest runs it, but it must stay out
  // of the list that users see.
  EXPECT_EQ(bare.out.find("__complete"), std::string::npos);
  EXPECT_NE(bare.out.find("      --gateway string   the gateway's address (default: from login, or TOLVO_URL)\n"),
            std::string::npos);
  EXPECT_NE(bare.out.find("  -v, --version          version for tolvo-kb\n"), std::string::npos);

  auto sync_help = execute({"help", "sync"});
  ASSERT_TRUE(sync_help.status);
  EXPECT_EQ(sync_help.out, execute({"sync", "-h"}).out);
  EXPECT_NE(sync_help.out.find("Usage:\n  tolvo-kb sync COLLECTION PATH... [flags]\n"), std::string::npos);
  // The shorthand -v means --version at the root and --verbose under sync, so the two must not
  // clash when sync's options are put together with the global ones.
  EXPECT_NE(sync_help.out.find("  -v, --verbose "), std::string::npos);
  EXPECT_NE(sync_help.out.find("--workers int "), std::string::npos);
  EXPECT_NE(sync_help.out.find("(default \"tur+eng\")"), std::string::npos);
  EXPECT_NE(sync_help.out.find("Global Flags:\n"), std::string::npos);
  // A help request wins over argument rules.
  EXPECT_TRUE(execute({"status", "--help"}).status);
}

// The order of the steps matters. The long sync call sets six options, and the plain sync call
// after it must see the defaults again, for example workers back from 8 to 4 and the include list
// empty. Version and help requests come both before and after, so storage left over from an
// earlier call would show there too.
TEST(CommandTreeTest, OneTreeRunsTwiceWithFreshOptions) {
  // Execute bound --help and --version to storage of its first call, so a
  // second call on the same tree read and wrote dead memory; and options of
  // one call stayed set in the next.
  GlobalFlags flags;
  auto tree = root(flags);
  std::ostringstream out;
  tree->SetOutput(&out);
  std::string ran;
  // A command's actions own its option values, so the replaced ones are kept.
  std::vector<Command::Action> replaced;
  // The recorders write the command's name to ran and do nothing else. A step that expects ran to
  // stay empty thereby proves that help or version text was printed without reaching an action.
  for (const char* name : {"history", "sync"}) {
    Command* cmd = tree->FindSub(name);
    replaced.push_back(std::move(cmd->run));
    // The name is captured by value because the loop variable changes; ran is captured by
    // reference so that the test sees what is written.
    cmd->run = [&ran, name](const base::Context&, Command&, const std::vector<std::string>&) {
      ran = name;
      return base::Status{};
    };
  }
  Command& sync = *tree->FindSub("sync");
  // Reads the options when called, so it has to run after Execute has parsed them. The ledger
  // comes from the shared flags, since it is a global option, and the others are followed through
  // sync's own flag table to their bound storage.
  auto syncState = [&] {
    auto& f = sync.flags;
    return fmt::format("ledger={} workers={} include={} verbose={} dry-run={} ocr={}", flags.ledger,
                       *f.Find("workers")->integer, fmt::join(*f.Find("include")->list, ","),
                       *f.Find("verbose")->boolean, *f.Find("dry-run")->boolean, *f.Find("ocr-languages")->str);
  };
  const std::string version = "tolvo-kb version v0.16.6-rc.1\n";
  const std::string history_help = execute({"history", "-h"}).out;  // from a tree of its own
  struct Step {
    std::vector<std::string> args;
    std::string want_out;
    std::string want_ran;
    std::string want_sync;  // the sync options seen, when sync ran
  } steps[] = {
      {{"--version"}, version, "", ""},
      {{"--version"}, version, "", ""},
      {{"history", "-h"}, history_help, "", ""},
      {{"history"}, "", "history", ""},
      {{"--ledger", "/x/l.db", "sync", "c", "p", "--workers", "8", "--include", "*.md", "-v", "--dry-run",
        "--ocr-languages", "deu"},
       "",
       "sync",
       "ledger=/x/l.db workers=8 include=*.md verbose=true dry-run=true ocr=deu"},
      {{"sync", "c", "p"}, "", "sync", "ledger= workers=4 include= verbose=false dry-run=false ocr=tur+eng"},
      {{"-v"}, version, "", ""},
      {{"history", "--help"}, history_help, "", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.args));
    // The stream and ran live across all steps. Without clearing them, output or a name from the
    // step before would be compared again.
    out.str("");
    ran.clear();
    auto st = Execute(base::Context::Background(), *tree, step.args);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(out.str(), step.want_out);
    EXPECT_EQ(ran, step.want_ran);
    // An empty want_sync marks a step in which sync did not run, so its options are not compared.
    if (!step.want_sync.empty()) {
      EXPECT_EQ(syncState(), step.want_sync);
    }
  }
}

// The first value, 65, is the smallest one over the limit of 64. The last is the largest 32-bit
// signed integer, so it is still a valid number and has to be stopped by the limit, not by the
// parser.
TEST(SyncCommandTest, RefusesMoreWorkersThanTheDocumentedMaximum) {
  // --workers 1000000 used to end the process with an uncaught exception.
  for (std::string workers : {"65", "1000000", "2147483647"}) {
    SCOPED_TRACE(workers);
    auto r = execute({"sync", "c", "p", "--workers", workers});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, "--workers " + workers + " is too many: at most 64 files are read at once");
  }
  EXPECT_NE(execute({"sync", "--help"}).out.find("files read and sent at once (at most 64)"), std::string::npos);
}

// The three cases fail in different ways: 12x is neither a number nor a percentage, -3 is below
// the range and 150% is above it. The latter two name their cause before the common hint.
TEST(SyncCommandTest, RefusesMaxDeleteThatIsNoCountOrShare) {
  // Refused before the gateway or the ledger is asked anything.
  const std::string expected = "expected a number of documents or a percentage up to 100%, like 50 or 10%";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--max-delete", "12x"}, "invalid argument \"12x\" for \"--max-delete\" flag: " + expected},
      {{"--max-delete=-3"}, "invalid argument \"-3\" for \"--max-delete\" flag: below 0: " + expected},
      {{"--max-delete", "150%"}, "invalid argument \"150%\" for \"--max-delete\" flag: over 100%: " + expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The --delete option and both positional arguments are present, so the value of --max-delete
    // is what is left to refuse.
    std::vector<std::string> args = {"sync", "c", "p", "--delete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = execute(args);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, c.message);
  }
  EXPECT_NE(execute({"sync", "--help"}).out.find("--max-delete"), std::string::npos);
}

// Puts one global option before the command name and one after it, the first with a separate value
// and the second with an equals sign. Both must end up in the same GlobalFlags.
TEST(CommandTreeTest, PersistentOptionsAreAcceptedBeforeAndAfterTheCommand) {
  GlobalFlags flags;
  auto tree = root(flags);
  std::ostringstream out;
  tree->SetOutput(&out);
  Command* history = tree->FindSub("history");
  bool ran = false;
  history->run = [&](const base::Context&, Command&, const std::vector<std::string>&) -> base::Status {
    ran = true;
    return {};
  };
  ASSERT_TRUE(Execute(base::Context::Background(), *tree, {"--ledger", "/x/l.db", "history", "--gateway=https://g"}));
  EXPECT_TRUE(ran);
  EXPECT_EQ(flags.ledger, "/x/l.db");
  EXPECT_EQ(flags.gateway, "https://g");
}

// Uses a lone command without a tree. The first --include holds a comma and gives two entries, and
// the second adds to them instead of replacing them, which makes three. The word "a" between the
// options stays positional, and the bare "--" ends the options, so "--b" arrives as an argument
// too.
TEST(CommandTreeTest, ListOptionsSplitOnCommasAndAccumulate) {
  std::vector<std::string> list;
  Command cmd;
  cmd.use = "x";
  cmd.flags.StringList("include", &list, "");
  std::vector<std::string> seen;
  cmd.run = [&](const base::Context&, Command&, const std::vector<std::string>& args) -> base::Status {
    seen = args;
    return {};
  };
  ASSERT_TRUE(Execute(base::Context::Background(), cmd,
                      {"--include", "*.pdf,docs/**/*.md", "a", "--include=*.txt", "--", "--b"}));
  EXPECT_EQ(list, (std::vector<std::string>{"*.pdf", "docs/**/*.md", "*.txt"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "--b"}));
}

// In each case the last word is the one being typed and those before it are complete. Candidates
// are compared in order: a command's own options come before the global ones, and subcommands come
// as the tree returns them, so "s" gives sync, status, show.
TEST(CompletionTest, OffersCommandsOptionsAndShells) {
  GlobalFlags flags;
  auto tree = root(flags);
  std::ostringstream sink;
  tree->SetOutput(&sink);
  // Goes once through the hidden request that the shell scripts use, with an empty word, to see
  // that it succeeds.
  ASSERT_TRUE(Execute(base::Context::Background(), *tree, {"__complete", ""}));
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;
  } cases[] = {
      {{"s"}, {"sync", "status", "show"}},
      {{"sync", "--w"}, {"--workers"}},
      {{"sync", "--g"}, {"--gateway"}},
      {{"status", "--"}, {"--all", "--explain", "--help", "--gateway", "--project", "--ca", "--ledger"}},
      {{"--ledger", "x", "h"}, {"history", "help"}},
      {{"sync", "--ca", ""}, {}},  // a file name: left to the shell
      {{"completion", ""}, {"bash", "fish", "zsh"}},
      {{"help", "c"}, {"collections", "completion"}},
      {{"sync", "coll", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(Complete(*tree, c.words), c.want);
  }
}

}  // namespace
}  // namespace cli
