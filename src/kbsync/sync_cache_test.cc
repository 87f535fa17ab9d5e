#include "base/paths.h"
#include "kbsync/embed_cache.h"
#include "kbsync/ledger.h"
#include "kbsync/sync.h"
#include "kbsync/test_client.h"
#include "testing/fake_gateway.h"
#include "kbsync/walk.h"
#include "testing/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A Markdown document of 100 sections, one chunk each; `edited` changes a
// few words of the paragraph in the middle.
std::string hundredSections(bool edited) {
  std::string out = "# Handbook\n\n";
  for (int i = 0; i < 100; ++i) {
    out += fmt::format("## Section {}\n\n", i);
    const std::string words = i == 50 && edited ? "now reads differently" : "reads as it always did";
    for (int s = 0; s < 12; ++s) {
      out +=
          fmt::format("Sentence {} of section {} {}, long enough to fill the section's chunk. ", s, i, words);
    }
    out += "\n\n";
  }
  return out;
}

Options noCache() {
  Options o;
  o.NoCache = true;
  return o;
}

Options dryRun() {
  Options o;
  o.DryRun = true;
  return o;
}

// One value the ledger's own SQL gives, read on a connection of the test's.
std::int64_t ledgerValue(const fs::path& ledger, const char* sql) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open(base::PathText(ledger).c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

// Runs of the engine that embed on this machine, against the fake gateway
// and a ledger of their own.
class SyncCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ledger_ = open(ledgerPath()); }

  std::unique_ptr<Ledger> open(const fs::path& path) {
    auto l = OpenLedger(ctx_, path);
    EXPECT_TRUE(l) << l.error().message;
    return l ? std::move(*l) : nullptr;
  }

  fs::path ledgerPath() const { return tmp_.path() / "ledger.db"; }

  // Syncs the folder "docs" with `o`; the texts it had embedded.
  int sync(testing_util::FakeGateway& gw, Ledger& ledger, Options o = {}) {
    o.Collection = "demo";
    o.Roots = {base::PathText(tmp_.path() / "docs")};
    o.Workers = 1;
    o.EmbedHere = true;
    const int before = gw.embeddedTexts();
    auto [report, status] = Sync(ctx_, kbsync_test::clientFor(gw.URL()), ledger, nullptr, o);
    EXPECT_TRUE(status) << status.error().message;
    EXPECT_EQ(report.Failed, 0);
    return gw.embeddedTexts() - before;
  }

  void write(bool edited) { tmp_.Write("docs/handbook.md", hundredSections(edited)); }

  base::Context ctx_ = base::Context::Background();
  testing_util::TempDir tmp_;
  testing_util::FakeGateway gateway_;
  std::unique_ptr<Ledger> ledger_;
};

TEST_F(SyncCacheTest, AnEditedParagraphIsAllThatIsEmbeddedAgain) {
  write(false);
  ASSERT_EQ(sync(gateway_, *ledger_), 100);
  ASSERT_EQ(gateway_.docs()["handbook.md"].texts.size(), 100u);
  write(true);
  const int embedded = sync(gateway_, *ledger_);
  EXPECT_GE(embedded, 1);
  EXPECT_LE(embedded, 3);

  // The put is the one a machine without a cache makes of the edited
  // document: every chunk, every vector to the bit.
  testing_util::FakeGateway fresh;
  auto other = open(tmp_.path() / "other.db");
  ASSERT_TRUE(other);
  EXPECT_EQ(sync(fresh, *other, noCache()), 100);
  const std::string put = gateway_.putBody("handbook.md");
  ASSERT_FALSE(put.empty());
  EXPECT_EQ(put, fresh.putBody("handbook.md"));
}

TEST_F(SyncCacheTest, ReusesOnlyWhatItMayAndAgesTheRest) {
  struct Case {
    const char* what;
    std::function<void(testing_util::FakeGateway&)> change;
    Options options;
    int embedded;        // texts embedded for the edited document
    bool cache_written;  // vectors kept, used and aged by the run
  };
  const Case cases[] = {
      {"another model", [](auto& gw) { gw.useModel("m2", 4); }, {}, 100, true},
      {"other dimensions", [](auto& gw) { gw.useModel("m", 8); }, {}, 100, true},
      {"--no-cache", [](auto&) {}, noCache(), 100, false},
      {"--dry-run", [](auto&) {}, dryRun(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_util::TempDir tmp;
    testing_util::FakeGateway gw;
    auto ledger = open(tmp.path() / "ledger.db");
    ASSERT_TRUE(ledger);
    write(false);
    ASSERT_EQ(sync(gw, *ledger), 100);
    // Vectors of a collection no longer synced: one unused for longer than
    // vectors are kept, one not.
    const auto now =
        std::chrono::time_point_cast<base::TimePoint::duration>(std::chrono::system_clock::now());
    const KeptVector elsewhere[] = {
        {.Scope = {"https://gw.example", "c9", "m", 1},
         .Text = {1},
         .Vector = {1.0F},
         .Used = now - 31 * 24h},
        {.Scope = {"https://gw.example", "c9", "m", 1},
         .Text = {2},
         .Vector = {2.0F},
         .Used = now - 29 * 24h},
    };
    ASSERT_TRUE(ledger->PutVectors(ctx_, elsewhere));
    const fs::path path = tmp.path() / "ledger.db";
    const std::int64_t rows = ledgerValue(path, "SELECT count(*) FROM embed_cache");
    const std::int64_t last_use = ledgerValue(path, "SELECT max(used_ms) FROM embed_cache");
    ASSERT_EQ(rows, 102);

    c.change(gw);
    write(true);
    EXPECT_EQ(sync(gw, *ledger, c.options), c.embedded);
    if (c.cache_written) {
      // The new model's vectors are kept beside the old model's, and the
      // vector unused for too long is gone.
      EXPECT_EQ(ledgerValue(path, "SELECT count(*) FROM embed_cache"), rows + 100 - 1);
      EXPECT_EQ(ledgerValue(path, "SELECT count(*) FROM embed_cache WHERE collection = 'c9'"), 1);
    } else {
      EXPECT_EQ(ledgerValue(path, "SELECT count(*) FROM embed_cache"), rows);
      EXPECT_EQ(ledgerValue(path, "SELECT max(used_ms) FROM embed_cache"), last_use);
    }
  }
}

}  // namespace
}  // namespace kbsync
