#include "kbsync/watch.h"

#include "base/paths.h"
#include "kbsync/change_watch.h"
#include "kbsync/ledger.h"
#include "kbsync/test_client.h"
#include "testing/fake_gateway.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Generous: the machine running the tests may be loaded, and the
// notifications and syncs run on their own time. A test that passes never
// waits this long.
constexpr auto kPatience = std::chrono::seconds(60);

// Polls `done` until it holds or kPatience passed; true when it held.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

std::string pathText(const fs::path& p) { return base::PathText(p); }

// A watch over one temporary folder against the fake gateway, on a thread
// of its own, with a settle time short enough for tests.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    auto l = OpenLedger(ctx_, tmp_.path() / "ledger.db");
    ASSERT_TRUE(l) << l.error().message;
    ledger_ = std::move(*l);
  }

  void TearDown() override { stop(); }

  void start(bool del) {
    options_.Collection = "demo";
    options_.Roots = {pathText(root_)};
    options_.Workers = 1;
    options_.Delete = del;
    watch_.Settle = milliseconds(200);
    watch_.Tick = milliseconds(100);
    watch_.RetryAfter = milliseconds(200);
    watch_.Ended = [this](const Cycle& c, const Report&, const base::Status& st) {
      std::scoped_lock lock(mu_);
      cycles_.push_back({c.Reason, st ? "" : st.error().message});
    };
    emit_ = [](const Event&) {};
    thread_ = std::thread([this] { result_ = Watch(run_ctx_, client_, *ledger_, emit_, options_, watch_); });
  }

  // Cancels the watch as an interrupt does and waits for it to end.
  void stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

  bool onGateway(const std::string& name) { return gw_.docs().contains(name); }

  int cyclesEnded() {
    std::scoped_lock lock(mu_);
    return static_cast<int>(cycles_.size());
  }
  std::pair<CycleReason, std::string> lastCycle() {
    std::scoped_lock lock(mu_);
    return cycles_.back();
  }

  // Every run the watch started, closed with its end.
  void expectRunsClosed() {
    auto runs = ledger_->Runs(ctx_, 1000);
    ASSERT_TRUE(runs) << runs.error().message;
    EXPECT_FALSE(runs->empty());
    for (const auto& r : *runs) EXPECT_NE(r.Finished, base::TimePoint{}) << "run " << r.ID << " left open";
  }

  testing_util::TempDir tmp_;
  fs::path root_ = tmp_.path() / "notes";
  base::Context ctx_ = base::Context::Background();
  std::pair<base::Context, base::CancelFunc> cancellable_ = base::WithCancel(ctx_);
  const base::Context& run_ctx_ = cancellable_.first;
  const base::CancelFunc& cancel_ = cancellable_.second;
  testing_util::FakeGateway gw_;
  Client client_ = kbsync_test::clientFor(gw_.URL());
  std::unique_ptr<Ledger> ledger_;
  Options options_;
  WatchOptions watch_;
  EmitFunc emit_;
  std::thread thread_;
  base::Status result_;
  std::mutex mu_;
  std::vector<std::pair<CycleReason, std::string>> cycles_;
};

TEST_F(WatchTest, FollowsNewFilesRenamesAndNewFoldersFromAnEmptyStart) {
  // An empty folder at the start is something to watch, not an error.
  start(/*del=*/true);
  ASSERT_TRUE(eventually([&] { return cyclesEnded() >= 1; }));
  EXPECT_EQ(lastCycle().first, CycleReason::Start);

  tmp_.Write("notes/a.md", "Words about A.\n");
  ASSERT_TRUE(eventually([&] { return onGateway("a.md"); })) << "a new file was not sent";

  fs::rename(root_ / "a.md", root_ / "b.md");
  ASSERT_TRUE(eventually([&] { return onGateway("b.md") && !onGateway("a.md"); }))
      << "a rename with --delete did not become a put of the new name and a delete of the old";

  // A folder made after the start, with a file written into it at once,
  // before its own watch can be in place.
  fs::create_directories(root_ / "later" / "deeper");
  tmp_.Write("notes/later/deeper/c.md", "Words about C.\n");
  ASSERT_TRUE(eventually([&] { return onGateway("later/deeper/c.md"); }));
  // And a file written later into that new folder: its watch is in place.
  tmp_.Write("notes/later/deeper/d.md", "Words about D.\n");
  ASSERT_TRUE(eventually([&] { return onGateway("later/deeper/d.md"); }));

  // A folder moved in from outside, and its files changed after the move.
  tmp_.Write("outside/e.md", "Words about E.\n");
  fs::rename(tmp_.path() / "outside", root_ / "moved");
  ASSERT_TRUE(eventually([&] { return onGateway("moved/e.md"); }));
  tmp_.Write("notes/moved/e.md", "Words about E, changed.\n");
  ASSERT_TRUE(eventually([&] {
    auto texts = gw_.docs()["moved/e.md"].texts;
    return !texts.empty() && texts[0].find("changed") != std::string::npos;
  })) << "a change inside a folder moved in was not seen";

  stop();
  // The stop may fall into a cycle that a late notification started: the
  // run is then closed as an interrupted sync's is.
  EXPECT_TRUE(result_ || result_.error().Is(base::Code::Canceled)) << result_.error().message;
  expectRunsClosed();
}

TEST_F(WatchTest, RenameWithoutDeleteKeepsTheOldName) {
  tmp_.Write("notes/a.md", "Words about A.\n");
  start(/*del=*/false);
  ASSERT_TRUE(eventually([&] { return onGateway("a.md"); })) << "the first sync did not send what was there";
  fs::rename(root_ / "a.md", root_ / "b.md");
  ASSERT_TRUE(eventually([&] { return onGateway("b.md"); }));
  stop();
  EXPECT_TRUE(onGateway("a.md"));
  EXPECT_THAT(gw_.log(), ::testing::Not(::testing::Contains(::testing::StartsWith("DELETE"))));
}

TEST_F(WatchTest, RootThatDisappearsDeletesNothingAndIsFollowedWhenBack) {
  tmp_.Write("notes/a.md", "Words about A.\n");
  tmp_.Write("notes/sub/b.md", "Words about B.\n");
  start(/*del=*/true);
  ASSERT_TRUE(eventually([&] { return onGateway("a.md") && onGateway("sub/b.md"); }));
  const int before = cyclesEnded();

  fs::rename(root_, tmp_.path() / "away");
  ASSERT_TRUE(eventually([&] { return cyclesEnded() > before && !lastCycle().second.empty(); }))
      << "no cycle noticed the root gone";
  EXPECT_THAT(gw_.log(), ::testing::Not(::testing::Contains(::testing::StartsWith("DELETE"))));

  fs::rename(tmp_.path() / "away", root_);
  tmp_.Write("notes/sub/c.md", "Words about C.\n");
  ASSERT_TRUE(eventually([&] { return onGateway("sub/c.md"); }))
      << "the root was not watched again once back";
  EXPECT_TRUE(onGateway("a.md"));
  stop();
  EXPECT_TRUE(result_ || result_.error().Is(base::Code::Canceled)) << result_.error().message;
  expectRunsClosed();
}

// The change watch alone: what it reports and what it leaves out.
TEST(ChangeWatchTest, ReportsWhatASyncCouldTakeAndNothingElse) {
  testing_util::TempDir tmp;
  tmp.Write("tree/keep.md", "");
  tmp.Write("tree/.git/HEAD", "");
  tmp.Write("tree/node_modules/x/index.md", "");
  tmp.Write("single/only.md", "");
  tmp.Write("single/neighbour.md", "");
  auto w = ChangeWatch::Open({pathText(tmp.path() / "tree"), pathText(tmp.path() / "single" / "only.md")},
                             /*hidden=*/false);
  ASSERT_TRUE(w) << w.error().message;

  // What no sync takes comes first: reports arrive in order, so once the
  // last change is seen, anything reported of these would have been too.
  tmp.Write("tree/.git/HEAD", "ref");
  tmp.Write("tree/node_modules/x/index.md", "changed");
  tmp.Write("tree/.hidden.md", "");
  tmp.Write("tree/.~lock.keep.md#", "");
  tmp.Write("single/neighbour.md", "changed");
  tmp.Write("single/only.md", "changed");
  tmp.Write("tree/keep.md", "changed");

  std::vector<std::string> seen;
  const std::string last = pathText(tmp.path() / "tree" / "keep.md");
  ASSERT_TRUE(eventually([&] {
    auto got = (*w)->Wait(milliseconds(100));
    if (got) seen.insert(seen.end(), got->paths.begin(), got->paths.end());
    return std::find(seen.begin(), seen.end(), last) != seen.end();
  }));
  for (const auto& p : seen) {
    EXPECT_TRUE(p == last || p == pathText(tmp.path() / "single" / "only.md")) << "reported: " << p;
  }
  EXPECT_THAT(seen, ::testing::Contains(pathText(tmp.path() / "single" / "only.md")));
}

TEST(ChangeWatchTest, WakeEndsTheWaitAtOnce) {
  testing_util::TempDir tmp;
  auto w = ChangeWatch::Open({pathText(tmp.path())}, false);
  ASSERT_TRUE(w) << w.error().message;
  std::thread waker([&] { (*w)->Wake(); });
  // Woken before or while it waits: either way it returns, long before the
  // hour is up.
  auto got = (*w)->Wait(std::chrono::hours(1));
  waker.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->paths.empty());
}

}  // namespace
}  // namespace kbsync
