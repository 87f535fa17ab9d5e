// Starting a run's workers: their number is bounded, and a system that
// refuses a thread ends the run with an error instead of aborting it.

#include "kbsync/sync.h"

#include "testing/local_server.h"
#include "kbsync/ledger.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>

namespace kbsync {
namespace {

class SyncWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(R"({"collection": {"id": "c1", "name": "demo", "writable": true, "server_embeds": true,
                          "dims": 4, "embed_model": "m"}, "documents": []})",
                      "application/json");
    });
    server_->Put(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(R"({"changed": true})", "application/json");
    });
    server_.Start();
    auto http = NewHTTP("");
    ASSERT_TRUE(http) << http.error().message;
    client_.Base = server_.URL();
    client_.Key = "k";
    client_.HTTP = *http;
    dir_.Write("docs/a.txt", "some text\n");
    auto ledger = OpenLedger(bg_, dir_.path() / "ledger.db");
    ASSERT_TRUE(ledger) << ledger.error().message;
    ledger_ = std::move(*ledger);
  }

  std::pair<Report, base::Status> run(int workers) {
    Options o;
    o.Collection = "demo";
    o.Roots = {(dir_.path() / "docs").string()};
    o.Workers = workers;
    return Sync(bg_, client_, *ledger_, nullptr, o);
  }

  std::vector<kbsync::Run> runs() {
    auto r = ledger_->Runs(bg_, 10);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<kbsync::Run>{};
  }

  base::Context bg_ = base::Context::Background();
  std::atomic<int> requests_{0};
  Client client_;
  testing_util::TempDir dir_;
  std::unique_ptr<Ledger> ledger_;
  // Destroyed first, so no handler still runs on the members above.
  testing_util::LocalServer server_;
};

TEST_F(SyncWorkersTest, WorkersAreBounded) {
  // A million workers used to end the process with an uncaught exception
  // from the thread that could not be started.
  struct Case {
    int workers;
    bool refused;
  } cases[] = {{kMaxWorkers + 1, true}, {1000000, true}, {INT_MAX, true}, {kMaxWorkers, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workers);
    int before = requests_;
    auto [report, st] = run(c.workers);
    if (c.refused) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message,
                std::to_string(c.workers) + " workers are too many; at most " + std::to_string(kMaxWorkers));
      EXPECT_EQ(requests_, before) << "the gateway was asked before the options were checked";
      EXPECT_TRUE(runs().empty());
    } else {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_EQ(report.Sent, 1);
    }
  }
}

// The default thread attributes are a GNU extension.
#ifdef __GLIBC__
TEST_F(SyncWorkersTest, RefusedThreadEndsTheRunWithAnErrorAndClosesItsRecord) {
  // The test server starts its threads while it begins to listen; once it
  // has answered, they all run and none is refused below.
  ASSERT_TRUE(client_.GetManifest(bg_, "demo"));
  // Thread stacks larger than the address space: every new thread is refused.
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_getattr_default_np(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 50), 0);
  if (pthread_setattr_default_np(&huge) != 0) GTEST_SKIP() << "the default thread attributes cannot be changed";
  auto [report, st] = run(3);
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);

  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("starting worker 1 of 3: ")) << st.error().message;
  EXPECT_EQ(report.Files, 1);
  EXPECT_EQ(report.Sent, 0);
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(recorded[0].Finished, base::TimePoint{}) << "the run record was left open";
}
#endif

}  // namespace
}  // namespace kbsync
