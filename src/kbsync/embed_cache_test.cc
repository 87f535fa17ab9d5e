/*
 * Tests the ledger's side of the embedding cache directly, without a cache object or a row writer:
 * rows go in through PutVectors, come back through KeptVectors and are dropped by PruneVectors.
 * Each test has a ledger file of its own in a temporary directory. Two of them also reach that
 * file with raw SQL, to damage a stored vector or to lay down a ledger that has no cache table
 * yet.
 */
#include "kbsync/embed_cache.h"

#include "base/paths.h"
#include "kbsync/ledger.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kbsync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const base::Context& bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// A failed open is recorded but gives null, since ASSERT cannot be used in a function that returns
// a value; callers assert on the pointer before they use it.
std::unique_ptr<Ledger> mustOpen(const fs::path& p) {
  auto l = OpenLedger(bg(), p);
  EXPECT_TRUE(l) << l.error().message;
  return l ? std::move(*l) : nullptr;
}

// Works over a connection of its own, beside any the ledger holds. sqlite3_open creates a missing
// file, which lets a test write the tables before the ledger is first opened. A failed ASSERT here
// ends only this helper, not the calling test.
void exec(const fs::path& ledger, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(base::PathText(ledger).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

base::TimePoint now() {
  return std::chrono::time_point_cast<base::TimePoint::duration>(std::chrono::system_clock::now());
}

// The first byte is `n` and the other 31 are zero, so different numbers give different keys
// without digesting a text.
digestBytes key(std::uint8_t n) { return digestBytes{n}; }

// The last field is the number of dimensions; the vectors these tests store have five values to
// match it.
const VectorScope kScope{"https://gw.example", "c1", "m", 5};

// Comparing floats would not do: -0.0F equals 0.0F, and a NaN does not equal itself. Their bit
// patterns tell the first two apart and match for the same NaN.
std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
  return out;
}

// Whether the ledger keeps a vector for `text` under kScope.
bool kept(Ledger& l, std::uint8_t text) {
  const digestBytes k[] = {key(text)};
  auto found = l.KeptVectors(bg(), kScope, k);
  EXPECT_TRUE(found) << found.error().message;
  // A failed read counts as not kept, after the failure is recorded above.
  return found && !(*found)[0].empty();
}

TEST(EmbedCacheLedgerTest, GivesVectorsBackBitForBitUnderTheirOwnScopeOnly) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  // Values a round trip through decimal text, or a careless conversion,
  // would change.
  const std::vector<float> v = {-0.0F, std::numeric_limits<float>::denorm_min(), 1.0F / 3.0F,
                                std::numeric_limits<float>::max(), std::bit_cast<float>(0x7fc01234u)};
  const KeptVector row{.Scope = kScope, .Text = key(1), .Vector = v};
  ASSERT_TRUE(l->PutVectors(bg(), std::span(&row, 1)));

  struct Case {
    const char* what;
    VectorScope scope;
    std::uint8_t text;
    bool found;
  };
  // After the first, each case changes a single part of the key, so a part the ledger ignored
  // would show up as a vector found where none should be.
  const Case cases[] = {
      {"its own key", kScope, 1, true},
      {"another text", kScope, 2, false},
      {"another gateway", {"https://other.example", "c1", "m", 5}, 1, false},
      {"another collection", {"https://gw.example", "c2", "m", 5}, 1, false},
      {"another model", {"https://gw.example", "c1", "m2", 5}, 1, false},
      {"other dimensions", {"https://gw.example", "c1", "m", 6}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const digestBytes texts[] = {key(c.text)};
    auto found = l->KeptVectors(bg(), c.scope, texts);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 1u);
    if (c.found) {
      EXPECT_EQ(bits((*found)[0]), bits(v));
    } else {
      EXPECT_TRUE((*found)[0].empty());
    }
  }

  // A damaged row is no vector: sent, it would be refused or, worse, stored.
  exec(tmp.path() / "ledger.db", "UPDATE embed_cache SET vector = x'0000803f'");
  // The update leaves four bytes, a single float, where five dimensions take 20.
  EXPECT_FALSE(kept(*l, 1));
}

TEST(EmbedCacheLedgerTest, PruningDropsTheUnusedAndThenTheLeastRecentlyUsed) {
  testing_util::TempDir tmp;
  auto l = mustOpen(tmp.path() / "ledger.db");
  ASSERT_TRUE(l);
  const auto t = now();
  const std::vector<float> v(5, 1.0F);
  // The last two rows repeat keys and carry no vector, so they touch only the time of use: key 1
  // moves from 40 days ago to now, while key 4 stays at one hour ago although the later row says
  // 35 days.
  const KeptVector rows[] = {
      {.Scope = kScope, .Text = key(1), .Vector = v, .Used = t - 40 * 24h},
      {.Scope = kScope, .Text = key(2), .Vector = v, .Used = t - 31 * 24h},
      {.Scope = kScope, .Text = key(3), .Vector = v, .Used = t - 29 * 24h},
      {.Scope = kScope, .Text = key(4), .Vector = v, .Used = t - 1h},
      {.Scope = kScope, .Text = key(5), .Vector = v, .Used = t - 2h},
      // Used again: its last use moves forward, never back.
      {.Scope = kScope, .Text = key(1), .Used = t},
      {.Scope = kScope, .Text = key(4), .Used = t - 35 * 24h},
  };
  ASSERT_TRUE(l->PutVectors(bg(), rows));

  // The byte limit is far out of reach here, so only age decides: key 2, at 31 days, goes and key
  // 3, at 29, stays.
  ASSERT_TRUE(l->PruneVectors(bg(), t - 30 * 24h, std::int64_t{1} << 30));
  for (std::uint8_t k : {1, 3, 4, 5}) EXPECT_TRUE(kept(*l, k)) << int(k);
  EXPECT_FALSE(kept(*l, 2));

  // Room for three vectors of 5 floats: the one used longest ago goes.
  ASSERT_TRUE(l->PruneVectors(bg(), t - 30 * 24h, 3 * 5 * 4));
  // The limit is 60 bytes and the four vectors left take 80, so one must go: key 3, since the
  // others were used within the last two hours.
  for (std::uint8_t k : {1, 4, 5}) EXPECT_TRUE(kept(*l, k)) << int(k);
  EXPECT_FALSE(kept(*l, 3));
}

TEST(EmbedCacheLedgerTest, ALedgerFromBeforeTheCacheKeepsVectorsToo) {
  testing_util::TempDir tmp;
  const fs::path path = tmp.path() / "ledger.db";
  // The tables as a ledger written before the cache holds them.
  exec(path,
       "CREATE TABLE documents (gateway TEXT NOT NULL, collection TEXT NOT NULL, name TEXT NOT NULL, "
       "file TEXT NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, digest TEXT NOT NULL, "
       "state TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', chunks INTEGER NOT NULL DEFAULT 0, "
       "at_ms INTEGER NOT NULL, PRIMARY KEY (gateway, collection, name));"
       "INSERT INTO documents VALUES ('https://gw.example', 'c1', 'a.md', '/a.md', 1, 0, 'd', 'sent', '', 1, "
       "0);");
  // Opening has to add what the cache needs to a file that holds only the documents table, and
  // keep the row already there.
  auto l = mustOpen(path);
  ASSERT_TRUE(l);
  auto rows = l->Entries(bg(), "https://gw.example", "c1");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->size(), 1u);
  const KeptVector row{.Scope = kScope, .Text = key(1), .Vector = std::vector<float>(5, 2.0F)};
  ASSERT_TRUE(l->PutVectors(bg(), std::span(&row, 1)));
  EXPECT_TRUE(kept(*l, 1));
}

}  // namespace
}  // namespace kbsync
