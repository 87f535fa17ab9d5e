// The whole tool under faults: the gateway killed and started again, down at
// the start, slow and refusing; the tool itself killed at random points; files
// rewritten while they are read; names of every odd byte. After each, one
// normal run must converge (converge.h).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "converge.h"
#include "local_gateway.h"
#include "testing/temp_dir.h"
#include "testing/zip_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class FaultTest : public ::testing::Test {
 protected:
  // Starts the gateway on its database file; `listen` names the address of
  // one that ran before.
  void start(std::vector<std::string> faults = {}, std::string listen = "127.0.0.1:0") {
    GatewayOptions o;
    o.db = db();
    o.faults = std::move(faults);
    o.listen = std::move(listen);
    gateway_.reset();
    gateway_ = std::make_unique<LocalGateway>(o);
    ASSERT_TRUE(gateway_->ok()) << "the local gateway did not start";
    if (key_.empty()) key_ = gateway_->key();
  }
  // The gateway killed, then started again at the same address and on the
  // same database, without faults.
  void restart() {
    const std::string address = gateway_->address();
    gateway_->Kill();
    start({}, address);
  }
  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"TOLVO_URL", gateway_->url()},
            {"TOLVO_API_KEY", key_}};
  }
  std::vector<std::string> syncArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"sync", "demo", docs(), "--ledger", ledger()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  Output sync(std::vector<std::string> extra = {}) const { return RunProgram(Tool(), syncArgs(extra), {env(), ""}); }
  void converged(std::size_t documents) const {
    const Converged c = CheckConverged(db(), gateway_->collection_id(), ledger(), gateway_->url(), docs(), documents);
    EXPECT_TRUE(c.ok) << c.why;
  }
  std::string db() const { return (dir_.path() / "gateway.db").string(); }
  std::string ledger() const { return (dir_.path() / "ledger.db").string(); }
  std::string docs() const { return (dir_.path() / "docs").string(); }
  void write(const std::string& rel, const std::string& text) const { dir_.Write("docs/" + rel, text); }
  // Notes of several formats, so that more than one reader is under way
  // when something breaks.
  void writeNotes(int n, const std::string& version = "") const {
    for (int i = 0; i < n; ++i) {
      const std::string id = std::to_string(100 + i);
      switch (i % 4) {
        case 0:
          write("notes/n" + id + ".txt", "note " + id + version + "\n");
          break;
        case 1:
          write("notes/n" + id + ".md", "# Note " + id + "\n\nabout " + id + version + "\n");
          break;
        case 2:
          write("web/p" + id + ".html", "<h1>Page " + id + "</h1><p>text" + version + "</p>");
          break;
        default:
          write("docx/d" + id + ".docx",
                testing_util::MakeZip({{"word/document.xml",
                                        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                                        "2006/main\"><w:body><w:p><w:r><w:t>document " +
                                            id + version + "</w:t></w:r></w:p></w:body></w:document>"}}));
          break;
      }
    }
  }

  testing_util::TempDir dir_;
  std::unique_ptr<LocalGateway> gateway_;
  std::string key_;  // the first gateway's key; the store keeps it valid
};

TEST_F(FaultTest, GatewayKilledMidRunThenStartedAgain) {
  start({"endpoint=put,delay-ms=100,count=-1"});
  writeNotes(30);
  Background run(Tool(), syncArgs({"--workers", "2"}), {env(), ""});
  ASSERT_TRUE(run.WaitForLine("  sent ").has_value()) << "no document was sent";
  const std::string address = gateway_->address();
  gateway_->Kill();
  auto o = run.Wait();
  EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
  EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;

  start({}, address);
  auto next = sync();
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  converged(30);
}

TEST_F(FaultTest, GatewayDownAtTheStartThenUp) {
  start();
  writeNotes(8);
  const std::string address = gateway_->address();
  gateway_->Kill();
  auto down = sync();
  EXPECT_EQ(down.exit_code, 1) << down.out;
  EXPECT_TRUE(down.err.starts_with("error: ")) << down.err;

  start({}, address);
  auto up = sync();
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  converged(8);
}

// Slow embeddings, puts refused with a wait that is honoured, and puts
// refused outright: the run ends with the refused ones failed, and the next
// one sends exactly those.
TEST_F(FaultTest, SlowAndRefusingAnswers) {
  start({"endpoint=embeddings,delay-ms=300,count=6", "endpoint=put,status=503,retry-after=1,count=2",
         "endpoint=put,status=500,message=full,count=2"});
  writeNotes(12);
  auto o = sync({"--workers", "2"});
  EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
  EXPECT_EQ(o.err, "error: 2 document(s) failed; run again to retry them\n") << o.out;
  auto next = sync();
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("sent 2 "), std::string::npos) << next.out;
  converged(12);
}

// The tool is killed at a random point of a run over and over, while its
// files change between runs; after each kill one normal run converges.
// TKB_KILL_LOOPS sets how often (bench/kill_loop.sh runs it 50 times) and
// TKB_KILL_SEED repeats a sequence of kill points.
TEST_F(FaultTest, KilledAtRandomPointsConverges) {
  const char* loops_env = std::getenv("TKB_KILL_LOOPS");
  const int loops = loops_env ? std::atoi(loops_env) : 3;
  const char* seed_env = std::getenv("TKB_KILL_SEED");
  const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
  std::cout << "TKB_KILL_SEED=" << seed << "\n";
  std::mt19937 random(seed);
  // A run of these files takes about a second here.
  std::uniform_int_distribution<int> kill_after_ms(0, 1000);

  start({"endpoint=put,delay-ms=60,count=-1", "endpoint=embeddings,delay-ms=10,count=-1"});
  int files = 24;
  writeNotes(files);
  int killed_running = 0;
  for (int loop = 0; loop < loops; ++loop) {
    SCOPED_TRACE("loop " + std::to_string(loop));
    // Between runs: one file rewritten, one added, every fifth run one
    // removed, so that digests move and deletions are due.
    write("notes/n100.txt", "note 100, version " + std::to_string(loop) + "\n");
    write("added/a" + std::to_string(loop) + ".txt", "added in run " + std::to_string(loop) + "\n");
    ++files;
    if (loop % 5 == 4) {
      fs::remove(dir_.path() / "docs" / "added" / ("a" + std::to_string(loop - 1) + ".txt"));
      --files;
    }
    const int after = kill_after_ms(random);
    Background run(Tool(), syncArgs({"--delete"}), {env(), ""});
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    run.Signal(SIGKILL);
    auto o = run.Wait();
    killed_running += o.exit_code == -1;
    std::cout << "loop " << loop << ": killed after " << after << " ms"
              << (o.exit_code == -1 ? "" : " (it had ended, exit " + std::to_string(o.exit_code) + ")") << "\n";

    auto next = sync({"--delete"});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    converged(static_cast<std::size_t>(files));
    if (HasFailure()) break;
  }
  std::cout << killed_running << " of " << loops << " runs killed while running\n";
}

// A file rewritten over and over while the run reads it: it is recorded
// under the digest of the bytes its text came from or left for the next run,
// and once it is still, the next run converges.
TEST_F(FaultTest, FileRewrittenWhileReadConverges) {
  start();
  writeNotes(8);
  const fs::path busy = dir_.path() / "docs" / "busy.txt";
  write("busy.txt", "first\n");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (long i = 0;; ++i) {
      std::ofstream f(busy, std::ios::trunc);
      f << std::string(static_cast<std::size_t>(64 * 1024 + i % 4096), static_cast<char>('a' + i % 26)) << "\n";
    }
  }
  auto during = sync();
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(during.exit_code, 0) << during.out << during.err;
  write("busy.txt", "last\n");  // the writer may have died between truncating and writing

  auto after = sync();
  ASSERT_EQ(after.exit_code, 0) << after.out << after.err;
  converged(9);
}

// Names with every byte a name may hold, invalid UTF-8 and control
// characters included, each kept apart by its number.
TEST_F(FaultTest, NamesWithEveryOddByteConverge) {
  start();
  int files = 0;
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    write("odd/" + std::to_string(b) + std::string(1, static_cast<char>(b)) + "x.txt",
          "byte " + std::to_string(b) + "\n");
    ++files;
  }
  auto o = sync();
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  converged(static_cast<std::size_t>(files));
  auto again = sync();
  EXPECT_NE(again.out.find(std::to_string(files) + " unchanged"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace e2e
