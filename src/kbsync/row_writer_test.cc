#include "kbsync/row_writer.h"

#include "base/paths.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kbsync {
namespace {

using namespace std::chrono_literals;

const base::Context& bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

Entry row(const std::string& name) {
  Entry e;
  e.Gateway = "https://gw.example";
  e.Collection = "c1";
  e.Name = name;
  e.File = "/docs/" + name;
  e.Size = 1;
  e.Digest = "sha256:" + std::string(64, 'a');
  e.Chunks = 1;
  return e;
}

class RowWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = OpenLedger(bg(), path_);
    ASSERT_TRUE(l) << l.error().message;
    ledger_ = std::move(*l);
  }

  std::size_t written() {
    auto rows = ledger_->Entries(bg(), "https://gw.example", "c1");
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? rows->size() : 0;
  }

  // Waits for `n` rows in the ledger, at most a generous while; the count
  // at the end.
  std::size_t waitFor(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    std::size_t have = written();
    while (have < n && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
      have = written();
    }
    return have;
  }

  // Makes the database refuse rows named `name`, as a full disk or a
  // damaged file would refuse a write.
  void refuse(const std::string& name) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(base::PathText(path_).c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.name = '" + name +
                            "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close_v2(db);
  }

  testing_util::TempDir tmp_;
  std::filesystem::path path_ = tmp_.path() / "ledger.db";
  std::unique_ptr<Ledger> ledger_;
};

TEST_F(RowWriterTest, ARowWaitsForMoreThenIsWrittenWithoutAFlush) {
  rowWriter w(*ledger_, bg());
  const auto handed = std::chrono::steady_clock::now();
  w.put(row("a.txt"));
  const std::size_t at_once = written();
  // Only a check made before the delay ran out can tell a row that waits
  // from one written at once; on a machine too busy for that it says
  // nothing.
  if (std::chrono::steady_clock::now() - handed < rowWriter::kMaxDelay / 2) {
    EXPECT_EQ(at_once, 0u) << "written at once, one transaction a row";
  }
  EXPECT_EQ(waitFor(1), 1u) << "never written without a flush";
}

TEST_F(RowWriterTest, ABatchTheDatabaseRefusesCostsItsRowsAlone) {
  refuse("refused.txt");
  rowWriter w(*ledger_, bg());
  // A full batch goes on its own, before the rows after it are handed over.
  for (std::size_t i = 0; i < rowWriter::kBatch; ++i) w.put(row("f" + std::to_string(i) + ".txt"));
  ASSERT_EQ(waitFor(rowWriter::kBatch), rowWriter::kBatch);
  w.put(row("a.txt"));
  w.put(row("refused.txt"));
  w.flush();  // returns although its batch failed
  EXPECT_EQ(written(), rowWriter::kBatch) << "a batch is one transaction, and only its rows are lost";
  w.put(row("b.txt"));
  w.flush();
  EXPECT_EQ(written(), rowWriter::kBatch + 1);
}

TEST_F(RowWriterTest, RowsFromManyThreadsAreAllWrittenByFlushAndByTheEnd) {
  constexpr int kThreads = 8;
  constexpr int kRows = 300;
  {
    rowWriter w(*ledger_, bg());
    auto putAll = [&](int from) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kRows; ++i) w.put(row(std::to_string(from + t) + "-" + std::to_string(i)));
        });
      }
      for (auto& t : threads) t.join();
    };
    putAll(0);
    w.flush();
    // Every row handed over before the flush is in the ledger when it
    // returns: the deletion pass that follows may forget none of them.
    EXPECT_EQ(written(), std::size_t{kThreads * kRows});
    putAll(kThreads);
  }
  // The writer's end writes what is still waiting.
  EXPECT_EQ(written(), std::size_t{2 * kThreads * kRows});
}

}  // namespace
}  // namespace kbsync
