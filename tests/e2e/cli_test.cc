// The binary's own behaviour: exit codes, where messages go, settings.

#include <gtest/gtest.h>

#include "harness.h"
#include "local_gateway.h"
#include "testing/temp_dir.h"

namespace e2e {
namespace {

// Runs the program with HOME and the configuration folder inside a temporary folder. gtest makes a
// new fixture for each test, so settings and ledgers written there do not carry over to the next
// one.
class CliTest : public ::testing::Test {
 protected:
  Output tool(std::vector<std::string> args, std::map<std::string, std::string> env = {}, std::string in = "") {
    // emplace leaves an existing key alone, so a test can pass its own value for either variable.
    env.emplace("XDG_CONFIG_HOME", (home_.path() / "config").string());
    env.emplace("HOME", home_.path().string());
    return RunProgram(Tool(), args, {env, in});
  }
  testing_util::TempDir home_;
};

// The messages are compared whole, line feed included, so a new wording has to be entered here
// too. The `collections` case passes no gateway or key, and its fresh home has no config file.
TEST_F(CliTest, ErrorsGoToStandardErrorWithExitStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"status"}, "error: accepts 1 arg(s), received 0\n"},
      {{"history", "extra"}, "error: unknown command \"extra\" for \"tolvo-kb history\"\n"},
      {{"collections"}, "error: no gateway or key: run `tolvo-kb login`, or set TOLVO_URL and TOLVO_API_KEY\n"},
      {{"sync", "only-one"}, "error: requires at least 2 arg(s), only received 1\n"},
      {{"--nope"}, "error: unknown flag: --nope\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto o = tool(c.args);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(CliTest, HelpAndVersionSucceedOnStandardOutput) {
  // The empty first list runs the program without arguments, which has to print the help as well.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help", "sync"}, {"status", "-h"}}) {
    auto o = tool(args);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("Usage:"), std::string::npos);
    EXPECT_EQ(o.err, "");
  }
  auto v = tool({"-v"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "tolvo-kb version v0.16.6-rc.1\n");
}

// A real sync against the local gateway comes first, so that `status`, `history` and `collections`
// have something to print when their output is closed.
TEST_F(CliTest, CommandsThatOnlyPrintEndQuietlyWhenTheReaderHasGone) {
  // `tolvo-kb status demo | head -2` printed "error: standard output was
  // closed" and exited 1.
  LocalGateway gateway;
  ASSERT_TRUE(gateway.ok()) << "the local gateway did not start";
  home_.Write("docs/a.txt", "a note\n");
  const std::string ledger = (home_.path() / "ledger.db").string();
  std::map<std::string, std::string> env = {{"TOLVO_URL", gateway.url()}, {"TOLVO_API_KEY", gateway.key()}};
  ASSERT_EQ(tool({"sync", "demo", (home_.path() / "docs").string(), "--ledger", ledger}, env).exit_code, 0);

  struct Case {
    std::vector<std::string> args;
    std::string err;  // how standard error begins; empty: exit status 0 and nothing there
  } cases[] = {
      {{"status", "demo", "--ledger", ledger}, ""},
      {{"history", "--ledger", ledger}, ""},
      {{"collections"}, ""},
      {{"formats"}, ""},
      {{"--help"}, ""},
      {{}, ""},
      {{"help", "sync"}, ""},
      {{"sync", "--help"}, ""},
      {{"-v"}, ""},
      {{"completion", "bash"}, ""},
      // A sync's lines are its report: losing them stops the run.
      {{"sync", "demo", (home_.path() / "docs").string(), "-v", "--ledger", ledger},
       "error: standard output was closed (Broken pipe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // RunProgram is called directly because `tool` has no way to ask for a closed output. `env`
    // still carries the gateway's address and key; from the second round on, emplace changes
    // nothing.
    env.emplace("XDG_CONFIG_HOME", (home_.path() / "config").string());
    auto o = RunProgram(Tool(), c.args, {env, "", /*output_closed=*/true});
    EXPECT_EQ(o.exit_code, c.err.empty() ? 0 : 1);
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    }
  }
}

// The JSON breaks off after its first key and cannot be parsed. The flag and the variables already
// give a gateway and key, so the error shows that the file is read all the same.
TEST_F(CliTest, BadConfigFileNamesItsPathEvenWithEverythingInTheEnvironment) {
  home_.Write("config/tolvo-kb/config.json", "{\"gateway\": ");
  auto o = tool({"collections", "--gateway", "http://127.0.0.1:9"},
                {{"TOLVO_URL", "http://127.0.0.1:9"}, {"TOLVO_API_KEY", "k"}});
  EXPECT_EQ(o.exit_code, 1);
  std::string prefix = "error: " + (home_.path() / "config/tolvo-kb/config.json").string() + ": ";
  EXPECT_TRUE(o.err.starts_with(prefix)) << o.err;
}

TEST_F(CliTest, LedgerThatIsNotADatabaseIsNamed) {
  // An empty file would pass as a new SQLite database; 4096 bytes without SQLite's header do not.
  auto bad = home_.Write("not-a-db", std::string(4096, 'x'));
  auto o = tool({"history", "--ledger", bad.string()});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_TRUE(o.err.starts_with("error: opening the ledger " + bad.string() + ": ")) << o.err;
}

TEST_F(CliTest, HistoryOnAFreshLedgerPrintsTheHeader) {
  // Neither the folder `sub` nor the ledger in it exists yet, and the command must succeed all the
  // same.
  auto o = tool({"history", "--ledger", (home_.path() / "sub/l.db").string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "STARTED  TOOK  COLLECTION  SENT  UNCHANGED  SKIPPED  FAILED  DELETED\n");
}

TEST_F(CliTest, BashCompletionCompletesCommandsAndOptions) {
  if (::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  auto script = tool({"completion", "bash"});
  ASSERT_EQ(script.exit_code, 0);
  auto file = home_.Write("complete.bash", script.out);
  std::string bin_dir = std::filesystem::path(Tool()).parent_path().string();
  // Bash fills COMP_WORDS and COMP_CWORD itself when Tab is pressed; here they are set by hand
  // before the completion function is called. COMP_CWORD is the index of the word to complete: 1
  // for `sta`, 2 for `--dry` and 2 for the empty word after `completion`. Each probe prints its
  // candidates on one line, joined by spaces.
  std::string probe =
      "source " + file.string() +
      "\nCOMP_WORDS=(tolvo-kb sta); COMP_CWORD=1; _tolvo_kb; echo \"${COMPREPLY[*]}\""
      "\nCOMP_WORDS=(tolvo-kb sync --dry); COMP_CWORD=2; _tolvo_kb; echo \"${COMPREPLY[*]}\""
      "\nCOMP_WORDS=(tolvo-kb completion ''); COMP_CWORD=2; _tolvo_kb; echo \"${COMPREPLY[*]}\"\n";
  // The folder of the binary under test comes first on the PATH, so that `tolvo-kb` is looked up
  // there before the system's folders.
  auto o = RunProgram("/bin/bash", {"-c", probe}, {{{"PATH", bin_dir + ":/usr/bin:/bin"}}, ""});
  EXPECT_EQ(o.out, "status\n--dry-run\nbash fish zsh\n") << o.err;
}

TEST_F(CliTest, FishCompletionCompletesCommands) {
  if (::system("command -v fish >/dev/null 2>&1") != 0) GTEST_SKIP() << "fish is not installed";
  auto script = tool({"completion", "fish"});
  auto file = home_.Write("complete.fish", script.out);
  std::string bin_dir = std::filesystem::path(Tool()).parent_path().string();
  // `complete -C` prints the candidates for a command line as if Tab were pressed at its end. HOME
  // is the test's folder, which keeps the user's own fish settings out.
  auto o = RunProgram("/usr/bin/fish", {"-c", "source " + file.string() + "; complete -C'tolvo-kb hist'"},
               {{{"PATH", bin_dir + ":/usr/bin:/bin"}, {"HOME", home_.path().string()}}, ""});
  // Fish can print a description beside a candidate, so the name is searched for instead of
  // compared.
  EXPECT_NE(o.out.find("history"), std::string::npos) << o.out << o.err;
}

TEST_F(CliTest, ZshCompletionScriptParses) {
  if (::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh is not installed";
  auto script = tool({"completion", "zsh"});
  auto file = home_.Write("_tolvo-kb", script.out);
  // With -n zsh reads the script without running it, so this checks the syntax and not what gets
  // completed.
  auto o = RunProgram("/usr/bin/zsh", {"-n", file.string()});
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

}  // namespace
}  // namespace e2e
