#include "base/process.h"

#include "base/activity.h"

#include "testing/process.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Command sh(std::string script, std::vector<std::string> args = {}) {
  Command cmd{.program = "/bin/sh", .args = {"-c", std::move(script), "sh"}};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  return cmd;
}

int readPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

TEST(ProcessTest, RunsWithArgumentsAsGiven) {
  testing_util::TempDir dir;
  const auto ctx = Context::Background();
  // Spaces, quotes and shell syntax in an argument reach the program as one
  // argument, untouched.
  auto r = RunCommand(ctx, sh("printf '[%s]' \"$@\"; pwd", {"a b", "$HOME;rm -rf x", "'q'", ""}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->status.Success());
  EXPECT_THAT(r->out, ::testing::StartsWith("[a b][$HOME;rm -rf x]['q'][]"));

  auto in_dir = RunCommand(ctx, Command{.program = "/bin/pwd", .args = {}, .dir = dir.path()});
  ASSERT_TRUE(in_dir) << in_dir.error().message;
  EXPECT_EQ(in_dir->out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, NamesTheProgramItWaitsForToOtherThreads) {
  // A progress display shows what a worker's file waits for.
  auto [ctx, stop] = WithCancel(Context::Background());
  std::optional<Activity> seen;
  std::thread worker([&, ctx = ctx] {
    ActivityScope busy("slow.doc", "", 0);
    auto r = RunCommand(ctx, sh("sleep 20"));
    EXPECT_FALSE(r);
    auto after = CurrentActivity();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->program, "");
    EXPECT_EQ(after->programs, std::vector<std::string>{"sh"});
  });
  for (int i = 0; i < 1000 && !seen; ++i) {
    for (auto& a : Activities()) {
      if (a.subject == "slow.doc" && !a.program.empty()) seen = a;
    }
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  stop();
  worker.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->program, "sh");
}

TEST(ProcessTest, ReportsHowItEnded) {
  struct Case {
    const char* script;
    std::string out, err, status;
    bool success;
  } cases[] = {
      {"echo fine", "fine\n", "", "exit status 0", true},
      {"echo partial; echo 'first\nlast complaint' >&2; exit 3", "partial\n", "first\nlast complaint\n",
       "exit status 3", false},
      {"kill -9 $$", "", "", "signal 9 (Killed)", false},
      // Standard input is the null device: a reader of it ends at once.
      {"cat; echo done", "done\n", "", "exit status 0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = RunCommand(Context::Background(), sh(c.script));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->status.Text(), c.status);
    EXPECT_EQ(r->status.Success(), c.success);
  }
}

TEST(ProcessTest, MissingProgramIsAStartError) {
  testing_util::TempDir dir;
  auto r = RunCommand(Context::Background(), Command{.program = dir.path() / "no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::NotFound);
  EXPECT_EQ(r.error().message,
            "start " + (dir.path() / "no-such-program").string() + ": No such file or directory");

  auto bad_dir = RunCommand(Context::Background(),
                            Command{.program = "/bin/true", .args = {}, .dir = dir.path() / "gone"});
  ASSERT_FALSE(bad_dir);
  EXPECT_THAT(bad_dir.error().message, HasSubstr("No such file or directory"));
}

TEST(ProcessTest, InheritsNoDescriptors) {
  testing_util::TempDir dir;
  // Opened without close-on-exec, as a careless library would.
  const int leaked = ::open(dir.Write("f", "x").c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto r = RunCommand(Context::Background(), sh("ls /proc/$$/fd"));
  ::close(leaked);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(ProcessTest, CollectsLargeOutputAndBoundsIt) {
  auto big = RunCommand(Context::Background(),
                        sh("head -c 5000000 /dev/zero; head -c 300000 /dev/zero | tr '\\0' e >&2"));
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->out.size(), 5000000u);
  EXPECT_EQ(big->err, std::string(kKeptErrorBytes, 'e')) << "only the end of standard error is kept";

  auto capped = RunCommand(Context::Background(), sh("head -c 5000000 /dev/zero; sleep 30"), 1 << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, "sh wrote more than 1 MiB");
}

// The group is what gets killed: a child the program started dies with it,
// at the deadline, on cancellation, and when the program ends by itself.
TEST(ProcessTest, KillsTheWholeGroup) {
  testing_util::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto script = sh("sleep 60 & echo $! > \"$1\"; sleep 60", {pid_file.string()});

  {
    SCOPED_TRACE("deadline");
    auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
    const auto start = Clock::now();
    auto r = RunCommand(ctx, script);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Deadline);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_TRUE(testing_util::ProcessGone(readPid(pid_file)));
  }
  {
    SCOPED_TRACE("cancellation");
    std::filesystem::remove(pid_file);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread t([&, c = cancel] {
      for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
      c();
    });
    auto r = RunCommand(ctx, script);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Canceled);
    EXPECT_TRUE(testing_util::ProcessGone(readPid(pid_file)));
  }
  {
    SCOPED_TRACE("program ends, its child still holds the output");
    const auto start = Clock::now();
    auto r = RunCommand(Context::Background(), sh("sleep 60 & echo $!"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_TRUE(testing_util::ProcessGone(std::stoi(r->out)));
  }
  {
    SCOPED_TRACE("context already ended");
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    std::filesystem::remove(pid_file);
    auto r = RunCommand(ctx, script);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Canceled);
    EXPECT_FALSE(std::filesystem::exists(pid_file)) << "nothing should have been started";
  }
}

TEST(ProcessTest, HelpersGetNoTolvoVariables) {
  // The gateway key may come from TOLVO_API_KEY: no helper may see it.
  ::setenv("TOLVO_API_KEY", "secret-key", 1);
  ::setenv("TOLVO_URL", "https://gw.example", 1);
  ::setenv("TKB_TEST_KEPT", "kept", 1);
  auto r = RunCommand(Context::Background(), Command{.program = "/usr/bin/env"});
  ::unsetenv("TOLVO_API_KEY");
  ::unsetenv("TOLVO_URL");
  ::unsetenv("TKB_TEST_KEPT");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(r->out, ::testing::Not(HasSubstr("TOLVO_")));
  EXPECT_THAT(r->out, ::testing::Not(HasSubstr("secret-key")));
  EXPECT_THAT(r->out, HasSubstr("TKB_TEST_KEPT=kept\n")) << "the rest of the environment stays";
}

TEST(ProcessTest, MemoryLimitStopsAGreedyProgram) {
  // dd allocates its whole block at once: 300 MiB against a 64 MiB limit
  // (reading the null device, it would touch none of it without one).
  Command cmd{.program = "/bin/dd", .args = {"bs=300M", "count=1", "if=/dev/null", "of=/dev/null"}};
  cmd.memory_limit = std::size_t{64} << 20;
  auto r = RunCommand(Context::Background(), cmd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->status.Success());
  EXPECT_THAT(r->err, HasSubstr("memory exhausted"));
}

// A tool killed with SIGKILL cannot kill its helpers itself: the office
// suite's worker ran on for many minutes after its parent was gone.
TEST(ProcessTest, HelpersDieWithAKilledParent) {
  testing_util::TempDir dir;
  const auto leader_file = dir.path() / "leader";
  const auto child_file = dir.path() / "child";
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    // The helper's own child leaves the direct child's reach: it starts a
    // shell that lives on after its parent, as the office suite's does.
    (void)RunCommand(Context::Background(),
                     sh("sh -c 'sleep 60' & echo $! > \"$2\"; echo $$ > \"$1\"; sleep 60",
                        {leader_file.string(), child_file.string()}));
    ::_exit(0);
  }
  for (int i = 0; i < 1000 && !std::filesystem::exists(leader_file); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(leader_file));
  const int leader = readPid(leader_file);
  const int child = readPid(child_file);
  ASSERT_GT(leader, 0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(::kill(child, 0), 0) << "the helper's child should run while the tool does";
  ::kill(tool, SIGKILL);
  int status = 0;
  ::waitpid(tool, &status, 0);
  EXPECT_TRUE(testing_util::ProcessGone(leader));
  EXPECT_TRUE(testing_util::ProcessGone(child));
}

TEST(ProcessTest, CoprocessExchangesMessages) {
  auto cat = Coprocess::Start(Command{.program = "/bin/cat"});
  ASSERT_TRUE(cat) << cat.error().message;
  const auto ctx = Context::Background();
  // More than a socket buffer holds, so sending has to wait for the reader.
  const std::string message(200000, 'm');
  std::string got(message.size(), '\0');
  std::thread reader([&] { ASSERT_TRUE(cat->Receive(ctx, got.data(), got.size())); });
  ASSERT_TRUE(cat->Send(ctx, message));
  reader.join();
  EXPECT_EQ(got, message);

  // Nothing comes: the deadline ends the wait and the child.
  auto [short_ctx, cancel] = WithTimeout(ctx, 200ms);
  char c;
  auto st = cat->Receive(short_ctx, &c, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::Deadline);
  EXPECT_FALSE(cat->Running());
  EXPECT_EQ(cat->Kill().signal, 9);
  EXPECT_FALSE(cat->Send(ctx, "x"));
}

TEST(ProcessTest, CoprocessThatEndsIsNoticed) {
  auto quits = Coprocess::Start(sh("read line; exit 4"));
  ASSERT_TRUE(quits) << quits.error().message;
  const auto ctx = Context::Background();
  ASSERT_TRUE(quits->Send(ctx, "bye\n"));
  char c;
  auto st = quits->Receive(ctx, &c, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::NotFound);
  EXPECT_EQ(quits->Kill().Text(), "exit status 4");
}

// A bound that cannot be set before the child runs is refused, not dropped.
TEST(ProcessTest, CoprocessRefusesAMemoryLimit) {
  auto cat = Coprocess::Start(Command{.program = "/bin/cat"}, std::uint64_t{1} << 30);
  ASSERT_FALSE(cat);
  EXPECT_EQ(cat.error().code, Code::Unsupported) << cat.error().message;
}

}  // namespace
}  // namespace base
